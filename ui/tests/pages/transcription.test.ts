import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeAccount, untilHidden, untilVisible } from '../harness';
import { boot, pathOf, untilPath, useMainWindow, type Theme } from './mainHarness';
import { wholePageShot } from './pageShots';
import { nativeSettings, type NativeSettings, type Settings } from './nativeSettings';

// The Transcription page: the engine, the dictation language, the microphone and the quick test.

// The quick test counts down once a second; the tests move the window's clock on instead.
const shared = useMainWindow({ clock: true });

async function openTranscription(
  initial: Partial<Settings> = {},
  { theme, microphones = ['USB Headset', 'Built-in Audio'] }: { theme?: Theme; microphones?: string[] | null } = {},
) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  let native!: NativeSettings;
  const main = await boot(shared, {
    account,
    path: '/transcription',
    theme,
    desktop: (desktop) => {
      native = nativeSettings(desktop, initial);
      if (microphones) desktop.reply('list_microphones', microphones);
      else desktop.fail('list_microphones', 'no audio host');
    },
  });
  await untilVisible(main.page.getByTestId('quick-test'));
  return { main, page: main.page, native, account };
}

const picker = (page: Page) =>
  page.getByRole('button', { name: /./ }).and(page.locator('[aria-controls="lang-picker-listbox"]'));
const search = (page: Page) => page.getByRole('textbox', { name: 'Search languages' });
const options = (page: Page) => page.getByRole('listbox', { name: 'Language' }).getByRole('option');
const hero = (page: Page) => page.getByTestId('pipeline-hero');

describe('the microphone', () => {
  it('sends the device name, and the empty text for the system default', async () => {
    const { page, native } = await openTranscription();
    const select = page.getByRole('combobox', { name: 'Microphone' });
    await expect
      .poll(() => select.locator('option').allTextContents())
      .toEqual(['System default', 'USB Headset', 'Built-in Audio']);
    expect(await select.inputValue()).toBe('');
    await select.selectOption('USB Headset');
    await expect.poll(() => select.inputValue()).toBe('USB Headset');
    await select.selectOption({ label: 'System default' });
    await expect.poll(() => native.patches().length).toBe(2);
    expect(native.patches()).toEqual([{ microphone: 'USB Headset' }, { microphone: '' }]);
  });

  it('goes back to the stored device when its save fails, and says so under the drop-down', async () => {
    const { page } = await openTranscription({ microphone: 'USB Headset' });
    const select = page.getByRole('combobox', { name: 'Microphone' });
    await expect.poll(() => select.inputValue()).toBe('USB Headset');
    shared.desktop.defer('save_settings').reject('database or disk is full');
    await select.selectOption('Built-in Audio');
    const box = select.locator('..');
    expect(await untilVisible(box.getByRole('alert')).then((a) => a.textContent())).toBe(
      'Could not save: the disk is full. Free up some space and try again.',
    );
    await expect.poll(() => select.inputValue()).toBe('USB Headset');
  });

  it('offers only the system default when the devices cannot be listed', async () => {
    const { page } = await openTranscription({}, { microphones: null });
    const select = page.getByRole('combobox', { name: 'Microphone' });
    await shared.desktop.waitForCall('list_microphones');
    expect(await select.locator('option').allTextContents()).toEqual(['System default']);
  });
});

