import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeAccount, sessionStorageKey, untilVisible, type TestAccount } from '../harness';
import { boot, reports, untilPath, useMainWindow, type Theme } from './mainHarness';

// The four onboarding steps of a signed-in user, against the fake hosted backend.

// The permissions are asked every 1.5 s; the tests move the window's clock on instead of waiting.
const shared = useMainWindow({ clock: true });
const nextPoll = () => shared.main.page.clock.fastForward(1_500);

const STEP_KEY = 'brenvik.onboardingStep';
const continueButton = (page: Page) => page.getByRole('button', { name: /^(Continue|Finish)$/ });
const row = (page: Page, name: 'microphone' | 'accessibility') => page.getByTestId(`permission-${name}`);

async function openStep(
  step: number,
  {
    theme = 'light',
    profile = {},
    permissions,
  }: { theme?: Theme; profile?: Record<string, unknown>; permissions?: unknown } = {},
) {
  const account = await makeAccount(shared.backend, { onboarded: false, profile });
  const main = await boot(shared, {
    account,
    path: '/onboarding',
    theme,
    storage: { [STEP_KEY]: String(step) },
    desktop: (desktop) => permissions && desktop.reply('check_permissions', permissions),
  });
  await untilVisible(main.page.getByText(`Step ${step} of 4`));
  return { account, main, page: main.page };
}

const heardEntry = (text: string) => ({
  id: 1,
  raw: text,
  formatted: text,
  appBundleId: null,
  language: 'en',
  durationMs: 1200,
  createdAt: '2026-01-01T00:00:00Z',
});

describe('step 1: permissions', () => {
  it('asks for each permission and follows the answers of the poll', async () => {
    const { page } = await openStep(1, { permissions: { accessibility: false, microphone: 'undetermined' } });
    await expect.poll(() => row(page, 'microphone').getAttribute('data-state')).toBe('needs');
    expect(await row(page, 'accessibility').getAttribute('data-state')).toBe('needs');
    expect(await continueButton(page).isDisabled()).toBe(true);
    expect(shared.desktop.argsOf('set_overlay_visible')).toContainEqual({ visible: false });

    await row(page, 'microphone').getByRole('button', { name: 'Grant' }).click();
    await shared.desktop.waitForCall('request_microphone_permission');
    shared.desktop.reply('check_permissions', { accessibility: false, microphone: 'denied' });
    await nextPoll();
    const openSettings = await untilVisible(row(page, 'microphone').getByRole('button', { name: 'Open Settings' }));
    expect(await openSettings.getAttribute('title')).toBe(
      "Your desktop won't ask again — open its settings to allow the microphone",
    );
    await openSettings.click();
    await shared.desktop.waitForCall('open_microphone_settings');

    await row(page, 'accessibility').getByRole('button', { name: 'Grant' }).click();
    await shared.desktop.waitForCall('open_accessibility_settings');
    await untilVisible(row(page, 'accessibility').getByText('Waiting…'));
    await untilVisible(page.getByTestId('accessibility-hint'));
    expect(shared.desktop.callsOf('request_accessibility_permission')).toEqual([]);

    // Recheck asks at once and reads "Checking…" meanwhile.
    const checks = shared.desktop.callsOf('check_permissions').length;
    const pending = shared.desktop.defer('check_permissions');
    await page.getByRole('button', { name: 'Recheck' }).click();
    await untilVisible(page.getByRole('button', { name: 'Checking…' }));
    pending.resolve({ accessibility: true, microphone: 'granted' });
    await untilVisible(page.getByRole('button', { name: 'Recheck' }));
    expect(shared.desktop.callsOf('check_permissions').length).toBeGreaterThan(checks);

    shared.desktop.reply('check_permissions', { accessibility: true, microphone: 'granted' });
    await nextPoll();
    await expect.poll(() => row(page, 'microphone').getAttribute('data-state')).toBe('granted');
    expect(await row(page, 'accessibility').getAttribute('data-state')).toBe('granted');
    await untilVisible(row(page, 'accessibility').getByText('Granted'));
    expect(await page.getByTestId('accessibility-hint').count()).toBe(0);
    expect(await continueButton(page).isEnabled()).toBe(true);
  });
});

describe('step 2: the push-to-talk key', () => {
  it("names the key in the desktop's words and sets it on continuing", async () => {
    const { page } = await openStep(2);
    await untilVisible(page.getByText('Hold Right Alt anywhere.'));
    expect(await page.getByLabel('Right Alt', { exact: true }).textContent()).toBe('Right Alt');
    expect(await page.getByRole('button', { name: 'Back' }).isEnabled()).toBe(true);
    await continueButton(page).click();
    const saved = await shared.desktop.waitForCall('save_settings');
    expect(saved.args).toEqual({ patch: { hotkeys: ['RightAlt'] } });
    await untilVisible(page.getByText('Step 3 of 4'));
    expect(await page.evaluate((key) => localStorage.getItem(key), STEP_KEY)).toBe('3');
  });
});

