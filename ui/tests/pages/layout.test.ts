import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { FakeDesktop, makeAccount, untilVisible } from '../harness';
import { boot, pathOf, untilPath, useMainWindow } from './mainHarness';

// The application behind the Accessibility gate: the gate itself, the sidebar and its scrolling.

// The gate asks every two seconds; the tests move the window's clock on instead of waiting.
const shared = useMainWindow({ clock: true });
const nextPoll = () => shared.main.page.clock.fastForward(2_000);

const untrusted = { accessibility: false, microphone: 'granted' };
const trusted = { accessibility: true, microphone: 'granted' };
const gate = (page: Page) => page.getByTestId('accessibility-gate');
const nav = (page: Page) => page.getByRole('navigation', { name: 'Pages' });

async function openApp(path = '/general', options: { permissions?: unknown; theme?: 'light' | 'dark' } = {}) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  return boot(shared, {
    account,
    path,
    theme: options.theme,
    desktop: (desktop) => desktop.reply('check_permissions', options.permissions ?? trusted),
  });
}

describe('the Accessibility gate', () => {
  it('prompts once, opens the application when the permission comes, and closes it when it goes', async () => {
    const main = await openApp('/history', { permissions: untrusted });
    const { page } = main;
    await untilVisible(gate(page));
    expect(await page.getByRole('heading').textContent()).toBe('Accessibility permission required');
    await untilVisible(
      page.getByText(
        'Orvalquin needs the desktop accessibility service to type dictated text into your apps. Please turn on assistive technologies in your desktop settings.',
      ),
    );
    await page.getByRole('button', { name: 'Open Settings' }).click();
    await shared.desktop.waitForCall('open_accessibility_settings');

    // The poll goes on; the system's prompt is asked for once.
    const polls = shared.desktop.callsOf('check_permissions').length;
    await nextPoll();
    await shared.desktop.waitUntil(() => shared.desktop.callsOf('check_permissions').length > polls, 'another poll');
    expect(shared.desktop.callsOf('request_accessibility_permission')).toHaveLength(1);

    shared.desktop.reply('check_permissions', trusted);
    await nextPoll();
    await untilVisible(nav(page));
    expect(pathOf(main)).toBe('/history');
    expect(await page.getByRole('link', { name: 'History' }).getAttribute('aria-current')).toBe('page');

    shared.desktop.reply('check_permissions', untrusted);
    await nextPoll();
    await untilVisible(gate(page));
    shared.desktop.reply('check_permissions', trusted);
    await nextPoll();
    await untilVisible(nav(page));
    expect(pathOf(main)).toBe('/history');
  });
});

