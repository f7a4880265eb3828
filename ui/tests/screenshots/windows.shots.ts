import { describe, it } from 'vitest';
import type { Page } from 'playwright-core';
import { FakeDesktop, makeAccount, pointerAway, untilVisible, type FakeShellWindow } from '../harness';
import { boot, useMainWindow, type Theme } from '../pages/mainHarness';
import { dictation, OVERLAY_EVENTS } from '../pages/overlayHarness';
import { storeSettings } from '../pages/storedSettings';

// Every page of the main window and every state of the overlay, in the light and the dark theme,
// as PNG files in ui/test-artefacts/screenshots/ (<theme>-<window>-<what>.png).

const shared = useMainWindow();
const THEMES: Theme[] = ['light', 'dark'];

// Two frames after the last change, so the picture is the page as it is drawn now.
async function settle(page: Page): Promise<void> {
  await page.waitForLoadState('networkidle').catch(() => undefined);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

async function shot(win: FakeShellWindow, theme: Theme, name: string): Promise<void> {
  await settle(win.page);
  await win.screenshot(`${theme}-${win.label}-${name}`);
}

const rfc3339 = (d: Date) => d.toISOString().replace(/\.\d{3}Z$/, 'Z');

function historyRows() {
  const now = Date.now();
  const at = (minutesAgo: number) => rfc3339(new Date(now - minutesAgo * 60_000));
  const row = (id: number, minutesAgo: number, raw: string, formatted: string, appBundleId: string | null) => ({
    id,
    raw,
    formatted,
    appBundleId,
    language: 'en',
    durationMs: 3_000 + id * 700,
    createdAt: at(minutesAgo),
  });
  return [
    row(6, 2, 'um so we ship on friday', 'So we ship on Friday.', 'com.tinyspeck.slackmacgap'),
    row(5, 30, 'hello  world', 'Hello world.', 'local.my-tool'),
    row(
      4,
      90,
      'the quarterly figures go to the board on thursday with the notes as agreed and the budget for next year',
      'The quarterly figures go to the board on Thursday, with the notes as agreed and the budget for next year.',
      'OrvalquinTarget',
    ),
    row(3, 60 * 26, 'same text', 'same text', null),
    row(2, 60 * 27, 'raw only', '', 'notion.id'),
    row(1, 60 * 24 * 400, 'old one two', 'old three four', 'org.gnome.TextEditor'),
  ];
}

const SETTINGS = {
  customVocabulary: ['Kubernetes', 'Orvalquin', 'PostgreSQL', 'Xvfb', 'WebKitGTK'],
  snippets: [
    { trigger: 'my email', expansion: 'alex@example.com', enabled: true },
    { trigger: 'sign off', expansion: 'Kind regards,\nAlex Example\nHead of Operations', enabled: true },
    { trigger: 'old address', expansion: '1 Long Street, Springfield', enabled: false },
  ],
};

const PAGES = [
  'general',
  'transcription',
  'offline',
  'ai',
  'vocabulary',
  'snippets',
  'history',
  'profile',
  'help',
] as const;

describe.each(THEMES)('the main window in the %s theme', (theme) => {
  it('signed out', async () => {
    for (const [path, name] of [
      ['/', 'sign-in'],
      ['/signup', 'sign-up'],
      ['/forgot-password', 'forgot-password'],
    ] as const) {
      const main = await boot(shared, { account: null, path, theme });
      await untilVisible(main.page.getByRole('button').first());
      await shot(main, theme, name);
    }
  });

  it('onboarding', async () => {
    for (const step of [1, 2, 3, 4]) {
      const account = await makeAccount(shared.backend, { onboarded: false });
      const main = await boot(shared, {
        account,
        path: '/onboarding',
        theme,
        storage: { 'brenvik.onboardingStep': String(step) },
      });
      await untilVisible(main.page.getByText(`Step ${step} of 4`));
      await shot(main, theme, `onboarding-${step}`);
    }
  });

  it('pages', async () => {
    for (const page of PAGES) {
      const account = await makeAccount(shared.backend, { onboarded: true });
      const main = await boot(shared, {
        account,
        path: `/${page}`,
        theme,
        desktop: (d: FakeDesktop) => {
          storeSettings(d, SETTINGS);
          d.reply('list_history', historyRows());
        },
      });
      await untilVisible(main.page.getByRole('navigation', { name: 'Pages' }));
      await shot(main, theme, page);
    }
  });
});

describe.each(THEMES)('the overlay in the %s theme', (theme) => {
  it('every state', async () => {
    const desktop = await FakeDesktop.start({
      browser: shared.browser,
      baseUrl: shared.server.url,
      colorScheme: theme,
    });
    try {
      const win = await desktop.open('overlay', { clock: true });
      await win.waitForListeners(OVERLAY_EVENTS);
      await desktop.waitForCall('resize_overlay');
      const page = win.page;
      const state = async (name: string, ...events: Array<[string, unknown?]>) => {
        for (const [event, payload] of events) await desktop.emit(event, payload);
        await shot(win, theme, name);
      };

      await untilVisible(page.getByRole('button', { name: 'Hold to dictate' }));
      await state('idle');
      await desktop.emit('overlay://hover', true);
      await page.getByRole('button', { name: 'Start recording' }).hover();
      await untilVisible(page.getByRole('tooltip'));
      await state('idle-hovered');
      await pointerAway(page);
      await desktop.emit('overlay://hover', false);

      await state('recording', ['dictation://state', dictation('recording', { rmsLevel: 0.2 })]);
      await state(
        'recording-hands-free-transform',
        ['dictation://locked-mode', { locked: true }],
        ['dictation://pending-transform', 'fix_grammar'],
      );
      await desktop.emit('dictation://locked-mode', { locked: false });
      await desktop.emit('dictation://pending-transform', '');
      for (const kind of ['transcribing', 'cleaning', 'translating', 'injecting']) {
        await state(kind, ['dictation://state', dictation(kind, kind === 'injecting' ? { text: 'Hello.' } : {})]);
      }
      await desktop.emit('dictation://state', dictation('idle'));
      await untilVisible(page.getByTestId('silent-notice').or(page.getByRole('button', { name: 'Hold to dictate' })));
      await state('notices', ['dictation://silent'], ['dictation://busy']);
      await page.clock.runFor(10_000);
      await state('history-not-saved', ['dictation://history-not-saved']);
      await page.clock.runFor(10_000);
      await state('error', [
        'dictation://state',
        dictation('error', { message: 'No audio input device found', retryable: false }),
      ]);
      await state('error-retryable', [
        'dictation://state',
        dictation('error', { message: 'The transcription service did not answer in time.', retryable: true }),
      ]);
      await state('paste', [
        'dictation://state',
        dictation('pendingPaste', { text: 'Dear team,\nthe build is green.' }),
      ]);
      await desktop.emit('dictation://state', dictation('transcribing'));
      await page.clock.fastForward(60_000);
      await untilVisible(page.getByTestId('timeout-panel'));
      await state('stalled');
      await desktop.emit('dictation://state', dictation('idle'));
      await state('selection', ['dictation://selection', true]);
      await state('transform-menu', ['dictation://transform-menu-request']);
    } finally {
      await desktop.close();
    }
  });
});