describe('step 3: the test dictation', () => {
  it('reports the user signed in, shows the pill and checks what was heard', async () => {
    const { account, page } = await openStep(3);
    const sent = await shared.desktop.waitForCall('set_authenticated', { where: (a) => a.authenticated === true });
    expect(sent.args.accessToken).toBe(account.session.access_token);
    // The test dictation has its pill: once signed in, the overlay is shown, and nothing hides it.
    const shown = await shared.desktop.waitForCall('set_overlay_visible', { after: sent.seq });
    expect(shown.args).toEqual({ visible: true });
    await shared.main.waitForListeners(['dictation://state', 'dictation://final']);
    expect(await continueButton(page).isDisabled()).toBe(true);
    // The key by its own name: only the right Alt key starts a dictation.
    await untilVisible(page.getByText("Hold Right Alt and read the phrase below. We'll match what we heard."));
    expect(await page.getByTestId('test-card').locator('kbd').textContent()).toBe('Right Alt');

    const disc = page.getByTestId('test-disc');
    await shared.desktop.emit('dictation://state', { kind: 'recording', rmsLevel: 0.2 });
    await untilVisible(page.getByText("Recording… release the key when you're done."));
    await shared.desktop.emit('dictation://state', { kind: 'transcribing' });
    await untilVisible(page.getByText('Transcribing…'));
    await shared.desktop.emit('dictation://final', heardEntry('Hello word.'));
    await untilVisible(page.getByText('Not quite — try again.'));
    expect(await page.getByText('We heard:').textContent()).toBe('We heard: "Hello word."');

    // A recording that ends without a transcript, and a pipeline error.
    await shared.desktop.emit('dictation://state', { kind: 'recording', rmsLevel: 0.1 });
    await shared.desktop.emit('dictation://state', { kind: 'idle' });
    await untilVisible(page.getByText('We heard: "We didn\'t catch any audio — try again, a bit closer to the mic."'));
    await shared.desktop.emit('dictation://state', { kind: 'transcribing' });
    await shared.desktop.emit('dictation://state', { kind: 'error', message: 'Transcription failed: 503' });
    await untilVisible(page.getByText('We heard: "Transcription failed: 503"'));
    // An idle at rest changes nothing.
    await shared.desktop.emit('dictation://state', { kind: 'idle' });
    expect(await disc.getAttribute('data-state')).toBe('mismatch');

    await page.getByRole('button', { name: "Skip this — I'll try later" }).click();
    await untilVisible(page.getByText('Skipped — you can test from Settings → Transcription anytime.'));
    expect(await continueButton(page).isEnabled()).toBe(true);

    await shared.desktop.emit('dictation://final', heardEntry('HELLO, WORLD!'));
    await untilVisible(page.getByText("Perfect — that's exactly it."));
    expect(await page.getByText('Skipped —').count()).toBe(0);
    expect(await disc.getAttribute('data-state')).toBe('match');

    // The page loaded at this step: the root's own report, made in the same moment, must not
    // take the sign-in back. The native side ends holding the user signed in, the pill shown.
    expect(reports(shared.desktop).at(-1)).toEqual([true, account.session.access_token]);
    expect(shared.desktop.argsOf('set_overlay_visible').at(-1)).toEqual({ visible: true });

    // The other steps hide the overlay again.
    await continueButton(page).click();
    await untilVisible(page.getByText('Step 4 of 4'));
    await expect.poll(() => shared.desktop.argsOf('set_overlay_visible').at(-1)).toEqual({ visible: false });
  });

  it('shows the pill when the test step is reached from the step before', async () => {
    const { account, page } = await openStep(2);
    await expect.poll(() => shared.desktop.argsOf('set_overlay_visible').at(-1)).toEqual({ visible: false });
    await continueButton(page).click();
    await untilVisible(page.getByText('Step 3 of 4'));
    const sent = await shared.desktop.waitForCall('set_authenticated', { where: (a) => a.authenticated === true });
    await shared.desktop.waitForCall('set_overlay_visible', { after: sent.seq, where: (a) => a.visible === true });
    await shared.main.waitForListeners(['dictation://state', 'dictation://final']);
    expect(reports(shared.desktop).at(-1)).toEqual([true, account.session.access_token]);
    expect(shared.desktop.argsOf('set_overlay_visible').at(-1)).toEqual({ visible: true });
  });

  it('keeps the native side holding the user signed in when the token changes meanwhile', async () => {
    const { account, main } = await openStep(3);
    await shared.desktop.waitForCall('set_authenticated', { where: (a) => a.authenticated === true });
    await main.waitForListeners(['auth://refresh-needed']);
    await shared.desktop.emit('auth://refresh-needed');

    const stored = await main.page.waitForFunction(
      ([key, old]) => {
        const session = JSON.parse(localStorage.getItem(key) ?? 'null') as { access_token?: string } | null;
        return session?.access_token && session.access_token !== old ? session.access_token : false;
      },
      [sessionStorageKey(shared.backend), account.session.access_token] as const,
    );
    const token = (await stored.jsonValue()) as string;
    // The test step reports the new token, and nothing reports the user signed out with it.
    await shared.desktop.waitUntil(
      () => shared.desktop.callsOf('set_authenticated').filter((c) => c.args.accessToken === token).length >= 2,
      'the new token reported',
    );
    expect(
      reports(shared.desktop)
        .filter(([, t]) => t === token)
        .every(([authenticated]) => authenticated),
    ).toBe(true);
  });
});