describe('the language picker', () => {
  it('searches the labels, moves the highlight around both ends and saves the chosen code', async () => {
    const { page, native } = await openTranscription({ language: 'en' });
    expect(await picker(page).textContent()).toBe('English');
    await picker(page).click();
    expect(await options(page).count()).toBe(78);
    await expect.poll(() => search(page).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await options(page).and(page.locator('[aria-selected="true"]')).textContent()).toBe('Englishen');

    await search(page).fill('ind');
    expect(await options(page).locator('span:first-child').allTextContents()).toEqual(['Hindi', 'Indonesian']);
    expect(await search(page).getAttribute('aria-activedescendant')).toBe('lang-opt-0');
    await search(page).press('ArrowUp');
    expect(await search(page).getAttribute('aria-activedescendant')).toBe('lang-opt-1');
    await search(page).press('ArrowDown');
    expect(await search(page).getAttribute('aria-activedescendant')).toBe('lang-opt-0');
    await search(page).press('ArrowDown');
    await search(page).press('Enter');
    await untilHidden(search(page));
    await expect.poll(() => picker(page).textContent()).toBe('Indonesian');
    expect(await hero(page).getByText('Indonesian').count()).toBe(1);

    // Codes are not searched; with no match Enter does nothing.
    await picker(page).click();
    await search(page).fill('jw');
    await untilVisible(page.getByText('No languages found'));
    await search(page).press('Enter');
    await search(page).press('Escape');
    await untilHidden(search(page));
    // A press outside closes it as well.
    await picker(page).click();
    await untilVisible(search(page));
    await page.getByText('Quick test', { exact: true }).click();
    await untilHidden(search(page));
    expect(native.patches()).toEqual([{ language: 'id' }]);
  });

  it('keeps the highlight with the keyboard focus, and chooses that entry', async () => {
    const { page, native } = await openTranscription({ language: 'en' });
    const focusedId = () => page.evaluate(() => document.activeElement?.id);
    await picker(page).click();
    await search(page).fill('ind');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    expect([await focusedId(), await search(page).getAttribute('aria-activedescendant')]).toEqual([
      'lang-opt-1',
      'lang-opt-1',
    ]);
    // The arrows move the focus with the highlight; Enter chooses it and gives the focus back.
    await page.keyboard.press('ArrowUp');
    expect([await focusedId(), await search(page).getAttribute('aria-activedescendant')]).toEqual([
      'lang-opt-0',
      'lang-opt-0',
    ]);
    await page.keyboard.press('Enter');
    await untilHidden(search(page));
    expect(native.patches()).toEqual([{ language: 'hi' }]);
    expect(await picker(page).evaluate((el) => el === document.activeElement)).toBe(true);
    // Escape from an entry closes the list as well.
    await picker(page).click();
    await search(page).fill('ind');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Escape');
    await untilHidden(search(page));
    expect(native.patches()).toHaveLength(1);
  });

  it('reads a stored language outside the table as "Auto-detect"', async () => {
    const { page } = await openTranscription({ language: 'tlh' });
    expect(await picker(page).textContent()).toBe('Auto-detect');
    expect(await hero(page).getByText('Auto-detect').count()).toBe(1);
  });
});

describe('the engine', () => {
  it('tells the on-device engine apart and leads to the Offline page', async () => {
    const { main, page } = await openTranscription({ transcribeEngine: 'local' });
    expect(await hero(page).getByText('Offline', { exact: true }).count()).toBe(1);
    const card = page.getByTestId('engine-card');
    expect(await card.textContent()).toContain('Offline mode is onYour voice is processed entirely on this computer.');
    await card.getByRole('button', { name: 'Manage' }).click();
    await untilPath(main, '/offline');

    const cloud = await openTranscription({ transcribeEngine: 'cloud' });
    expect(await hero(cloud.page).getByText('Online', { exact: true }).count()).toBe(1);
    await cloud.page.getByTestId('engine-card').getByRole('button', { name: 'Switch to offline' }).click();
    await untilPath(cloud.main, '/offline');
    expect(pathOf(cloud.main)).toBe('/offline');
  });
});

