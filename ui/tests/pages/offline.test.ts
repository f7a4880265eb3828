import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { makeAccount, untilVisible, type FakeDesktop } from '../harness';
import { CLEARLY_DIFFERENT, colourDistance, drawnColour } from './colours';
import { boot, useMainWindow, type Theme } from './mainHarness';
import { storeSettings, type StoredSettings } from './storedSettings';

// The Offline page: the three local pieces through their downloads, as the status events carry
// them, and the offline switch with what it says about the pieces.

const shared = useMainWindow();

const EVENTS = ['local-model://status', 'local-ai-runtime://status', 'local-ai-model://status'];
const speechCard = (page: Page) => page.getByTestId('speech-model-card');
const runtimeCard = (page: Page) => page.getByTestId('runtime-card');
const languageCard = (page: Page) => page.getByTestId('language-model-card');
const line = (card: Locator) => card.getByTestId('piece-line');

async function openOffline({
  settings = {},
  theme = 'light',
  prepare,
}: { settings?: Partial<StoredSettings>; theme?: Theme; prepare?: (desktop: FakeDesktop) => void } = {}) {
  const account = await makeAccount(shared.backend, { onboarded: true });
  let stored!: ReturnType<typeof storeSettings>;
  const main = await boot(shared, {
    account,
    path: '/offline',
    theme,
    desktop: (desktop) => {
      stored = storeSettings(desktop, settings);
      prepare?.(desktop);
    },
  });
  await main.waitForListeners(EVENTS);
  await untilVisible(main.page.getByRole('switch', { name: 'Offline mode' }));
  return { main, page: main.page, stored };
}

const ready = (sizeBytes: number) => ({ state: 'ready', sizeBytes });
const downloading = (percent?: number) => ({
  state: 'downloading',
  bytesDone: 10,
  bytesTotal: percent === undefined ? null : 100,
  ...(percent === undefined ? {} : { percent }),
});

