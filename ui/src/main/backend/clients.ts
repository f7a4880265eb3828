import { createClient } from '@supabase/supabase-js';
import { backendSettings } from './buildSettings';
import { promiseChainLock } from './lock';

// The two clients of the hosted backend, created once when the main window's module loads.
//
// `supabase` does every sign-in, sign-up, session and refresh operation. It keeps the session in
// this window's local storage and refreshes nothing by itself: the account store and the root
// decide when to refresh. Browser sign-ins use the PKCE flow, so a code that comes back through a
// deep link is worth nothing without the verifier this window stored when it started.
//
// `db` reads and writes the `profiles` table as whoever `setSupabaseToken` last named, or with the
// public key alone. It never signs in by itself.

const settings = backendSettings();

/** Where the auth client keeps the session: the client library's own default name. */
export const SESSION_STORAGE_KEY = `sb-${new URL(settings.url).hostname.split('.')[0]}-auth-token`;

/** How long a sign-out waits for the backend to revoke the session everywhere. */
export const GLOBAL_SIGN_OUT_LIMIT_MS = 3_000;
const SIGN_OUT_REQUEST_LIMIT_MS = GLOBAL_SIGN_OUT_LIMIT_MS + 500;

// A sign-out whose request hangs would otherwise hold the client's lock, and every later sign-in
// behind it, until the network gives up. Its request is cut off just after the sign-out has
// stopped waiting for it.
const authFetch: typeof fetch = (input, init) => {
  const address = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
  if (!/\/auth\/v1\/logout(\?|$)/.test(address)) return fetch(input, init);
  const signal = init?.signal
    ? AbortSignal.any([init.signal, AbortSignal.timeout(SIGN_OUT_REQUEST_LIMIT_MS)])
    : AbortSignal.timeout(SIGN_OUT_REQUEST_LIMIT_MS);
  return fetch(input, { ...init, signal });
};

export const supabase = createClient(settings.url, settings.anonKey, {
  auth: {
    autoRefreshToken: false,
    persistSession: true,
    detectSessionInUrl: false,
    flowType: 'pkce',
    storageKey: SESSION_STORAGE_KEY,
    lock: promiseChainLock(),
  },
  global: { fetch: authFetch },
});

let dataToken: string | null = null;

/** The bearer token the data client sends from now on; null falls back to the public key. */
export function setSupabaseToken(token: string | null): void {
  dataToken = token;
}

export const db = createClient(settings.url, settings.anonKey, {
  accessToken: async () => dataToken ?? settings.anonKey,
});

export { settings as backend };
