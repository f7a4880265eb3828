import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { Browser } from 'playwright-core';
import {
  FakeDesktop,
  launchChromium,
  resumeSession,
  startHostedBackend,
  startStaticServer,
  type FakeShellWindow,
  type HostedBackend,
  type StaticServer,
  type TestAccount,
} from '../harness';

// What the main window's page tests share: the served pages, Chromium, the fake hosted backend
// and one main window on a fake desktop, booted afresh by each test with the account it needs.

export interface MainUnderTest {
  server: StaticServer;
  browser: Browser;
  backend: HostedBackend;
  desktop: FakeDesktop;
  main: FakeShellWindow;
}

export type Theme = 'light' | 'dark';

/**
 * One main window for the tests of a file. `clock` installs Playwright's fake clock in it (time
 * still flows until a test pauses or moves it).
 */
export function useMainWindow(options: { clock?: boolean } = {}): MainUnderTest {
  const shared = {} as MainUnderTest;
  beforeAll(async () => {
    [shared.server, shared.browser, shared.backend] = await Promise.all([
      startStaticServer(),
      launchChromium(),
      startHostedBackend(),
    ]);
    shared.desktop = await FakeDesktop.start({
      browser: shared.browser,
      baseUrl: shared.server.url,
      backendUrl: shared.backend.url,
      backendAnonKey: shared.backend.anonKey,
    });
    shared.main = await shared.desktop.open('main', { clock: options.clock });
  });
  afterEach(async () => {
    // The browser reports every refused backend request on the console; the tests provoke them.
    expect(shared.main.pageErrors.filter((e) => !e.startsWith('Failed to load resource:'))).toEqual([]);
    await shared.backend.clearScripts();
  });
  afterAll(async () => {
    await shared.desktop?.close();
    await shared.backend?.stop();
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/**
 * Boots the main window again at `path`, with the account's session stored (or none), in the
 * theme given. The desktop's replies and call log, and the backend's request log, start over.
 */
export async function boot(
  shared: MainUnderTest,
  {
    account = null,
    path = '/',
    theme = 'light',
    storage = {},
    desktop: prepare,
  }: {
    account?: TestAccount | null;
    path?: string;
    theme?: Theme;
    storage?: Record<string, string>;
    /** Sets the desktop's replies before the page boots. */
    desktop?: (desktop: FakeDesktop) => void;
  } = {},
): Promise<FakeShellWindow> {
  shared.desktop.reset();
  prepare?.(shared.desktop);
  await shared.backend.clearRequests();
  await shared.main.page.emulateMedia({ colorScheme: theme });
  await resumeSession(shared.main, shared.backend, account, path, storage);
  return shared.main;
}

/** The path the window shows. */
export const pathOf = (win: FakeShellWindow) => new URL(win.page.url()).pathname;

/** Waits until the window shows `path`. */
export async function untilPath(win: FakeShellWindow, path: string): Promise<void> {
  await win.page.waitForURL((url) => url.pathname === path, { timeout: 10_000 });
}

/** The `set_authenticated` reports so far, as [authenticated, token] pairs. */
export function reports(desktop: FakeDesktop): Array<[boolean, string | null]> {
  return desktop
    .argsOf('set_authenticated')
    .map((a) => [a.authenticated as boolean, (a.accessToken as string | null) ?? null]);
}
