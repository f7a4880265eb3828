import { useEffect, useRef, useState } from 'react';
import { commandApi } from '../../bridge/commands';
import { onDictationFinal, onDictationState } from '../../bridge/events';
import { holdTestSignIn, useAuth } from '../stores/auth';
import { heardTestPhrase } from './testPhrase';

export type TestState = 'idle' | 'recording' | 'transcribing' | 'match' | 'mismatch';

export const NOTHING_HEARD_TEXT = "We didn't catch any audio — try again, a bit closer to the mic.";

/**
 * The onboarding's test dictation. While `active`, the user is reported signed in to the native
 * side (push-to-talk works only then) and the overlay that report shows is hidden again; the
 * dictation's state and its final entry decide whether the phrase was heard. Renewed whenever the
 * access token or the profile changes.
 */
export function useTestDictation(active: boolean) {
  const token = useAuth((s) => s.session?.access_token ?? null);
  const profileId = useAuth((s) => s.profile?.id ?? null);
  const [test, setTest] = useState<{ state: TestState; heard: string | null }>({ state: 'idle', heard: null });
  const current = useRef<TestState>('idle');

  useEffect(() => {
    if (!active) return;
    if (token) {
      holdTestSignIn();
      commandApi
        .setAuthenticated(true, token)
        .then(() => commandApi.setOverlayVisible(false))
        .catch(() => undefined);
    }
    const move = (state: TestState, heard?: string | null) => {
      current.current = state;
      setTest((t) => ({ state, heard: heard === undefined ? t.heard : heard }));
    };
    move('idle', null);

    const offState = onDictationState((s) => {
      const inProgress = current.current === 'recording' || current.current === 'transcribing';
      if (s.kind === 'recording') move('recording');
      else if (s.kind === 'transcribing') move('transcribing');
      else if (s.kind === 'idle' && inProgress) move('mismatch', NOTHING_HEARD_TEXT);
      else if (s.kind === 'error' && inProgress) move('mismatch', s.message);
    });
    const offFinal = onDictationFinal((entry) => {
      const heard = entry.formatted || entry.raw || '';
      move(heardTestPhrase(heard) ? 'match' : 'mismatch', heard);
    });
    return () => {
      offState();
      offFinal();
    };
  }, [active, token, profileId]);

  return test;
}
