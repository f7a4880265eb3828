import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { TRANSLATION_TARGETS } from '../../src/main/pages/ai/translationTargets';
import { PUSH_TO_TALK_KEYS } from '../../src/main/pages/general/pushToTalkKeys';
import { DICTATION_LANGUAGES } from '../../src/main/pages/transcription/dictationLanguages';

// The pages' language tables against the native side's: the translation targets name the same
// languages the translation step sends to the language model, and the dictation languages are
// the recogniser's codes in the native order; the push-to-talk keys are names the key poller knows.

const source = (path: string) => readFileSync(new URL(`../../../src/${path}`, import.meta.url), 'utf8');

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
