import { readStoredJson, removeStored, STORAGE_KEYS, writeStored } from '../../shared/storage';
import type { Profile } from './auth';

// The signed-in user's profile row as last read, kept in local storage beside the session, so a
// start without the network still knows whether the onboarding is done and shows the right
// screen. Forgotten at sign-out.

export function rememberProfile(row: Profile): void {
  // No storage: the next start reads the profile from the backend.
  writeStored(STORAGE_KEYS.profile, JSON.stringify(row));
}

/** The row last read for this user, or null. */
export function recallProfile(userId: string): Profile | null {
  const row = readStoredJson(STORAGE_KEYS.profile);
  if (row === null || typeof row !== 'object' || (row as { id?: unknown }).id !== userId) return null;
  return row as Profile;
}

export function forgetProfile(): void {
  removeStored(STORAGE_KEYS.profile);
}