describe('step 4: about you', () => {
  async function finishFrom(account: TestAccount, page: Page) {
    await continueButton(page).click();
    await untilPath(shared.main, '/general');
    const row = await shared.backend.profile(account.id);
    expect(row).toMatchObject({ onboarding_completed: true });
    expect(await page.evaluate((key) => localStorage.getItem(key), STEP_KEY)).toBeNull();
    return row;
  }

  it('writes the answers to the profile and opens the application', async () => {
    const { account, page } = await openStep(4);
    expect(await continueButton(page).isDisabled()).toBe(true);
    await page.getByRole('radio', { name: 'Developer' }).click();
    await page.getByRole('radio', { name: 'Code & technical' }).click();
    expect(await page.getByRole('radio', { name: 'Developer' }).getAttribute('aria-checked')).toBe('true');
    expect(await finishFrom(account, page)).toMatchObject({ role: 'developer', use_case: 'code' });
    // The root now reports the set-up user.
    await shared.desktop.waitForCall('set_authenticated', { where: (a) => a.authenticated === true });
  });

  it("starts with the profile's answers, and shows a failed finish with a retry", async () => {
    const { account, page } = await openStep(4, { profile: { role: 'student', use_case: 'general' } });
    expect(await page.getByRole('radio', { name: 'Student / Researcher' }).getAttribute('aria-checked')).toBe('true');
    expect(await continueButton(page).isEnabled()).toBe(true);

    await shared.backend.reply('POST /rest/v1/profiles', {
      status: 500,
      body: { code: 'XX000', details: null, hint: null, message: 'database unavailable' },
    });
    await continueButton(page).click();
    const alert = await untilVisible(page.getByRole('alert'));
    expect(await alert.textContent()).toBe('database unavailableRetry');
    await alert.getByRole('button', { name: 'Retry' }).click();
    await untilPath(shared.main, '/general');
    expect(await shared.backend.profile(account.id)).toMatchObject({
      role: 'student',
      use_case: 'general',
      onboarding_completed: true,
    });
  });
  it('scrolls a step taller than the window under buttons that stay in view, and says so', async () => {
    // The window's default size, 900 × 640: the step's second question reaches below it.
    const { page } = await openStep(4);
    const content = page.getByTestId('onboarding-content');
    const hint = page.getByTestId('more-below');
    const lastChoice = page.getByRole('radio', { name: 'A bit of everything' });
    expect(await content.evaluate((e) => e.scrollHeight > e.clientHeight)).toBe(true);
    await untilVisible(hint);
    const viewport = page.viewportSize()!;
    const finish = (await continueButton(page).boundingBox())!;
    expect(finish.y + finish.height).toBeLessThanOrEqual(viewport.height);

    await content.evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await expect.poll(() => hint.count()).toBe(0);
    const last = (await lastChoice.boundingBox())!;
    const area = (await content.boundingBox())!;
    expect(last.y + last.height).toBeLessThanOrEqual(area.y + area.height);
    await lastChoice.click();
    expect(await lastChoice.getAttribute('aria-checked')).toBe('true');
  });
});

describe.each(['light', 'dark'] as const)('the onboarding in the %s theme', (theme) => {
  it('looks right at every step', async () => {
    const { main, page } = await openStep(1, { theme, permissions: { accessibility: false, microphone: 'denied' } });
    const shot = (name: string) => main.screenshot(`onboarding-${theme}-${name}`);
    await untilVisible(row(page, 'microphone').getByRole('button', { name: 'Open Settings' }));
    await row(page, 'accessibility').getByRole('button', { name: 'Grant' }).click();
    await untilVisible(page.getByTestId('accessibility-hint'));
    await shot('1-permissions');
    shared.desktop.reply('check_permissions', { accessibility: true, microphone: 'granted' });
    await nextPoll();
    await expect.poll(() => continueButton(page).isEnabled()).toBe(true);
    await shot('1-permissions-granted');

    await continueButton(page).click();
    await untilVisible(page.getByText('Hold Right Alt anywhere.'));
    await shot('2-key');

    await continueButton(page).click();
    await shared.main.waitForListeners(['dictation://state', 'dictation://final']);
    await shot('3-test');
    await shared.desktop.emit('dictation://state', { kind: 'recording', rmsLevel: 0.3 });
    await untilVisible(page.getByText('Recording…', { exact: false }));
    await shot('3-test-recording');
    await shared.desktop.emit('dictation://final', heardEntry('Hello, world.'));
    await untilVisible(page.getByText("Perfect — that's exactly it."));
    await shot('3-test-match');

    await continueButton(page).click();
    await page.getByRole('radio', { name: 'Writer / Blogger' }).click();
    await shot('4-about');
  });
});
