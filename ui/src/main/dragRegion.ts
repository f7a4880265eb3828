import { platformName } from '../bridge/shell';
import { currentWindow } from '../bridge/window';
import { isMacPlatform } from '../shared/platformWords';

// Window-drag regions. Areas marked with the drag-region attribute move the window when pressed;
// controls inside them carry the attribute with the value "false", and no control ever starts a
// drag, marked or not.

export const DRAG_ATTRIBUTE = 'data-drag-region';
export const DRAG = { [DRAG_ATTRIBUTE]: '' } as const;
export const NO_DRAG = { [DRAG_ATTRIBUTE]: 'false' } as const;

/**
 * Whether the page lies under the window's title bar and so keeps a strip free for it. Only macOS
 * hides the title bar over the page; elsewhere the window manager draws its own above it.
 */
export function pageDrawsTitleBar(platform: string | undefined = platformName()): boolean {
  return isMacPlatform(platform);
}

/** The strip's height where the page keeps one free for the title bar. */
export const DRAG_STRIP_HEIGHT = 38;

/** The height an empty drag strip takes above a page: none under a window manager's title bar. */
export function emptyStripHeight(): number {
  return pageDrawsTitleBar() ? DRAG_STRIP_HEIGHT : 0;
}

const CONTROLS = 'button, a, input, select, textarea, label, [role="button"], [role="switch"], [contenteditable]';

/** Whether pressing this element should move the window. */
export function startsDrag(target: Element | null): boolean {
  const region = target?.closest(`[${DRAG_ATTRIBUTE}]`);
  if (!region || region.getAttribute(DRAG_ATTRIBUTE) === 'false') return false;
  return !target?.closest(CONTROLS);
}

/** Moves the window when the primary button goes down on a drag region. Call once per page. */
export function installDragRegions(doc: Document = document): () => void {
  const onDown = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    if (!startsDrag(event.target instanceof Element ? event.target : null)) return;
    currentWindow()
      .startDragging()
      .catch(() => undefined);
  };
  doc.addEventListener('mousedown', onDown);
  return () => doc.removeEventListener('mousedown', onDown);
}
