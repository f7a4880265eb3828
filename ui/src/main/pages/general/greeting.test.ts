// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { firstName, greetingFor } from './greeting';

describe('greetingFor', () => {
  it.each([
    [4, 59, 'Hello'],
    [5, 0, 'Good morning'],
    [11, 59, 'Good morning'],
    [12, 0, 'Good afternoon'],
    [17, 0, 'Good evening'],
    [21, 59, 'Good evening'],
    [22, 0, 'Hello'],
    [0, 0, 'Hello'],
  ])('%i:%i is %s', (hour, minute, greeting) => {
    expect(greetingFor(new Date(2026, 0, 5, hour, minute))).toBe(greeting);
  });
});

describe('firstName', () => {
  it.each([
    ['  Ada \t Lovelace \n', 'Ada'],
    ['Grace', 'Grace'],
    ['   ', undefined],
    ['', undefined],
    [null, undefined],
  ])('%j gives %j', (fullName, first) => {
    expect(firstName(fullName)).toBe(first);
  });
});
