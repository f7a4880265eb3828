import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { makeAccount, untilVisible } from '../harness';
import { boot, useMainWindow, type Theme } from './mainHarness';
import { storeSettings, type StoredSettings } from './storedSettings';

// The Snippets page: adding, editing in place, switching and removing, each as one patch of the
// snippet list, and the messages of the rules.

const shared = useMainWindow();

const addForm = (page: Page) => page.getByRole('heading', { name: 'Add a snippet' }).locator('..');
const trigger = (page: Page) => addForm(page).getByRole('textbox', { name: 'Trigger' });
const expansion = (page: Page) => addForm(page).getByRole('textbox', { name: 'Expansion' });
const addButton = (page: Page) => page.getByRole('button', { name: 'Add', exact: true });
const rows = (page: Page) => page.getByTestId('snippet-row');
const alert = (page: Page) => page.getByRole('alert');

const snippet = (t: string, enabled = true) => ({ trigger: t, expansion: `expansion of ${t}`, enabled });

async function openSnippets(settings: Partial<StoredSettings> = {}, theme: Theme = 'light') {
  const account = await makeAccount(shared.backend, { onboarded: true });
  let stored!: ReturnType<typeof storeSettings>;
  const main = await boot(shared, {
    account,
    path: '/snippets',
    theme,
    desktop: (d) => void (stored = storeSettings(d, settings)),
  });
  await untilVisible(trigger(main.page));
  return { page: main.page, stored };
}

