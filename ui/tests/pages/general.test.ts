import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, makeAccount, untilVisible } from '../harness';
import { boot, useMainWindow, type Theme } from './mainHarness';
import { wholePageShot } from './pageShots';
import { nativeSettings, type NativeSettings, type Settings } from './nativeSettings';

// The General page: the push-to-talk keys, the login item and the theme, on a Linux desktop.

const shared = useMainWindow();

async function openGeneral(initial: Partial<Settings> = {}, options: { theme?: Theme; fullName?: string } = {}) {
  const account = await makeAccount(shared.backend, {
    onboarded: true,
    profile: options.fullName === undefined ? {} : { full_name: options.fullName },
    // The name given at sign-up would fill a blank profile name in.
    ...(options.fullName === undefined ? {} : { signUpName: '' }),
  });
  let native!: NativeSettings;
  const main = await boot(shared, {
    account,
    path: '/general',
    theme: options.theme,
    desktop: (desktop) => (native = nativeSettings(desktop, initial)),
  });
  await untilVisible(main.page.getByTestId('key-editor'));
  return { main, page: main.page, native };
}

const keySelects = (page: import('playwright-core').Page) => page.getByRole('combobox', { name: /^Push-to-talk key/ });
const heroKey = (page: import('playwright-core').Page) =>
  page.getByTestId('pipeline-hero').getByText('Hold', { exact: true }).locator('xpath=following-sibling::span[1]');

describe('the push-to-talk keys', () => {
  it('adds the first key the list lacks, removes, and replaces, one hotkeys patch each', async () => {
    const { page, native } = await openGeneral();
    expect(await keySelects(page).count()).toBe(1);
    expect(await page.getByRole('button', { name: /^Remove/ }).count()).toBe(0);
    // The hero names the one key that works, not both Alt keys.
    expect(await heroKey(page).textContent()).toBe('Right Alt');
    // The key names of this desktop's keyboard, without Fn, which X never reports.
    expect((await keySelects(page).first().locator('option').allTextContents()).slice(0, 7)).toEqual([
      'Right Alt',
      'Left Alt',
      '⊞ Right Super',
      'Left Ctrl',
      'Right Ctrl',
      '⇪ Caps Lock',
      'F1',
    ]);
    expect(await keySelects(page).first().locator('option').count()).toBe(18);

    await page.getByRole('button', { name: 'Add' }).click();
    await expect.poll(() => keySelects(page).count()).toBe(2);
    await page.getByRole('button', { name: 'Add' }).click();
    await expect.poll(() => keySelects(page).count()).toBe(3);
    expect(await page.getByRole('button', { name: 'Add' }).count()).toBe(0);

    await page.getByRole('button', { name: 'Remove Left Alt' }).click();
    await expect.poll(() => keySelects(page).count()).toBe(2);
    // Picking a key another keycap already holds is allowed: the list then holds it twice.
    await keySelects(page).nth(1).selectOption('RightAlt');
    await expect.poll(() => native.patches().length).toBe(4);
    expect(native.patches()).toEqual([
      { hotkeys: ['RightAlt', 'LeftAlt'] },
      { hotkeys: ['RightAlt', 'LeftAlt', 'RightCommand'] },
      { hotkeys: ['RightAlt', 'RightCommand'] },
      { hotkeys: ['RightAlt', 'RightAlt'] },
    ]);
  });

  it('marks keys the desktop may take, and lists a stored key the table lacks by its name', async () => {
    const { page } = await openGeneral({ hotkeys: ['F5'] });
    expect(await heroKey(page).textContent()).toBe('F5');
    const tag = await untilVisible(page.getByText('The desktop may claim'));
    expect(await tag.getAttribute('title')).toBe('The desktop may intercept this key before Orvalquin receives it');
    expect(await page.getByRole('button', { name: /^Remove/ }).count()).toBe(0);

    const other = await openGeneral({ hotkeys: ['LeftCommand', 'RightAlt', 'LeftAlt', 'RightControl'] });
    // A list longer than three (written elsewhere) is shown whole, with nothing to add.
    expect(await keySelects(other.page).count()).toBe(4);
    expect(await other.page.getByRole('button', { name: 'Add' }).count()).toBe(0);
    expect(await heroKey(other.page).textContent()).toBe('Left Super');
    expect(await keySelects(other.page).first().locator('option').last().textContent()).toBe('LeftCommand');
    expect(await keySelects(other.page).first().inputValue()).toBe('LeftCommand');
    expect(await other.page.getByText('The desktop may claim').count()).toBe(0);
  });

  it('keeps a stored Fn, which it no longer offers, as an entry of its own', async () => {
    const { page, native } = await openGeneral({ hotkeys: ['Function', 'LeftControl'] });
    expect(await heroKey(page).textContent()).toBe('Fn');
    const first = keySelects(page).first();
    expect(await first.inputValue()).toBe('Function');
    expect(await first.locator('option').last().textContent()).toBe('Fn');
    expect(await first.locator('option').count()).toBe(19);
    expect(await keySelects(page).nth(1).locator('option').allTextContents()).not.toContain('Fn');

    await page.getByRole('button', { name: 'Add' }).click();
    await expect.poll(() => native.patches()).toEqual([{ hotkeys: ['Function', 'LeftControl', 'RightAlt'] }]);
  });

  it('keeps showing the stored list when a save fails, and says why in the card', async () => {
    const { page, native } = await openGeneral();
    shared.desktop
      .defer('save_settings')
      .reject('cannot write /data/orvalquin/settings.json: write failed: No space left on device');
    await page.getByRole('button', { name: 'Add' }).click();
    const card = page.getByTestId('key-editor').locator('xpath=ancestor::section[1]');
    expect(await untilVisible(card.getByRole('alert')).then((a) => a.textContent())).toBe(
      'Could not save: the disk is full. Free up some space and try again.',
    );
    expect(await keySelects(page).count()).toBe(1);

    // The next change that is stored takes the message away.
    await page.getByRole('button', { name: 'Add' }).click();
    await expect.poll(() => keySelects(page).count()).toBe(2);
    expect(await card.getByRole('alert').count()).toBe(0);
    expect(native.stored.hotkeys).toEqual(['RightAlt', 'LeftAlt']);
  });
});

