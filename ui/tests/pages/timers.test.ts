import { describe, expect, it } from 'vitest';
import { makeAccount, newAddress, PASSWORD, untilVisible } from '../harness';
import { boot, untilPath, useMainWindow } from './mainHarness';

// What the main window does on its own as time passes, under Playwright's clock: the resend
// cooldown of the sign-up page, the periodic refresh and the refresh one minute before expiry.
// The clock only moves forward, so each test works from the page's own time.

const shared = useMainWindow({ clock: true });

const refreshes = async () =>
  (await shared.backend.requests({ path: '/auth/v1/token', method: 'POST' })).filter((r) =>
    r.query.includes('refresh_token'),
  );

describe('sign-up confirmation', () => {
  it('lets the e-mail be sent again once the minute is over', async () => {
    const { page } = await boot(shared, { path: '/signup' });
    const email = newAddress('resend');
    await page.getByLabel('Full name', { exact: true }).fill('Ada');
    await page.getByLabel('Email', { exact: true }).fill(email);
    await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await page.getByRole('button', { name: 'Create account' }).click();
    await untilVisible(page.getByRole('button', { name: 'Resend in 60s' }));

    await page.clock.runFor(30_000);
    await untilVisible(page.getByRole('button', { name: 'Resend in 30s' }));
    await page.clock.runFor(30_000);
    const resend = await untilVisible(page.getByRole('button', { name: 'Resend email' }));
    await resend.click();
    await untilVisible(page.getByText('New link sent.'));
    await untilVisible(page.getByRole('button', { name: 'Resend in 60s' }));
    expect((await shared.backend.mails(email)).map((m) => m.type)).toEqual(['signup', 'signup']);
  });
});

describe('keeping the token fresh', () => {
  it("refreshes a set-up user's session every five minutes and hands the native side the new token", async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account });
    await shared.desktop.waitForCall('set_authenticated');
    const before = shared.desktop.mark();

    await main.page.clock.fastForward(300_000);
    const sent = await shared.desktop.waitForCall('set_authenticated', { after: before });
    expect(sent.args.authenticated).toBe(true);
    expect(sent.args.accessToken).not.toBe(account.session.access_token);
    expect(await refreshes()).toHaveLength(1);
  });

  it('refreshes one minute before the access token expires', async () => {
    // A user in the onboarding: no periodic refresh, only the store's own timer.
    const account = await makeAccount(shared.backend, { onboarded: false });
    const main = await boot(shared, { account });
    await untilPath(main, '/onboarding');
    await shared.desktop.waitForCall('set_authenticated');
    const before = shared.desktop.mark();
    const untilDue = account.session.expires_at * 1000 - 60_000 - (await main.page.evaluate(() => Date.now()));

    await main.page.clock.fastForward(untilDue - 5_000);
    expect(await refreshes()).toEqual([]);
    await main.page.clock.fastForward(10_000);
    const sent = await shared.desktop.waitForCall('set_authenticated', {
      after: before,
      where: (a) => a.authenticated === true,
    });
    expect(sent.args.accessToken).not.toBe(account.session.access_token);
    // (The page's clock now runs an hour ahead of the backend's, so each new token looks due
    // at once and further refreshes may follow.)
    expect((await refreshes()).length).toBeGreaterThanOrEqual(1);
  });
});