describe('the quick test', () => {
  const button = (page: Page) => page.getByTestId('quick-test').getByRole('button');

  it('counts down, shows the recording level and then the transcript', async () => {
    const { page, account } = await openTranscription();
    await page.clock.pauseAt(Date.now() + 1_000);
    try {
      const test = shared.desktop.defer('test_transcription');
      await button(page).click();
      await test.called;
      expect(await button(page).textContent()).toBe('Recording 3s…');
      expect(await button(page).isDisabled()).toBe(true);
      // The native side was handed the session's token first.
      const token = shared.desktop.lastCall('set_authenticated');
      expect(token?.args).toEqual({ authenticated: true, accessToken: account.session.access_token });
      expect(token!.seq).toBeLessThan(shared.desktop.lastCall('test_transcription')!.seq);

      await page.getByTestId('level-meter').waitFor();
      await shared.main.waitForListeners(['dictation://state', 'quick-test://level']);
      // The test's own level events move the meter, and so do a dictation's recording states.
      await shared.desktop.emit('quick-test://level', { rmsLevel: 0.1 });
      const fill = page.getByTestId('level-meter').locator('span');
      await expect.poll(() => fill.evaluate((el) => el.style.width)).toBe('40%');
      await shared.desktop.emit('dictation://state', { kind: 'recording', rmsLevel: 0.001 });
      await expect.poll(() => fill.evaluate((el) => el.style.width)).toBe('0.4%');
      expect(await fill.evaluate((el) => el.style.background)).toBe('var(--line-strong)');

      await page.clock.runFor(1_000);
      await expect.poll(() => button(page).textContent()).toBe('Recording 2s…');
      await page.clock.runFor(2_000);
      await expect.poll(() => button(page).textContent()).toBe('Transcribing…');
      test.resolve('hello there');
      await expect.poll(() => button(page).textContent()).toBe('Test');
      expect(await page.getByTestId('quick-test-result').textContent()).toBe('→ hello there');
      // The loudest moment was input enough.
      expect(await page.getByText('No mic input detected').count()).toBe(0);
    } finally {
      await page.clock.resume();
    }
  });

  it('shows a refusal in the error colour, and notes a test that heard nothing', async () => {
    const { page } = await openTranscription();
    shared.desktop.fail('test_transcription', 'Not signed in');
    await button(page).click();
    const result = await untilVisible(page.getByTestId('quick-test-result'));
    expect(await result.textContent()).toBe('→ Error: You are signed out. Sign in again to continue.');
    expect(await result.evaluate((el) => el.style.color)).toBe('var(--bad)');
    // The test never reached the point where it could tell whether anything was heard.
    expect(await page.getByText('No mic input detected', { exact: false }).count()).toBe(0);
    expect(await button(page).isEnabled()).toBe(true);

    // An empty transcript shows no result line, but the note.
    shared.desktop.reply('test_transcription', '');
    await button(page).click();
    await expect.poll(() => button(page).textContent()).toBe('Test');
    await untilHidden(page.getByTestId('quick-test-result'));
    await untilVisible(page.getByText('No mic input detected — check your microphone selection above.'));
  });

  it.each([
    [
      'the backend unreachable',
      "Can't reach the server. Check your internet connection.",
      "Can't reach the server. Check your internet connection.",
    ],
    [
      'the backend failing',
      'The server failed (503 Service Unavailable). Try again in a moment.',
      'The server failed (503 Service Unavailable). Try again in a moment.',
    ],
    [
      'the microphone missing',
      'the microphone did not record',
      'Could not record from the microphone. Check your microphone selection above.',
    ],
    [
      'the microphone silent',
      'the microphone recorded nothing',
      'The microphone recorded nothing. Check your microphone selection above.',
    ],
  ])('names the real cause of a test failed by %s', async (_name, rejection, text) => {
    const { page } = await openTranscription();
    shared.desktop.fail('test_transcription', rejection);
    await button(page).click();
    const result = await untilVisible(page.getByTestId('quick-test-result'));
    expect(await result.textContent()).toBe(`→ Error: ${text}`);
    // The microphone is blamed only when it failed.
    expect(await page.getByText('No mic input detected', { exact: false }).count()).toBe(0);
  });
});

describe.each(['light', 'dark'] as const)('the Transcription page in the %s theme', (theme) => {
  it('looks right', async () => {
    const { main } = await openTranscription({ language: 'de', microphone: 'USB Headset' }, { theme });
    await wholePageShot(main, `transcription-${theme}`);
  });
});
