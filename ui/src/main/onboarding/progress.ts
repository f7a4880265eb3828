import { readStored, removeStored, STORAGE_KEYS, writeStored } from '../../shared/storage';

// Where the onboarding stands, kept in the window's local storage so a restart resumes it. The
// step belongs to the window, not to the user who reached it.

export const STEP_COUNT = 4;

export type Step = 1 | 2 | 3 | 4;

/** The stored step; anything missing, unreadable or out of range starts at step 1. */
export function parseStep(stored: string | null): Step {
  const step = Number.parseInt(stored ?? '1', 10);
  return Number.isInteger(step) && step >= 1 && step <= STEP_COUNT ? (step as Step) : 1;
}

export function readStep(): Step {
  return parseStep(readStored(STORAGE_KEYS.onboardingStep));
}

export function writeStep(step: Step): void {
  // Without storage the onboarding simply starts over after a restart.
  writeStored(STORAGE_KEYS.onboardingStep, String(step));
}

export function forgetStep(): void {
  removeStored(STORAGE_KEYS.onboardingStep);
}
