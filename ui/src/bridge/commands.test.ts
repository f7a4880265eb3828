import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeTransport, type FakeTransport } from '../test/fakeTransport';
import { commandApi } from './commands';
import { invoke } from './shell';

let transport: FakeTransport;
beforeEach(() => {
  transport = installFakeTransport();
});
afterEach(() => transport.uninstall());

describe('commandApi', () => {
  // Optional arguments travel as null and are never left out; listHistory alone has a default.
  it.each([
    ['listHistory()', () => commandApi.listHistory(), 'list_history', { limit: 50 }],
    ['listHistory(500)', () => commandApi.listHistory(500), 'list_history', { limit: 500 }],
    [
      'resizeOverlay(w, h)',
      () => commandApi.resizeOverlay(300, 60),
      'resize_overlay',
      { width: 300, height: 60, shadowDown: null, shadowUp: null },
    ],
    [
      'resizeOverlay(w, h, down, up)',
      () => commandApi.resizeOverlay(300, 60, 6, 4),
      'resize_overlay',
      { width: 300, height: 60, shadowDown: 6, shadowUp: 4 },
    ],
    [
      'transformText(action)',
      () => commandApi.transformText('improve'),
      'transform_text',
      { action: 'improve', language: null, instruction: null },
    ],
    [
      'transformText(action, {language})',
      () => commandApi.transformText('translate', { language: 'German' }),
      'transform_text',
      { action: 'translate', language: 'German', instruction: null },
    ],
    [
      'transformText(action, {instruction})',
      () => commandApi.transformText('custom', { instruction: 'shorter' }),
      'transform_text',
      { action: 'custom', language: null, instruction: 'shorter' },
    ],
    [
      'setAuthenticated(false)',
      () => commandApi.setAuthenticated(false),
      'set_authenticated',
      { authenticated: false, accessToken: null },
    ],
    [
      'setAuthenticated(true, token)',
      () => commandApi.setAuthenticated(true, 'tok'),
      'set_authenticated',
      { authenticated: true, accessToken: 'tok' },
    ],
    [
      'saveSettings(patch)',
      () => commandApi.saveSettings({ hotkeys: ['RightAlt'] }),
      'save_settings',
      { patch: { hotkeys: ['RightAlt'] } },
    ],
    ['deleteHistoryEntry(id)', () => commandApi.deleteHistoryEntry(7), 'delete_history_entry', { id: 7 }],
    ['setOverlayCursor(true)', () => commandApi.setOverlayCursor(true), 'set_overlay_cursor', { pointer: true }],
    [
      'setPromptCaptureArmed(false)',
      () => commandApi.setPromptCaptureArmed(false),
      'set_prompt_capture_armed',
      { armed: false },
    ],
    ['getSettings()', () => commandApi.getSettings(), 'get_settings', {}],
    ['getSettingsRepair()', () => commandApi.getSettingsRepair(), 'get_settings_repair', {}],
  ] as const)('%s sends its command and argument object', async (_name, call, cmd, args) => {
    await call();
    expect(transport.calls).toEqual([{ cmd, args }]);
  });

  it('has one method per command, each sending the snake_case name', async () => {
    const argless = Object.entries(commandApi).filter(([, fn]) => fn.length === 0);
    for (const [, fn] of argless) await (fn as () => Promise<unknown>)();
    const sent = transport.calls.map((c) => c.cmd);
    for (const [name] of argless) {
      expect(sent).toContain(name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`));
    }
    expect(Object.keys(commandApi)).toHaveLength(40);
  });

  it('resolves with the reply and rejects with the plain message', async () => {
    transport.reply('list_microphones', () => ['USB mic']);
    await expect(commandApi.listMicrophones()).resolves.toEqual(['USB mic']);

    transport.fail('delete_local_model', 'Permission denied');
    await expect(commandApi.deleteLocalModel()).rejects.toBe('Permission denied');
  });

  it.each([
    ['an error', new Error('Command foo not found'), 'Command foo not found'],
    ['a string', 'plain text', 'plain text'],
    ['an object with a message', { message: 'from the shell' }, 'from the shell'],
  ])('turns a rejection carrying %s into its text', async (_kind, reason, text) => {
    transport.reply('foo', () => {
      throw reason;
    });
    await expect(invoke('foo')).rejects.toBe(text);
  });
});