describe('the layout', () => {
  it('loads the settings once, follows app://navigate and signs out from the sidebar', async () => {
    const main = await openApp('/');
    const { page } = main;
    await untilPath(main, '/general');
    await untilVisible(page.getByTestId('version'));
    await expect.poll(() => page.getByTestId('version').textContent()).toBe('v0.1.16');
    expect(await page.getByRole('link', { name: 'General' }).getAttribute('aria-current')).toBe('page');
    expect(shared.desktop.callsOf('get_settings')).toHaveLength(1);
    expect(await nav(page).getByRole('link').allTextContents()).toEqual([
      'General',
      'Transcription',
      'Offline',
      'AI',
      'Vocabulary',
      'Snippets',
      'History',
      'Profile',
      'Help',
    ]);

    await main.waitForListeners(['app://navigate']);
    await shared.desktop.emit('app://navigate', '/history');
    await untilPath(main, '/history');
    // The address changes before the router has drawn the new page.
    await expect.poll(() => page.getByRole('link', { name: 'History' }).getAttribute('aria-current')).toBe('page');
    await page.goBack();
    await untilPath(main, '/general');

    await page.getByRole('button', { name: 'Sign out' }).click();
    await untilPath(main, '/login');
  });

  it('reads "dev" when the version cannot be looked up', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const { page } = await boot(shared, {
      account,
      desktop: (desktop) => desktop.fail('plugin:app|version', 'no version'),
    });
    await expect.poll(() => page.getByTestId('version').textContent()).toBe('vdev');
  });

  it('opens every page at its top, wherever the previous one was scrolled to', async () => {
    const main = await openApp('/offline');
    const { page } = main;
    const pageArea = page.locator('main[data-testid="page-area"]').locator('xpath=..');
    await page.setViewportSize({ width: 900, height: 360 });
    try {
      for (const [from, to] of [
        ['Offline', 'AI'],
        ['AI', 'Snippets'],
        ['Snippets', 'General'],
      ] as const) {
        await page.getByRole('link', { name: from, exact: true }).click();
        await untilVisible(
          page.getByRole('link', { name: from, exact: true }).and(page.locator('[aria-current="page"]')),
        );
        // Wait for the page's content, not "Loading…", then scroll it to its end.
        await expect.poll(() => pageArea.evaluate((el) => el.scrollHeight - el.clientHeight)).toBeGreaterThan(200);
        await pageArea.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
        await expect.poll(() => pageArea.evaluate((el) => el.scrollTop)).toBeGreaterThan(200);

        await page.getByRole('link', { name: to, exact: true }).click();
        await untilPath(main, `/${to.toLowerCase()}`);
        await expect.poll(() => pageArea.evaluate((el) => el.scrollHeight - el.clientHeight)).toBeGreaterThan(200);
        expect(await pageArea.evaluate((el) => el.scrollTop)).toBe(0);
      }
    } finally {
      await page.setViewportSize({ width: 900, height: 640 });
    }
  });

  it('scrolls the navigation with its own thumb when the window is short', async () => {
    const { page } = await openApp('/general');
    await untilVisible(nav(page));
    // The sidebar's own scroll area (the page area beside it scrolls on its own).
    const sidebar = page.locator('aside');
    expect(await sidebar.getByTestId('scroll-thumb').count()).toBe(0);

    await page.setViewportSize({ width: 900, height: 320 });
    try {
      const thumb = await untilVisible(sidebar.getByTestId('scroll-thumb'));
      const inner = page.locator('aside .tqv-scroll-inner');
      const thumbBox = (await thumb.boundingBox())!;
      const track = (await sidebar.getByTestId('scroll-track').boundingBox())!;
      expect(thumbBox.height).toBeGreaterThanOrEqual(28 - 6);
      expect(await thumb.getAttribute('data-active')).toBe('false');

      // A press on the track below the thumb pages down, and the thumb lights up.
      await page.mouse.click(track.x + track.width / 2, track.y + track.height - 4);
      await expect.poll(() => inner.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
      expect(await thumb.getAttribute('data-active')).toBe('true');
    } finally {
      await page.setViewportSize({ width: 900, height: 640 });
    }
  });
});

describe('the title bar', () => {
  const strips = (page: Page) => page.getByTestId('drag-strip');
  const top = async (page: Page, testId: string) => (await page.getByTestId(testId).boundingBox())!.y;

  it('leaves no empty band under the title bar the window manager draws', async () => {
    const { page } = await openApp('/general');
    await untilVisible(nav(page));
    expect(await strips(page).count()).toBe(0);
    // Both columns start at the window's top: the page area only has its own padding above it.
    expect(await top(page, 'page-area')).toBe(32);
    expect((await page.getByRole('img', { name: 'Orvalquin' }).first().boundingBox())!.y).toBeLessThan(38);

    // History fills the window down to the page area's padding, with no band's height left over.
    const history = await openApp('/history');
    const summary = await untilVisible(history.page.getByTestId('history-summary'));
    const column = (await summary.locator('..').boundingBox())!;
    const viewport = history.page.viewportSize()!;
    expect(column.y + column.height).toBe(viewport.height - 32);

    const signIn = await boot(shared, { path: '/' });
    await untilVisible(signIn.page.getByRole('button', { name: 'Sign in' }));
    expect(await strips(signIn.page).count()).toBe(0);
  });

  it('keeps the strip for the buttons macOS draws over the page', async () => {
    const mac = await FakeDesktop.start({
      browser: shared.browser,
      baseUrl: shared.server.url,
      platform: 'macos',
      backendUrl: shared.backend.url,
      backendAnonKey: shared.backend.anonKey,
    });
    try {
      const win = await mac.open('main');
      await untilVisible(win.page.getByRole('button', { name: 'Sign in' }));
      const strip = await untilVisible(strips(win.page));
      expect(await strip.boundingBox()).toMatchObject({ y: 0, height: 38 });
    } finally {
      await mac.close();
    }
  });
});

describe.each(['light', 'dark'] as const)('the layout in the %s theme', (theme) => {
  it('looks right, gate included', async () => {
    const main = await openApp('/general', { permissions: untrusted, theme });
    await untilVisible(gate(main.page));
    await main.screenshot(`layout-${theme}-accessibility-gate`);
    shared.desktop.reply('check_permissions', trusted);
    await nextPoll();
    await untilVisible(nav(main.page));
    await expect.poll(() => main.page.getByTestId('version').textContent()).toBe('v0.1.16');
    await main.screenshot(`layout-${theme}-general`);
  });
});
