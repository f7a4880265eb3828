import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  readStored,
  readStoredJson,
  removeStored,
  sessionStorageKey,
  STORAGE_KEYS,
  updateDismissedKey,
  writeStored,
} from './storage';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('stored keys', () => {
  // These names are on users' machines already: a rename would silently lose what they hold.
  it('keep the names already in use', () => {
    expect(STORAGE_KEYS).toEqual({
      theme: 'orvalquin.theme',
      onboardingStep: 'brenvik.onboardingStep',
      pendingRestart: 'brenvik.pendingRestart',
      profile: 'orvalquin.profile',
      namedProfiles: 'orvalquin.namedProfiles',
    });
    expect(updateDismissedKey('0.1.17')).toBe('brenvik.updateDismissed.0.1.17');
    expect(sessionStorageKey('http://127.0.0.1:54321')).toBe('sb-127-auth-token');
    expect(sessionStorageKey('https://abcdef.supabase.co')).toBe('sb-abcdef-auth-token');
  });
});

describe('storage access', () => {
  it('reads JSON back, and gives null for text that is not JSON', () => {
    writeStored(STORAGE_KEYS.profile, JSON.stringify({ id: 'u1' }));
    expect(readStoredJson(STORAGE_KEYS.profile)).toEqual({ id: 'u1' });
    localStorage.setItem(STORAGE_KEYS.profile, '{not json');
    expect(readStoredJson(STORAGE_KEYS.profile)).toBeNull();
    removeStored(STORAGE_KEYS.profile);
    expect(readStored(STORAGE_KEYS.profile)).toBeNull();
  });

  it('treats a storage that throws as empty and drops writes', () => {
    for (const method of ['getItem', 'setItem', 'removeItem'] as const) {
      vi.spyOn(Storage.prototype, method).mockImplementation(() => {
        throw new DOMException('denied', 'SecurityError');
      });
    }
    expect(readStored(STORAGE_KEYS.theme)).toBeNull();
    expect(readStoredJson(STORAGE_KEYS.profile)).toBeNull();
    expect(writeStored(STORAGE_KEYS.theme, 'dark')).toBe(false);
    expect(() => removeStored(STORAGE_KEYS.theme)).not.toThrow();
  });
});
