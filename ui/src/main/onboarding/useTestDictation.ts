import { useEffect, useRef, useState } from 'react';
import { commandApi } from '../../bridge/commands';
import { onDictationFinal, onDictationState } from '../../bridge/events';
import { holdTestSignIn, useAuth } from '../stores/auth';
import { heardTestPhrase } from './testPhrase';

export type TestState = 'idle' | 'recording' | 'transcribing' | 'match' | 'mismatch';

export const NOTHING_HEARD_TEXT = "We didn't catch any audio — try again, a bit closer to the mic.";

/**
 * The onboarding's test dictation. While `active`, the user is reported signed in to the native
 * side (push-to-talk works only then) and the overlay is shown, so the test dictation has its pill
 * like every later one; the dictation's state and its final entry decide whether the phrase was
 * heard. Renewed whenever the access token or the profile changes. The onboarding hides the
 * overlay again on its other steps.
 */
export function useTestDictation(active: boolean) {
  const token = useAuth((s) => s.session?.access_token ?? null);
  const profileId = useAuth((s) => s.profile?.id ?? null);
  const [test, setTest] = useState<{ state: TestState; heard: string | null }>({ state: 'idle', heard: null });
  const current = useRef<TestState>('idle');

  useEffect(() => {
    if (!active) return;
    let live = true;
    if (token) {
      holdTestSignIn();
      // The report shows a hidden overlay by itself; asking again keeps it shown should a hide of
      // the step before have been answered later.
      commandApi
        .setAuthenticated(true, token)
        .then(() => live && commandApi.setOverlayVisible(true))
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
      live = false;
      offState();
      offFinal();
    };
  }, [active, token, profileId]);

  return test;
}
