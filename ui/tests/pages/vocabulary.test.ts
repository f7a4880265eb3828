import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeAccount, untilVisible } from '../harness';
import { boot, useMainWindow, type Theme } from './mainHarness';
import { storeSettings, type StoredSettings } from './storedSettings';

// The Vocabulary page: its patches, its validation messages and the list's limit.

const shared = useMainWindow();

const field = (page: Page) => page.getByRole('textbox', { name: 'Word or phrase' });
const addButton = (page: Page) => page.getByRole('button', { name: 'Add', exact: true });
const alert = (page: Page) => page.getByRole('alert');
const chips = (page: Page) => page.getByRole('list', { name: 'Your words' }).getByRole('listitem');

async function openVocabulary(settings: Partial<StoredSettings> = {}, theme: Theme = 'light') {
  const account = await makeAccount(shared.backend, { onboarded: true });
  let stored!: ReturnType<typeof storeSettings>;
  const main = await boot(shared, {
    account,
    path: '/vocabulary',
    theme,
    desktop: (d) => void (stored = storeSettings(d, settings)),
  });
  await untilVisible(field(main.page));
  return { page: main.page, stored, account };
}

describe('the vocabulary list', () => {
  it('adds by Enter and by the button, removes a chip, and copies the stored list to the profile', async () => {
    const { page, stored, account } = await openVocabulary({ customVocabulary: ['Kubernetes'] });
    expect(await page.getByTestId('hero-count').textContent()).toBe(
      '1 word active — Whisper biases toward these spellings on every dictation.',
    );

    await field(page).fill('  SvelteKit  ');
    await field(page).press('Enter');
    await expect.poll(() => chips(page).count()).toBe(2);
    await expect.poll(() => field(page).inputValue()).toBe('');
    await field(page).fill('kubectl');
    await addButton(page).click();
    await expect.poll(() => chips(page).allTextContents()).toEqual(['Kubernetes', 'SvelteKit', 'kubectl']);
    expect(await page.getByTestId('hero-count').textContent()).toMatch(/^3 words active/);

    await page.getByRole('button', { name: 'Remove SvelteKit' }).click();
    await expect.poll(() => chips(page).allTextContents()).toEqual(['Kubernetes', 'kubectl']);
    expect(stored.patches()).toEqual([
      { customVocabulary: ['Kubernetes', 'SvelteKit'] },
      { customVocabulary: ['Kubernetes', 'SvelteKit', 'kubectl'] },
      { customVocabulary: ['Kubernetes', 'kubectl'] },
    ]);
    await expect
      .poll(async () => (await shared.backend.profile(account.id))?.custom_vocabulary)
      .toEqual(['Kubernetes', 'kubectl']);

    // The last word gone, the empty list says so and the count line goes.
    await page.getByRole('button', { name: 'Remove Kubernetes' }).click();
    await page.getByRole('button', { name: 'Remove kubectl' }).click();
    await untilVisible(page.getByText('No words yet'));
    expect(await page.getByTestId('hero-count').count()).toBe(0);
  });

  it('says which rule an input breaks and saves nothing for it', async () => {
    const { page, stored } = await openVocabulary({ customVocabulary: ['Kubernetes'] });

    // A blank input leaves the button enabled; pressing it explains.
    await field(page).fill('   ');
    expect(await addButton(page).isEnabled()).toBe(true);
    await addButton(page).click();
    expect(await alert(page).textContent()).toBe('Enter a word or phrase.');
    expect(await field(page).getAttribute('aria-invalid')).toBe('true');
    expect(await field(page).getAttribute('aria-describedby')).toBe(await alert(page).getAttribute('id'));

    // Typing clears the message; a failing input disables the button, and Enter still explains.
    await field(page).fill('  kubernetes ');
    expect(await alert(page).count()).toBe(0);
    expect(await addButton(page).isDisabled()).toBe(true);
    await field(page).press('Enter');
    expect(await alert(page).textContent()).toBe('"kubernetes" is already in the list.');

    await field(page).fill('x'.repeat(51));
    await field(page).press('Enter');
    expect(await alert(page).textContent()).toBe('Keep it under 50 characters.');
    await field(page).fill('x'.repeat(50));
    expect(await addButton(page).isEnabled()).toBe(true);
    expect(stored.patches()).toEqual([]);
  });

  it('holds at most 100 entries', async () => {
    const full = Array.from({ length: 100 }, (_, i) => `term${i}`);
    const { page, stored } = await openVocabulary({ customVocabulary: full });
    await untilVisible(page.getByText('100/100 entries — remove one to add more.'));
    expect(await page.getByText('100 / 100').count()).toBe(1);
    await field(page).fill('fresh');
    await field(page).press('Enter');
    expect(await alert(page).textContent()).toBe('List is full (100 entries max).');
    await field(page).fill('TERM5');
    await field(page).press('Enter');
    expect(await alert(page).textContent()).toBe('"TERM5" is already in the list.');
    expect(stored.patches()).toEqual([]);
  });

  it('keeps a word in the field until it is stored, and says where a save failed why', async () => {
    const { page, stored } = await openVocabulary({ customVocabulary: ['Kubernetes'] });
    const fullDisk = 'cannot write /data/orvalquin/settings.json: write failed: No space left on device';

    // Refused: the word stays where it was typed, with the reason under it, and the list as stored.
    const refused = shared.desktop.defer('save_settings');
    await field(page).fill('kubectl');
    await field(page).press('Enter');
    await refused.called;
    expect(await field(page).inputValue()).toBe('kubectl');
    refused.reject(fullDisk);
    expect(await untilVisible(alert(page)).then((a) => a.textContent())).toBe(
      'Could not save: the disk is full. Free up some space and try again.',
    );
    expect(await field(page).inputValue()).toBe('kubectl');
    expect(await field(page).getAttribute('aria-describedby')).toBe(await alert(page).getAttribute('id'));
    expect(await chips(page).allTextContents()).toEqual(['Kubernetes']);

    // Trying again once there is room stores it, and only then empties the field.
    await addButton(page).click();
    await expect.poll(() => chips(page).allTextContents()).toEqual(['Kubernetes', 'kubectl']);
    await expect.poll(() => field(page).inputValue()).toBe('');
    expect(await alert(page).count()).toBe(0);

    // A removal that fails keeps the chip and says so beside the list.
    shared.desktop.defer('save_settings').reject(fullDisk);
    await page.getByRole('button', { name: 'Remove kubectl' }).click();
    await untilVisible(page.getByTestId('save-failure'));
    expect(await page.getByTestId('save-failure').textContent()).toBe(
      'Could not save: the disk is full. Free up some space and try again.',
    );
    expect(await chips(page).allTextContents()).toEqual(['Kubernetes', 'kubectl']);
    expect(stored.current().customVocabulary).toEqual(['Kubernetes', 'kubectl']);
  });

  it('keeps what is typed while a save is on its way', async () => {
    const { page, stored } = await openVocabulary({ customVocabulary: [] });
    const pending = shared.desktop.defer('save_settings');
    await field(page).fill('Anthropic');
    await field(page).press('Enter');
    await pending.called;
    // The user goes on typing before the answer: the new text is theirs and stays.
    await field(page).fill('SvelteKit');
    pending.resolve({ ...stored.current(), customVocabulary: ['Anthropic'] });
    await expect.poll(() => chips(page).allTextContents()).toEqual(['Anthropic']);
    expect(await field(page).inputValue()).toBe('SvelteKit');
  });

  it.each(['light', 'dark'] as const)('draws the page in the %s theme', async (theme) => {
    const { page } = await openVocabulary(
      { customVocabulary: ['Kubernetes', 'SvelteKit', 'kubectl', 'Orvalquin', 'PostgreSQL'] },
      theme,
    );
    await field(page).fill('kubernetes');
    await field(page).press('Enter');
    await untilVisible(alert(page));
    await shared.main.screenshot(`vocabulary-${theme}`);
  });
});
