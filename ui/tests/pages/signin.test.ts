import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { authError, consoleLines, makeAccount, newAddress, PASSWORD, untilVisible } from '../harness';
import { CLEARLY_DIFFERENT, colourDistance, drawnColour } from './colours';
import { boot, pathOf, reports, untilPath, useMainWindow, type Theme } from './mainHarness';

// The sign-in, sign-up and password-reset pages against the fake hosted backend.

// The sign-up page tries to sign in every four seconds; the tests move the clock on instead.
const shared = useMainWindow({ clock: true });

const alert = (page: Page) => page.getByRole('alert');
const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });

async function fillSignUp(page: Page, { name, email, password }: { name: string; email: string; password: string }) {
  await field(page, 'Full name').fill(name);
  await field(page, 'Email').fill(email);
  await field(page, 'Password').fill(password);
}

describe('sign-up', () => {
  it('waits for the e-mail confirmation, then signs in by itself and opens the onboarding', async () => {
    const main = await boot(shared, { path: '/signup' });
    const { page } = main;
    const email = newAddress('signup');
    await fillSignUp(page, { name: '  Ada Lovelace ', email: `  ${email} `, password: PASSWORD });
    await page.getByRole('button', { name: 'Create account' }).click();

    await untilVisible(page.getByRole('heading', { name: 'Check your email' }));
    await untilVisible(page.getByText(email, { exact: true }));
    expect(await page.getByRole('button', { name: /^Resend in \d+s$/ }).isDisabled()).toBe(true);
    const [mail] = await shared.backend.mails(email);
    expect(mail?.type).toBe('signup');
    expect(mail?.redirectTo).toBe(`${shared.backend.url}/auth/confirmed`);
    const signUp = (await shared.backend.requests({ path: '/auth/v1/signup', method: 'POST' })).at(-1);
    expect(signUp?.json).toMatchObject({ email, data: { full_name: 'Ada Lovelace' } });

    // Signing in before the address is confirmed fails quietly; the next try after it succeeds.
    const answeredTries = async () =>
      (await shared.backend.requests({ path: '/auth/v1/token', method: 'POST' })).filter((r) => r.answered).length;
    await page.clock.fastForward(4_000);
    await expect.poll(answeredTries).toBe(1);
    expect(pathOf(main)).toBe('/signup');
    await shared.backend.confirmSignUp(email);
    await page.clock.fastForward(4_000);
    await untilPath(main, '/onboarding');

    // The root reports the user still in the onboarding as signed out, the store then as signed in.
    const token =
      (await page.evaluate(() => Object.values(localStorage).find((v) => v.includes('access_token')))) ?? '';
    const accessToken = (JSON.parse(token) as { access_token: string }).access_token;
    await shared.desktop.waitForCall('set_authenticated', { where: (a) => a.authenticated === true });
    expect(reports(shared.desktop)).toEqual([
      [false, accessToken],
      [true, accessToken],
    ]);
    await shared.desktop.waitUntil(
      () => shared.desktop.emitted.some((e) => e.event === 'auth://state'),
      'auth://state',
    );
    expect(shared.desktop.emitted.filter((e) => e.event === 'auth://state').map((e) => e.payload)).toEqual([
      { signedIn: true },
    ]);
  });

  it('gives the profile the name typed at sign-up once the address is confirmed, and only once', async () => {
    const main = await boot(shared, { path: '/signup' });
    const { page } = main;
    const email = newAddress('named');
    await fillSignUp(page, { name: ' Ada Lovelace ', email, password: PASSWORD });
    await page.getByRole('button', { name: 'Create account' }).click();
    await untilVisible(page.getByRole('heading', { name: 'Check your email' }));
    await shared.backend.confirmSignUp(email);
    await page.clock.fastForward(4_000);
    await untilPath(main, '/onboarding');
    const user = (await shared.backend.users()).find((u) => u.email === email)!;
    await expect.poll(() => shared.backend.profile(user.id).then((row) => row?.full_name)).toBe('Ada Lovelace');

    // Once onboarded, the General page greets the user by that name.
    const greeting = page.getByTestId('greeting');
    await shared.backend.putProfile({ id: user.id, onboarding_completed: true });
    await main.reload();
    await untilPath(main, '/general');
    await expect.poll(() => greeting.textContent()).toMatch(/, Ada\.$/);

    // A name the user clears afterwards stays cleared.
    await shared.backend.putProfile({ id: user.id, full_name: null });
    await shared.backend.clearRequests();
    await main.reload();
    await expect.poll(() => greeting.textContent()).toMatch(/^(Good (morning|afternoon|evening)|Hello)\.$/);
    expect((await shared.backend.profile(user.id))?.full_name).toBeNull();
    expect(await shared.backend.requests({ path: '/rest/v1/profiles', method: 'POST' })).toHaveLength(0);
  });

  it('starts over with the fields as they were', async () => {
    const { page } = await boot(shared, { path: '/signup' });
    const email = newAddress('over');
    await fillSignUp(page, { name: 'Ada', email, password: PASSWORD });
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.getByRole('button', { name: 'Start over' }).click();
    expect(await field(page, 'Email').inputValue()).toBe(email);
    expect(await field(page, 'Full name').inputValue()).toBe('Ada');
  });
});

