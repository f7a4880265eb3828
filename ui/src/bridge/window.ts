import { currentWindowLabel, invoke } from './shell';
import { EVENTS, subscribeEvent, type Unsubscribe } from './events';

// The shell's window operations. Loaded on demand: the overlay needs them only for its History
// button.

export interface ShellWindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  isVisible(): Promise<boolean>;
  isFocused(): Promise<boolean>;
  /** Logical points. */
  setSize(width: number, height: number): Promise<void>;
  /** Logical points. */
  setPosition(x: number, y: number): Promise<void>;
  /** Calls the handler with true when the window gains the focus and false when it loses it. */
  onFocusChanged(handler: (focused: boolean) => void): Unsubscribe;
}

export function windowByLabel(label: string): ShellWindowHandle {
  const op = <T>(operation: string, extra: Record<string, unknown> = {}) =>
    invoke<T>(`plugin:window|${operation}`, { label, ...extra });
  return {
    label,
    show: () => op('show'),
    hide: () => op('hide'),
    setFocus: () => op('set_focus'),
    close: () => op('close'),
    startDragging: () => op('start_dragging'),
    isVisible: () => op<boolean>('is_visible'),
    isFocused: () => op<boolean>('is_focused'),
    setSize: (width, height) => op('set_size', { width, height }),
    setPosition: (x, y) => op('set_position', { x, y }),
    onFocusChanged(handler) {
      // The shell sends focus changes to the window concerned only.
      const offFocus = subscribeEvent(EVENTS.windowFocus, () => handler(true));
      const offBlur = subscribeEvent(EVENTS.windowBlur, () => handler(false));
      return () => {
        offFocus();
        offBlur();
      };
    },
  };
}

export function currentWindow(): ShellWindowHandle {
  return windowByLabel(currentWindowLabel());
}
