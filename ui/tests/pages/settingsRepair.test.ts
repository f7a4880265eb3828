import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeAccount, untilHidden, untilVisible } from '../harness';
import { boot, untilPath, useMainWindow } from './mainHarness';

// The notice above the pages when start-up could not read all of the settings file: said once per
// start, kept across the pages until dismissed.

const shared = useMainWindow();

const KEPT = '/home/ada/.local/share/orvalquin/settings.json.rejected-1700000000';
const banner = (page: Page) => page.getByTestId('settings-repair-banner');
const nav = (page: Page, name: string) => page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name });

async function openWith(prepare: (desktop: typeof shared.desktop) => void) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  const main = await boot(shared, { account, path: '/general', desktop: prepare });
  await shared.desktop.waitForCall('get_settings_repair');
  return main.page;
}

describe('the settings repair notice', () => {
  it('names what was reset and what lost entries, stays across the pages and goes when dismissed', async () => {
    const page = await openWith((d) =>
      d.reply('get_settings_repair', {
        wholeFile: false,
        reset: ['language', 'transcribe_engine', 'ai_remove_fillers', 'ai_context_format'],
        entriesDropped: ['snippets'],
        keptAs: KEPT,
      }),
    );
    await untilVisible(banner(page));
    expect(await banner(page).getAttribute('role')).toBe('status');
    expect(await banner(page).locator('p').textContent()).toBe(
      'Some settings could not be read and were reset: dictation language, transcription engine, AI cleanup options. ' +
        'Some entries could not be read and were left out: snippets. ' +
        `The file as it was is kept at ${KEPT}.`,
    );

    await nav(page, 'Vocabulary').click();
    await untilPath(shared.main, '/vocabulary');
    expect(await banner(page).isVisible()).toBe(true);

    await banner(page).getByRole('button', { name: 'Dismiss' }).click();
    await untilHidden(banner(page));
    await nav(page, 'History').click();
    await untilPath(shared.main, '/history');
    expect(await banner(page).count()).toBe(0);
    // Asked once, when the layout first appeared.
    expect(shared.desktop.callsOf('get_settings_repair')).toHaveLength(1);
  });

  it('says when nothing of the file could be read', async () => {
    const page = await openWith((d) =>
      d.reply('get_settings_repair', { wholeFile: true, reset: [], entriesDropped: [], keptAs: null }),
    );
    await untilVisible(banner(page));
    expect(await banner(page).locator('p').textContent()).toBe(
      'Your settings could not be read and were reset to their defaults.',
    );
  });

  it.each([
    ['the file read whole', (d: typeof shared.desktop) => d.reply('get_settings_repair', null)],
    [
      'the question fails',
      (d: typeof shared.desktop) => d.fail('get_settings_repair', 'Command get_settings_repair not found'),
    ],
  ])('shows nothing when %s', async (_case, prepare) => {
    const page = await openWith(prepare);
    await untilVisible(page.getByTestId('page-area'));
    // One more round trip through the page after the answer went out.
    await page.evaluate(() => new Promise(requestAnimationFrame));
    expect(await banner(page).count()).toBe(0);
  });
});
