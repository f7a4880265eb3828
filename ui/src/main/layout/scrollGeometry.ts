// The thumb of a ScrollArea: visible height h, content height H, scroll offset y.

export const MIN_THUMB = 28;

export interface Thumb {
  /** 0 when the content fits and no thumb is drawn. */
  height: number;
  offset: number;
}

export function thumbFor(h: number, H: number, y: number): Thumb {
  if (H <= h + 1) return { height: 0, offset: 0 };
  const height = Math.max(MIN_THUMB, (h * h) / H);
  return { height, offset: (y / (H - h)) * (h - height) };
}

/** The scroll offset for a thumb dragged from `startY` (at offset `startScroll`) to `pointerY`. */
export function dragScroll(
  h: number,
  H: number,
  thumbHeight: number,
  startScroll: number,
  startY: number,
  pointerY: number,
): number {
  const next = startScroll + ((pointerY - startY) / (h - thumbHeight)) * (H - h);
  return Math.min(Math.max(next, 0), H - h);
}
