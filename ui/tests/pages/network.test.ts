import { afterEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { consoleLines, makeAccount, PASSWORD, sessionStorageKey, untilVisible } from '../harness';
import { boot, pathOf, reports, useMainWindow } from './mainHarness';

// The main window when the hosted backend is out of reach, slow, or hands out short-lived tokens:
// the session outlives a start without the network, refreshes stay few whatever the tokens'
// lifetime or the machine's clock, and requests that hang end in words. Playwright's clock moves
// the page's time on; the backend keeps its own.

const shared = useMainWindow({ clock: true });

const NETWORK_FAILURE_TEXT = 'Unable to connect. Check your internet and try again.';

const backendRoutes = () => `${shared.backend.url}/**`;

/** From now on every request of the window to the backend fails as a refused connection does. */
async function cutOff(page: Page): Promise<{ refused: () => number; refreshes: () => number }> {
  let refused = 0;
  let refreshes = 0;
  await page.route(backendRoutes(), (route) => {
    refused += 1;
    if (route.request().method() === 'POST' && route.request().url().includes('grant_type=refresh_token'))
      refreshes += 1;
    return route.abort('connectionrefused');
  });
  return { refused: () => refused, refreshes: () => refreshes };
}

/** The backend answers again, and the page hears that the network is back. */
async function reconnect(page: Page): Promise<void> {
  await page.unroute(backendRoutes());
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
}

afterEach(async () => {
  await shared.main.page.unroute(backendRoutes());
});

const refreshRequests = async () =>
  (await shared.backend.requests({ path: '/auth/v1/token', method: 'POST' })).filter((r) =>
    r.query.includes('grant_type=refresh_token'),
  );

const stored = (page: Page) =>
  page
    .evaluate((key) => localStorage.getItem(key), sessionStorageKey(shared.backend))
    .then((v) => (v ? (JSON.parse(v) as { access_token: string; expires_at: number }) : null));

/** Moves the page's clock on in steps until `probe` holds (the auth client retries on its timers). */
async function stepUntil(page: Page, probe: () => Promise<boolean> | boolean, stepMs = 2_000): Promise<void> {
  await expect
    .poll(
      async () => {
        if (await probe()) return true;
        await page.clock.fastForward(stepMs);
        return probe();
      },
      { timeout: 30_000 },
    )
    .toBe(true);
}

/** The `set_authenticated` arguments sent since `mark`. */
const sentSince = (mark: number) =>
  shared.desktop.calls
    .slice(mark)
    .filter((c) => c.cmd === 'set_authenticated')
    .map((c) => c.args);

describe('a start without the backend', () => {
  it('keeps the stored session and the pages, and tells the native side the token it has at once', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account, path: '/history' });
    await shared.desktop.waitForCall('set_authenticated');

    const blocked = await cutOff(main.page);
    const restarted = shared.desktop.mark();
    await main.page.reload();
    await untilVisible(main.page.getByRole('navigation', { name: 'Pages' }));
    expect(pathOf(main)).toBe('/history');
    await shared.desktop.waitForCall('set_authenticated', { after: restarted });
    expect(reports(shared.desktop).slice(-1)).toEqual([[true, account.session.access_token]]);
    // The profile read got nowhere; the one last read stands in for it.
    await expect.poll(blocked.refused).toBeGreaterThan(0);

    // A refresh on focus finds no network either: nothing changes.
    const lines = consoleLines(main.page);
    await shared.desktop.emitTo('main', 'window://focus');
    await shared.desktop.emit('auth://refresh-needed');
    await stepUntil(main.page, () =>
      lines.some((l) => l.startsWith('auth refresh failed — no answer from the backend')),
    );
    await untilVisible(main.page.getByRole('navigation', { name: 'Pages' }));
    expect(pathOf(main)).toBe('/history');
    expect(reports(shared.desktop).filter(([signedIn]) => !signedIn)).toEqual([]);
    expect((await stored(main.page))?.access_token).toBe(account.session.access_token);
  });

  it('waits for a valid token when the stored one has expired, and carries on once the backend answers', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account, path: '/general' });
    await shared.desktop.waitForCall('set_authenticated');
    // The application was closed an hour and more ago.
    await main.page.evaluate(
      ({ key }) => {
        const session = JSON.parse(localStorage.getItem(key)!);
        localStorage.setItem(key, JSON.stringify({ ...session, expires_at: Math.round(Date.now() / 1000) - 600 }));
      },
      { key: sessionStorageKey(shared.backend) },
    );

    const blocked = await cutOff(main.page);
    const restarted = shared.desktop.mark();
    await main.page.reload();
    await untilVisible(main.page.getByRole('navigation', { name: 'Pages' }));
    // The auth client tries the refresh eight times in the first half minute, then gives up on
    // it; the next try comes a while later.
    await stepUntil(main.page, () => blocked.refreshes() >= 10);
    expect(pathOf(main)).toBe('/general');
    expect(sentSince(restarted)).toEqual([]);

    await reconnect(main.page);
    await stepUntil(main.page, () => sentSince(restarted).length > 0);
    const fresh = (await stored(main.page))?.access_token;
    expect(fresh).not.toBe(account.session.access_token);
    expect(sentSince(restarted)).toContainEqual({ authenticated: true, accessToken: fresh });
    expect(sentSince(restarted).every((a) => a.authenticated === true && a.accessToken === fresh)).toBe(true);
    expect(pathOf(main)).toBe('/general');
  });
});

