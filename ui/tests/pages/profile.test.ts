import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { dataError } from '../../../tests/fakes/fake_backend.mjs';
import { makeAccount, untilHidden, untilVisible } from '../harness';
import { boot, untilPath, useMainWindow, type Theme } from './mainHarness';
import { wholePageShot } from './pageShots';

// The Profile page against the fake hosted backend: the profile row and account deletion.

const shared = useMainWindow();

async function openProfile(profile: Record<string, unknown> = {}, theme?: Theme) {
  const account = await makeAccount(shared.backend, { onboarded: true, profile });
  const main = await boot(shared, { account, path: '/profile', theme });
  await untilVisible(main.page.getByRole('textbox', { name: 'Display name' }));
  return { account, main, page: main.page };
}

const saveButton = (page: Page) => page.getByRole('button', { name: /^(Save changes|Saving)$/ });
const deleteButton = (page: Page) => page.getByRole('button', { name: 'Permanently delete' });
const confirmField = (page: Page) => page.getByRole('textbox', { name: 'Type DELETE to confirm' });

describe('the profile form', () => {
  it('saves the name, keeps a role this page does not offer, and stores a blank name as none', async () => {
    const { account, page } = await openProfile({ full_name: 'Test Person', role: 'designer', use_case: 'code' });
    expect(await page.getByRole('textbox', { name: 'Email' }).inputValue()).toBe(account.email);
    expect(await saveButton(page).isDisabled()).toBe(true);

    await page.getByRole('textbox', { name: 'Display name' }).fill('Ada Lovelace');
    await page.getByRole('combobox', { name: 'Primary use case' }).selectOption({ label: 'Not set' });
    await saveButton(page).click();
    await untilVisible(page.getByText('Saved', { exact: true }));
    expect(await saveButton(page).isDisabled()).toBe(true);
    expect(await shared.backend.profile(account.id)).toMatchObject({
      full_name: 'Ada Lovelace',
      role: 'designer',
      use_case: null,
    });

    // A name of blanks is stored as none; the field keeps the blanks, so the form still counts
    // as changed and "Saved" does not show.
    await page.getByRole('combobox', { name: 'Role' }).selectOption('writer');
    await page.getByRole('textbox', { name: 'Display name' }).fill('   ');
    await saveButton(page).click();
    await expect.poll(async () => (await shared.backend.profile(account.id))?.role).toBe('writer');
    expect((await shared.backend.profile(account.id))?.full_name).toBeNull();
    await expect.poll(() => saveButton(page).isEnabled()).toBe(true);
    expect(await page.getByText('Saved', { exact: true }).count()).toBe(0);
  });

  it("keeps what was typed when the save fails, and says why in words rather than the backend's", async () => {
    const { page } = await openProfile();
    const name = page.getByRole('textbox', { name: 'Display name' });
    await shared.backend.reply('POST /rest/v1/profiles', { closeEarly: true });
    await name.fill('Someone Else');
    await saveButton(page).click();
    expect(await untilVisible(page.getByRole('alert')).then((a) => a.textContent())).toBe(
      'Could not save: unable to connect. Check your internet and try again.',
    );
    expect(await name.inputValue()).toBe('Someone Else');
    await expect.poll(() => saveButton(page).isEnabled()).toBe(true);

    await shared.backend.reply(
      'POST /rest/v1/profiles',
      dataError(403, '42501', 'permission denied for table profiles'),
    );
    await saveButton(page).click();
    await expect.poll(() => page.getByRole('alert').textContent()).not.toContain('unable to connect');
    const said = await page.getByRole('alert').textContent();
    expect(said).toMatch(/^Could not save: /);
    expect(said).not.toContain('permission denied');
    expect(await name.inputValue()).toBe('Someone Else');
  });
});

describe('deleting the account', () => {
  it('asks for DELETE exactly and shows each kind of failure', async () => {
    const { page } = await openProfile();
    await page.getByRole('button', { name: 'Delete account…' }).click();
    await expect.poll(() => confirmField(page).evaluate((el) => el === document.activeElement)).toBe(true);
    for (const typed of ['delete', ' DELETE', 'DELETE ']) {
      await confirmField(page).fill(typed);
      expect(await deleteButton(page).isDisabled()).toBe(true);
    }
    await confirmField(page).fill('DELETE');

    const route = '/functions/v1/delete-account';
    // The reply's own words stay out of the page: the kind of failure and its status say it.
    const cases: Array<[unknown, string]> = [
      [
        { status: 500, body: { error: 'boom' } },
        'Could not delete the account: the server failed (HTTP 500). Try again in a moment.',
      ],
      [
        { status: 502, body: '<html>bad gateway</html>' },
        'Could not delete the account: the server failed (HTTP 502). Try again in a moment.',
      ],
      [
        { status: 401, body: { error: { message: 'gone' } } },
        'Could not delete the account: you are signed out. Sign in again to continue.',
      ],
      [{ closeEarly: true }, 'Could not delete the account: unable to connect. Check your internet and try again.'],
    ];
    for (const [reply, message] of cases) {
      await shared.backend.reply(route, reply as never);
      await deleteButton(page).click();
      await untilVisible(page.getByRole('alert').getByText(message, { exact: true }));
      expect(await confirmField(page).inputValue()).toBe('DELETE');
      expect(await deleteButton(page).isEnabled()).toBe(true);
    }
    const [request] = await shared.backend.requests({ path: route, method: 'POST' });
    expect(request!.headers.authorization).toMatch(/^Bearer .+/);

    // Cancel closes the confirmation and forgets the text and the error.
    await page.getByRole('button', { name: 'Cancel' }).click();
    await untilHidden(page.getByRole('alert'));
    await page.getByRole('button', { name: 'Delete account…' }).click();
    expect(await confirmField(page).inputValue()).toBe('');
  });

  it('deletes the account and signs out', async () => {
    const { account, main, page } = await openProfile();
    await page.getByRole('button', { name: 'Delete account…' }).click();
    await confirmField(page).fill('DELETE');
    await deleteButton(page).click();
    await untilPath(main, '/login');
    expect((await shared.backend.users()).some((u) => u.id === account.id)).toBe(false);
    expect(await shared.backend.profile(account.id)).toBeNull();
    expect(shared.desktop.argsOf('set_authenticated').at(-1)).toEqual({ authenticated: false, accessToken: null });
  });
});

describe.each(['light', 'dark'] as const)('the Profile page in the %s theme', (theme) => {
  it('looks right', async () => {
    const { main, page } = await openProfile({ full_name: 'Ada Lovelace', role: 'developer', use_case: 'code' }, theme);
    await page.getByRole('button', { name: 'Delete account…' }).click();
    await wholePageShot(main, `profile-${theme}`);
  });
});
