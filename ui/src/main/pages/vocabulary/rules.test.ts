// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { vocabularyError, withoutWord } from './rules';

const full = Array.from({ length: 100 }, (_, i) => `word${i}`);

describe('what the vocabulary accepts', () => {
  it.each([
    ['   ', [], 'Enter a word or phrase.'],
    ['x'.repeat(50), [], null],
    [`  ${'x'.repeat(50)}  `, [], null],
    ['x'.repeat(51), [], 'Keep it under 50 characters.'],
    ['🙂'.repeat(25), [], null],
    ['🙂'.repeat(26), [], 'Keep it under 50 characters.'],
    ['  kubernetes ', ['Kubernetes'], '"kubernetes" is already in the list.'],
    ['fresh', full, 'List is full (100 entries max).'],
    ['WORD7', full, '"WORD7" is already in the list.'],
    ['y'.repeat(51), full, 'Keep it under 50 characters.'],
  ])('%j with %j entries', (input, list, message) => {
    expect(vocabularyError(input, list)).toBe(message);
  });
});

it('removes every entry exactly equal to the word and none that differs in case', () => {
  expect(withoutWord(['Kubernetes', 'kubernetes', 'Kubernetes', 'k8s'], 'Kubernetes')).toEqual(['kubernetes', 'k8s']);
});
