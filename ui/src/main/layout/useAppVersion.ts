import { useEffect, useState } from 'react';
import { getVersion } from '../../bridge/app';

// The application's version, looked up once per window life and shared by every caller. A failed
// lookup reads "dev" and is not repeated.

let cached: string | undefined;
let inFlight: Promise<string> | undefined;

export function lookUpAppVersion(): Promise<string> {
  if (cached !== undefined) return Promise.resolve(cached);
  inFlight ??= getVersion()
    .catch((cause) => {
      console.warn('getVersion failed:', cause);
      return 'dev';
    })
    .then((version) => {
      cached = version;
      return version;
    })
    .finally(() => {
      inFlight = undefined;
    });
  return inFlight;
}

/** The version text, or undefined until it is known. */
export function useAppVersion(): string | undefined {
  const [version, setVersion] = useState(cached);
  useEffect(() => {
    let live = true;
    void lookUpAppVersion().then((v) => {
      if (live) setVersion(v);
    });
    return () => {
      live = false;
    };
  }, []);
  return version;
}

/** Forgets the cached version (unit tests). */
export function forgetAppVersion(): void {
  cached = undefined;
  inFlight = undefined;
}
