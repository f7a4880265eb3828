import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { windowKind } from './boot';
import { installFakeTransport, type FakeTransport } from './test/fakeTransport';
import { initTheme, readThemeChoice, setThemeChoice } from './theme';
import { STORAGE_KEYS } from './shared/storage';

const THEME_STORAGE_KEY = STORAGE_KEYS.theme;

// A controllable system colour scheme.
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    get matches() {
      return dark;
    },
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    set(next: boolean) {
      dark = next;
      for (const fn of listeners) fn();
    },
  };
}

const theme = () => document.documentElement.getAttribute('data-theme');

let transport: FakeTransport;
beforeEach(() => {
  transport = installFakeTransport();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});
afterEach(() => {
  transport.uninstall();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('windowKind', () => {
  it.each([
    ['', 'main'],
    ['?window=main', 'main'],
    ['?window=Overlay', 'main'],
    ['?window=settings', 'main'],
    ['?window=overlay', 'overlay'],
    ['?foo=1&window=overlay', 'overlay'],
  ])('%s renders the %s interface', (search, kind) => {
    expect(windowKind(search)).toBe(kind);
  });
});

describe('theme choice', () => {
  it.each([
    [null, 'auto'],
    ['light', 'light'],
    ['dark', 'dark'],
    ['auto', 'auto'],
    ['Dark', 'auto'],
    ['blue', 'auto'],
  ])('stored %s reads as %s', (stored, choice) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    expect(readThemeChoice()).toBe(choice);
  });

  it('reads "auto" when storage cannot be read, and still applies and announces a choice', async () => {
    fakeSystemScheme(false);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readThemeChoice()).toBe('auto');
    setThemeChoice('dark');
    await transport.settle();
    expect(theme()).toBe('dark');
    expect(transport.argsOf('plugin:event|emit')).toEqual([{ event: 'theme://changed', payload: 'dark' }]);
  });

  it('follows the system while the choice is auto, and stops once a theme is chosen', async () => {
    const system = fakeSystemScheme(true);
    initTheme();
    expect(theme()).toBe('dark');
    system.set(false);
    expect(theme()).toBe('light');

    localStorage.setItem(THEME_STORAGE_KEY, 'dark');
    system.set(true);
    system.set(false);
    expect(theme()).toBe('light');
  });

  it('setThemeChoice stores the choice and announces the resolved theme, never "auto"', async () => {
    fakeSystemScheme(true);
    setThemeChoice('auto');
    await transport.settle();
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('auto');
    expect(theme()).toBe('dark');
    expect(transport.argsOf('plugin:event|emit')).toEqual([{ event: 'theme://changed', payload: 'dark' }]);
  });

  it('applies theme://changed from the other window without storing it', async () => {
    fakeSystemScheme(false);
    initTheme();
    await transport.settle();
    transport.emit('theme://changed', 'dark');
    expect(theme()).toBe('dark');
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBeNull();
  });
});
