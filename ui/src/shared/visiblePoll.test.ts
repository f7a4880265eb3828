import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startVisiblePoll } from './visiblePoll';

// A script of what happens to the page: wait this many ms, hide it, show it, stop the poll.
type Step = number | 'hide' | 'show' | 'stop';

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('startVisiblePoll', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    setVisibility('visible');
  });

  // The times (ms since the start) at which the question was asked, period 1000 ms.
  it.each<[string, DocumentVisibilityState, Step[], number[]]>([
    ['asks at once and on every period while shown', 'visible', [3500], [0, 1000, 2000, 3000]],
    ['asks nothing while hidden', 'visible', [1500, 'hide', 10_000], [0, 1000]],
    [
      'asks at once when shown again, then a period from there',
      'visible',
      [1500, 'hide', 700, 'show', 1500],
      [0, 1000, 2200, 3200],
    ],
    ['a window hidden from the start still gets its first answer', 'hidden', [5000, 'show', 1000], [0, 5000, 6000]],
    ['a repeated show does not ask twice per period', 'visible', [500, 'show', 'show', 1000], [0, 500, 500, 1500]],
    ['asks nothing once stopped, shown or not', 'visible', [1000, 'stop', 'hide', 'show', 5000], [0, 1000]],
  ])('%s', (_, initial, steps, expected) => {
    setVisibility(initial);
    const start = Date.now();
    const asked: number[] = [];
    const stop = startVisiblePoll(document, () => asked.push(Date.now() - start), 1000);
    for (const step of steps) {
      if (typeof step === 'number') vi.advanceTimersByTime(step);
      else if (step === 'stop') stop();
      else setVisibility(step === 'hide' ? 'hidden' : 'visible');
    }
    stop();
    expect(asked).toEqual(expected);
  });
});
