import { createClient } from '@supabase/supabase-js';
import { backendSettings } from './buildSettings';
import { boundedFetch, REQUEST_LIMITS, type RequestLimits } from './authFetch';
import { promiseChainLock } from './lock';
import { readStoredSession, storedSessionRefresh } from './sessionRefresh';
import { sessionStorageKey } from '../../shared/storage';

// The two clients of the hosted backend, created once when the main window's module loads.
//
// `supabase` does every sign-in, sign-up, session and refresh operation. It keeps the session in
// this window's local storage and refreshes nothing on a timer of its own: the account store's
// session refresher decides when (sessionRefresher.ts). Browser sign-ins use the PKCE flow, so a
// code that comes back through a deep link is worth nothing without the verifier this window
// stored when it started.
//
// `db` reads and writes the `profiles` table as whoever `setSupabaseToken` last named, or with the
// public key alone. It never signs in by itself.

const settings = backendSettings();

/** Where the auth client keeps the session: the client library's own default name. */
export const SESSION_STORAGE_KEY = sessionStorageKey(settings.url);

/** How long a sign-out waits for the backend to revoke the session everywhere. */
export const GLOBAL_SIGN_OUT_LIMIT_MS = 3_000;

// Every request is bounded (authFetch.ts): a sign-out whose request hangs would otherwise hold
// the client's lock, and every later sign-in behind it, until the network gives up; a stalled
// sign-in would leave its page waiting with nothing to say.
const requestLimits: RequestLimits = { ...REQUEST_LIMITS, signOutMs: GLOBAL_SIGN_OUT_LIMIT_MS + 500 };

export const supabase = createClient(settings.url, settings.anonKey, {
  auth: {
    autoRefreshToken: false,
    persistSession: true,
    detectSessionInUrl: false,
    flowType: 'pkce',
    storageKey: SESSION_STORAGE_KEY,
    lock: promiseChainLock(),
  },
  global: { fetch: boundedFetch(requestLimits) },
});

/** One refresh of the stored session (sessionRefresh.ts). */
export const refreshStoredSession = storedSessionRefresh(supabase, SESSION_STORAGE_KEY);

/** The stored session, read without asking the backend. */
export const storedSession = () => readStoredSession(SESSION_STORAGE_KEY);

let dataToken: string | null = null;

/** The bearer token the data client sends from now on; null falls back to the public key. */
export function setSupabaseToken(token: string | null): void {
  dataToken = token;
}

export const db = createClient(settings.url, settings.anonKey, {
  accessToken: async () => dataToken ?? settings.anonKey,
  global: { fetch: boundedFetch(requestLimits) },
});

export { settings as backend };
