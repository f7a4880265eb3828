import type { CSSProperties, ReactNode } from 'react';
import { DRAG, DRAG_STRIP_HEIGHT, pageDrawsTitleBar } from '../dragRegion';

/**
 * The 38 px strip at the top of every full-window screen, where macOS draws the window's buttons
 * over the page; it moves the window. Under a window manager's own title bar there is nothing to
 * leave room for: an empty strip is left out, and one with content keeps only that content.
 */
export function DragStrip({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  const titleBar = pageDrawsTitleBar();
  if (!titleBar && children === undefined) return null;
  return (
    <div
      {...DRAG}
      data-testid="drag-strip"
      style={{ height: DRAG_STRIP_HEIGHT, flexShrink: 0, borderBottom: '0.5px solid var(--line)', ...style }}
    >
      {children}
    </div>
  );
}
