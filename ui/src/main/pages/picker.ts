import {
  useCallback,
  useEffect,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent as PointerMove,
  type RefObject,
} from 'react';
import { useLatest } from '../../shared/useLatest';

// The state and keys of the searchable language lists of the Transcription and AI pages. The
// highlight is the entry Enter chooses, so it goes wherever the keyboard focus goes: Tab onto an
// entry highlights it, and the arrows move the focus along with the highlight once it is on one.

/** The panel a picker's list opens in, below its button. */
export const pickerPanelStyle: CSSProperties = {
  position: 'absolute',
  top: 'calc(100% + 4px)',
  left: 0,
  zIndex: 20,
  width: 240,
  padding: 6,
  background: 'var(--bg-elevated)',
  border: '0.5px solid var(--line)',
  borderRadius: 10,
  boxShadow: '0 12px 32px -12px rgba(20, 17, 13, 0.35)',
};

/** The highlight after one step up or down, wrapping at both ends; the first with no entries. */
export function stepHighlight(current: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (current + step + count) % count;
}

/** Calls `onOutside` for a mouse press outside every element given, while `active`. */
export function useOutsidePress(
  active: boolean,
  inside: ReadonlyArray<RefObject<HTMLElement | null>>,
  onOutside: () => void,
): void {
  const latest = useLatest(onOutside);
  const areas = useLatest(inside);
  useEffect(() => {
    if (!active) return;
    const onDown = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (areas.current.some((area) => area.current?.contains(target))) return;
      latest.current();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [active, latest, areas]);
}

export interface Picker<T> {
  open: boolean;
  search: string;
  /** The entries that match the search, in table order. */
  entries: T[];
  highlight: number;
  setHighlight(index: number): void;
  /** A new search text puts the highlight back on the first entry. */
  setSearch(text: string): void;
  /** Opens with an empty search, or closes. */
  toggle(): void;
  /** Closes, empties the search and puts the highlight back on the first entry. */
  close(): void;
  /** Chooses the entry and closes. */
  pick(entry: T): void;
  /**
   * For the element holding the search field and the entries: Down and Up move the highlight
   * (wrapping), Enter picks it, Escape closes; after Enter or Escape the focus goes back to the
   * list's button.
   */
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
  /** The handlers of the entry at `index`, an element with the role "option". */
  optionProps(index: number, entry: T): OptionProps;
}

export interface OptionProps {
  onMouseMove(event: PointerMove<HTMLElement>): void;
  onFocus(): void;
  onClick(): void;
}

const isOption = (element: Element | null): element is HTMLElement => element?.getAttribute('role') === 'option';

/**
 * A list that opens from a button (`trigger`), filtered by a search text and worked with the keys.
 * A mouse press outside the `inside` elements closes it.
 */
export function usePicker<T>(
  filter: (search: string) => T[],
  choose: (entry: T) => void,
  inside: ReadonlyArray<RefObject<HTMLElement | null>>,
  trigger: RefObject<HTMLElement | null>,
): Picker<T> {
  const [open, setOpen] = useState(false);
  const [search, setSearchText] = useState('');
  const [highlight, setHighlight] = useState(0);
  const entries = filter(search);

  const close = useCallback(() => {
    setOpen(false);
    setSearchText('');
    setHighlight(0);
  }, []);
  useOutsidePress(open, inside, close);

  const pick = (entry: T) => {
    choose(entry);
    close();
  };

  return {
    open,
    search,
    entries,
    highlight,
    setHighlight,
    setSearch(text) {
      setSearchText(text);
      setHighlight(0);
    },
    toggle() {
      if (open) {
        close();
      } else {
        setSearchText('');
        setHighlight(0);
        setOpen(true);
      }
    },
    close,
    pick,
    onKeyDown(event) {
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        const next = stepHighlight(highlight, event.key === 'ArrowDown' ? 1 : -1, entries.length);
        setHighlight(next);
        if (isOption(document.activeElement)) {
          event.currentTarget.querySelectorAll<HTMLElement>('[role="option"]')[next]?.focus();
        }
      } else if (event.key === 'Enter') {
        event.preventDefault();
        const entry = entries[highlight];
        if (!entry) return;
        trigger.current?.focus();
        pick(entry);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        trigger.current?.focus();
        close();
      }
    },
    optionProps(index, entry) {
      return {
        onMouseMove(event) {
          setHighlight(index);
          // An entry that has the focus hands it to the one under the pointer, so that Enter
          // still chooses the entry that shows the focus.
          const focused = document.activeElement;
          if (
            isOption(focused) &&
            focused !== event.currentTarget &&
            focused.parentElement === event.currentTarget.parentElement
          ) {
            event.currentTarget.focus({ preventScroll: true });
          }
        },
        onFocus: () => setHighlight(index),
        onClick: () => pick(entry),
      };
    },
  };
}
