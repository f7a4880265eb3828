import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeAccount, untilVisible } from '../harness';
import { boot, useMainWindow, type Theme } from './mainHarness';
import { wholePageShot } from './pageShots';

// The Help page's contact form against the fake hosted backend's help-contact function.

const shared = useMainWindow();
const ROUTE = '/functions/v1/help-contact';

async function openHelp(theme?: Theme) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  const main = await boot(shared, { account, path: '/help', theme });
  await untilVisible(main.page.getByText('Get in touch'));
  return { account, main, page: main.page };
}

const subject = (page: Page) => page.getByRole('textbox', { name: 'Subject' });
const message = (page: Page) => page.getByRole('textbox', { name: 'Message' });
const category = (page: Page) => page.getByRole('combobox', { name: 'Category' });
const sendButton = (page: Page) => page.getByRole('button', { name: /^(Send message|Sending…)$/ });

describe('the contact form', () => {
  it('sends the trimmed texts, the category only when one is chosen, and starts over', async () => {
    const { account, page } = await openHelp();
    await untilVisible(page.getByText(account.email, { exact: true }));
    expect(await sendButton(page).isDisabled()).toBe(true);
    await subject(page).fill('   ');
    await message(page).fill(' \n ');
    expect(await sendButton(page).isDisabled()).toBe(true);

    await subject(page).fill('  Crash on start \n');
    await message(page).fill('\n It closes at once.  ');
    // The counter counts what was typed.
    expect(await page.getByTestId('message-count').textContent()).toBe('22 / 5000');
    await sendButton(page).click();
    await untilVisible(page.getByText("Sent — we'll get back to you soon."));
    expect(await subject(page).inputValue()).toBe('');
    expect(await message(page).inputValue()).toBe('');
    expect(await sendButton(page).isDisabled()).toBe(true);

    await category(page).selectOption({ label: 'Bug report' });
    await subject(page).fill('Second');
    await message(page).fill('More detail');
    await sendButton(page).click();
    await expect.poll(async () => (await shared.backend.requests({ path: ROUTE, method: 'POST' })).length).toBe(2);
    await expect.poll(() => category(page).inputValue()).toBe('');

    const requests = await shared.backend.requests({ path: ROUTE, method: 'POST' });
    expect(requests.map((r) => r.body)).toEqual([
      JSON.stringify({ subject: 'Crash on start', message: 'It closes at once.' }),
      JSON.stringify({ subject: 'Second', message: 'More detail', category: 'bug' }),
    ]);
    expect(requests[0]!.headers.authorization).toBe(`Bearer ${account.session.access_token}`);
    expect(requests[0]!.headers['content-type']).toBe('application/json');
  });

  it('keeps the form and shows the reason when the send fails', async () => {
    const { page } = await openHelp();
    await category(page).selectOption('feedback');
    await subject(page).fill('Hello');
    await message(page).fill('Kind words');

    const cases: Array<[unknown, string]> = [
      [{ closeEarly: true }, 'Could not send: unable to connect. Check your internet and try again.'],
      [{ status: 400, body: '' }, 'Could not send: the server failed (HTTP 400). Try again in a moment.'],
      [
        { status: 429, body: { error: 'Too many messages, try again later' } },
        'Could not send: too many requests. Please wait a moment and try again.',
      ],
      [
        { status: 503, body: 'Service Unavailable' },
        'Could not send: the server failed (HTTP 503). Try again in a moment.',
      ],
    ];
    for (const [reply, text] of cases) {
      await shared.backend.reply(ROUTE, reply as never);
      await sendButton(page).click();
      await untilVisible(page.getByRole('alert').getByText(text, { exact: true }));
      expect(await subject(page).inputValue()).toBe('Hello');
      expect(await message(page).inputValue()).toBe('Kind words');
      expect(await category(page).inputValue()).toBe('feedback');
      await expect.poll(() => sendButton(page).isEnabled()).toBe(true);
    }
    // A reply cut off half-way through its body is a connection lost as well.
    await shared.backend.reply(ROUTE, {
      status: 200,
      body: { success: true, padding: 'x'.repeat(64) },
      closeEarly: true,
    });
    await sendButton(page).click();
    await untilVisible(
      page
        .getByRole('alert')
        .getByText('Could not send: unable to connect. Check your internet and try again.', { exact: true }),
    );
  });

  it('opens the support address with the system instead of navigating', async () => {
    const { main, page } = await openHelp();
    await page.getByRole('link', { name: /@/ }).click();
    const call = await shared.desktop.waitForCall('plugin:shell|open');
    expect(String(call.args.path)).toMatch(/^mailto:.+@.+/);
    expect(new URL(page.url()).pathname).toBe('/help');
    expect(main.pageErrors).toEqual([]);
  });
});

describe.each(['light', 'dark'] as const)('the Help page in the %s theme', (theme) => {
  it('looks right', async () => {
    const { main, page } = await openHelp(theme);
    await subject(page).fill('Crash on start');
    await message(page).fill('It closes at once.');
    await wholePageShot(main, `help-${theme}`);
  });
});
