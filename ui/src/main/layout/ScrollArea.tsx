import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type PointerEvent,
  type ReactNode,
} from 'react';
import { dragScroll, thumbFor, type Thumb } from './scrollGeometry';

// A scroll container with a thin overlay scroll bar of its own: the system's bar is hidden, and an
// accent thumb shows where the content stands. It brightens while scrolling or pointed at, can be
// dragged, and a press on its track pages by 90 % of the visible height.

const ACTIVE_AFTER_SCROLL_MS = 900;
const ACTIVE_AFTER_LEAVE_MS = 500;
const PAGE_FRACTION = 0.9;

export function ScrollArea({
  children,
  className,
  style,
  innerStyle,
  resetKey,
}: {
  children: ReactNode;
  className?: string;
  style?: CSSProperties;
  innerStyle?: CSSProperties;
  /** A change of this value (the page shown) scrolls back to the top. */
  resetKey?: unknown;
}) {
  const inner = useRef<HTMLDivElement>(null);
  const [thumb, setThumb] = useState<Thumb>({ height: 0, offset: 0 });
  const [active, setActive] = useState(false);
  const idle = useRef<ReturnType<typeof setTimeout>>(undefined);
  const drag = useRef<{ startY: number; startScroll: number } | null>(null);

  const measure = useCallback(() => {
    const box = inner.current;
    if (!box) return;
    const next = thumbFor(box.clientHeight, box.scrollHeight, box.scrollTop);
    setThumb((t) => (t.height === next.height && t.offset === next.offset ? t : next));
  }, []);

  const activateFor = useCallback((ms: number) => {
    clearTimeout(idle.current);
    idle.current = setTimeout(() => setActive(false), ms);
  }, []);

  // Another page starts at its top, not where the previous one was left; before it is painted.
  useLayoutEffect(() => {
    if (inner.current) inner.current.scrollTop = 0;
  }, [resetKey]);

  useLayoutEffect(measure);

  useEffect(() => {
    const box = inner.current;
    if (!box) return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    if (box.firstElementChild) observer.observe(box.firstElementChild);
    // The first child can be replaced (another page); watch whichever is there.
    const children = new MutationObserver(() => {
      observer.disconnect();
      observer.observe(box);
      if (box.firstElementChild) observer.observe(box.firstElementChild);
      measure();
    });
    children.observe(box, { childList: true });
    return () => {
      observer.disconnect();
      children.disconnect();
      clearTimeout(idle.current);
    };
  }, [measure]);

  const onScroll = () => {
    measure();
    setActive(true);
    activateFor(ACTIVE_AFTER_SCROLL_MS);
  };

  const onTrackDown = (event: PointerEvent<HTMLDivElement>) => {
    const box = inner.current;
    if (!box || event.target !== event.currentTarget) return;
    const y = event.clientY - event.currentTarget.getBoundingClientRect().top;
    const step = box.clientHeight * PAGE_FRACTION;
    box.scrollBy({ top: y < thumb.offset ? -step : step, behavior: 'smooth' });
  };

  const onThumbDown = (event: PointerEvent<HTMLDivElement>) => {
    const box = inner.current;
    if (!box) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { startY: event.clientY, startScroll: box.scrollTop };
  };

  const onThumbMove = (event: PointerEvent<HTMLDivElement>) => {
    const box = inner.current;
    if (!box || !drag.current) return;
    box.scrollTop = dragScroll(
      box.clientHeight,
      box.scrollHeight,
      thumb.height,
      drag.current.startScroll,
      drag.current.startY,
      event.clientY,
    );
  };

  const endDrag = () => {
    drag.current = null;
  };

  return (
    <div
      className={className}
      style={{ position: 'relative', display: 'flex', flexDirection: 'column', minHeight: 0, ...style }}
    >
      <div
        ref={inner}
        className="tqv-scroll-inner"
        onScroll={onScroll}
        style={{ flex: 1, minHeight: 0, overflowX: 'hidden', ...innerStyle }}
      >
        {children}
      </div>
      {thumb.height > 0 && (
        <div
          data-testid="scroll-track"
          onPointerDown={onTrackDown}
          onPointerEnter={() => {
            clearTimeout(idle.current);
            setActive(true);
          }}
          onPointerLeave={() => activateFor(ACTIVE_AFTER_LEAVE_MS)}
          style={{ position: 'absolute', top: 0, right: 0, bottom: 0, width: 12, zIndex: 2 }}
        >
          <div
            data-testid="scroll-thumb"
            data-active={active}
            onPointerDown={onThumbDown}
            onPointerMove={onThumbMove}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
            style={{
              position: 'absolute',
              right: 3,
              width: 6,
              top: thumb.offset + 3,
              height: Math.max(0, thumb.height - 6),
              borderRadius: 999,
              background: 'var(--accent)',
              opacity: active ? 0.9 : 0.45,
              transition: 'opacity 200ms, background-color 160ms',
              cursor: 'grab',
            }}
          />
        </div>
      )}
    </div>
  );
}
