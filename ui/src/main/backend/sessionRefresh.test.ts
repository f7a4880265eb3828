import { createClient } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { promiseChainLock } from './lock';
import { readStoredSession, refreshFailureKind, storedSessionRefresh } from './sessionRefresh';

// The refresh runs through members of the installed auth client that are not its public face;
// these tests hold them to what the refresher relies on, against the real client.

const URL_BASE = 'http://127.0.0.1:9';
const KEY = 'sb-test-auth-token';
const user = {
  id: 'user-1',
  email: 'a@example.test',
  aud: 'authenticated',
  app_metadata: {},
  user_metadata: {},
  created_at: '',
};

function memoryStorage() {
  const items = new Map<string, string>();
  return {
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
    removeItem: (key: string) => void items.delete(key),
  };
}

const session = (n: number, lifetimeS = 30) => ({
  access_token: `access-${n}`,
  refresh_token: `refresh-${n}`,
  token_type: 'bearer',
  expires_in: lifetimeS,
  expires_at: Math.round(Date.now() / 1000) + lifetimeS,
  user,
});

type Answer = () => Response | Promise<Response>;
const json = (status: number, body: unknown) => () =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const noConnection: Answer = () => Promise.reject(new TypeError('Failed to fetch'));

// A session inside the client's 90 s expiry margin makes the client refresh by itself once it has
// started (supabase-js listens to its own auth client); the tests that count requests start with
// one outside it.
function setUp(stored = session(1, 3600)) {
  const storage = memoryStorage();
  storage.setItem(KEY, JSON.stringify(stored));
  let issued = 1;
  let answer: Answer = () => json(200, session(++issued))();
  const tokenRequests: string[] = [];
  const fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const address = String(input);
    if (address.includes('/token?grant_type=refresh_token'))
      tokenRequests.push(JSON.parse(String(init?.body)).refresh_token);
    return answer();
  });
  const client = createClient(URL_BASE, 'public-key', {
    auth: {
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
      storage,
      storageKey: KEY,
      lock: promiseChainLock(),
    },
    global: { fetch },
  });
  return {
    client,
    storage,
    tokenRequests,
    refresh: storedSessionRefresh(client, KEY, storage),
    answer: (next: Answer) => (answer = next),
  };
}

describe('storedSessionRefresh', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("refreshes a token inside the client's expiry margin with one request (its public refresh sends two)", async () => {
    const t = setUp(session(1, 30));
    const outcome = await t.refresh('refresh-1');
    expect(outcome).toMatchObject({ kind: 'refreshed', session: { access_token: 'access-2' } });
    expect(t.tokenRequests).toEqual(['refresh-1']);
    expect(readStoredSession(KEY, t.storage)?.refresh_token).toBe('refresh-2');

    await t.client.auth.refreshSession();
    expect(t.tokenRequests).toEqual(['refresh-1', 'refresh-2', 'refresh-3']);
  });

  it.each([
    ['no connection', noConnection],
    ['a server failure', json(503, { message: 'upstream down' })],
  ])('keeps the stored session after %s, and the next refresh is sent at once', async (_name, failure) => {
    const t = setUp();
    t.answer(failure);
    const failed = t.refresh('refresh-1');
    // The client tries a few times by itself, waiting a little longer each time.
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await failed).toMatchObject({ kind: 'unavailable', error: { name: 'AuthRetryableFetchError' } });
    expect(readStoredSession(KEY, t.storage)?.refresh_token).toBe('refresh-1');

    const sent = t.tokenRequests.length;
    t.answer(json(200, session(9)));
    expect(await t.refresh('refresh-1')).toMatchObject({ kind: 'refreshed', session: { access_token: 'access-9' } });
    expect(t.tokenRequests).toHaveLength(sent + 1);
  });

  it('reports a refresh the backend refuses', async () => {
    const t = setUp();
    t.answer(json(400, { code: 'refresh_token_not_found', message: 'Invalid Refresh Token: Refresh Token Not Found' }));
    expect(await t.refresh('refresh-1')).toMatchObject({ kind: 'refused', error: { status: 400 } });
    expect(t.tokenRequests).toEqual(['refresh-1']);
  });

  it('sends nothing for a token another refresh has rotated already, or with nothing stored', async () => {
    const t = setUp(session(5, 3600));
    expect(await t.refresh('refresh-4')).toMatchObject({ kind: 'refreshed', session: { refresh_token: 'refresh-5' } });
    t.storage.removeItem(KEY);
    expect(await t.refresh('refresh-5')).toEqual({ kind: 'gone' });
    expect(t.tokenRequests).toEqual([]);
  });
});

describe('refreshFailureKind', () => {
  it.each([
    [{ name: 'AuthRetryableFetchError', status: 0 }, 'unavailable'],
    [{ name: 'AuthRetryableFetchError', status: 503 }, 'unavailable'],
    [{ name: 'AuthUnknownError' }, 'unavailable'],
    [{ name: 'AuthApiError', status: 500 }, 'unavailable'],
    [{ name: 'AuthApiError', status: 429 }, 'unavailable'],
    [{ name: 'AuthApiError', status: 408 }, 'unavailable'],
    [null, 'unavailable'],
    [{ name: 'AuthApiError', status: 400, code: 'refresh_token_not_found' }, 'refused'],
    [{ name: 'AuthApiError', status: 400, code: 'refresh_token_already_used' }, 'refused'],
    [{ name: 'AuthApiError', status: 401 }, 'refused'],
    [{ name: 'AuthApiError', status: 403, code: 'session_expired' }, 'refused'],
    [{ name: 'AuthSessionMissingError', status: 400 }, 'refused'],
  ])('%o is %s', (error, kind) => {
    expect(refreshFailureKind(error)).toBe(kind);
  });
});
