import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import type { Browser } from 'playwright-core';
import {
  FakeDesktop,
  launchChromium,
  overlayRootBox,
  startStaticServer,
  type FakeShellWindow,
  type StaticServer,
} from '../harness';

// What the overlay page tests share: opening the overlay on a fresh fake desktop, and the check
// that the size the page reports is its measured size plus the margins of its state.

export const OVERLAY_EVENTS = [
  'dictation://state',
  'dictation://selection',
  'dictation://transform-menu-request',
  'dictation://pending-transform',
  'dictation://locked-mode',
  'dictation://silent',
  'dictation://busy',
  'dictation://history-not-saved',
  'overlay://hover',
  'dictation://prompt-capture-transcript',
] as const;

export const MARGINS = {
  base: { down: 6, up: 4, side: 8 },
  panel: { down: 8, up: 4, side: 8 },
  hoveredIdle: { down: 14, up: 14, side: 18 },
} as const;

export type MarginSet = keyof typeof MARGINS;

export interface OverlayUnderTest {
  desktop: FakeDesktop;
  win: FakeShellWindow;
}

export async function openOverlay(
  browser: Browser,
  baseUrl: string,
  theme: 'light' | 'dark' = 'light',
): Promise<OverlayUnderTest> {
  const desktop = await FakeDesktop.start({ browser, baseUrl, colorScheme: theme });
  const win = await desktop.open('overlay', { clock: true });
  await win.waitForListeners(OVERLAY_EVENTS);
  await desktop.waitForCall('resize_overlay');
  return { desktop, win };
}

export interface SharedOverlay {
  server: StaticServer;
  browser: Browser;
  overlay: OverlayUnderTest;
}

/**
 * One overlay window for all the tests of a file: served, started and opened before the first
 * test, checked for page errors after each, closed after the last. Tests reboot it with
 * rebootOverlay() for a fresh page.
 */
export function useSharedOverlay(): SharedOverlay {
  const shared = {} as SharedOverlay;
  beforeAll(async () => {
    shared.server = await startStaticServer();
    shared.browser = await launchChromium();
    shared.overlay = await openOverlay(shared.browser, shared.server.url);
  });
  afterEach(() => {
    expect(shared.overlay.win.pageErrors).toEqual([]);
  });
  afterAll(async () => {
    await shared.overlay?.desktop.close();
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

/**
 * Boots the overlay page again in the given theme with a clean call log and default replies, so
 * the tests of a file share one window instead of paying for a new one each.
 */
export async function rebootOverlay({ desktop, win }: OverlayUnderTest, theme: 'light' | 'dark' = 'light') {
  desktop.reset();
  await win.page.clock.resume();
  await win.page.emulateMedia({ colorScheme: theme });
  await win.reload();
  await win.waitForListeners(OVERLAY_EVENTS);
  await desktop.waitForCall('resize_overlay');
}

/**
 * Waits until the last `resize_overlay` the page sent is its root's measured box plus the given
 * margins: the size the native side receives is the size the content needs.
 */
export async function expectReportedSize({ desktop, win }: OverlayUnderTest, set: MarginSet): Promise<void> {
  const m = MARGINS[set];
  await expect
    .poll(
      async () => {
        const box = await overlayRootBox(win.page);
        const expected = {
          width: Math.max(1, Math.ceil(box.width) + 2 * m.side),
          height: Math.max(1, Math.ceil(box.height) + m.down + m.up),
          shadowDown: m.down,
          shadowUp: m.up,
        };
        return { expected, sent: desktop.lastCall('resize_overlay')?.args };
      },
      { timeout: 20_000, interval: 50 },
    )
    .toSatisfy(({ expected, sent }) => JSON.stringify(expected) === JSON.stringify(sent));
}

export function dictation(kind: string, extra: Record<string, unknown> = {}) {
  return { kind, ...extra };
}