describe('refreshes', () => {
  it.each([
    ['tokens that live 30 s', 30, 0],
    ["a clock two hours ahead of the backend's", 3600, 2 * 3600_000],
  ])(
    'with %s, at most 3 refresh requests in 20 s, each token handed to the native side',
    async (_name, lifetimeS, aheadMs) => {
      const before = await shared.backend.settings();
      await shared.backend.settings({ accessTokenLifetimeS: lifetimeS });
      try {
        const account = await makeAccount(shared.backend, { onboarded: true });
        // (Set, not run forward: the page still shown keeps its timers to itself.)
        if (aheadMs)
          await shared.main.page.clock.setSystemTime((await shared.main.page.evaluate(() => Date.now())) + aheadMs);
        const main = await boot(shared, { account });
        await untilVisible(main.page.getByRole('navigation', { name: 'Pages' }));
        await shared.desktop.waitForCall('set_authenticated');

        await shared.backend.clearRequests();
        for (let second = 0; second < 20; second += 1) {
          await main.page.clock.runFor(1_000);
          // Whatever the page asked for in that second has been answered before time moves on.
          await expect.poll(async () => (await refreshRequests()).every((r) => r.answered)).toBe(true);
        }
        const requests = await refreshRequests();
        expect(requests.length).toBeLessThanOrEqual(3);
        await expect
          .poll(async () => reports(shared.desktop).at(-1)?.[1] === (await stored(main.page))?.access_token, {
            timeout: 10_000,
          })
          .toBe(true);
        expect(reports(shared.desktop).every(([signedIn]) => signedIn)).toBe(true);
      } finally {
        await shared.backend.settings({ accessTokenLifetimeS: before.accessTokenLifetimeS });
      }
    },
  );

  it('signs out when the backend refuses the session', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account, path: '/history' });
    await main.waitForListeners(['window://focus']);
    await shared.desktop.waitForCall('set_authenticated');
    await shared.backend.endSessions(account.email);

    // A focus that comes while a refresh is already under way is answered by that refresh; the
    // next one within the refresher's floor waits for it. So the window is focused until it asks.
    await expect
      .poll(
        async () => {
          await shared.desktop.emitTo('main', 'window://focus');
          return pathOf(main);
        },
        { timeout: 60_000, interval: 2_000 },
      )
      .toBe('/login');
    expect(reports(shared.desktop).at(-1)).toEqual([false, null]);
    await expect.poll(() => stored(main.page)).toBeNull();
  });
});

describe('requests that hang', () => {
  it.each([
    ['sign-in', '/login', '/auth/v1/token?grant_type=password', 'Sign in'],
    ['sign-up', '/signup', '/auth/v1/signup', 'Create account'],
    ['password reset', '/forgot-password', '/auth/v1/recover', 'Send reset link'],
  ])('%s ends in words after 20 s', async (_name, path, route, button) => {
    const { page } = await boot(shared, { path });
    await shared.backend.reply(route, { delayMs: 120_000 });
    if (path === '/signup') await page.getByLabel('Full name', { exact: true }).fill('Ada');
    await page.getByLabel('Email', { exact: true }).fill('ada@example.com');
    if (path !== '/forgot-password') await page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    const [routePath, query = ''] = route.split('?');
    const sent = async () =>
      (await shared.backend.requests({ path: routePath, method: 'POST' })).filter((r) => r.query.includes(query));
    await page.getByRole('button', { name: button }).click();
    await expect.poll(async () => (await sent()).length).toBe(1);

    await page.clock.fastForward(19_000);
    expect(await page.getByRole('alert').count()).toBe(0);
    await page.clock.fastForward(1_000);
    expect(await untilVisible(page.getByRole('alert')).then((a) => a.textContent())).toBe(NETWORK_FAILURE_TEXT);
    await expect.poll(async () => (await sent())[0]?.abandoned).toBe(true);
  });
});
