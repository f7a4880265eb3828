import type { User } from '@supabase/supabase-js';
import { readStoredJson, STORAGE_KEYS, writeStored } from '../../shared/storage';

// The name typed at sign-up reaches the profile row only when the sign-up signs in at once; with
// e-mail confirmation on, it lives in the account's metadata alone. A profile read that finds no
// name writes it from there, once per account on this machine: the accounts whose profile has
// had a name here are recorded, so that a name the user clears later stays cleared.

/** The name given at sign-up (or by the browser sign-in's provider), trimmed; null without one. */
export function signUpName(user: User): string | null {
  const name: unknown = user.user_metadata?.full_name;
  return typeof name === 'string' && name.trim() !== '' ? name.trim() : null;
}

function named(): string[] {
  const ids = readStoredJson(STORAGE_KEYS.namedProfiles);
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : [];
}

function keep(ids: string[]): void {
  // No storage: the name may be offered again at the next start.
  writeStored(STORAGE_KEYS.namedProfiles, JSON.stringify(ids));
}

/** Records that the account's profile has (or is being given) a name; false when it was already. */
export function recordNamed(userId: string): boolean {
  const ids = named();
  if (ids.includes(userId)) return false;
  keep([...ids, userId]);
  return true;
}

/** Undoes `recordNamed` after a write of the name that failed, so that the next read tries again. */
export function forgetNamed(userId: string): void {
  keep(named().filter((id) => id !== userId));
}
