// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Snippet } from '../../../bridge/types';
import { snippetError, withAdded, withEdited, withRemoved, withToggled } from './rules';

const s = (trigger: string, enabled = true): Snippet => ({ trigger, expansion: `<${trigger}>`, enabled });
const full = Array.from({ length: 100 }, (_, i) => s(`t${i}`));

describe('what the snippet list accepts', () => {
  it.each([
    ['  ', 'x', [], undefined, 'Enter a trigger phrase.'],
    ['sig', ' \n ', [], undefined, 'Enter an expansion.'],
    ['x'.repeat(61), 'x', [], undefined, 'Trigger must be under 60 characters.'],
    ['x'.repeat(60), 'y'.repeat(4000), [], undefined, null],
    ['x', 'y'.repeat(4001), [], undefined, 'Expansion must be under 4000 characters.'],
    [' BRB ', 'x', [s('brb')], undefined, '"BRB" is already a trigger.'],
    ['BRB', 'x', [s('brb')], 'brb', null],
    ['Brb', 'x', [s('brb'), s('BRB')], 'brb', '"Brb" is already a trigger.'],
    ['new', 'x', full, undefined, 'List is full (100 snippets max).'],
    ['t1', 'x', full, undefined, '"t1" is already a trigger.'],
    ['t5 renamed', 'x', full, 't5', null],
  ])('%j → %j with %j (editing %j)', (trigger, expansion, list, editing, message) => {
    expect(snippetError(trigger, expansion, list, editing)).toBe(message);
  });

  it('acts on every snippet with the exact trigger and keeps the expansion as typed', () => {
    const list = [s('brb'), s('BRB'), s('brb', false)];
    expect(withAdded([], '  sig ', '\n  — A\n')).toEqual([{ trigger: 'sig', expansion: '\n  — A\n', enabled: true }]);
    expect(withToggled(list, 'brb').map((x) => x.enabled)).toEqual([false, true, true]);
    expect(withRemoved(list, 'brb')).toEqual([s('BRB')]);
    expect(withEdited(list, 'brb', ' back ', 'soon')).toEqual([
      { trigger: 'back', expansion: 'soon', enabled: true },
      s('BRB'),
      { trigger: 'back', expansion: 'soon', enabled: false },
    ]);
  });
});
