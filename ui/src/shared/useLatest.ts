import { useLayoutEffect, useRef, type RefObject } from 'react';

/**
 * A ref holding the value of the latest committed render, for callbacks set up once (listeners,
 * timers, observers) that must call what the component passes now. It is updated after the render
 * commits, never during it, so a render that React throws away leaves it as it was.
 */
export function useLatest<T>(value: T): RefObject<T> {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
