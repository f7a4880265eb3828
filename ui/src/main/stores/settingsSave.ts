import { useCallback, useRef, useState } from 'react';
import type { SettingsPatch } from '../../bridge/types';
import { couldNot } from '../../shared/failureWords';
import { useSettings } from './settings';

// Saving a change from a settings page so that a failure is said where the user made it. The
// store keeps the stored settings whatever happens, so a control that draws from it goes back to
// the stored value by itself; what the user typed stays in the page until its save has succeeded.

/** Saves the change: null once it is stored, else the "Could not save: …" text (details logged). */
export async function saveOrSay(patch: SettingsPatch): Promise<string | null> {
  try {
    await useSettings.getState().save(patch);
    return null;
  } catch (cause) {
    return couldNot('save', 'settings save', cause);
  }
}

export interface SettingsSave {
  /** Resolves true once the change is stored; false when it failed, with `error` set. */
  save(patch: SettingsPatch): Promise<boolean>;
  /** The failure of the latest save, until the next save starts or it is cleared. */
  error: string | null;
  /** A save is on its way. */
  saving: boolean;
  clearError(): void;
}

/** The saves of one control (or one group of controls) and the failure to show beside it. */
export function useSettingsSave(): SettingsSave {
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState(0);
  const latest = useRef(0);

  const save = useCallback(async (patch: SettingsPatch) => {
    const ticket = ++latest.current;
    setError(null);
    setPending((n) => n + 1);
    const failure = await saveOrSay(patch);
    setPending((n) => n - 1);
    // An older save that answers late says nothing over the newer one.
    if (ticket === latest.current) setError(failure);
    return failure === null;
  }, []);
  const clearError = useCallback(() => setError(null), []);

  return { save, error, saving: pending > 0, clearError };
}
