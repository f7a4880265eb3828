import type { SettingsDto } from '../../src/bridge/types';
import { DEFAULT_SETTINGS, type FakeDesktop } from '../harness';

// The native side's settings for the settings pages' tests: get_settings answers the stored
// copy, and save_settings applies a patch as the native side does (a null or missing key leaves
// the value) and answers the whole new copy.

export type Settings = SettingsDto;

export interface NativeSettings {
  stored: Settings;
  /** The patches the pages sent, in order. */
  patches(): Array<Record<string, unknown>>;
}

export function nativeSettings(desktop: FakeDesktop, initial: Partial<Settings> = {}): NativeSettings {
  const state: NativeSettings = {
    stored: { ...(DEFAULT_SETTINGS as Settings), ...initial },
    patches: () => desktop.argsOf('save_settings').map((a) => a.patch as Record<string, unknown>),
  };
  desktop.handle('get_settings', () => state.stored);
  desktop.handle('save_settings', (args) => {
    const patch = args.patch as Record<string, unknown>;
    const next: Record<string, unknown> = { ...state.stored };
    for (const [key, value] of Object.entries(patch)) if (value !== null && value !== undefined) next[key] = value;
    state.stored = next as unknown as Settings;
    return state.stored;
  });
  return state;
}
