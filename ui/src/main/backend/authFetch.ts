// The fetch the backend clients use: every request has a time limit, and a session that arrives
// has its expiry stamped on this machine's clock.

/** How long each kind of request may take before it is given up as unanswered. */
export interface RequestLimits {
  /** The sign-out: just past the time the sign-out itself waits for it. */
  signOutMs: number;
  /** A token refresh; the auth client tries again by itself after a failure. */
  refreshMs: number;
  /** Everything else: sign-in, sign-up, password reset, the profile. */
  otherMs: number;
}

export const REQUEST_LIMITS: RequestLimits = { signOutMs: 3_500, refreshMs: 10_000, otherMs: 20_000 };

const addressOf = (input: RequestInfo | URL): string =>
  typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;

export function requestLimitMs(address: string, limits: RequestLimits): number {
  if (/\/auth\/v1\/logout(\?|$)/.test(address)) return limits.signOutMs;
  if (/\/auth\/v1\/token\?(.*&)?grant_type=refresh_token(&|$)/.test(address)) return limits.refreshMs;
  return limits.otherMs;
}

const NO_BODY = new Set([101, 204, 205, 304]);

/**
 * A session reply's `expires_at` is the backend's clock reading plus the lifetime. Everything
 * here that asks whether a token is due or expired (the refresh schedule, the auth client's own
 * checks) compares with this machine's clock, so the expiry is restated on that clock: the moment
 * of arrival plus `expires_in`.
 */
export function withLocalExpiry(text: string, nowMs: number): string {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return text;
  }
  if (body === null || typeof body !== 'object') return text;
  const session = body as { access_token?: unknown; expires_in?: unknown };
  if (typeof session.access_token !== 'string' || typeof session.expires_in !== 'number') return text;
  return JSON.stringify({ ...session, expires_at: Math.round(nowMs / 1000) + session.expires_in });
}

/**
 * `base` with the limits above, which cover the whole reply, body included (the replies are
 * small). The time-outs run on the page's timers (not on a signal of the browser's own), and end
 * the request the way a lost connection would: the clients report it as a request that got no
 * answer.
 */
export function boundedFetch(
  limits: RequestLimits = REQUEST_LIMITS,
  base: typeof fetch = fetch,
  now: () => number = Date.now,
): typeof fetch {
  return async (input, init) => {
    const address = addressOf(input);
    const controller = new AbortController();
    const outer = init?.signal ?? (input instanceof Request ? input.signal : undefined);
    const forward = () => controller.abort(outer?.reason);
    if (outer?.aborted) forward();
    else outer?.addEventListener('abort', forward, { once: true });
    const limitMs = requestLimitMs(address, limits);
    const timer = setTimeout(
      () => controller.abort(new DOMException(`no answer within ${limitMs / 1000} s`, 'TimeoutError')),
      limitMs,
    );
    try {
      const response = await base(input, { ...init, signal: controller.signal });
      if (NO_BODY.has(response.status)) return response;
      let text = await response.text();
      if (response.ok && (response.headers.get('content-type') ?? '').includes('json'))
        text = withLocalExpiry(text, now());
      return new Response(text, {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      });
    } finally {
      clearTimeout(timer);
      outer?.removeEventListener('abort', forward);
    }
  };
}