describe('the snippet list', () => {
  it('adds with Control-Enter, keeping the expansion as typed, then switches and removes', async () => {
    const { page, stored } = await openSnippets();
    await untilVisible(page.getByText('No snippets yet'));
    // Enter alone in the trigger field does nothing.
    await trigger(page).fill('  my email ');
    await trigger(page).press('Enter');
    await expansion(page).fill('  alex@example.com\n');
    await expansion(page).press('Control+Enter');
    await expect.poll(() => rows(page).count()).toBe(1);
    await expect.poll(() => trigger(page).inputValue()).toBe('');
    await expect.poll(() => expansion(page).inputValue()).toBe('');
    expect(await page.getByTestId('hero-count').textContent()).toBe(
      '1 snippet active — expanded automatically on every dictation.',
    );

    await page.getByRole('button', { name: 'Disable snippet' }).click();
    await expect.poll(() => rows(page).first().getAttribute('data-enabled')).toBe('false');
    expect(
      await rows(page)
        .first()
        .getByTestId('snippet-line')
        .evaluate((el) => getComputedStyle(el).opacity),
    ).toBe('0.55');
    expect(await page.getByRole('button', { name: 'Enable snippet' }).textContent()).toBe('Off');
    expect(await page.getByTestId('hero-count').count()).toBe(0);

    await page.getByRole('button', { name: 'Remove snippet my email' }).click();
    await untilVisible(page.getByText('No snippets yet'));
    expect(stored.patches()).toEqual([
      { snippets: [{ trigger: 'my email', expansion: '  alex@example.com\n', enabled: true }] },
      { snippets: [{ trigger: 'my email', expansion: '  alex@example.com\n', enabled: false }] },
      { snippets: [] },
    ]);
  });

  it('says which rule the add form breaks', async () => {
    const { page, stored } = await openSnippets({ snippets: [snippet('brb')] });
    // Both fields blank: the button stays enabled and explains.
    await addButton(page).click();
    expect(await alert(page).textContent()).toBe('Enter a trigger phrase.');
    expect(await trigger(page).getAttribute('aria-invalid')).toBe('true');
    expect(await trigger(page).getAttribute('aria-describedby')).toBe(await alert(page).getAttribute('id'));

    await trigger(page).fill('sig');
    await expansion(page).fill(' \n ');
    expect(await addButton(page).isDisabled()).toBe(true);
    await expansion(page).press('Control+Enter');
    expect(await alert(page).textContent()).toBe('Enter an expansion.');
    // Only the blank field is ringed red.
    const borders = await Promise.all(
      [trigger(page), expansion(page)].map((f) => f.evaluate((el) => getComputedStyle(el).borderTopColor)),
    );
    expect(borders[0]).not.toBe(borders[1]);

    await trigger(page).fill('BRB');
    await expansion(page).fill('be right back');
    await expansion(page).press('Meta+Enter');
    expect(await alert(page).textContent()).toBe('"BRB" is already a trigger.');
    expect(stored.patches()).toEqual([]);
  });

  it('says why Add is greyed out, in the words of the rule it waits for', async () => {
    const { page } = await openSnippets({ snippets: [snippet('brb')] });
    const reason = page.getByRole('status');
    await trigger(page).fill('BRB');
    expect(await reason.textContent()).toBe('Enter an expansion.');
    await expansion(page).fill('be right back');
    expect(await addButton(page).isDisabled()).toBe(true);
    expect(await reason.textContent()).toBe('"BRB" is already a trigger.');
    expect(await addButton(page).getAttribute('aria-describedby')).toBe(await reason.getAttribute('id'));
    await shared.main.screenshot('snippets-light-add-reason');
    // Not yet an error: nothing is marked invalid until the user tries.
    expect(await alert(page).count()).toBe(0);
    await expansion(page).press('Control+Enter');
    expect(await alert(page).textContent()).toBe('"BRB" is already a trigger.');
    expect(await reason.count()).toBe(0);
    await trigger(page).fill('brb2');
    expect(await addButton(page).isEnabled()).toBe(true);
    expect([await reason.count(), await alert(page).count()]).toEqual([0, 0]);
  });

  it('says so when a paste is longer than a field takes', async () => {
    const { page, stored } = await openSnippets({ snippets: [snippet('brb')] });
    const paste = async (field: Locator, text: string) => {
      await page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await field.focus();
      await field.press('Control+A');
      await field.press('Control+V');
    };
    const cases = [
      [
        expansion(page),
        'x'.repeat(10_000),
        4000,
        'Expansion must be under 4000 characters. The pasted text was cut to fit.',
      ],
      [
        trigger(page),
        'a long trigger phrase that somebody pasted from a document by mistake',
        60,
        'Trigger must be under 60 characters. The pasted text was cut to fit.',
      ],
    ] as const;
    for (const [field, text, limit, message] of cases) {
      await paste(field, text);
      await expect.poll(() => field.inputValue().then((v) => v.length)).toBe(limit);
      expect(await alert(page).textContent()).toBe(message);
      // Editing the field back under its limit puts the note away.
      await field.press('Backspace');
      expect(await alert(page).count()).toBe(0);
    }
    // A paste that fits says nothing.
    await paste(trigger(page), 'sig');
    expect(await alert(page).count()).toBe(0);

    // The same in a row being edited.
    await page.getByRole('button', { name: 'Edit snippet brb' }).first().click();
    const editor = page.locator('[data-testid="snippet-row"][data-editing="true"]');
    const editExpansion = editor.getByRole('textbox', { name: 'Expansion' });
    await paste(editExpansion, 'y'.repeat(5000));
    await expect.poll(() => editExpansion.inputValue().then((v) => v.length)).toBe(4000);
    expect(await editor.getByRole('alert').textContent()).toBe(
      'Expansion must be under 4000 characters. The pasted text was cut to fit.',
    );
    await editor.getByRole('button', { name: 'Save' }).click();
    await expect.poll(() => editor.count()).toBe(0);
    expect(stored.patches()).toEqual([{ snippets: [{ trigger: 'brb', expansion: 'y'.repeat(4000), enabled: true }] }]);
  });

  it('edits a row in place, ignoring its own trigger, and cancels with Escape in the expansion only', async () => {
    const full = [snippet('brb'), ...Array.from({ length: 99 }, (_, i) => snippet(`t${i}`, i % 2 === 0))];
    const { page, stored } = await openSnippets({ snippets: full });
    await untilVisible(page.getByText('100/100 snippets — remove one to add more.'));
    expect(await page.getByTestId('hero-count').textContent()).toMatch(/^51 snippets active/);
    await trigger(page).fill('new one');
    await expansion(page).fill('text');
    await expansion(page).press('Control+Enter');
    expect(await alert(page).textContent()).toBe('List is full (100 snippets max).');

    await page.getByRole('button', { name: 'Edit snippet brb' }).first().click();
    const editor = page.locator('[data-testid="snippet-row"][data-editing="true"]');
    const editTrigger = editor.getByRole('textbox', { name: 'Trigger' });
    const editExpansion = editor.getByRole('textbox', { name: 'Expansion' });
    expect(await editTrigger.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await editTrigger.inputValue()).toBe('brb');

    await editTrigger.fill('t3');
    await editor.getByRole('button', { name: 'Save' }).click();
    expect(await editor.getByRole('alert').textContent()).toBe('"t3" is already a trigger.');
    // Escape in the trigger field does nothing; in the expansion it cancels.
    await editTrigger.press('Escape');
    expect(await editor.count()).toBe(1);
    await editExpansion.press('Escape');
    expect(await editor.count()).toBe(0);

    await page.getByRole('button', { name: 'Edit snippet brb' }).first().click();
    expect(await editor.getByRole('alert').count()).toBe(0);
    await editTrigger.fill(' BRB ');
    await editExpansion.fill('be right back');
    await editExpansion.press('Control+Enter');
    await expect.poll(() => editor.count()).toBe(0);
    await shared.desktop.waitForCall('save_settings');
    expect(stored.patches()).toHaveLength(1);
    const saved = stored.patches()[0]!.snippets as Array<{ trigger: string; expansion: string; enabled: boolean }>;
    expect(saved[0]).toEqual({ trigger: 'BRB', expansion: 'be right back', enabled: true });
    expect(saved.slice(1)).toEqual(full.slice(1));
    await untilVisible(page.getByRole('button', { name: 'Edit snippet BRB' }).first());
  });

  it('keeps what was typed until it is stored, and says in place why a change failed', async () => {
    const { page, stored } = await openSnippets({ snippets: [snippet('brb'), snippet('ty')] });
    const fullDisk = 'cannot write /data/orvalquin/settings.json: write failed: No space left on device';
    const saying = 'Could not save: the disk is full. Free up some space and try again.';

    // Adding: both fields keep their text, the reason shows under them.
    shared.desktop.defer('save_settings').reject(fullDisk);
    await trigger(page).fill('my email');
    await expansion(page).fill('alex@example.com');
    await addButton(page).click();
    expect(await untilVisible(alert(page)).then((a) => a.textContent())).toBe(saying);
    expect(await trigger(page).inputValue()).toBe('my email');
    expect(await expansion(page).inputValue()).toBe('alex@example.com');
    expect(await rows(page).count()).toBe(2);

    // Editing: the row stays open with the edit and the reason.
    await page.getByRole('button', { name: 'Edit snippet ty' }).first().click();
    const editor = page.locator('[data-testid="snippet-row"][data-editing="true"]');
    await editor.getByRole('textbox', { name: 'Expansion' }).fill('thank you!');
    shared.desktop.defer('save_settings').reject(fullDisk);
    await editor.getByRole('button', { name: 'Save' }).click();
    expect(await untilVisible(editor.getByRole('alert')).then((a) => a.textContent())).toBe(saying);
    expect(await editor.getByRole('textbox', { name: 'Expansion' }).inputValue()).toBe('thank you!');
    await editor.getByRole('button', { name: 'Cancel' }).click();

    // Switching off and removing: the row keeps its stored state and says so.
    const first = rows(page).first();
    shared.desktop.defer('save_settings').reject(fullDisk);
    await first.getByRole('button', { name: 'Disable snippet' }).click();
    expect(await untilVisible(first.getByRole('alert')).then((a) => a.textContent())).toBe(saying);
    expect(await first.getAttribute('data-enabled')).toBe('true');
    shared.desktop
      .defer('save_settings')
      .reject('cannot write /data/orvalquin/settings.json: rename failed: Read-only file system');
    await first.getByRole('button', { name: 'Remove snippet brb' }).click();
    await expect
      .poll(() => first.getByRole('alert').textContent())
      .toBe("Could not save: the app's data folder cannot be written to.");
    expect(await rows(page).count()).toBe(2);
    expect(stored.current().snippets).toEqual([snippet('brb'), snippet('ty')]);

    // Once saves go through, the add form's text is stored and only then cleared.
    await addButton(page).click();
    await expect.poll(() => rows(page).count()).toBe(3);
    await expect.poll(() => trigger(page).inputValue()).toBe('');
    expect(await expansion(page).inputValue()).toBe('');
  });

  it.each(['light', 'dark'] as const)('draws the page in the %s theme', async (theme) => {
    const { page } = await openSnippets(
      {
        snippets: [
          { trigger: 'my email', expansion: 'alex@example.com', enabled: true },
          { trigger: 'signature', expansion: '— Alex\nSent by voice', enabled: true },
          { trigger: 'standup', expansion: 'Yesterday: … Today: … Blockers: none.', enabled: false },
        ],
      },
      theme,
    );
    await page.getByRole('button', { name: 'Edit snippet signature' }).first().click();
    await shared.main.screenshot(`snippets-${theme}`);
  });
});
