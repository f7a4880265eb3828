import { useEffect, useRef, useState } from 'react';
import { commandApi } from '../../../bridge/commands';
import { onDictationState, onQuickTestLevel } from '../../../bridge/events';
import { explainFailure } from '../../../shared/failureWords';
import { supabase } from '../../backend/clients';
import { testFailureText } from './testFailure';

// The Transcription page's three-second test recording: a countdown, the level of the recording
// from the test's level events, and the transcript or what failed, the microphone or the server.

/** A level above this counts as input from the microphone. */
export const LEVEL_THRESHOLD = 0.005;
const COUNTDOWN_FROM = 3;
const TICK_MS = 1_000;

export interface QuickTest {
  running: boolean;
  /** 3, 2, 1, or null once the recording time is up. */
  countdown: number | null;
  /** The transcript, "Error: …", or null before the first test and while one runs. */
  result: string | null;
  level: number;
  peak: number;
  start(): void;
}

export function useQuickTest(): QuickTest {
  const [running, setRunning] = useState(false);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const [level, setLevel] = useState(0);
  const [peak, setPeak] = useState(0);
  const mounted = useRef(true);
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);

  const stopTimer = () => {
    if (timer.current !== undefined) clearInterval(timer.current);
    timer.current = undefined;
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stopTimer();
    };
  }, []);

  // The level comes from the test's own level events and from any dictation's recording states
  // that arrive while the test runs.
  useEffect(() => {
    if (!running) return;
    const take = (value: unknown) => {
      const rms = Number(value) || 0;
      setLevel(rms);
      setPeak((p) => Math.max(p, rms));
    };
    const stopStates = onDictationState((state) => {
      if (state.kind === 'recording') take(state.rmsLevel);
    });
    const stopLevels = onQuickTestLevel((payload) => take(payload?.rmsLevel));
    return () => {
      stopStates();
      stopLevels();
    };
  }, [running]);

  const start = () => {
    if (running) return;
    setRunning(true);
    setResult(null);
    setLevel(0);
    setPeak(0);
    setCountdown(COUNTDOWN_FROM);
    stopTimer();
    let left = COUNTDOWN_FROM;
    timer.current = setInterval(() => {
      left -= 1;
      if (left <= 0) {
        stopTimer();
        setCountdown(null);
      } else {
        setCountdown(left);
      }
    }, TICK_MS);

    void (async () => {
      let text: string | undefined;
      try {
        // The native side sends the recording with the freshest token the page holds.
        const { data } = await supabase.auth.getSession();
        const token = data.session?.access_token;
        if (token) await commandApi.setAuthenticated(true, token);
      } catch (cause) {
        text = `Error: ${explainFailure('quick test sign-in', cause)}`;
      }
      if (text === undefined) {
        try {
          text = await commandApi.testTranscription();
        } catch (cause) {
          text = `Error: ${testFailureText(cause)}`;
        }
      }
      if (!mounted.current) return;
      stopTimer();
      setCountdown(null);
      setResult(text);
      setRunning(false);
    })();
  };

  return { running, countdown, result, level, peak, start };
}
