import { describe, expect, it } from 'vitest';
import { pasteOverflows } from './pasteCut';

function field(kind: 'input' | 'textarea', value: string, selection: [number, number] = [value.length, value.length]) {
  const element = document.createElement(kind);
  element.value = value;
  element.setSelectionRange(...selection);
  return element;
}

describe('a paste that a field cuts to its limit', () => {
  it.each([
    ['fits after the text', field('textarea', 'ab'), 'c', 3, false],
    ['goes past the limit', field('textarea', 'ab'), 'cd', 3, true],
    ['replaces the selection', field('textarea', 'abc', [0, 3]), 'xyz', 3, false],
    ['counts a Windows line break as one character', field('textarea', ''), 'a\r\nb', 3, false],
    ['counts a line break in a one-line field as the space it becomes', field('input', ''), 'a\r\nb\n', 4, false],
    ['goes past the limit of a one-line field', field('input', 'x'), 'a\nb', 3, true],
  ])('%s', (_case, element, pasted, limit, cut) => {
    expect(pasteOverflows(element, pasted, limit)).toBe(cut);
  });
});
