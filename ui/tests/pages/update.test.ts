import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeAccount, untilHidden, untilVisible } from '../harness';
import { boot, useMainWindow } from './mainHarness';

// The update offer in the main window: the banner above the page, the button in the sidebar and
// the screen of a required update, against a fake updater service. Checks repeat every six
// hours; the tests move the window's clock on instead.

const shared = useMainWindow({ clock: true });
const SIX_HOURS = 21_600_000;
const PROGRESS = 'updater://download-progress';

const release = (version: string, notes: string | null = 'Faster start-up') => ({
  version,
  currentVersion: '0.1.16',
  notes,
  date: '2026-05-01T12:00:00Z',
});

async function openWithOffer(offer: unknown, options: { theme?: 'light' | 'dark' } = {}) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  const main = await boot(shared, {
    account,
    path: '/general',
    theme: options.theme,
    desktop: (desktop) => desktop.reply('plugin:updater|check', offer),
  });
  return main;
}

const banner = (page: Page) => page.getByTestId('update-banner');
const sidebarButton = (page: Page, version = '0.1.17') =>
  page.getByRole('button', { name: `Update Orvalquin to ${version}` });
const nav = (page: Page) => page.getByRole('navigation', { name: 'Pages' });

/** The console warnings the page writes from now on. */
function warnings(page: Page): string[] {
  const seen: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'warning') seen.push(message.text());
  });
  return seen;
}

const progress = (event: unknown) => shared.desktop.emitTo('main', PROGRESS, event);

