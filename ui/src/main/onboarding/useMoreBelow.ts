import { useEffect, useState, type RefObject } from 'react';

/**
 * Whether a scrolled area has more of its content below what it shows: as the area scrolls, and as
 * it or its content changes size (a smaller window, a choice that opens more), and when `content`
 * names other content in it.
 */
export function useMoreBelow(area: RefObject<HTMLElement | null>, content: unknown): boolean {
  const [more, setMore] = useState(false);
  useEffect(() => {
    const element = area.current;
    if (!element) return undefined;
    // A pixel of rounding is not more content.
    const measure = () => setMore(element.scrollHeight - element.scrollTop - element.clientHeight > 1);
    measure();
    const sizes = new ResizeObserver(measure);
    sizes.observe(element);
    for (const child of element.children) sizes.observe(child);
    element.addEventListener('scroll', measure, { passive: true });
    return () => {
      sizes.disconnect();
      element.removeEventListener('scroll', measure);
    };
  }, [area, content]);
  return more;
}
