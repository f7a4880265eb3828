// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  REFRESH_TIMINGS,
  refreshAgeMs,
  refreshFloorMs,
  retryDelayMs,
  SessionRefresher,
  type RefreshableSession,
  type RefreshOutcome,
} from './sessionRefresher';

describe('the refresh schedule', () => {
  it.each([
    // lifetime, refreshed after, floor
    [3_600_000, 3_540_000, 30_000],
    [90_000, 30_000, 30_000],
    [60_000, 30_000, 30_000],
    [30_000, 15_000, 15_000],
    [8_000, 5_000, 5_000],
    [2_000, 5_000, 5_000],
  ])(
    'a token living %i ms is refreshed after %i ms, no sooner than %i ms after the last request',
    (lifetime, age, floor) => {
      expect(refreshAgeMs(lifetime)).toBe(age);
      expect(refreshFloorMs(lifetime)).toBe(floor);
    },
  );

  it('waits twice as long after each failure, up to the cap', () => {
    expect([1, 2, 3, 4, 5, 6, 9].map((n) => retryDelayMs(n))).toEqual([
      2_000, 4_000, 8_000, 16_000, 30_000, 30_000, 30_000,
    ]);
  });
});

/** A backend whose answers the test sets; each refresh hands out a session that lives `lifetimeS`. */
function fakeBackend({ lifetimeS = 3600, skewS = 0 } = {}) {
  let issued = 0;
  const session = (lifetime = lifetimeS): RefreshableSession => {
    issued += 1;
    // `expires_at` as a backend whose clock is `skewS` behind this machine's would state it.
    return {
      access_token: `access-${issued}`,
      refresh_token: `refresh-${issued}`,
      expires_in: lifetime,
      expires_at: Math.round(Date.now() / 1000) - skewS + lifetime,
    };
  };
  let answer: () => RefreshOutcome = () => ({ kind: 'refreshed', session: session() });
  const requests: number[] = [];
  const refresh = vi.fn(async () => {
    requests.push(Date.now());
    return answer();
  });
  const refused = vi.fn();
  const refresher = new SessionRefresher({ refresh, refused });
  return {
    session,
    refresher,
    refresh,
    refused,
    requests,
    answer: (next: () => RefreshOutcome) => (answer = next),
    /** The refresher follows every session a refresh brings, as the store does. */
    followEach() {
      const plain = answer;
      answer = () => {
        const outcome = plain();
        if (outcome.kind === 'refreshed') refresher.follow(outcome.session);
        return outcome;
      };
    },
  };
}

const START = Date.UTC(2025, 0, 1);

