import type { AuthError, Session, SupabaseClient } from '@supabase/supabase-js';
import type { RefreshOutcome } from './sessionRefresher';

// One refresh of the stored session, told apart by how it ended: refreshed, no answer (the
// session stays), or refused by the backend (the session is over).
//
// The auth client's public `refreshSession()` does not fit: when the token is within the
// client's 90 s expiry margin (always so for short-lived tokens, and so at every scheduled
// refresh) it refreshes once while loading the session and then once more, rotating the token
// twice; and a failed refresh is remembered for a minute and handed to every caller with the
// same refresh token, so a retry after the network came back would not even be sent. So the
// refresh goes through the client's own single refresh, under its lock, with that memory
// cleared. These are members of the installed version of the client (pinned in
// package-lock.json); sessionRefresh.test.ts runs them against it.

interface ClientInternals {
  lastRefreshFailure: unknown;
  _acquireLock<R>(acquireTimeout: number, operation: () => Promise<R>): Promise<R>;
  _callRefreshToken(refreshToken: string): Promise<{ data: Session | null; error: AuthError | null }>;
}

/** The session the auth client keeps under `key`, read without asking the backend anything. */
export function readStoredSession(key: string, storage: Pick<Storage, 'getItem'> = localStorage): Session | null {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  const session = value as Partial<Session>;
  if (
    typeof session.access_token !== 'string' ||
    typeof session.refresh_token !== 'string' ||
    typeof session.expires_at !== 'number' ||
    typeof session.user?.id !== 'string'
  ) {
    return null;
  }
  return session as Session;
}

/**
 * Whether a failed refresh means the backend refused the refresh token (revoked, expired or
 * already used: its 4xx answers) or that no usable answer came (no connection, a time-out, a
 * server failure, too many requests, a reply that could not be read).
 */
export function refreshFailureKind(error: unknown): 'refused' | 'unavailable' {
  const { name, status } = (error ?? {}) as { name?: unknown; status?: unknown };
  if (name === 'AuthRetryableFetchError' || name === 'AuthUnknownError') return 'unavailable';
  if (typeof status !== 'number' || status < 400 || status >= 500) return 'unavailable';
  return status === 408 || status === 429 ? 'unavailable' : 'refused';
}

/** A refresh of the session stored under `key` by `client`, for the session refresher. */
export function storedSessionRefresh(
  client: SupabaseClient,
  key: string,
  storage: Pick<Storage, 'getItem'> = localStorage,
): (refreshToken: string) => Promise<RefreshOutcome<Session>> {
  const auth = client.auth as unknown as ClientInternals;
  return async (refreshToken) => {
    // The client reads the stored session when it starts; nothing may run before that.
    await client.auth.initialize();
    return auth._acquireLock(-1, async (): Promise<RefreshOutcome<Session>> => {
      // Another refresh may have rotated the token while this one waited for the lock: sending
      // the old one would look like a replayed token to the backend.
      const stored = readStoredSession(key, storage);
      if (!stored) return { kind: 'gone' };
      if (stored.refresh_token !== refreshToken) return { kind: 'refreshed', session: stored };
      auth.lastRefreshFailure = null;
      const { data, error } = await auth._callRefreshToken(refreshToken);
      if (data && !error) return { kind: 'refreshed', session: data };
      if (error?.name === 'AuthRefreshDiscardedError') {
        // The stored session changed while the request ran (a sign-out, another refresh).
        const now = readStoredSession(key, storage);
        return now ? { kind: 'refreshed', session: now } : { kind: 'gone' };
      }
      return { kind: refreshFailureKind(error), error } as RefreshOutcome<Session>;
    });
  };
}
