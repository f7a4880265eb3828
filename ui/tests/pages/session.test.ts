import { describe, expect, it } from 'vitest';
import { DEFAULT_SETTINGS, makeAccount, PASSWORD, sessionStorageKey, untilVisible, type Args } from '../harness';
import { boot, pathOf, reports, untilPath, useMainWindow } from './mainHarness';

// The main window's root against the fake hosted backend: which screen each account state shows,
// what the native side is told, the refresh it asks for, and signing out.

const shared = useMainWindow();

const storedSession = (key: string) =>
  shared.main.page
    .evaluate((k) => localStorage.getItem(k), key)
    .then((v) => (v ? (JSON.parse(v) as { access_token: string; refresh_token: string }) : null));

describe('routing', () => {
  it.each([
    ['/history', '/login'],
    ['/index.html', '/login'],
    ['/onboarding', '/login'],
    ['/signup', '/signup'],
  ])('signed out, %s shows %s', async (path, shown) => {
    const main = await boot(shared, { path });
    await untilPath(main, shown);
    await untilVisible(main.page.getByRole('button', { name: shown === '/login' ? 'Sign in' : 'Create account' }));
  });

  it.each([
    ['/general', false, '/onboarding'],
    ['/login', false, '/onboarding'],
    ['/onboarding', false, '/onboarding'],
    ['/', true, '/general'],
    ['/index.html', true, '/general'],
    ['/onboarding', true, '/general'],
    ['/signup', true, '/general'],
  ])('signed in at %s, set up: %s, shows %s', async (path, onboarded, shown) => {
    const account = await makeAccount(shared.backend, { onboarded, withProfile: onboarded });
    const main = await boot(shared, { account, path });
    await untilPath(main, shown);
    await untilVisible(
      onboarded ? main.page.getByRole('navigation', { name: 'Pages' }) : main.page.getByTestId('onboarding'),
    );
  });

  it('keeps the onboarding step across restarts of the window', async () => {
    const account = await makeAccount(shared.backend, { onboarded: false });
    const main = await boot(shared, { account, path: '/onboarding' });
    await main.page.getByRole('button', { name: 'Continue' }).click();
    await untilVisible(main.page.getByText('Step 2 of 4'));
    await main.page.reload();
    await untilVisible(main.page.getByText('Step 2 of 4'));
    expect(await main.page.evaluate(() => localStorage.getItem('brenvik.onboardingStep'))).toBe('2');
  });

  it('shows the layout with no page and no current link at an unknown path', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account, path: '/nowhere' });
    await untilVisible(main.page.getByRole('navigation', { name: 'Pages' }));
    expect(await main.page.locator('[aria-current="page"]').count()).toBe(0);
    expect(pathOf(main)).toBe('/nowhere');
  });
});

describe('what the native side is told', () => {
  it('nothing for a start without a session; the window comes forward once', async () => {
    const main = await boot(shared, { path: '/' });
    await untilPath(main, '/login');
    await shared.desktop.waitForCall('plugin:window|set_focus');
    expect(reports(shared.desktop)).toEqual([]);
    expect(shared.desktop.callsOf('plugin:window|show')).toHaveLength(1);
  });

  it('a set-up user with their token, without bringing the window forward', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account });
    await untilPath(main, '/general');
    await shared.desktop.waitForCall('set_authenticated');
    expect(reports(shared.desktop)).toEqual([[true, account.session.access_token]]);
    expect(shared.desktop.callsOf('plugin:window|show')).toEqual([]);
  });

  it('a user in the onboarding as signed out, with their token', async () => {
    const account = await makeAccount(shared.backend, { onboarded: false });
    const main = await boot(shared, { account });
    await untilPath(main, '/onboarding');
    await shared.desktop.waitForCall('set_authenticated');
    expect(reports(shared.desktop)).toEqual([[false, account.session.access_token]]);
    await shared.desktop.waitForCall('plugin:window|show');
  });
});

