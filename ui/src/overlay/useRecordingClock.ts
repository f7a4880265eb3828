import { useEffect, useState } from 'react';

/** Whole seconds since the recording was first seen, counted every second; 0 when not recording. */
export function useRecordingClock(recording: boolean): number {
  const [seconds, setSeconds] = useState(0);
  useEffect(() => {
    if (!recording) return;
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => {
      clearInterval(timer);
      setSeconds(0);
    };
  }, [recording]);
  return seconds;
}
