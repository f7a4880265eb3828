import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { makeAccount, untilHidden, untilVisible } from '../harness';
import { CLEARLY_DIFFERENT, colourDistance, drawnColour } from './colours';
import { boot, untilPath, useMainWindow, type Theme } from './mainHarness';
import { wholePageShot } from './pageShots';
import { nativeSettings, type NativeSettings, type Settings } from './nativeSettings';

// The AI page: clean-up, the on-device model notice, the transforms and translation.

const shared = useMainWindow();

async function openAi(initial: Partial<Settings> = {}, { theme, status }: { theme?: Theme; status?: unknown } = {}) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  let native!: NativeSettings;
  const main = await boot(shared, {
    account,
    path: '/ai',
    theme,
    desktop: (desktop) => {
      native = nativeSettings(desktop, initial);
      if (status instanceof Error) desktop.fail('local_ai_model_status', status.message);
      else if (status) desktop.reply('local_ai_model_status', status);
    },
  });
  await untilVisible(main.page.getByText('Polish, translate, transform'));
  return { main, page: main.page, native };
}

const cleanupSwitch = (page: Page) => page.getByRole('switch', { name: 'AI cleanup' });
const notice = (page: Page) => page.getByTestId('model-notice');
const targetButton = (page: Page) => page.getByRole('button', { name: /^Target language/ });
const targets = (page: Page) => page.getByRole('listbox', { name: 'Translation target language' });
const targetSearch = (page: Page) => targets(page).getByRole('textbox');

describe('AI clean-up', () => {
  it('switches all four clean-up keys together and pictures the result', async () => {
    const { page, native } = await openAi({ aiCleanup: true });
    const hero = page.getByTestId('pipeline-hero');
    await untilVisible(hero.getByText('AI on'));
    await untilVisible(hero.getByText('Rewriting your dictation with context from the focused app.'));
    await cleanupSwitch(page).click();
    await untilVisible(hero.getByText('AI off'));
    expect(await hero.getByText('Bypassed').locator('..').getAttribute('data-dimmed')).toBe('true');
    await cleanupSwitch(page).click();
    await untilVisible(hero.getByText('AI on'));
    expect(native.patches()).toEqual([
      { aiCleanup: false, aiRemoveFillers: false, aiSmartPunctuation: false, aiContextFormat: false },
      { aiCleanup: true, aiRemoveFillers: true, aiSmartPunctuation: true, aiContextFormat: true },
    ]);
    // The cloud page never asks for the on-device model.
    expect(shared.desktop.callsOf('local_ai_model_status')).toEqual([]);
    expect(await notice(page).count()).toBe(0);
  });

  it('follows the on-device model while offline and clean-up is on', async () => {
    const { main, page, native } = await openAi({ transcribeEngine: 'local', aiCleanup: true });
    await untilVisible(page.getByText('On-device', { exact: true }));
    await untilVisible(page.getByText('Runs on the local LLM you downloaded. No data leaves this computer.'));
    await untilVisible(notice(page).getByText('On-device AI model not downloaded yet'));
    expect(await notice(page).getByRole('button').textContent()).toBe('Set up');

    await main.waitForListeners(['local-ai-model://status']);
    await shared.desktop.emit('local-ai-model://status', {
      state: 'downloading',
      bytesDone: 42,
      bytesTotal: 100,
      percent: 42,
    });
    await untilVisible(notice(page).getByText('Downloading on-device AI model… 42%'));
    expect(await notice(page).getByRole('button').count()).toBe(0);
    await shared.desktop.emit('local-ai-model://status', { state: 'failed', message: 'disk full' });
    await untilVisible(notice(page).getByText('On-device AI model failed to download'));
    expect(await notice(page).getByRole('button').textContent()).toBe('Retry');
    await shared.desktop.emit('local-ai-model://status', { state: 'ready', sizeBytes: 1 });
    await untilHidden(notice(page));

    // Clean-up off hides the notice even without the model.
    await shared.desktop.emit('local-ai-model://status', { state: 'notDownloaded' });
    await untilVisible(notice(page));
    await cleanupSwitch(page).click();
    await untilHidden(notice(page));
    await untilVisible(
      page.getByText('Polishes dictation using the local LLM. Filler removal and punctuation always run.'),
    );

    // Leaving offline mode ends the subscription.
    native.stored = { ...native.stored, transcribeEngine: 'cloud' };
    await cleanupSwitch(page).click();
    await untilVisible(page.getByText('Rewriting your dictation with context from the focused app.'));
    await expect.poll(() => main.listenerCount('local-ai-model://status')).toBe(0);
  });

  it('reads a failed status read as a model not downloaded, and leads to the Offline page', async () => {
    const { main, page } = await openAi(
      { transcribeEngine: 'local', aiCleanup: true },
      { status: new Error('no status') },
    );
    await untilVisible(notice(page).getByText('On-device AI model not downloaded yet'));
    await notice(page).getByRole('button', { name: 'Set up' }).click();
    await untilPath(main, '/offline');
  });
});

