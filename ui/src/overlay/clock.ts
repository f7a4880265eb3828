/** Recording time as minutes, a colon and two-digit seconds: 7 s reads 0:07, 723 s reads 12:03. */
export function formatClock(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${String(seconds % 60).padStart(2, '0')}`;
}
