import { useEffect } from 'react';
import { useLatest } from './useLatest';

/**
 * Calls `ask` at once and then every `periodMs` while the page is visible. A window that is
 * hidden (closed to the tray, minimised) asks nothing: each question is a round trip to the
 * native side, and nobody sees the answer. When the page shows again it asks at once and the
 * period starts over from there. Returns the function that stops it.
 */
export function startVisiblePoll(doc: Document, ask: () => void, periodMs: number): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const pause = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  const resume = () => {
    pause();
    ask();
    timer = setInterval(ask, periodMs);
  };
  const onVisibility = () => (doc.visibilityState === 'hidden' ? pause() : resume());
  doc.addEventListener('visibilitychange', onVisibility);
  // The first answer is needed even in a hidden window: it decides what the window shows.
  ask();
  if (doc.visibilityState !== 'hidden') timer = setInterval(ask, periodMs);
  return () => {
    doc.removeEventListener('visibilitychange', onVisibility);
    pause();
  };
}

/** `startVisiblePoll` for the life of a component; `ask` may change between renders. */
export function useVisiblePoll(ask: () => void, periodMs: number): void {
  const latest = useLatest(ask);
  useEffect(() => startVisiblePoll(document, () => latest.current(), periodMs), [latest, periodMs]);
}