describe('refresh on request', () => {
  it('hands the native side a fresh token when it asks', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account });
    await main.waitForListeners(['auth://refresh-needed']);
    await shared.desktop.waitForCall('set_authenticated');

    const asked = shared.desktop.mark();
    await shared.desktop.emit('auth://refresh-needed');
    const sent = await shared.desktop.waitForCall('set_authenticated', { after: asked });
    const stored = await storedSession(sessionStorageKey(shared.backend));
    expect(sent.args).toEqual({ authenticated: true, accessToken: stored?.access_token });
    expect(stored?.access_token).not.toBe(account.session.access_token);
    expect((await shared.backend.requests({ path: '/auth/v1/token', method: 'POST' })).at(-1)?.query).toContain(
      'grant_type=refresh_token',
    );
  });

  it('signs out when the session has ended on the server', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account, path: '/history' });
    await main.waitForListeners(['auth://refresh-needed']);
    await shared.backend.endSessions(account.email);

    await shared.desktop.emit('auth://refresh-needed');
    await untilPath(main, '/login');
    await shared.desktop.waitForCall('set_authenticated', { where: (a) => a.authenticated === false });
    expect(reports(shared.desktop).at(-1)).toEqual([false, null]);
    await expect.poll(() => storedSession(sessionStorageKey(shared.backend))).toBeNull();
  });

  it('refreshes when the window gains the focus', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account });
    await main.waitForListeners(['window://focus']);
    await shared.desktop.waitForCall('set_authenticated');
    const focused = shared.desktop.mark();
    await shared.desktop.emitTo('main', 'window://focus');
    const sent = await shared.desktop.waitForCall('set_authenticated', { after: focused });
    expect(sent.args.accessToken).not.toBe(account.session.access_token);
  });
});

describe('sign-out', () => {
  it('switches to sign-in at once and clears the session locally when the global revoke hangs', async () => {
    const account = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { account, path: '/history' });
    await main.page.evaluate(() => localStorage.setItem('brenvik.pendingRestart', '1'));
    await shared.backend.reply('/auth/v1/logout?scope=global', { delayMs: 20_000 });
    await shared.backend.clearRequests();

    await main.page.getByRole('button', { name: 'Sign out' }).click();
    await untilPath(main, '/login');
    expect(reports(shared.desktop).at(-1)).toEqual([false, null]);
    expect(shared.desktop.argsOf('set_overlay_visible').at(-1)).toEqual({ visible: false });
    expect(await main.page.evaluate(() => localStorage.getItem('brenvik.pendingRestart'))).toBeNull();

    // Within a few seconds the local sign-out has run and the stored session is gone.
    const scopes = async () =>
      (await shared.backend.requests({ path: '/auth/v1/logout', method: 'POST' })).map((r) => r.query);
    await expect.poll(scopes, { timeout: 15_000 }).toEqual(['scope=global', 'scope=local']);
    await expect.poll(() => storedSession(sessionStorageKey(shared.backend)), { timeout: 15_000 }).toBeNull();

    // A restart finds nobody signed in, and the account can sign in again at once.
    await main.page.reload();
    await untilPath(main, '/login');
    await main.page.getByLabel('Email', { exact: true }).fill(account.email);
    await main.page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await main.page.getByRole('button', { name: 'Sign in' }).click();
    await untilPath(main, '/general');
  });
});

describe('vocabulary reconciliation', () => {
  it("merges the profile's words into the settings and writes the merged list back", async () => {
    const first = await makeAccount(shared.backend, { onboarded: true });
    const second = await makeAccount(shared.backend, {
      onboarded: true,
      profile: { custom_vocabulary: ['Foo', 'bar', '  '] },
    });
    let stored: Record<string, unknown> = { ...DEFAULT_SETTINGS, customVocabulary: ['foo', 'Baz'] };
    const answer = () => stored;
    const main = await boot(shared, { account: first });
    shared.desktop.handle('get_settings', answer);
    shared.desktop.handle('save_settings', (args: Args) => {
      stored = { ...stored, ...(args.patch as object) };
      return stored;
    });
    await shared.desktop.waitForCall('get_settings');

    // The settings survive a sign-out; the next profile read reconciles them.
    await main.page.getByRole('button', { name: 'Sign out' }).click();
    await main.page.getByLabel('Email', { exact: true }).fill(second.email);
    await main.page.getByLabel('Password', { exact: true }).fill(PASSWORD);
    await main.page.getByRole('button', { name: 'Sign in' }).click();

    const saved = await shared.desktop.waitForCall('save_settings');
    expect(saved.args).toEqual({ patch: { customVocabulary: ['Foo', 'bar', 'Baz'] } });
    await expect
      .poll(async () => (await shared.backend.profile(second.id))?.custom_vocabulary)
      .toEqual(['Foo', 'bar', 'Baz']);
    expect((await shared.backend.profile(first.id))?.custom_vocabulary ?? null).toBeNull();
  });
});