describe('input rules and backend errors', () => {
  it.each([
    [
      'a name of blanks',
      { name: '   ', email: 'ada@example.com', password: PASSWORD },
      'Name is required.',
      'Full name',
    ],
    [
      'an address the browser lets through',
      { name: 'Ada', email: 'ada@example', password: PASSWORD },
      'Enter a valid email address.',
      'Email',
    ],
    [
      'a disposable address',
      { name: 'Ada', email: 'ada@mailinator.com', password: PASSWORD },
      "Please use a permanent email address. Temporary or disposable email providers aren't supported.",
      'Email',
    ],
    [
      'a weak password',
      { name: 'Ada', email: 'ada@example.com', password: 'abcdefgh' },
      'Include at least one uppercase letter.',
      'Password',
    ],
  ])('sign-up refuses %s before asking the backend, and focuses the field', async (_name, input, message, focused) => {
    const { page } = await boot(shared, { path: '/signup' });
    await shared.backend.clearRequests();
    await fillSignUp(page, input);
    await page.getByRole('button', { name: 'Create account' }).click();
    expect(await untilVisible(alert(page)).then((a) => a.textContent())).toBe(message);
    expect(await field(page, focused).evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await shared.backend.requests({ path: '/auth/v1/signup' })).toEqual([]);

    // Editing any field clears the error.
    await field(page, 'Full name').press('End');
    await field(page, 'Full name').pressSequentially('x');
    await expect.poll(() => alert(page).count()).toBe(0);
  });

  it.each(['light', 'dark'] as const)(
    'marks the focused e-mail field in a colour no error uses (%s)',
    async (theme) => {
      const { page } = await boot(shared, { path: '/login', theme });
      const email = field(page, 'Email');
      await expect.poll(() => email.evaluate((el) => el === document.activeElement)).toBe(true);
      const border = await drawnColour(page, await email.evaluate((el) => getComputedStyle(el).borderTopColor));
      expect(colourDistance(border, await drawnColour(page, 'var(--rec)'))).toBeGreaterThan(CLEARLY_DIFFERENT);
    },
  );

  it('shows the requirements of the password as it is typed', async () => {
    const { page } = await boot(shared, { path: '/signup' });
    await field(page, 'Password').fill('abc1');
    const met = await page
      .getByRole('listitem')
      .evaluateAll((items) => items.map((i) => [i.textContent, i.getAttribute('data-met')]));
    expect(met).toEqual([
      ['At least 8 characters', 'false'],
      ['One uppercase letter', 'false'],
      ['One lowercase letter', 'true'],
      ['One number', 'true'],
    ]);
  });

  it("turns the backend's answers into readable texts", async () => {
    const known = await makeAccount(shared.backend, { onboarded: true });
    const unconfirmed = newAddress('unconfirmed');
    await shared.backend.createUser({ email: unconfirmed, password: PASSWORD, confirmed: false });
    const { page } = await boot(shared, { path: '/login' });

    const signIn = async (email: string, password: string) => {
      await field(page, 'Email').fill(email);
      await field(page, 'Password').fill(password);
      await page.getByRole('button', { name: 'Sign in' }).click();
      await untilVisible(alert(page));
      return alert(page).textContent();
    };

    expect(await signIn(known.email, 'Wrong1234')).toBe('Incorrect email or password. Please try again.');
    // The password is selected for typing it again.
    expect(
      await field(page, 'Password').evaluate((el) => {
        const input = el as HTMLInputElement;
        return (
          document.activeElement === input && input.selectionStart === 0 && input.selectionEnd === input.value.length
        );
      }),
    ).toBe(true);

    // The same error again plays the alert's shake again: the alert is a new element.
    const first = await alert(page).elementHandle();
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect.poll(() => first?.evaluate((el) => el.isConnected)).toBe(false);
    // The old alert goes as the attempt starts; the next step waits for this attempt's own alert,
    // or it would type into a form that is still sending.
    expect(await (await untilVisible(alert(page))).textContent()).toBe(
      'Incorrect email or password. Please try again.',
    );

    expect(await signIn(unconfirmed, PASSWORD)).toBe(
      'Please verify your email before signing in. Check your inbox for the confirmation link.',
    );

    const route = '/auth/v1/token?grant_type=password';
    await shared.backend.reply(
      route,
      authError(429, 'over_email_send_rate_limit', 'Sign-in: EMAIL RATE LIMIT EXCEEDED'),
    );
    expect(await signIn(known.email, PASSWORD)).toBe('Too many attempts. Please wait a few minutes and try again.');
    // A failed server is said as such, whatever its body says.
    await shared.backend.reply(route, authError(500, 'unexpected_failure', 'boom'));
    expect(await signIn(known.email, PASSWORD)).toBe('The server failed (HTTP 500). Try again in a moment.');
    await shared.backend.reply(route, { status: 502, body: 'Bad Gateway', contentType: 'text/plain' });
    expect(await signIn(known.email, PASSWORD)).toBe('The server failed (HTTP 502). Try again in a moment.');
    await shared.backend.reply(route, { status: 404, body: '<html>not here</html>', contentType: 'text/html' });
    expect(await signIn(known.email, PASSWORD)).toBe("The server's reply could not be read. Try again in a moment.");
    await shared.backend.reply(route, { closeEarly: true });
    expect(await signIn(known.email, PASSWORD)).toBe('Unable to connect. Check your internet and try again.');
  });
});

