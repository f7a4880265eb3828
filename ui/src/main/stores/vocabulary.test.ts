// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mergeVocabulary, sameList } from './vocabulary';

describe('mergeVocabulary', () => {
  it.each([
    [
      ['Foo', 'bar'],
      ['foo', 'Baz'],
      ['Foo', 'bar', 'Baz'],
    ],
    [['  ', 'a'], [' b '], ['a', ' b ']],
    [[], ['x', 'X '], ['x']],
    [['same'], ['same'], ['same']],
  ])('cloud %j with local %j gives %j', (cloud, local, merged) => {
    expect(mergeVocabulary(cloud, local)).toEqual(merged);
  });

  it('compares lists entry by entry, in order', () => {
    expect(sameList(['a', 'b'], ['a', 'b'])).toBe(true);
    expect(sameList(['a', 'b'], ['b', 'a'])).toBe(false);
    expect(sameList(['a'], ['a', 'b'])).toBe(false);
  });
});
