import { useEffect, useRef } from 'react';
import { commandApi } from '../../bridge/commands';
import { onAuthRefreshNeeded } from '../../bridge/events';
import { currentWindow } from '../../bridge/window';
import { supabase } from '../backend/clients';
import { useAuth, withTimeLimit } from '../stores/auth';

// Keeps the native side told whether a set-up user is signed in and with which access token, and
// keeps that token fresh: every five minutes, on window focus, and whenever the native side asks.

export const PERIODIC_REFRESH_MS = 300_000;
export const PERIODIC_REFRESH_LIMIT_MS = 10_000;

interface Reported {
  authenticated: boolean;
  token: string | null;
}

const notify = (promise: Promise<unknown>) => void promise.catch(() => undefined);

export function useSessionKeeper({ initialized, setUp }: { initialized: boolean; setUp: boolean }): void {
  const token = useAuth((s) => s.session?.access_token ?? null);
  const testSignInHeld = useAuth((s) => s.testSignInHeld);
  const lastSent = useRef<Reported>({ authenticated: false, token: null });

  // A user still in the onboarding is reported signed out, except once the onboarding's test
  // dictation has reported them in: from then on the onboarding speaks for them (a report here
  // would take push-to-talk away again, or show the overlay it hid) until it ends or they sign out.
  const heldByTest = !setUp && testSignInHeld && token !== null;

  useEffect(() => {
    if (!initialized || heldByTest) return;
    const last = lastSent.current;
    if (last.authenticated === setUp && last.token === token) return;
    lastSent.current = { authenticated: setUp, token };
    notify(commandApi.setAuthenticated(setUp, token));
  }, [initialized, setUp, token, heldByTest]);

  const refreshing = initialized && setUp;

  // A fresh token from the periodic or on-focus refresh, sent once.
  const sendIfNew = (fresh: string | undefined) => {
    if (!fresh || fresh === lastSent.current.token) return;
    lastSent.current = { authenticated: true, token: fresh };
    notify(commandApi.setAuthenticated(true, fresh));
  };

  useEffect(() => {
    if (!refreshing) return;
    const timer = setInterval(() => {
      withTimeLimit(supabase.auth.refreshSession(), PERIODIC_REFRESH_LIMIT_MS, 'refresh timeout')
        .then(({ data, error }) => {
          if (!error) sendIfNew(data.session?.access_token);
        })
        .catch(() => undefined);
    }, PERIODIC_REFRESH_MS);
    return () => clearInterval(timer);
  }, [refreshing]);

  useEffect(() => {
    if (!refreshing) return;
    let listening = true;
    const stop = currentWindow().onFocusChanged((focused) => {
      if (!focused) return;
      supabase.auth
        .refreshSession()
        .then(({ data, error }) => {
          if (listening && !error) sendIfNew(data.session?.access_token);
        })
        .catch(() => undefined);
    });
    return () => {
      listening = false;
      stop();
    };
  }, [refreshing]);

  useEffect(
    () =>
      onAuthRefreshNeeded(() => {
        void refreshOnRequest();
      }),
    [],
  );
}

/** The native side's backend call was refused: a fresh token, or a sign-out to force a new sign-in. */
async function refreshOnRequest(): Promise<void> {
  const { signOut } = useAuth.getState();
  try {
    const { data, error } = await supabase.auth.refreshSession();
    if (error || !data.session) {
      console.warn('auth refresh failed — signing out to force re-authentication', error?.message ?? 'no session');
      await signOut();
      return;
    }
    notify(commandApi.setAuthenticated(true, data.session.access_token));
  } catch (cause) {
    console.warn('auth refresh threw — signing out', cause);
    await signOut();
  }
}
