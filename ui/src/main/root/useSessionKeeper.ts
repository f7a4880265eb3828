import { useEffect, useRef } from 'react';
import { commandApi } from '../../bridge/commands';
import { onAuthRefreshNeeded } from '../../bridge/events';
import { currentWindow } from '../../bridge/window';
import { nudgeSessionRefresh, refreshSessionNow, usableAccessToken, useAuth } from '../stores/auth';

// Keeps the native side told whether a set-up user is signed in and with which access token, and
// gives the session refresher its cues: every five minutes, on window focus, when the network
// comes back, and whenever the native side asks for a fresh token. The refresher decides what a
// cue leads to, so no cue can make the page refresh over and over.

export const PERIODIC_REFRESH_MS = 300_000;

interface Reported {
  authenticated: boolean;
  token: string | null;
}

const notify = (promise: Promise<unknown>) => void promise.catch(() => undefined);
const messageOf = (error: unknown) => (error as { message?: string } | null)?.message ?? String(error);

export function useSessionKeeper({ initialized, setUp }: { initialized: boolean; setUp: boolean }): void {
  // An expired token (a start without the network after a long pause) is not worth handing over:
  // the native side hears about the session once a refresh has brought a valid one.
  const token = useAuth((s) => usableAccessToken(s.session));
  const testSignInHeld = useAuth((s) => s.testSignInHeld);
  const lastSent = useRef<Reported>({ authenticated: false, token: null });

  // A user still in the onboarding is reported signed out, except once the onboarding's test
  // dictation has reported them in: from then on the onboarding speaks for them (a report here
  // would take push-to-talk away again, or hide the overlay it shows) until it ends or they sign out.
  const heldByTest = !setUp && testSignInHeld && token !== null;

  useEffect(() => {
    // The store is read again here: the test step, a child, may have taken the hold in its own
    // effect of this very commit, after this component was drawn with the flag still false.
    const held = heldByTest || (!setUp && token !== null && useAuth.getState().testSignInHeld);
    if (!initialized || held || (setUp && token === null)) return;
    const last = lastSent.current;
    if (last.authenticated === setUp && last.token === token) return;
    lastSent.current = { authenticated: setUp, token };
    notify(commandApi.setAuthenticated(setUp, token));
  }, [initialized, setUp, token, heldByTest]);

  const refreshing = initialized && setUp;

  useEffect(() => {
    if (!refreshing) return;
    const timer = setInterval(nudgeSessionRefresh, PERIODIC_REFRESH_MS);
    return () => clearInterval(timer);
  }, [refreshing]);

  useEffect(() => {
    if (!refreshing) return;
    return currentWindow().onFocusChanged((focused) => {
      if (focused) nudgeSessionRefresh();
    });
  }, [refreshing]);

  useEffect(() => {
    window.addEventListener('online', nudgeSessionRefresh);
    return () => window.removeEventListener('online', nudgeSessionRefresh);
  }, []);

  useEffect(
    () =>
      onAuthRefreshNeeded(() => {
        void refreshOnRequest();
      }),
    [],
  );
}

/**
 * The native side's backend call was refused: a fresh token, or a sign-out when the backend
 * refuses the session too. A refresh that gets no answer keeps the session; the refresher tries
 * again.
 */
async function refreshOnRequest(): Promise<void> {
  const { signOut } = useAuth.getState();
  try {
    const outcome = await refreshSessionNow();
    switch (outcome?.kind) {
      case 'refreshed':
        notify(commandApi.setAuthenticated(true, outcome.session.access_token));
        return;
      case 'unavailable':
        console.warn(
          'auth refresh failed — no answer from the backend; keeping the session:',
          messageOf(outcome.error),
        );
        return;
      case 'refused':
        // The refresher signs out.
        console.warn('auth refresh failed — signing out to force re-authentication', messageOf(outcome.error));
        return;
      default:
        console.warn('auth refresh failed — signing out to force re-authentication', 'no session');
        await signOut();
    }
  } catch (cause) {
    console.warn('auth refresh threw — signing out', cause);
    await signOut();
  }
}
