// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { menuKeyIntent, type KeyInput, type MenuKeyView } from './menuKeys';

const main: MenuKeyView = { languageListOpen: false, customOpen: false, query: '', instruction: '', highlight: 0 };
const languages: MenuKeyView = { ...main, languageListOpen: true };
const custom: MenuKeyView = { ...main, customOpen: true };

describe('menuKeyIntent', () => {
  it.each<[string, MenuKeyView, KeyInput, ReturnType<typeof menuKeyIntent>]>([
    ['ArrowUp on the first action wraps to custom', main, { key: 'ArrowUp' }, { kind: 'highlight', index: 6 }],
    [
      'ArrowDown on the last action wraps to the first',
      { ...main, highlight: 6 },
      { key: 'ArrowDown' },
      { kind: 'highlight', index: 0 },
    ],
    [
      'Enter chooses the highlighted action',
      { ...main, highlight: 3 },
      { key: 'Enter' },
      { kind: 'choose', action: 'fix_grammar' },
    ],
    ['a letter chooses its action', main, { key: 'g' }, { kind: 'choose', action: 'fix_grammar' }],
    ['T chooses translate', main, { key: 'T' }, { kind: 'choose', action: 'translate' }],
    ['Command-G does nothing', main, { key: 'g', metaKey: true }, { kind: 'pass' }],
    ['Control-G does nothing', main, { key: 'g', ctrlKey: true }, { kind: 'pass' }],
    ['Option-G does nothing', main, { key: 'g', altKey: true }, { kind: 'pass' }],
    ['a letter of no action passes', main, { key: 'x' }, { kind: 'pass' }],
    ['a named key passes', main, { key: 'Tab' }, { kind: 'pass' }],
    ['Escape in the main list closes the menu', main, { key: 'Escape' }, { kind: 'closeMenu' }],
    ['letters in the language list type into the search', languages, { key: 'g' }, { kind: 'pass' }],
    [
      'ArrowDown on the last filtered language wraps to the first',
      { ...languages, query: 'chin', highlight: 1 },
      { key: 'ArrowDown' },
      { kind: 'highlight', index: 0 },
    ],
    [
      'arrows over no match stay at 0',
      { ...languages, query: 'zzz' },
      { key: 'ArrowUp' },
      { kind: 'highlight', index: 0 },
    ],
    [
      'Enter translates into the highlighted match',
      { ...languages, query: 'chin' },
      { key: 'Enter' },
      { kind: 'translate', language: 'Chinese (Simplified)' },
    ],
    ['Enter over no match does nothing', { ...languages, query: 'zzz' }, { key: 'Enter' }, { kind: 'nothing' }],
    ['Escape with a query clears it', { ...languages, query: 'ger' }, { key: 'Escape' }, { kind: 'clearQuery' }],
    ['Escape without a query leaves the list', languages, { key: 'Escape' }, { kind: 'closeLanguages' }],
    ['Enter in the custom view applies', custom, { key: 'Enter' }, { kind: 'applyCustom' }],
    ['letters in the custom view go to the field', custom, { key: 'G' }, { kind: 'pass' }],
    ['arrows in the custom view go to the field', custom, { key: 'ArrowDown' }, { kind: 'pass' }],
    [
      'Escape with an instruction clears it',
      { ...custom, instruction: 'x' },
      { key: 'Escape' },
      { kind: 'clearInstruction' },
    ],
    ['Escape without an instruction leaves the view', custom, { key: 'Escape' }, { kind: 'closeCustom' }],
  ])('%s', (_name, view, input, intent) => {
    expect(menuKeyIntent(view, input)).toEqual(intent);
  });
});