describe('translation', () => {
  it('enables the target only with translation on, and leaves the stored target as it was', async () => {
    const { page, native } = await openAi({ aiTranslate: false, aiTargetLanguage: 'de' });
    expect(await targetButton(page).isDisabled()).toBe(true);
    expect(await targetButton(page).textContent()).toContain('German');
    await page.getByRole('switch', { name: 'Translation' }).click();
    await expect.poll(() => targetButton(page).isEnabled()).toBe(true);
    expect(native.patches()).toEqual([{ aiTranslate: true }]);
    expect(await targetButton(page).textContent()).toContain('German');
  });

  it('says in its card why a change could not be stored, and shows what is stored', async () => {
    const { page } = await openAi({ aiTranslate: false, aiCleanup: true });
    const fullDisk = 'cannot write /data/orvalquin/settings.json: write failed: No space left on device';
    const saying = 'Could not save: the disk is full. Free up some space and try again.';
    const translation = page.getByRole('switch', { name: 'Translation' });

    shared.desktop.defer('save_settings').reject(fullDisk);
    await translation.click();
    const card = translation.locator('xpath=ancestor::section[1]');
    expect(await untilVisible(card.getByRole('alert')).then((a) => a.textContent())).toBe(saying);
    expect(await translation.getAttribute('aria-checked')).toBe('false');

    shared.desktop.defer('save_settings').reject(fullDisk);
    await cleanupSwitch(page).click();
    await expect.poll(() => page.getByRole('alert').allTextContents()).toEqual([saying, saying]);
    expect(await cleanupSwitch(page).getAttribute('aria-checked')).toBe('true');
  });

  it('searches labels and codes, picks with the keys, and closes on Escape unchanged', async () => {
    const { page, native } = await openAi({ aiTranslate: true, aiTargetLanguage: 'es' });
    await targetButton(page).click();
    await expect.poll(() => targetSearch(page).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await targets(page).getByRole('option').count()).toBe(89);
    expect(await targets(page).getByRole('option', { selected: true }).textContent()).toBe('Spanish✓');

    // The same letters in capitals and with blanks around them match the same entries.
    await targetSearch(page).fill('  JA ');
    const found = await targets(page).getByRole('option').allTextContents();
    expect(found).toEqual(['Azerbaijani', 'Gujarati', 'Japanese', 'Javanese', 'Punjabi']);
    await targetSearch(page).fill('ja');
    expect(await targets(page).getByRole('option').allTextContents()).toEqual(found);

    await targetSearch(page).press('ArrowUp');
    expect(await targets(page).locator('.tqv-menu-item-highlighted').textContent()).toBe('Punjabi');
    await targetSearch(page).press('ArrowDown');
    expect(await targets(page).locator('.tqv-menu-item-highlighted').textContent()).toBe('Azerbaijani');
    await targetSearch(page).press('ArrowDown');
    await targetSearch(page).press('ArrowDown');
    await targetSearch(page).press('Enter');
    await untilHidden(targets(page));
    await expect.poll(() => targetButton(page).textContent()).toContain('Japanese');

    await targetButton(page).click();
    await targetSearch(page).fill('qqq');
    await untilVisible(targets(page).getByText('No matches.'));
    await targetSearch(page).press('Enter');
    await targetSearch(page).press('Escape');
    await untilHidden(targets(page));
    // Opening again starts from an empty search.
    await targetButton(page).click();
    expect(await targetSearch(page).inputValue()).toBe('');
    await page.getByText('Target', { exact: true }).click();
    await untilHidden(targets(page));
    expect(native.patches()).toEqual([{ aiTargetLanguage: 'ja' }]);
  });

  it('chooses the entry a keyboard user reached with Tab or the arrows', async () => {
    const { page, native } = await openAi({ aiTranslate: true, aiTargetLanguage: 'es' });
    const focusedText = () =>
      page.evaluate(() => document.activeElement?.querySelector('.tqv-menu-item-label')?.textContent);
    const highlighted = () => targets(page).locator('.tqv-menu-item-highlighted .tqv-menu-item-label').textContent();
    await targetButton(page).click();
    await expect.poll(() => targetSearch(page).evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('ja');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect([await focusedText(), await highlighted()]).toEqual(['Gujarati', 'Gujarati']);
    await shared.main.screenshot('ai-light-target-keyboard');
    await page.keyboard.press('Enter');
    await untilHidden(targets(page));
    expect(native.patches()).toEqual([{ aiTargetLanguage: 'gu' }]);
    // The focus is back on the list's button, which opens it again from the keyboard.
    expect(await targetButton(page).evaluate((el) => el === document.activeElement)).toBe(true);

    await page.keyboard.press('Enter');
    await expect.poll(() => targetSearch(page).evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('ja');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect([await focusedText(), await highlighted()]).toEqual(['Japanese', 'Japanese']);
    await page.keyboard.press('Shift+Tab');
    expect([await focusedText(), await highlighted()]).toEqual(['Gujarati', 'Gujarati']);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    expect([await focusedText(), await highlighted()]).toEqual(['Punjabi', 'Punjabi']);
    await page.keyboard.press('Enter');
    await untilHidden(targets(page));
    expect(native.patches()).toEqual([{ aiTargetLanguage: 'gu' }, { aiTargetLanguage: 'pa' }]);
  });

  it('shows a stored target outside the table by its code', async () => {
    const { page } = await openAi({ aiTranslate: true, aiTargetLanguage: 'tlh' });
    expect(await targetButton(page).textContent()).toContain('tlh');
  });
});

it('explains the seven transforms and their keys', async () => {
  const { page } = await openAi();
  const legend = page.getByTestId('transform-legend');
  expect(await legend.locator('kbd').allTextContents()).toEqual(['I', 'F', 'E', 'G', 'T', 'R', 'C']);
  await untilVisible(page.getByText('89 languages'));
});

describe.each(['light', 'dark'] as const)('a switch in the %s theme', (theme) => {
  it('shows a 2 px ring on keyboard focus, in a colour no error uses, and none after a click', async () => {
    const { main, page } = await openAi({ aiTranslate: false }, { theme });
    const outline = (el: Locator) =>
      el.evaluate((e) => {
        const style = getComputedStyle(e);
        return {
          style: style.outlineStyle,
          width: style.outlineWidth,
          offset: style.outlineOffset,
          colour: style.outlineColor,
        };
      });
    const errors = await Promise.all(['var(--rec)', 'var(--bad)'].map((c) => drawnColour(page, c)));
    for (const name of ['AI cleanup', 'Translation']) {
      const toggle = page.getByRole('switch', { name });
      // Reached with the Tab key, as a keyboard user does.
      await toggle.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      expect(await toggle.evaluate((el) => el === document.activeElement)).toBe(true);
      const ring = await outline(toggle);
      expect(ring).toMatchObject({ style: 'solid', width: '2px', offset: '2px' });
      const colour = await drawnColour(page, ring.colour);
      for (const error of errors) expect(colourDistance(colour, error)).toBeGreaterThan(CLEARLY_DIFFERENT);
    }
    await main.screenshot(`ai-${theme}-switch-focus`);
    await page.getByRole('switch', { name: 'AI cleanup' }).click();
    expect((await outline(page.getByRole('switch', { name: 'AI cleanup' }))).style).toBe('none');
  });
});

describe.each(['light', 'dark'] as const)('the AI page in the %s theme', (theme) => {
  it('looks right', async () => {
    const { main } = await openAi(
      { transcribeEngine: 'local', aiCleanup: true, aiTranslate: true },
      { theme, status: { state: 'downloading', bytesDone: 1, bytesTotal: 4, percent: 25 } },
    );
    await untilVisible(main.page.getByText('Downloading on-device AI model… 25%'));
    await wholePageShot(main, `ai-${theme}`);
  });
});
