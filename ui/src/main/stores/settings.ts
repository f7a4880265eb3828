import { create } from 'zustand';
import { commandApi } from '../../bridge/commands';
import type { SettingsDto, SettingsPatch } from '../../bridge/types';
import { db } from '../backend/clients';
import { useAuth } from './auth';

// The main window's one copy of the settings, exactly as the native side last reported them.
// Nothing here edits or defaults a value: every copy is a reply of get_settings or save_settings,
// so a failed save leaves every control showing what is really stored.

export interface SettingsState {
  /** Null until the first load or save has answered. */
  settings: SettingsDto | null;
  /**
   * Reads the settings; rejects with the command's message and leaves the copy as it was. Callers
   * that ask while a read is under way share it.
   */
  load(): Promise<void>;
  /**
   * Sends a partial change and takes the reply as the new copy. A change that names the custom
   * vocabulary also copies the stored list to the account's profile row, in the background.
   */
  save(patch: SettingsPatch): Promise<void>;
}

// The read under way, if any: the layout and the General page both ask when they open.
let reading: Promise<void> | undefined;

export const useSettings = create<SettingsState>()((set) => ({
  settings: null,
  load() {
    reading ??= commandApi
      .getSettings()
      .then((settings) => set({ settings }))
      .finally(() => {
        reading = undefined;
      });
    return reading;
  },
  async save(patch) {
    const settings = await commandApi.saveSettings(patch);
    set({ settings });
    if ('customVocabulary' in patch) void syncVocabularyToProfile(settings.customVocabulary);
  },
}));

/** Writes the vocabulary list to the signed-in user's profile row; never retried or reported. */
export async function syncVocabularyToProfile(list: string[]): Promise<void> {
  const user = useAuth.getState().user;
  if (!user) return;
  try {
    const { error } = await db.from('profiles').update({ custom_vocabulary: list }).eq('id', user.id);
    if (error) console.warn('vocab cloud sync failed:', error.message);
  } catch (cause) {
    console.warn('vocab cloud sync threw:', cause);
  }
}
