// User-timing marks from which a benchmark driving the application's own web view reads how long
// the overlay takes to draw: its first render, and a dictation state from arrival to the frame
// that shows it. Only the latest mark of each name is kept, so a long-running overlay collects
// nothing.

export const MARKS = {
  firstRender: 'orvalquin:overlay-first-render',
  stateReceived: 'orvalquin:dictation-state-received',
  pillUpdated: 'orvalquin:pill-updated',
} as const;

export function markLatest(name: string): void {
  try {
    performance.clearMarks(name);
    performance.mark(name);
  } catch {
    // No user-timing support: nothing to measure with.
  }
}

/** Marks the frame after the current update, when the new look reaches the screen. */
export function markNextFrame(name: string): () => void {
  const frame = requestAnimationFrame(() => markLatest(name));
  return () => cancelAnimationFrame(frame);
}