describe('password reset', () => {
  it('mails a reset link and says so, and shows a refusal as its text', async () => {
    const known = await makeAccount(shared.backend, { onboarded: true });
    const { page } = await boot(shared, { path: '/login' });
    await page.getByRole('link', { name: 'Forgot password?' }).click();
    await field(page, 'Email').fill(known.email);
    await page.getByRole('button', { name: 'Send reset link' }).click();

    await untilVisible(page.getByRole('heading', { name: 'Check your email' }));
    expect(await page.getByText('If an account exists for').textContent()).toBe(
      `If an account exists for ${known.email}, we sent a password reset link.`,
    );
    expect((await shared.backend.mails(known.email)).map((m) => m.type)).toContain('recovery');

    await page.getByRole('link', { name: 'Back to sign in' }).click();
    await page.getByRole('link', { name: 'Forgot password?' }).click();
    await shared.backend.reply(
      '/auth/v1/recover',
      authError(
        429,
        'over_request_rate_limit',
        'For security purposes, you can only request this once every 60 seconds',
      ),
    );
    await field(page, 'Email').fill(known.email);
    await page.getByRole('button', { name: 'Send reset link' }).click();
    expect(await untilVisible(alert(page)).then((a) => a.textContent())).toBe(
      'Please wait 60 seconds before trying again.',
    );
  });
});

