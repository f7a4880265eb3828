// Where the onboarding stands, kept in the window's local storage so a restart resumes it. The
// step belongs to the window, not to the user who reached it.

export const STEP_STORAGE_KEY = 'brenvik.onboardingStep';
export const STEP_COUNT = 4;

export type Step = 1 | 2 | 3 | 4;

/** The stored step; anything missing, unreadable or out of range starts at step 1. */
export function parseStep(stored: string | null): Step {
  const step = Number.parseInt(stored ?? '1', 10);
  return Number.isInteger(step) && step >= 1 && step <= STEP_COUNT ? (step as Step) : 1;
}

export function readStep(): Step {
  try {
    return parseStep(localStorage.getItem(STEP_STORAGE_KEY));
  } catch {
    return 1;
  }
}

export function writeStep(step: Step): void {
  try {
    localStorage.setItem(STEP_STORAGE_KEY, String(step));
  } catch {
    // Without storage the onboarding simply starts over after a restart.
  }
}

export function forgetStep(): void {
  try {
    localStorage.removeItem(STEP_STORAGE_KEY);
  } catch {
    // Nothing stored.
  }
}
