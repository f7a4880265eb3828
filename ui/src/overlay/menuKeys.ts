import type { TransformAction } from '../bridge/types';
import { filterLanguages, transformActions } from './transforms';

/** What the open transform menu shows, as far as the keyboard is concerned. */
export interface MenuKeyView {
  languageListOpen: boolean;
  customOpen: boolean;
  query: string;
  instruction: string;
  highlight: number;
}

export interface KeyInput {
  key: string;
  metaKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
}

/** What a key press in the open menu asks for; every intent but `pass` consumes the key. */
export type MenuKeyIntent =
  | { kind: 'pass' }
  | { kind: 'clearInstruction' }
  | { kind: 'closeCustom' }
  | { kind: 'clearQuery' }
  | { kind: 'closeLanguages' }
  | { kind: 'closeMenu' }
  | { kind: 'applyCustom' }
  | { kind: 'highlight'; index: number }
  | { kind: 'translate'; language: string }
  | { kind: 'choose'; action: TransformAction }
  | { kind: 'nothing' };

const PASS: MenuKeyIntent = { kind: 'pass' };

function wrap(index: number, count: number): number {
  return count === 0 ? 0 : (index + count) % count;
}

function producesOneCharacter(key: string): boolean {
  return [...key].length === 1;
}

export function menuKeyIntent(view: MenuKeyView, input: KeyInput): MenuKeyIntent {
  const { key } = input;

  if (key === 'Escape') {
    if (view.customOpen) return view.instruction ? { kind: 'clearInstruction' } : { kind: 'closeCustom' };
    if (view.languageListOpen) return view.query ? { kind: 'clearQuery' } : { kind: 'closeLanguages' };
    return { kind: 'closeMenu' };
  }

  if (view.customOpen) return key === 'Enter' ? { kind: 'applyCustom' } : PASS;

  const languages = view.languageListOpen ? filterLanguages(view.query) : [];
  const rowCount = view.languageListOpen ? languages.length : transformActions.length;

  if (key === 'ArrowDown' || key === 'ArrowUp') {
    const step = key === 'ArrowDown' ? 1 : -1;
    return { kind: 'highlight', index: wrap(view.highlight + step, rowCount) };
  }

  if (key === 'Enter') {
    if (view.languageListOpen) {
      const language = languages[view.highlight];
      return language === undefined ? { kind: 'nothing' } : { kind: 'translate', language };
    }
    const action = transformActions[view.highlight];
    return action ? { kind: 'choose', action: action.id } : { kind: 'nothing' };
  }

  // Letters choose actions in the main list; in the language list they type into the search field.
  if (!view.languageListOpen && producesOneCharacter(key) && !input.metaKey && !input.ctrlKey && !input.altKey) {
    const match = transformActions.find((a) => a.letter === key.toUpperCase());
    if (match) return { kind: 'choose', action: match.id };
  }
  return PASS;
}