describe('browser sign-in', () => {
  it('opens the authorize address in the browser and signs in from the deep link', async () => {
    await shared.backend.settings({ oauthEmail: newAddress('google'), oauthFullName: 'Google Person' });
    const main = await boot(shared, { path: '/login' });
    const lines = consoleLines(main.page);
    await main.waitForListeners(['deep-link://new-url']);
    await main.page.getByRole('button', { name: 'Continue with Google' }).click();
    const opened = await shared.desktop.waitForCall('plugin:shell|open');
    await untilVisible(main.page.getByRole('button', { name: 'Waiting for browser…' }));
    await untilVisible(main.page.getByRole('button', { name: 'Cancel' }));

    const address = new URL(String(opened.args.path));
    expect(address.pathname).toBe('/auth/v1/authorize');
    expect(address.searchParams.get('provider')).toBe('google');
    expect(address.searchParams.get('redirect_to')).toBe(`${shared.backend.url}/auth/confirmed`);
    expect(address.searchParams.get('code_challenge_method')).toBe('s256');

    const link = await shared.backend.followToDeepLink(address.href);
    const code = new URL(link).searchParams.get('code');
    expect(code).toBeTruthy();
    await shared.desktop.emit('deep-link://new-url', [link]);
    await untilPath(main, '/onboarding');
    expect(lines.filter((line) => line.includes(code!) || line.includes('orvalquin://'))).toEqual([]);
  });

  it('ignores a token pair unless a browser sign-in started here is waiting', async () => {
    const stranger = await makeAccount(shared.backend, { onboarded: true });
    const main = await boot(shared, { path: '/login' });
    const lines = consoleLines(main.page);
    await main.waitForListeners(['deep-link://new-url']);
    const link = `orvalquin://auth?access_token=${stranger.session.access_token}&refresh_token=${stranger.session.refresh_token}`;

    await shared.backend.clearRequests();
    await shared.desktop.emit('deep-link://new-url', [
      link,
      'orvalquin://elsewhere?code=1',
      'orvalquin://auth?access_token=only',
    ]);
    await expect.poll(() => lines.some((l) => l.startsWith('deep link ignored'))).toBe(true);
    expect(await shared.backend.requests({ path: '/auth/v1/user' })).toEqual([]);
    expect(await main.page.getByRole('alert').count()).toBe(0);
    expect(main.page.url()).toMatch(/\/login$/);

    // While a browser sign-in waits, the pair signs in.
    await main.page.getByRole('button', { name: 'Continue with Google' }).click();
    await shared.desktop.waitForCall('plugin:shell|open');
    await shared.desktop.emit('deep-link://new-url', [link]);
    await untilPath(main, '/general');
    const secrets = [stranger.session.access_token, stranger.session.refresh_token];
    expect(lines.filter((line) => secrets.some((s) => line.includes(s)))).toEqual([]);
  });

  it('reports a deep link whose sign-in fails on the sign-in page', async () => {
    const main = await boot(shared, { path: '/login' });
    await main.waitForListeners(['deep-link://new-url']);
    await shared.desktop.emit('deep-link://new-url', ['orvalquin://auth?code=not-a-code']);
    expect(await untilVisible(alert(main.page)).then((a) => a.textContent())).toBe(
      'Google sign-in failed. Please try again.',
    );
  });
});

describe.each(['light', 'dark'] as const)('the sign-in pages in the %s theme', (theme: Theme) => {
  it('look right', async () => {
    const main = await boot(shared, { path: '/login', theme });
    const { page } = main;
    const shot = (name: string) => main.screenshot(`signin-${theme}-${name}`);
    await untilVisible(page.getByText('v0.1.16'));
    await shot('login');

    await field(page, 'Email').fill('ada@example');
    await field(page, 'Password').fill('x');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await untilVisible(alert(page));
    await shot('login-error');

    await page.getByRole('link', { name: 'Create one' }).click();
    await fillSignUp(page, { name: 'Ada Lovelace', email: newAddress('look'), password: 'Secret1' });
    await shot('signup');
    await field(page, 'Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Create account' }).click();
    await untilVisible(page.getByRole('heading', { name: 'Check your email' }));
    await shot('signup-confirmation');

    await page.getByRole('link', { name: 'Sign in' }).click();
    await page.getByRole('link', { name: 'Forgot password?' }).click();
    await shot('forgot-password');
    await field(page, 'Email').fill('ada@example.com');
    await page.getByRole('button', { name: 'Send reset link' }).click();
    await untilVisible(page.getByRole('heading', { name: 'Check your email' }));
    await shot('forgot-password-sent');
  });
});
