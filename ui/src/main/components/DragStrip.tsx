import type { CSSProperties, ReactNode } from 'react';
import { DRAG } from '../dragRegion';

/** The 38 px strip under the title bar at the top of every full-window screen; it moves the window. */
export function DragStrip({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div
      {...DRAG}
      data-testid="drag-strip"
      style={{ height: 38, flexShrink: 0, borderBottom: '0.5px solid var(--line)', ...style }}
    >
      {children}
    </div>
  );
}
