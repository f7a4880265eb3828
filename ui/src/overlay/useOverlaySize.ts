import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { useLatest } from '../shared/useLatest';
import type { ShadowMargins } from './overlayStore';

type Resize = (width: number, height: number, shadowDown: number, shadowUp: number) => Promise<unknown>;

/**
 * Reports the overlay's size to the native side: the root's box plus the shadow margins in force.
 * Observer reports are coalesced to one per frame and sent only when the rounded size changes; a
 * change of margin set, or of whether a panel is up, is measured and sent at once.
 */
export function useOverlaySize(
  rootRef: RefObject<HTMLElement | null>,
  margins: ShadowMargins,
  panelUp: boolean,
  resize: Resize,
): void {
  const marginsRef = useLatest(margins);
  const lastSent = useRef<{ width: number; height: number } | null>(null);
  const resizeRef = useLatest(resize);

  const measureAndSend = useCallback(
    (onlyIfChanged: boolean) => {
      const root = rootRef.current;
      if (!root) return;
      const m = marginsRef.current;
      const box = root.getBoundingClientRect();
      const width = Math.max(1, Math.ceil(box.width) + 2 * m.side);
      const height = Math.max(1, Math.ceil(box.height) + m.down + m.up);
      const last = lastSent.current;
      if (onlyIfChanged && last && last.width === width && last.height === height) return;
      lastSent.current = { width, height };
      resizeRef.current(width, height, m.down, m.up).catch(() => undefined);
    },
    [rootRef, marginsRef, resizeRef],
  );

  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    let frame = 0;
    // The first notification arrives right after observe(): that is the first report.
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => measureAndSend(true));
    });
    observer.observe(root);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [rootRef, measureAndSend]);

  const firstRender = useRef(true);
  useLayoutEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      return;
    }
    measureAndSend(false);
  }, [margins.name, panelUp, measureAndSend]);
}
