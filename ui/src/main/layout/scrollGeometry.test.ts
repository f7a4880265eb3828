// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { dragScroll, thumbFor } from './scrollGeometry';

describe('thumbFor', () => {
  it('draws no thumb while the content fits, one pixel of slack included', () => {
    expect(thumbFor(400, 401, 0)).toEqual({ height: 0, offset: 0 });
  });

  it('sizes the thumb to the visible share and places it by the scroll offset', () => {
    expect(thumbFor(400, 800, 0)).toEqual({ height: 200, offset: 0 });
    expect(thumbFor(400, 800, 400)).toEqual({ height: 200, offset: 200 });
  });

  it('never makes the thumb shorter than 28 px', () => {
    const thumb = thumbFor(400, 40_000, 39_600);
    expect(thumb.height).toBe(28);
    expect(thumb.offset).toBeCloseTo(372);
  });
});

describe('dragScroll', () => {
  it('moves the content in proportion to the thumb and clamps at both ends', () => {
    expect(dragScroll(400, 800, 200, 0, 100, 150)).toBe(100);
    expect(dragScroll(400, 800, 200, 0, 100, 0)).toBe(0);
    expect(dragScroll(400, 800, 200, 300, 100, 900)).toBe(400);
  });
});
