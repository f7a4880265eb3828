import { useCallback, useState, type RefObject } from 'react';

// The History page keeps up to its whole stored list in memory, but puts only the newest rows of
// it into the page: each row is some twenty elements with icons, and a page left open over a day
// of dictations would otherwise hold hundreds of them that nobody scrolls to. More rows come in a
// page at a time as the end of those in the page nears the bottom of the scrolled list.

export const ROWS_PER_PAGE = 20;

/** How far below the list's visible part the end of the rows starts the next page coming. */
const AHEAD_PX = 400;

export function useLiveRows(list: RefObject<HTMLElement | null>) {
  const [live, setLive] = useState(ROWS_PER_PAGE);

  // A new observer for each count: it reports at once whether the end is still near, so a page of
  // short rows that leaves the end in reach brings the next one without a scroll.
  const endRef = useCallback(
    (end: HTMLElement | null) => {
      if (!end) return undefined;
      const observer = new IntersectionObserver(
        (seen) => {
          if (seen.some((e) => e.isIntersecting)) setLive(live + ROWS_PER_PAGE);
        },
        { root: list.current, rootMargin: `0px 0px ${AHEAD_PX}px 0px` },
      );
      observer.observe(end);
      return () => observer.disconnect();
    },
    [list, live],
  );

  const reset = useCallback(() => setLive(ROWS_PER_PAGE), []);
  return { live, endRef, reset };
}
