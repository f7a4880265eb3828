import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { commandApi } from '../../src/bridge/commands';
import { EVENTS } from '../../src/bridge/events';
import { invoke } from '../../src/bridge/shell';
import { APP_COMMANDS, DEFAULT_SETTINGS } from '../harness/fakeShell';
import { TRANSLATION_TARGETS } from '../../src/main/pages/ai/translationTargets';
import { PUSH_TO_TALK_KEYS } from '../../src/main/pages/general/pushToTalkKeys';
import { DICTATION_LANGUAGES } from '../../src/main/pages/transcription/dictationLanguages';

// The pages' copies of the native side's tables, held against them by name. The contract: the
// commands with their argument keys, the events, and the settings keys. The language tables: the
// translation targets name the same languages the translation step sends to the language model,
// and the dictation languages are the recogniser's codes in the native order; the push-to-talk
// keys are names the key poller knows.

vi.mock('../../src/bridge/shell', async (original) => ({
  ...(await original<typeof import('../../src/bridge/shell')>()),
  invoke: vi.fn(() => Promise.resolve(null)),
}));

const source = (path: string) => readFileSync(new URL(`../../../src/${path}`, import.meta.url), 'utf8');
const uiSource = (path: string) => readFileSync(new URL(`../../src/${path}`, import.meta.url), 'utf8');
const sorted = (names: Iterable<string>) => [...names].sort();

/** The native command table: each command's name with its argument keys, in binding order. */
function nativeCommands(): Map<string, string[]> {
  const table = source('commands/command_table.hpp').match(/kCommands = [^;]*;/s)?.[0] ?? '';
  const rows = [...table.matchAll(/\{"(\w+)"(?:,\s*\{([^}]*)\})?\}/g)];
  return new Map(rows.map(([, name, keys]) => [name!, [...(keys ?? '').matchAll(/"(\w+)"/g)].map(([, key]) => key!)]));
}

/** Each command the pages call with the keys of its arguments, every optional one given. */
async function pageCommands(): Promise<Map<string, string[]>> {
  const sent = vi.mocked(invoke);
  sent.mockClear();
  for (const call of Object.values(commandApi) as Array<(...args: unknown[]) => Promise<unknown>>) {
    await call(1, 2, 3, 4);
  }
  return new Map(sent.mock.calls.map(([cmd, args]) => [cmd, Object.keys(args ?? {})]));
}

describe("the pages' copy of the contract agrees with the native side by name", () => {
  it('commands: the same names with the same argument keys, in the pages and in the fake shell', async () => {
    const native = nativeCommands();
    expect(native.size).toBeGreaterThan(30);
    expect(Object.fromEntries(await pageCommands())).toEqual(Object.fromEntries(native));
    expect(sorted(APP_COMMANDS)).toEqual(sorted(native.keys()));
  });

  it('events: every native event, and no other but those the pages send each other', () => {
    const header = source('platform/event_names.hpp');
    const native = [...header.matchAll(/"([a-z-]+:\/\/[a-z-]+)"/g)].map(([, name]) => name!);
    expect(native.length).toBeGreaterThan(15);
    const betweenPages: string[] = [EVENTS.authState, EVENTS.themeChanged];
    expect(betweenPages.filter((name) => native.includes(name))).toEqual([]);
    expect(sorted(Object.values(EVENTS).filter((name) => !betweenPages.includes(name)))).toEqual(sorted(native));
  });

  it("settings keys: the view's keys, the fake shell's defaults and the native table's page names", () => {
    const table = source('app/settings_keys.hpp').match(/kKeys = [^;]*;/s)?.[0] ?? '';
    const native = [...table.matchAll(/\{Key::\w+,\s*"\w+",\s*"(\w+)"\}/g)].map(([, page]) => page!);
    expect(native).toHaveLength(14);
    const dto = uiSource('bridge/types.ts').match(/interface SettingsDto \{([^}]*)\}/)?.[1] ?? '';
    const pageKeys = [...dto.matchAll(/^\s*(\w+)\??:/gm)].map(([, key]) => key!);
    expect(sorted(pageKeys)).toEqual(sorted(native));
    expect(sorted(Object.keys(DEFAULT_SETTINGS))).toEqual(sorted(native));
  });
});

describe('the language tables agree with the native side', () => {
  it('translation targets: the same codes with the same English names', () => {
    const table = source('speech/ai.cpp').match(/kLanguageNames = [^;]*;/s)?.[0] ?? '';
    const native = [...table.matchAll(/\{"([a-z]+)",\s*"([^"]+)"\}/g)].map(([, code, name]) => [code!, name!]);
    expect(native).toHaveLength(89);
    const byCode = (a: string[], b: string[]) => a[0]!.localeCompare(b[0]!);
    const pages = TRANSLATION_TARGETS.map((e) => [e.code, e.label]);
    expect(pages.sort(byCode)).toEqual(native.sort(byCode));
  });

  it('dictation languages: "auto", then the recogniser\'s 77 codes in order', () => {
    const table = source('app/system_language.hpp').match(/LANGUAGE_CODES = [^;]*;/s)?.[0] ?? '';
    const native = [...table.matchAll(/"([a-z]+)"/g)].map(([, code]) => code);
    expect(native).toHaveLength(77);
    expect(DICTATION_LANGUAGES.map((e) => e.code)).toEqual(['auto', ...native]);
  });

  it('push-to-talk keys: every key the General page offers is a name the key poller knows', () => {
    const table = source('dictation/raw_hotkey.cpp').match(/kKeyNames\[\] = [^;]*;/s)?.[0] ?? '';
    const known = new Set([...table.matchAll(/\{"([A-Za-z0-9]+)",\s*\d+\}/g)].map(([, name]) => name));
    expect(known.size).toBeGreaterThan(19);
    expect(PUSH_TO_TALK_KEYS.map((k) => k.value).filter((name) => !known.has(name))).toEqual([]);
  });
});