describe('a piece through its download', () => {
  it('shows the progress of the events, lands on ready and deletes back to not downloaded', async () => {
    const { page } = await openOffline();
    const card = speechCard(page);
    expect(await line(card).textContent()).toBe('~474 MB · Not downloaded');

    const download = shared.desktop.defer('download_local_model');
    await card.getByRole('button', { name: 'Download' }).click();
    await download.called;
    await shared.desktop.emit('local-model://status', downloading(37));
    await expect.poll(() => line(card).textContent()).toBe('Downloading… 37%');
    expect(await card.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('37');
    expect(await card.getByTestId('downloading-dot').count()).toBe(1);
    // A progress event from a server that gave no size reads 0 %.
    await shared.desktop.emit('local-model://status', downloading());
    await expect.poll(() => line(card).textContent()).toBe('Downloading… 0%');

    await shared.desktop.emit('local-model://status', ready(520_000_000));
    download.resolve(null);
    await expect.poll(() => line(card).textContent()).toBe('0.52 GB on disk');
    expect(await card.getByTestId('ready-badge').count()).toBe(1);
    expect(await card.getByRole('progressbar').count()).toBe(0);

    // A delete reads the status again and shows it.
    shared.desktop.reply('local_model_status', { state: 'notDownloaded' });
    const statusReads = shared.desktop.callsOf('local_model_status').length;
    await card.getByRole('button', { name: 'Delete' }).click();
    await shared.desktop.waitForCall('delete_local_model');
    await shared.desktop.waitUntil(
      () => shared.desktop.callsOf('local_model_status').length > statusReads,
      'the status read again',
    );
    await expect.poll(() => line(card).textContent()).toBe('~474 MB · Not downloaded');
    await untilVisible(card.getByRole('button', { name: 'Download' }));
  });

  it('ends a cancelled download at "Cancelled" and shows a refused one until progress returns', async () => {
    const { page } = await openOffline();
    const card = languageCard(page);
    const download = shared.desktop.defer('download_local_ai_model');
    await card.getByRole('button', { name: 'Download' }).click();
    await download.called;
    await shared.desktop.emit('local-ai-model://status', downloading(12));
    await card.getByRole('button', { name: 'Cancel' }).click();
    await shared.desktop.waitForCall('cancel_local_ai_model_download');
    download.reject('Cancelled');
    await expect.poll(() => line(card).textContent()).toBe('Download failed');
    expect(await card.getByTestId('piece-error').textContent()).toBe('Cancelled');
    expect(await card.getAttribute('data-state')).toBe('failed');

    // A second request while one runs is refused; the next progress event shows the download again.
    shared.desktop.fail('download_local_ai_model', 'Download already in progress');
    await card.getByRole('button', { name: 'Download' }).click();
    await expect.poll(() => card.getByTestId('piece-error').textContent()).toBe('Download already in progress');
    await shared.desktop.emit('local-ai-model://status', downloading(40));
    await expect.poll(() => line(card).textContent()).toBe('Downloading… 40%');
    expect(await card.getByTestId('piece-error').count()).toBe(0);

    // The runtime reads "Install" for its download and fails with the download's own message.
    const runtime = runtimeCard(page);
    shared.desktop.fail('download_local_ai_runtime', 'Downloaded file is too small (12 bytes)');
    await runtime.getByRole('button', { name: 'Install' }).click();
    await expect.poll(() => line(runtime).textContent()).toBe('Install failed');
    expect(await runtime.getByTestId('piece-error').textContent()).toBe('Downloaded file is too small (12 bytes)');
  });

  it('shows a runtime of the system without a delete button, and a failed status as not installed', async () => {
    const { page } = await openOffline({
      prepare: (desktop) => {
        desktop.reply('local_ai_runtime_status', {
          state: 'ready',
          path: '/usr/local/bin/llama-server',
          bundled: false,
        });
        desktop.reply('local_ai_model_status', ready(2_000_000_000));
        desktop.fail('local_model_status', 'no data folder');
      },
    });
    await expect.poll(() => line(runtimeCard(page)).textContent()).toBe('Ready · system install');
    expect(await runtimeCard(page).getByRole('button').count()).toBe(0);
    expect(await runtimeCard(page).getByTitle('/usr/local/bin/llama-server').textContent()).toBe('llama-server');
    await expect.poll(() => line(languageCard(page)).textContent()).toBe('2.0 GB on disk');
    expect(await line(speechCard(page)).textContent()).toBe('~474 MB · Not downloaded');
  });
});

describe('offline mode', () => {
  const hero = (page: Page) => page.getByTestId('pipeline-hero');
  const panelTitle = (page: Page) => page.getByTestId('privacy-title');

  it('switches the engine with a patch of its one key and says what the pieces still need', async () => {
    const { page, stored } = await openOffline({
      prepare: (desktop) => {
        desktop.reply('local_model_status', ready(474_000_000));
        desktop.reply('local_ai_model_status', ready(0));
        desktop.reply('local_ai_runtime_status', {
          state: 'ready',
          path: '/data/runtime/llama-cpp/llama-server',
          bundled: true,
        });
      },
    });
    await expect.poll(() => line(languageCard(page)).textContent()).toBe('0.0 GB on disk');
    expect(await line(speechCard(page)).textContent()).toBe('0.47 GB on disk');
    expect(await line(runtimeCard(page)).textContent()).toBe('Ready · installed by Orvalquin');

    // Off, with every piece ready: no chip, and the panel still waits for the switch.
    await untilVisible(hero(page).getByText('Toggle on to switch from cloud to on-device processing.'));
    expect(
      await hero(page)
        .getByText(/^(Active|Setup needed)$/)
        .count(),
    ).toBe(0);
    expect(await panelTitle(page).textContent()).toBe('Once enabled, nothing leaves this computer.');
    expect(await page.getByText('On this computer').count()).toBe(1);

    const toggle = page.getByRole('switch', { name: 'Offline mode' });
    await toggle.click();
    await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');
    expect(stored.patches()).toEqual([{ transcribeEngine: 'local' }]);
    await untilVisible(hero(page).getByText('Active', { exact: true }));
    await untilVisible(hero(page).getByText('Every dictation, cleanup, and transform runs locally.'));
    expect(await panelTitle(page).textContent()).toBe('Nothing leaves this computer.');

    // One piece gone: set-up needed.
    await shared.desktop.emit('local-model://status', { state: 'notDownloaded' });
    await untilVisible(hero(page).getByText('Setup needed', { exact: true }));
    await untilVisible(
      hero(page).getByText('Toggle is on, but one or more on-device pieces still need setup — see below.'),
    );
    expect(await panelTitle(page).textContent()).toBe('Once enabled, nothing leaves this computer.');

    // A failed save leaves the switch where the stored setting puts it, and says so.
    shared.desktop.fail(
      'save_settings',
      'cannot write /data/orvalquin/settings.json: write failed: No space left on device',
    );
    await toggle.click();
    expect(await untilVisible(page.getByTestId('save-failure')).then((a) => a.textContent())).toBe(
      'Could not save: the disk is full. Free up some space and try again.',
    );
    expect(shared.desktop.lastCall('save_settings')?.args).toEqual({ patch: { transcribeEngine: 'cloud' } });
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
  });

  it.each(['light', 'dark'] as const)(
    'shows the model names whole and the switch off on the dark card (%s theme)',
    async (theme) => {
      const { page } = await openOffline({ theme });
      // At the window's default width the longest name takes two lines rather than an ellipsis.
      const names = page.getByTestId('piece-name');
      expect(await names.allTextContents()).toEqual(['Whisper Large-v3 Turbo', 'llama.cpp', 'Granite 4.0 H Micro']);
      for (const name of await names.all()) {
        expect(await name.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
      }

      // The off track, drawn over the darkest and the lightest colour of the card, stands out from both.
      const track = hero(page).getByRole('switch', { name: 'Offline mode' }).getByTestId('switch-track');
      const trackColour = await track.evaluate((e) => getComputedStyle(e).backgroundColor);
      for (const card of ['#14110d', '#2a201a']) {
        const over = await page.evaluate(
          ([under, top]) => {
            const canvas = document.createElement('canvas');
            canvas.width = canvas.height = 1;
            const context = canvas.getContext('2d')!;
            context.fillStyle = under!;
            context.fillRect(0, 0, 1, 1);
            context.fillStyle = top!;
            context.fillRect(0, 0, 1, 1);
            return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)] as [number, number, number];
          },
          [card, trackColour],
        );
        expect(colourDistance(over, await drawnColour(page, card))).toBeGreaterThan(CLEARLY_DIFFERENT);
      }
    },
  );

  it('stops following the pieces when the page closes', async () => {
    const { page, main: win } = await openOffline();
    await page.getByRole('link', { name: 'Vocabulary' }).click();
    await shared.desktop.waitUntil(() => EVENTS.every((e) => win.listenerCount(e) === 0), 'no status listeners');
  });

  it.each(['light', 'dark'] as const)('draws the page in the %s theme', async (theme) => {
    const { page } = await openOffline({
      theme,
      settings: { transcribeEngine: 'local' },
      prepare: (desktop) => {
        desktop.reply('local_model_status', ready(474_000_000));
        desktop.reply('local_ai_runtime_status', {
          state: 'downloading',
          bytesDone: 4_000_000,
          bytesTotal: 10_000_000,
          percent: 40,
        });
        desktop.reply('local_ai_model_status', { state: 'failed', message: 'Cancelled' });
      },
    });
    await expect.poll(() => line(runtimeCard(page)).textContent()).toBe('Downloading… 40%');
    await main().screenshot(`offline-${theme}`);
  });
});

const main = () => shared.main;
