import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport, type FakeTransport } from '../../test/fakeTransport';
import type { SettingsDto } from '../../bridge/types';

// The data client: records profile updates and answers as scripted.
const updates: Array<{ values: unknown; id: unknown }> = [];
let updateReply: { error: { message: string } | null } | Error = { error: null };
vi.mock('../backend/clients', () => ({
  backend: { url: 'http://127.0.0.1:9', anonKey: 'k', confirmUrl: 'http://127.0.0.1:9/auth/confirmed' },
  supabase: {},
  setSupabaseToken: () => undefined,
  SESSION_STORAGE_KEY: 'sb-test-auth-token',
  GLOBAL_SIGN_OUT_LIMIT_MS: 3000,
  db: {
    from: () => ({
      update: (values: unknown) => ({
        eq: async (_column: string, id: unknown) => {
          updates.push({ values, id });
          if (updateReply instanceof Error) throw updateReply;
          return updateReply;
        },
      }),
    }),
  },
}));

const { useSettings } = await import('./settings');
const { useAuth } = await import('./auth');

const stored = (vocabulary: string[]): SettingsDto =>
  ({ hotkeys: ['RightAlt'], language: 'en', customVocabulary: vocabulary }) as unknown as SettingsDto;

let transport: FakeTransport;
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  transport = installFakeTransport();
  updates.length = 0;
  updateReply = { error: null };
  useSettings.setState({ settings: null });
  useAuth.setState({ user: { id: 'user-1' } as never });
});
afterEach(() => {
  transport.uninstall();
  vi.restoreAllMocks();
});

describe('useSettings', () => {
  it('takes the reply of each command as the whole copy', async () => {
    transport.reply('get_settings', () => stored(['a']));
    await useSettings.getState().load();
    expect(useSettings.getState().settings).toEqual(stored(['a']));

    transport.reply('save_settings', () => stored(['normalised']));
    await useSettings.getState().save({ language: 'de' });
    expect(transport.argsOf('save_settings')).toEqual([{ patch: { language: 'de' } }]);
    expect(useSettings.getState().settings).toEqual(stored(['normalised']));
  });

  it('shares a read under way, and reads again once it has failed', async () => {
    transport.fail('get_settings', 'not ready');
    const first = useSettings.getState().load();
    const second = useSettings.getState().load();
    await expect(first).rejects.toBe('not ready');
    await expect(second).rejects.toBe('not ready');
    expect(transport.argsOf('get_settings')).toHaveLength(1);
    expect(useSettings.getState().settings).toBeNull();

    transport.reply('get_settings', () => stored([]));
    await useSettings.getState().load();
    expect(transport.argsOf('get_settings')).toHaveLength(2);
    expect(useSettings.getState().settings).toEqual(stored([]));
  });

  it('keeps the copy and copies nothing when a save fails', async () => {
    useSettings.setState({ settings: stored(['kept']) });
    transport.fail('save_settings', 'disk full');
    await expect(useSettings.getState().save({ customVocabulary: ['x'] })).rejects.toBe('disk full');
    await settle();
    expect(useSettings.getState().settings).toEqual(stored(['kept']));
    expect(updates).toEqual([]);
  });

  it.each([
    ['a list', { customVocabulary: ['Sent'] }],
    ['null', { customVocabulary: null }],
  ])('copies the stored vocabulary to the profile for a patch naming it with %s', async (_name, patch) => {
    transport.reply('save_settings', () => stored(['As', 'stored']));
    await useSettings.getState().save(patch);
    await settle();
    expect(updates).toEqual([{ values: { custom_vocabulary: ['As', 'stored'] }, id: 'user-1' }]);
  });

  it('copies nothing for other keys, or with nobody signed in', async () => {
    transport.reply('save_settings', () => stored(['a']));
    await useSettings.getState().save({ language: 'fr' });
    useAuth.setState({ user: null });
    await useSettings.getState().save({ customVocabulary: ['a'] });
    await settle();
    expect(updates).toEqual([]);
  });

  it('warns about a failed or thrown copy after the save has resolved', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    transport.reply('save_settings', () => stored(['a']));
    updateReply = { error: { message: 'row-level security' } };
    await useSettings.getState().save({ customVocabulary: ['a'] });
    await settle();
    updateReply = new Error('offline');
    await useSettings.getState().save({ customVocabulary: ['a'] });
    await settle();
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['vocab cloud sync failed:', 'vocab cloud sync threw:']);
    expect(warn.mock.calls[0]?.[1]).toBe('row-level security');
  });

  it('keeps the reply that arrives last', async () => {
    const answers: Array<(value: SettingsDto) => void> = [];
    transport.reply('save_settings', () => new Promise((resolve) => answers.push(resolve)));
    const first = useSettings.getState().save({ language: 'de' });
    const second = useSettings.getState().save({ language: 'fr' });
    await settle();
    answers[1]?.(stored(['second']));
    answers[0]?.(stored(['first']));
    await Promise.all([first, second]);
    expect(useSettings.getState().settings).toEqual(stored(['first']));
  });
});
