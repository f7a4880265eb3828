// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { boundedFetch, REQUEST_LIMITS, requestLimitMs, withLocalExpiry } from './authFetch';

const BASE = 'http://127.0.0.1:9';

describe('requestLimitMs', () => {
  it.each([
    ['/auth/v1/logout?scope=global', REQUEST_LIMITS.signOutMs],
    ['/auth/v1/token?grant_type=refresh_token', REQUEST_LIMITS.refreshMs],
    ['/auth/v1/token?grant_type=password', REQUEST_LIMITS.otherMs],
    ['/auth/v1/signup', REQUEST_LIMITS.otherMs],
    ['/auth/v1/recover', REQUEST_LIMITS.otherMs],
    ['/rest/v1/profiles?select=*', REQUEST_LIMITS.otherMs],
  ])('%s: %i ms', (path, limit) => {
    expect(requestLimitMs(BASE + path, REQUEST_LIMITS)).toBe(limit);
  });
});

describe('withLocalExpiry', () => {
  it("restates a session's expiry as arrival plus lifetime on this machine's clock", () => {
    const now = Date.UTC(2025, 0, 1, 12);
    // The backend's clock is two hours behind this machine's.
    const reply = {
      access_token: 'a',
      refresh_token: 'r',
      expires_in: 30,
      expires_at: now / 1000 - 7200 + 30,
      user: { id: 'u' },
    };
    expect(JSON.parse(withLocalExpiry(JSON.stringify(reply), now))).toEqual({ ...reply, expires_at: now / 1000 + 30 });
  });

  it.each([['not json'], ['[1,2]'], ['{"id":"u","email":"e"}'], ['{"access_token":"a"}']])(
    'leaves %s alone',
    (text) => {
      expect(withLocalExpiry(text, 0)).toBe(text);
    },
  );
});

describe('boundedFetch', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A fetch that answers only when its signal aborts; the body, when given, never ends. */
  const stalling = (headersFirst = false) =>
    vi.fn(
      (_input: RequestInfo | URL, init?: RequestInit) =>
        new Promise<Response>((resolve, reject) => {
          const signal = init!.signal!;
          const stalled = new ReadableStream<Uint8Array>({
            start(controller) {
              signal.addEventListener('abort', () => controller.error(signal.reason));
            },
          });
          if (headersFirst)
            resolve(new Response(stalled, { status: 200, headers: { 'content-type': 'application/json' } }));
          else signal.addEventListener('abort', () => reject(signal.reason));
        }),
    );

  it.each([
    ['no answer', false],
    ['a body that stops coming', true],
  ])('gives up on %s after the limit', async (_name, headersFirst) => {
    const base = stalling(headersFirst);
    const bounded = boundedFetch(REQUEST_LIMITS, base as typeof fetch);
    const outcome = bounded(`${BASE}/auth/v1/token?grant_type=password`, { method: 'POST' }).then(
      () => 'answered',
      (error: DOMException) => error.name,
    );
    await vi.advanceTimersByTimeAsync(REQUEST_LIMITS.otherMs - 1);
    expect(base.mock.calls[0]![1]!.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('TimeoutError');
  });

  it("passes a caller's abort on", async () => {
    const base = stalling();
    const caller = new AbortController();
    const outcome = boundedFetch(REQUEST_LIMITS, base as typeof fetch)(`${BASE}/rest/v1/profiles`, {
      signal: caller.signal,
    }).catch((error: unknown) => error);
    caller.abort(new Error('left the page'));
    expect(await outcome).toEqual(new Error('left the page'));
  });

  it('hands on a reply with its status, headers and a session stamped on arrival', async () => {
    vi.setSystemTime(Date.UTC(2025, 0, 1));
    const body = { access_token: 'a', refresh_token: 'r', expires_in: 3600, expires_at: 1, user: { id: 'u' } };
    const base = vi.fn(
      async () =>
        new Response(JSON.stringify(body), {
          status: 200,
          headers: { 'content-type': 'application/json', 'x-kept': '1' },
        }),
    );
    const reply = await boundedFetch(REQUEST_LIMITS, base as typeof fetch)(`${BASE}/auth/v1/token?grant_type=password`);
    expect(reply.status).toBe(200);
    expect(reply.headers.get('x-kept')).toBe('1');
    expect(await reply.json()).toEqual({ ...body, expires_at: Date.UTC(2025, 0, 1) / 1000 + 3600 });

    const refused = {
      code: 'invalid_credentials',
      message: 'Invalid login credentials',
      expires_in: 5,
      access_token: 'x',
    };
    base.mockResolvedValueOnce(
      new Response(JSON.stringify(refused), { status: 400, headers: { 'content-type': 'application/json' } }),
    );
    const error = await boundedFetch(REQUEST_LIMITS, base as typeof fetch)(`${BASE}/auth/v1/token?grant_type=password`);
    expect([error.status, await error.json()]).toEqual([400, refused]);
  });
});
