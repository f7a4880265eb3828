// Every key the pages keep in the window's local storage, and the only code that reads or writes
// it. Both windows load the page from one origin and so share one storage.
//
// A key is a product word, a dot and a name. The names are the ones already stored on users'
// machines and stay as they are: renaming one would silently drop a theme, an onboarding in
// progress or a dismissed update.
//
// Storage can be missing or refuse a write (disabled, full): a read then gives null and a write
// or removal is dropped, and each caller decides what that means for it.

export const STORAGE_KEYS = {
  /** The colour theme choice: "auto", "light" or "dark". */
  theme: 'orvalquin.theme',
  /** The onboarding step reached, as decimal text. */
  onboardingStep: 'brenvik.onboardingStep',
  /** Set while a restart asked for by the account flow is pending. */
  pendingRestart: 'brenvik.pendingRestart',
  /** The signed-in user's profile row as last read (JSON). */
  profile: 'orvalquin.profile',
  /** The accounts whose profile has had a name on this machine (JSON array of ids). */
  namedProfiles: 'orvalquin.namedProfiles',
} as const;

const UPDATE_DISMISSED_PREFIX = 'brenvik.updateDismissed.';

/** The key that records the user put the update to `version` aside. */
export function updateDismissedKey(version: string): string {
  return UPDATE_DISMISSED_PREFIX + version;
}

/**
 * Where the auth client keeps the session for the backend at `backendUrl`: the client library's
 * own default name, so that sessions stored before we named it ourselves still resume.
 */
export function sessionStorageKey(backendUrl: string): string {
  return `sb-${new URL(backendUrl).hostname.split('.')[0]}-auth-token`;
}

/** The stored text, or null when there is none or storage cannot be read. */
export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** The stored JSON value, or null when there is none, it does not parse, or storage cannot be read. */
export function readStoredJson(key: string): unknown {
  const text = readStored(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

/** Stores the text; false when storage refused it. */
export function writeStored(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Removes the key; a storage that cannot be reached holds nothing to remove. */
export function removeStored(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Nothing kept.
  }
}
