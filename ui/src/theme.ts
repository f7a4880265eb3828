import { emit, listen } from './bridge/shell';
import { EVENTS } from './bridge/events';
import { readStored, STORAGE_KEYS, writeStored } from './shared/storage';

// The colour theme: the user's choice, kept in the shared local storage of both windows, resolved
// against the system scheme and applied as `data-theme` on the document element. A change is
// announced to every window with `theme://changed`.

export type ThemeChoice = 'auto' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function readThemeChoice(): ThemeChoice {
  const stored = readStored(STORAGE_KEYS.theme);
  return stored === 'light' || stored === 'dark' || stored === 'auto' ? stored : 'auto';
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia(DARK_QUERY).matches;
  } catch {
    return false;
  }
}

export function resolveTheme(choice: ThemeChoice): Theme {
  if (choice === 'auto') return systemPrefersDark() ? 'dark' : 'light';
  return choice;
}

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute('data-theme', theme);
}

export function setThemeChoice(choice: ThemeChoice): void {
  // Without storage the choice still applies to this page and reaches the other window.
  writeStored(STORAGE_KEYS.theme, choice);
  const theme = resolveTheme(choice);
  applyTheme(theme);
  emit(EVENTS.themeChanged, theme).catch(() => undefined);
}

/** Applies the stored theme before the first paint and keeps it current for the page's life. */
export function initTheme(): void {
  applyTheme(resolveTheme(readThemeChoice()));

  try {
    window.matchMedia(DARK_QUERY).addEventListener('change', () => {
      // Only a window still following the system moves with it.
      if (readThemeChoice() === 'auto') applyTheme(resolveTheme('auto'));
    });
  } catch {
    // No colour-scheme query: the stored choice alone decides.
  }

  // Applied as it comes, unchecked: the sender has already resolved it.
  listen<Theme>(EVENTS.themeChanged, (delivery) => applyTheme(delivery.payload)).catch(() => undefined);
}
