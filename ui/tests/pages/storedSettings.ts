import type { SettingsDto } from '../../src/bridge/types';
import { DEFAULT_SETTINGS, type Args, type FakeDesktop } from '../harness';

// The native side's settings as the settings pages meet them: get_settings answers the stored
// record, save_settings applies the patch's keys and answers the whole record.

export type StoredSettings = SettingsDto;

export function storeSettings(
  desktop: FakeDesktop,
  initial: Partial<StoredSettings> = {},
): { current(): StoredSettings; patches(): Args[] } {
  let stored = { ...(DEFAULT_SETTINGS as SettingsDto), ...initial };
  desktop.handle('get_settings', () => stored);
  desktop.handle('save_settings', (args: Args) => {
    const patch = args.patch as Record<string, unknown>;
    for (const [key, value] of Object.entries(patch)) if (value !== null) stored = { ...stored, [key]: value };
    return stored;
  });
  return { current: () => stored, patches: () => desktop.argsOf('save_settings').map((a) => a.patch as Args) };
}