describe('an ordinary update', () => {
  it('is offered twice; dismissing hides the banner for that version only, also after a restart', async () => {
    const { page } = await openWithOffer(release('0.1.17'));
    await untilVisible(banner(page));
    expect(await banner(page).getByRole('button').first().textContent()).toBe(
      'Orvalquin 0.1.17 is available.Update & restart',
    );
    expect(await banner(page).getAttribute('role')).toBe('status');
    await untilVisible(sidebarButton(page));
    expect(await sidebarButton(page).textContent()).toBe('Update to v0.1.17');
    // The layout, the banner and the button each look once when they appear.
    expect(shared.desktop.callsOf('plugin:updater|check')).toHaveLength(3);

    await banner(page).getByRole('button', { name: 'Dismiss' }).click();
    await untilHidden(banner(page));
    expect(await sidebarButton(page).isVisible()).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('brenvik.updateDismissed.0.1.17'))).toBe('1');

    // Started again, the same version stays dismissed.
    shared.desktop.reset();
    shared.desktop.reply('plugin:updater|check', release('0.1.17'));
    await shared.main.reload();
    await untilVisible(sidebarButton(page));
    await shared.desktop.waitUntil(() => shared.desktop.callsOf('plugin:updater|check').length === 3, 'three checks');
    expect(await banner(page).count()).toBe(0);

    // Six hours on, a check that finds nothing keeps the offer; the next one finds a newer version.
    shared.desktop.reply('plugin:updater|check', null);
    await page.clock.fastForward(SIX_HOURS);
    await shared.desktop.waitUntil(
      () => shared.desktop.callsOf('plugin:updater|check').length === 6,
      'three more checks',
    );
    expect(await sidebarButton(page).isVisible()).toBe(true);
    shared.desktop.reply('plugin:updater|check', release('0.1.18'));
    await page.clock.fastForward(SIX_HOURS);
    await untilVisible(banner(page).getByText('Orvalquin 0.1.18 is available.'));
    await untilVisible(sidebarButton(page, '0.1.18'));
  });

  it('installs from the banner with progress there only, then restarts', async () => {
    const { page } = await openWithOffer(release('0.1.17'));
    const install = shared.desktop.defer('plugin:updater|download_and_install');
    await (await untilVisible(banner(page).getByRole('button', { name: /Update & restart/ }))).click();
    await install.called;
    const status = banner(page).getByRole('button');
    await untilVisible(page.getByText('Updating to 0.1.17…'));
    expect(await status.isDisabled()).toBe(true);
    expect(await banner(page).getByRole('button', { name: 'Dismiss' }).count()).toBe(0);

    // Each event's text, in turn (the page draws after the event has arrived).
    const steps: Array<[unknown, string]> = [
      [{ event: 'Started', data: { contentLength: 2_000_000 } }, 'Starting…'],
      [{ event: 'Progress', data: { chunkLength: 500_000 } }, '25%'],
      [{ event: 'Progress', data: { chunkLength: 1_000_000 } }, '75%'],
      [{ event: 'Progress', data: { chunkLength: 600_000 } }, '100%'],
      [{ event: 'Finished' }, 'Restarting…'],
    ];
    for (const [event, text] of steps) {
      await progress(event);
      await expect.poll(() => status.textContent()).toBe(`Updating to 0.1.17… ${text}`);
    }
    // The sidebar's button keeps its own state.
    expect(await sidebarButton(page).isEnabled()).toBe(true);

    expect(shared.desktop.callsOf('plugin:process|restart')).toHaveLength(0);
    install.resolve(null);
    await shared.desktop.waitForCall('plugin:process|restart');
  });

  it('installs from the sidebar, counting megabytes without a length; a failure keeps the offer', async () => {
    const { page } = await openWithOffer(release('0.1.17'));
    const seen = warnings(page);
    const install = shared.desktop.defer('plugin:updater|download_and_install');
    await (await untilVisible(sidebarButton(page))).click();
    await install.called;
    const busy = page.getByRole('button', { name: 'Installing update' });
    await untilVisible(busy);
    expect(await busy.isDisabled()).toBe(true);
    await expect.poll(() => busy.textContent()).toBe('Updating…');
    await progress({ event: 'Started', data: { contentLength: null } });
    await expect.poll(() => busy.textContent()).toBe('Updating · Starting…');
    await progress({ event: 'Progress', data: { chunkLength: 3 * 1_048_576 + 524_288 } });
    await expect.poll(() => busy.textContent()).toBe('Updating · 3.5 MB');

    // Only one install runs: the banner's button, still usable, fails at once.
    await banner(page)
      .getByRole('button', { name: /Update & restart/ })
      .click();
    await expect.poll(() => seen.some((w) => w.includes('another update is being installed'))).toBe(true);
    expect(shared.desktop.callsOf('plugin:updater|download_and_install')).toHaveLength(1);

    install.reject('the package signature does not verify');
    await untilVisible(sidebarButton(page));
    expect(await sidebarButton(page).isEnabled()).toBe(true);
    await expect
      .poll(() =>
        seen.some((w) => w.startsWith('update install failed:') && w.includes('the package signature does not verify')),
      )
      .toBe(true);
    expect(shared.desktop.callsOf('plugin:process|restart')).toHaveLength(0);

    // Pressed again, it tries again.
    shared.desktop.reply('plugin:updater|download_and_install', null);
    await sidebarButton(page).click();
    await shared.desktop.waitForCall('plugin:process|restart');
  });

  it('is silent when the check fails', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const { page } = await boot(shared, {
      account,
      path: '/general',
      desktop: (desktop) =>
        desktop.fail('plugin:updater|check', 'cannot download https://releases.invalid/latest.json'),
    });
    const seen = warnings(page);
    await untilVisible(nav(page));
    await shared.desktop.waitUntil(() => shared.desktop.callsOf('plugin:updater|check').length === 3, 'three checks');
    await expect.poll(() => seen.filter((w) => w.startsWith('updater check failed:')).length).toBe(3);
    expect(await banner(page).count()).toBe(0);
    expect(await page.getByRole('button', { name: /Update Orvalquin/ }).count()).toBe(0);
  });
});