describe('the login item and the theme', () => {
  it('sends startAtLogin alone, and moves the switch only when the native side stored it', async () => {
    const { page, native } = await openGeneral({ startAtLogin: true });
    const toggle = page.getByRole('switch', { name: 'Start at login' });
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    await untilVisible(page.getByText('Launch Orvalquin automatically when you sign in to your desktop.'));

    const pending = shared.desktop.defer('save_settings');
    await toggle.click();
    await pending.called;
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    pending.resolve({ ...native.stored, startAtLogin: false });
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('false');
    expect(native.patches()).toEqual([{ startAtLogin: false }]);

    // A refused change leaves the switch where the stored value puts it, and says so.
    shared.desktop
      .defer('save_settings')
      .reject(
        'cannot write /data/orvalquin/settings.json: cannot create a temporary file in /data/orvalquin: Permission denied',
      );
    await toggle.click();
    const card = toggle.locator('xpath=ancestor::section[1]');
    expect(await untilVisible(card.getByRole('alert')).then((a) => a.textContent())).toBe(
      "Could not save: the app's data folder cannot be written to.",
    );
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
  });

  it('switches the theme of every window without a settings patch', async () => {
    const { page } = await openGeneral({}, { theme: 'light' });
    const tabs = page.getByRole('tablist', { name: 'Theme' });
    expect(await tabs.getByRole('tab', { selected: true }).textContent()).toBe('auto');
    await tabs.getByRole('tab', { name: 'dark' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    expect(await tabs.getByRole('tab', { selected: true }).textContent()).toBe('dark');
    expect(await page.evaluate(() => localStorage.getItem('orvalquin.theme'))).toBe('dark');
    await shared.desktop.waitUntil(
      () => shared.desktop.emitted.find((e) => e.event === 'theme://changed' && e.payload === 'dark'),
      'the theme sent to the other window',
    );
    expect(shared.desktop.callsOf('save_settings')).toEqual([]);
    await tabs.getByRole('tab', { name: 'auto' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('light');
  });
});

describe('the greeting', () => {
  it.each([
    ['  Ada \t Lovelace  ', ', Ada.'],
    ['   ', '.'],
  ])('greets %j with %j after the time of day', async (fullName, ending) => {
    const { page } = await openGeneral({}, { fullName });
    const text = await page.getByTestId('greeting').textContent();
    expect(text).toMatch(/^(Good morning|Good afternoon|Good evening|Hello)/);
    expect(text!.replace(/^(Good morning|Good afternoon|Good evening|Hello)/, '')).toBe(ending);
  });
});

it('shows only "Loading…" until the settings come, and asks for them itself', async () => {
  const account = await makeAccount(shared.backend, { onboarded: true });
  const { page } = await boot(shared, { account, path: '/general', desktop: (d) => d.fail('get_settings', 'not yet') });
  await untilVisible(page.getByText('Loading…'));
  // The layout's read and the page's own are one; the failure is not retried.
  await shared.desktop.waitForCall('get_settings');
  expect(shared.desktop.callsOf('get_settings')).toHaveLength(1);
  expect(await page.getByTestId('key-editor').count()).toBe(0);

  // Opened again after the failure, the page asks once more.
  shared.desktop.handle('get_settings', () => ({ ...DEFAULT_SETTINGS, hotkeys: ['F7'] }));
  await page.getByRole('link', { name: 'Help' }).click();
  await page.getByRole('link', { name: 'General' }).click();
  await untilVisible(page.getByTestId('key-editor'));
  expect(shared.desktop.callsOf('get_settings')).toHaveLength(2);
});

describe.each(['light', 'dark'] as const)('the General page in the %s theme', (theme) => {
  it('looks right', async () => {
    const { main } = await openGeneral(
      { hotkeys: ['RightAlt', 'F5'], startAtLogin: true },
      { theme, fullName: 'Ada Lovelace' },
    );
    await wholePageShot(main, `general-${theme}`);
  });
});
