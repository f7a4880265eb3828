import type { Profile } from './auth';

// The signed-in user's profile row as last read, kept in local storage beside the session, so a
// start without the network still knows whether the onboarding is done and shows the right
// screen. Forgotten at sign-out.

export const PROFILE_STORAGE_KEY = 'orvalquin.profile';

export function rememberProfile(row: Profile): void {
  try {
    localStorage.setItem(PROFILE_STORAGE_KEY, JSON.stringify(row));
  } catch {
    // No storage: the next start reads the profile from the backend.
  }
}

/** The row last read for this user, or null. */
export function recallProfile(userId: string): Profile | null {
  try {
    const row: unknown = JSON.parse(localStorage.getItem(PROFILE_STORAGE_KEY) ?? 'null');
    if (row === null || typeof row !== 'object' || (row as { id?: unknown }).id !== userId) return null;
    return row as Profile;
  } catch {
    return null;
  }
}

export function forgetProfile(): void {
  try {
    localStorage.removeItem(PROFILE_STORAGE_KEY);
  } catch {
    // No storage: nothing kept.
  }
}
