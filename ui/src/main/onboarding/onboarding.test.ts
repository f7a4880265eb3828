// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { accessibilityRow, microphoneRow } from './PermissionsStep';
import { parseStep } from './progress';
import { heardTestPhrase } from './testPhrase';

describe('parseStep', () => {
  it.each([
    [null, 1],
    ['3', 3],
    ['4', 4],
    ['7', 1],
    ['0', 1],
    ['abc', 1],
    ['', 1],
  ])('stored %j opens step %i', (stored, step) => {
    expect(parseStep(stored)).toBe(step);
  });
});

describe('heardTestPhrase', () => {
  it.each([
    ['Hello world', true],
    ['HELLO, WORLD!', true],
    ['world… hello', true],
    ['hello there big world', true],
    ['Hello word', false],
    ['', false],
  ])('%j passes: %s', (text, passes) => {
    expect(heardTestPhrase(text)).toBe(passes);
  });
});

describe('permission rows', () => {
  it.each([
    [null, 'needs'],
    [{ accessibility: false, microphone: 'undetermined' }, 'needs'],
    [{ accessibility: false, microphone: 'denied' }, 'denied'],
    [{ accessibility: false, microphone: 'granted' }, 'granted'],
  ] as const)('microphone %j → %s', (snapshot, state) => {
    expect(microphoneRow(snapshot)).toBe(state);
  });

  it('shows Accessibility waiting once asked, until it is granted', () => {
    const missing = { accessibility: false, microphone: 'granted' } as const;
    expect(accessibilityRow(missing, false)).toBe('needs');
    expect(accessibilityRow(missing, true)).toBe('waiting');
    expect(accessibilityRow({ ...missing, accessibility: true }, true)).toBe('granted');
  });
});