describe('a required update', () => {
  it('replaces the layout until it is installed, and the chord of the note quits', async () => {
    const { page } = await openWithOffer(release('0.1.17', '  \n[CRITICAL]  Fixes lost dictations.\n'));
    const dialog = await untilVisible(page.getByRole('alertdialog', { name: 'Required update' }));
    expect(await dialog.getAttribute('aria-describedby')).toBe('critical-update-body');
    expect(await page.locator('#critical-update-body').innerText()).toBe(
      'Orvalquin 0.1.17 is a required update.\nFixes lost dictations.\nInstall to continue using the app.',
    );
    await untilVisible(page.getByText("Press Ctrl+Q to quit if you can't update right now."));
    expect(await nav(page).count()).toBe(0);
    expect(await banner(page).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Dismiss' }).count()).toBe(0);

    const install = shared.desktop.defer('plugin:updater|download_and_install');
    const button = page.getByRole('button', { name: /Update & restart/ });
    await button.click();
    await install.called;
    const busy = dialog.getByRole('button');
    await expect.poll(() => busy.textContent()).toBe('Updating …');
    expect(await busy.isDisabled()).toBe(true);
    await progress({ event: 'Started', data: { contentLength: 1000 } });
    await progress({ event: 'Progress', data: { chunkLength: 420 } });
    await expect.poll(() => busy.textContent()).toBe('Updating · 42%');

    await page.keyboard.press('Control+q');
    const quit = await shared.desktop.waitForCall('plugin:process|exit');
    expect(quit.args.code).toBe(0);
    install.resolve(null);
    await shared.desktop.waitForCall('plugin:process|restart');
  });

  it('says when its install fails, and offers to try again or to quit', async () => {
    const { page } = await openWithOffer(release('0.1.17', '[critical] Fixes lost dictations.'));
    const seen = warnings(page);
    const dialog = await untilVisible(page.getByRole('alertdialog', { name: 'Required update' }));
    expect(await dialog.getByRole('alert').count()).toBe(0);
    expect(await dialog.getByRole('button', { name: 'Quit Orvalquin' }).count()).toBe(0);

    const first = shared.desktop.defer('plugin:updater|download_and_install');
    await dialog.getByRole('button', { name: /Update & restart/ }).click();
    await first.called;
    first.reject('cannot download https://releases.invalid/p.br: Could not connect to server');
    const alert = await untilVisible(dialog.getByRole('alert'));
    expect(await alert.textContent()).toBe("The update couldn't be installed. Try again, or quit and update later.");
    await expect
      .poll(() => seen.some((w) => w.startsWith('update install failed:') && w.includes('Could not connect')))
      .toBe(true);
    expect(shared.desktop.callsOf('plugin:process|restart')).toHaveLength(0);

    // Quitting is a button now, beside the chord.
    await dialog.getByRole('button', { name: 'Quit Orvalquin' }).click();
    expect((await shared.desktop.waitForCall('plugin:process|exit')).args.code).toBe(0);

    // Trying again installs afresh: the failure is gone while it runs, and the restart follows.
    const second = shared.desktop.defer('plugin:updater|download_and_install');
    await dialog.getByRole('button', { name: /Try again/ }).click();
    await second.called;
    await untilHidden(dialog.getByRole('alert'));
    expect(await dialog.getByRole('button', { name: 'Quit Orvalquin' }).count()).toBe(0);
    expect(shared.desktop.callsOf('plugin:updater|download_and_install')).toHaveLength(2);
    second.resolve(null);
    await shared.desktop.waitForCall('plugin:process|restart');
  });

  it('is lifted by a later check that finds no update, and kept by one that fails', async () => {
    const { page } = await openWithOffer(release('0.1.17', '[critical] Fixes lost dictations.'));
    const dialog = await untilVisible(page.getByRole('alertdialog', { name: 'Required update' }));
    expect(await nav(page).count()).toBe(0);

    shared.desktop.fail('plugin:updater|check', 'cannot download https://releases.invalid/latest.json');
    const before = shared.desktop.callsOf('plugin:updater|check').length;
    await page.clock.fastForward(SIX_HOURS);
    await shared.desktop.waitUntil(
      () => shared.desktop.callsOf('plugin:updater|check').length > before,
      'another check',
    );
    expect(await dialog.isVisible()).toBe(true);

    shared.desktop.reply('plugin:updater|check', null);
    await page.clock.fastForward(SIX_HOURS);
    await untilHidden(dialog);
    await untilVisible(nav(page));
    expect(await banner(page).count()).toBe(0);
  });

  it('shows no notes line when the notes only name the version', async () => {
    const { page } = await openWithOffer(release('0.1.17', '[critical] Orvalquin 0.1.17'));
    await untilVisible(page.getByRole('alertdialog', { name: 'Required update' }));
    expect(await page.locator('#critical-update-body').innerText()).toBe(
      'Orvalquin 0.1.17 is a required update.\nInstall to continue using the app.',
    );
  });
});

describe.each(['light', 'dark'] as const)('the update views in the %s theme', (theme) => {
  it('look right', async () => {
    const main = await openWithOffer(release('0.1.17'), { theme });
    await untilVisible(banner(main.page));
    await main.screenshot(`update-${theme}-offer`);
    await openWithOffer(release('0.1.17', '[critical] Fixes lost dictations.'), { theme });
    await untilVisible(main.page.getByRole('alertdialog'));
    await main.screenshot(`update-${theme}-required`);
  });
});