describe('SessionRefresher', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['30 s tokens', 20_000, 1, { lifetimeS: 30 }],
    ['30 s tokens', 60_000, 4, { lifetimeS: 30 }],
    ['60 s tokens', 60_000, 2, { lifetimeS: 60 }],
    ['1 h tokens stated by a backend whose clock is 2 h behind', 120_000, 5, { lifetimeS: 3600, skewS: 7200 }],
    ['1 h tokens', 3_600_000, 1, { lifetimeS: 3600 }],
  ])('%s: %i ms bring %i refreshes', async (_name, span, count, backend) => {
    const b = fakeBackend(backend);
    b.followEach();
    b.refresher.follow(b.session());
    await vi.advanceTimersByTimeAsync(span);
    expect(b.refresh).toHaveBeenCalledTimes(count);
  });

  it('refreshes a stored token that has expired at once, then on its lifetime', async () => {
    const b = fakeBackend();
    b.followEach();
    b.refresher.follow({ ...b.session(), expires_at: START / 1000 - 60 });
    await vi.advanceTimersByTimeAsync(0);
    expect(b.requests).toEqual([START]);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(b.requests).toEqual([START, START + 3_540_000]);
  });

  it('keeps the session through failures, retrying after a growing delay, and starts over once one succeeds', async () => {
    const b = fakeBackend({ lifetimeS: 60 });
    b.followEach();
    b.answer(() => ({ kind: 'unavailable', error: new Error('Failed to fetch') }));
    b.refresher.follow(b.session());
    await vi.advanceTimersByTimeAsync(30_000 + 2_000 + 4_000 + 8_000);
    expect(b.requests.map((t) => t - START)).toEqual([30_000, 32_000, 36_000, 44_000]);
    expect(b.refresher.retrying).toBe(true);

    // The backend answers again.
    b.answer(() => ({ kind: 'refreshed', session: b.session() }));
    b.followEach();
    await vi.advanceTimersByTimeAsync(16_000);
    expect(b.requests.at(-1)! - START).toBe(60_000);
    expect(b.refresher.retrying).toBe(false);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(b.requests.at(-1)! - START).toBe(90_000);
    expect(b.refused).not.toHaveBeenCalled();
  });

  it('retries at once when nudged while retrying, and only after the floor otherwise', async () => {
    const b = fakeBackend();
    b.followEach();
    b.refresher.follow(b.session());
    b.refresher.nudge();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.requests).toEqual([START]);
    // Focus after focus: the floor since the last request holds them back.
    await vi.advanceTimersByTimeAsync(10_000);
    b.refresher.nudge();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.refresh).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20_000);
    b.refresher.nudge();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.requests).toEqual([START, START + 30_000]);

    // The native side's request finds no network; the retry would be 2 s away, but the network
    // comes back now.
    b.answer(() => ({ kind: 'unavailable', error: new Error('Failed to fetch') }));
    await b.refresher.refreshNow();
    expect(b.refresher.retrying).toBe(true);
    const failed = b.requests.length;
    b.answer(() => ({ kind: 'refreshed', session: b.session() }));
    b.followEach();
    b.refresher.nudge();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.requests).toHaveLength(failed + 1);
    expect(b.requests.at(-1)).toBe(b.requests.at(-2));
    expect(b.refresher.retrying).toBe(false);
  });

  it('stops and reports once the backend refuses the session', async () => {
    const b = fakeBackend({ lifetimeS: 30 });
    const error = { name: 'AuthApiError', status: 400, message: 'Invalid Refresh Token' };
    b.answer(() => ({ kind: 'refused', error }));
    b.refresher.follow(b.session());
    await vi.advanceTimersByTimeAsync(15_000);
    expect(b.refused).toHaveBeenCalledExactlyOnceWith(error);
    b.refresher.nudge();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(b.refresh).toHaveBeenCalledTimes(1);
  });

  it("shares one refresh between the native side's request and the timer", async () => {
    const b = fakeBackend({ lifetimeS: 30 });
    let answer!: (outcome: RefreshOutcome) => void;
    b.refresh.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const first = b.session();
    b.refresher.follow(first);
    const asked = b.refresher.refreshNow();
    const again = b.refresher.refreshNow();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(b.refresh).toHaveBeenCalledTimes(1);
    const next = b.session();
    answer({ kind: 'refreshed', session: next });
    await expect(asked).resolves.toEqual({ kind: 'refreshed', session: next });
    await expect(again).resolves.toEqual({ kind: 'refreshed', session: next });
  });

  it('follows a session that arrives while a refresh runs, and stops with none', async () => {
    const b = fakeBackend({ lifetimeS: 60 });
    let answer!: (outcome: RefreshOutcome) => void;
    b.refresh.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    b.refresher.follow(b.session());
    await vi.advanceTimersByTimeAsync(30_000);
    expect(b.refresh).toHaveBeenCalledTimes(1);
    // A sign-in elsewhere brings a new session; the old refresh then fails for want of network.
    b.refresher.follow(b.session());
    answer({ kind: 'unavailable', error: new Error('Failed to fetch') });
    await vi.advanceTimersByTimeAsync(29_000);
    expect(b.refresh).toHaveBeenCalledTimes(1);
    expect(b.refresher.retrying).toBe(false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(b.refresh).toHaveBeenCalledTimes(2);

    b.refresher.follow(null);
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(b.refresh).toHaveBeenCalledTimes(2);
    expect(b.refresher.refreshNow()).toBeNull();
  });

  it('uses the timings given', async () => {
    const refresh = vi.fn(async (): Promise<RefreshOutcome> => ({ kind: 'unavailable', error: null }));
    const refresher = new SessionRefresher({
      refresh,
      refused: vi.fn(),
      timings: { ...REFRESH_TIMINGS, retryFirstMs: 10, retryMaxMs: 20 },
    });
    refresher.follow({ access_token: 'a', refresh_token: 'r', expires_at: START / 1000 - 1, expires_in: 3600 });
    await vi.advanceTimersByTimeAsync(50);
    expect(refresh).toHaveBeenCalledTimes(4); // at 0, 10, 30, 50
  });
});
