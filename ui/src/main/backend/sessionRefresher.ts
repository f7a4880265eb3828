// When the session's access token is refreshed, and what a failed refresh leads to.
//
// Every time is measured on this machine's clock from the token's arrival and the lifetime it
// arrived with (the auth client's fetch stamps `expires_at` that way), so a machine whose clock
// disagrees with the backend's refreshes on time all the same. No refresh follows the previous
// one sooner than a floor, so tokens that live only seconds cannot make the page ask over and
// over. A refresh that cannot reach the backend keeps the session and is tried again after a
// growing delay, or at once when the window is focused or the network comes back; only a refresh
// the backend refuses ends the session.

export interface RefreshTimings {
  /** A token is refreshed this long before it expires, */
  leadMs: number;
  /** but never sooner than this after the previous refresh request */
  floorMs: number;
  /** (or half the token's lifetime when that is shorter, though never under this). */
  minFloorMs: number;
  /** The wait before the first retry of a refresh that could not reach the backend; it doubles */
  retryFirstMs: number;
  /** with each further failure, up to this. */
  retryMaxMs: number;
}

export const REFRESH_TIMINGS: RefreshTimings = {
  leadMs: 60_000,
  floorMs: 30_000,
  minFloorMs: 5_000,
  retryFirstMs: 2_000,
  retryMaxMs: 30_000,
};

/** The shortest time between two refresh requests for a token of this lifetime. */
export function refreshFloorMs(lifetimeMs: number, t: RefreshTimings = REFRESH_TIMINGS): number {
  return Math.max(t.minFloorMs, Math.min(t.floorMs, lifetimeMs / 2));
}

/** How long after its arrival a token of this lifetime is refreshed. */
export function refreshAgeMs(lifetimeMs: number, t: RefreshTimings = REFRESH_TIMINGS): number {
  return Math.max(refreshFloorMs(lifetimeMs, t), lifetimeMs - t.leadMs);
}

/** The wait before the next try after `failures` refreshes in a row could not reach the backend. */
export function retryDelayMs(failures: number, t: RefreshTimings = REFRESH_TIMINGS): number {
  return Math.min(t.retryMaxMs, t.retryFirstMs * 2 ** Math.max(0, failures - 1));
}

/** What the refresher needs of a session. */
export interface RefreshableSession {
  access_token: string;
  refresh_token: string;
  /** Seconds since the epoch, on this machine's clock. */
  expires_at?: number;
  /** Seconds the token was given to live when it arrived. */
  expires_in?: number;
}

export type RefreshOutcome<S extends RefreshableSession = RefreshableSession> =
  /** A session newer than the one asked about is stored (this refresh's, or another's). */
  | { kind: 'refreshed'; session: S }
  /** No answer, or the backend failed: the stored session is kept. */
  | { kind: 'unavailable'; error: unknown }
  /** The backend no longer accepts the refresh token: the session is over. */
  | { kind: 'refused'; error: unknown }
  /** Nothing is stored any more (signed out meanwhile). */
  | { kind: 'gone' };

export interface RefresherParts<S extends RefreshableSession> {
  /** One refresh of the stored session whose refresh token is given. Never rejects. */
  refresh(refreshToken: string): Promise<RefreshOutcome<S>>;
  /** The backend refused the refresh token. */
  refused(error: unknown): void;
  timings?: RefreshTimings;
  now?: () => number;
}

interface Followed {
  refreshToken: string;
  arrivedAtMs: number;
  lifetimeMs: number;
}

export class SessionRefresher<S extends RefreshableSession = RefreshableSession> {
  private followed: Followed | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private failures = 0;
  private lastRequestAtMs = -Infinity;
  private running: Promise<RefreshOutcome<S>> | null = null;
  private readonly timings: RefreshTimings;
  private readonly now: () => number;

  constructor(private readonly parts: RefresherParts<S>) {
    this.timings = parts.timings ?? REFRESH_TIMINGS;
    this.now = parts.now ?? Date.now;
  }

  /**
   * Keeps the given session fresh from now on; null stops. A session with the refresh token
   * already followed keeps its schedule (and its count of failures).
   */
  follow(session: RefreshableSession | null): void {
    if (!session?.refresh_token || !session.expires_at) {
      this.followed = null;
      this.failures = 0;
      this.cancel();
      return;
    }
    if (this.followed?.refreshToken === session.refresh_token) {
      if (this.timer === undefined && !this.running) this.arm();
      return;
    }
    const expiresAtMs = session.expires_at * 1000;
    const lifetimeMs =
      session.expires_in && session.expires_in > 0 ? session.expires_in * 1000 : Math.max(0, expiresAtMs - this.now());
    this.followed = { refreshToken: session.refresh_token, arrivedAtMs: expiresAtMs - lifetimeMs, lifetimeMs };
    this.failures = 0;
    if (!this.running) this.arm();
  }

  /**
   * A good moment to refresh (the window was focused, the network came back, the periodic tick):
   * at once while retrying after a failure, otherwise once the floor since the last request has
   * passed.
   */
  nudge(): void {
    const followed = this.followed;
    if (!followed || this.running) return;
    if (this.failures > 0 || this.now() - this.lastRequestAtMs >= refreshFloorMs(followed.lifetimeMs, this.timings)) {
      void this.run();
    }
  }

  /** Refreshes now (the backend refused the token it has), or joins the refresh under way. */
  refreshNow(): Promise<RefreshOutcome<S>> | null {
    return this.followed ? this.run() : null;
  }

  /** Whether a retry after a failed refresh is pending. */
  get retrying(): boolean {
    return this.failures > 0;
  }

  private cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private arm(): void {
    this.cancel();
    const followed = this.followed;
    if (!followed) return;
    const t = this.timings;
    const due =
      this.failures > 0
        ? this.now() + retryDelayMs(this.failures, t)
        : Math.max(
            followed.arrivedAtMs + refreshAgeMs(followed.lifetimeMs, t),
            this.lastRequestAtMs + refreshFloorMs(followed.lifetimeMs, t),
          );
    this.timer = setTimeout(
      () => {
        this.timer = undefined;
        void this.run();
      },
      Math.max(0, due - this.now()),
    );
  }

  private run(): Promise<RefreshOutcome<S>> {
    if (this.running) return this.running;
    const followed = this.followed;
    if (!followed) return Promise.resolve({ kind: 'gone' });
    this.cancel();
    this.lastRequestAtMs = this.now();
    const running = this.parts
      .refresh(followed.refreshToken)
      .catch((error: unknown): RefreshOutcome<S> => ({ kind: 'unavailable', error }))
      .then((outcome) => {
        this.running = null;
        this.settle(followed, outcome);
        return outcome;
      });
    this.running = running;
    return running;
  }

  private settle(asked: Followed, outcome: RefreshOutcome<S>): void {
    if (this.followed !== asked) {
      // Another session arrived (or the session ended) while this refresh ran: what it says
      // about the old refresh token no longer matters.
      this.arm();
      return;
    }
    switch (outcome.kind) {
      case 'refreshed':
        this.follow(outcome.session);
        return;
      case 'unavailable':
        this.failures += 1;
        this.arm();
        return;
      case 'refused':
        this.follow(null);
        this.parts.refused(outcome.error);
        return;
      case 'gone':
        this.follow(null);
        return;
    }
  }
}
