import { describe, expect, it } from 'vitest';
import { clickThenLeave, DEFAULT_SETTINGS, FakeDesktop, pointerAway, untilHidden, untilVisible } from '../harness';
import { dictation, expectReportedSize, OVERLAY_EVENTS, rebootOverlay, useSharedOverlay } from './overlayHarness';

const shared = useSharedOverlay();

async function open(theme: 'light' | 'dark' = 'light') {
  await rebootOverlay(shared.overlay, theme);
  return shared.overlay;
}

describe.each(['light', 'dark'] as const)('a whole dictation in the %s theme', (theme) => {
  it('shows every state, sized to its content', async () => {
    const o = await open(theme);
    const { desktop, win } = o;
    const page = win.page;
    const shot = (state: string) => win.screenshot(`overlay-${theme}-${state}`);

    // At rest: the thin bar, 64 × 8 in its 36 px frame, with the base margins around it.
    await untilVisible(page.getByRole('button', { name: 'Hold to dictate' }));
    await expect
      .poll(() => desktop.lastCall('resize_overlay')?.args)
      .toEqual({ width: 80, height: 46, shadowDown: 6, shadowUp: 4 });
    expect(await page.locator('html').getAttribute('data-theme')).toBe(theme);
    await shot('idle');

    // Hovered: the microphone and history buttons with the key hint above them.
    await desktop.emit('overlay://hover', true);
    await page.getByRole('button', { name: 'Start recording' }).hover();
    await untilVisible(page.getByRole('tooltip'));
    expect(await page.getByRole('tooltip').textContent()).toBe('Hold Right Alt to dictate');
    await expectReportedSize(o, 'hoveredIdle');
    expect((await desktop.lastCall('resize_overlay'))?.args.width).toBeGreaterThanOrEqual(180 + 36);
    await shot('idle-hovered');

    // A click on the microphone starts a recording.
    const beforeClick = desktop.mark();
    await clickThenLeave(page.getByRole('button', { name: 'Start recording' }));
    await desktop.waitForCall('start_recording', { after: beforeClick });
    await desktop.emit('overlay://hover', false);

    await desktop.emit('dictation://state', dictation('recording', { rmsLevel: 0.2 }));
    await desktop.emit('dictation://locked-mode', { locked: true });
    await desktop.emit('dictation://pending-transform', 'fix_grammar');
    const pill = await untilVisible(page.getByTestId('recording-pill'));
    await untilVisible(page.getByTestId('hands-free-chip'));
    expect(await page.getByTestId('pending-transform-chip').getAttribute('aria-label')).toBe('Will apply fix grammar');
    expect(await page.getByTestId('pending-transform-chip').textContent()).toBe('Fix grammar');
    await expectReportedSize(o, 'base');
    await shot('recording');

    await clickThenLeave(pill.getByRole('button', { name: 'Stop recording' }));
    await desktop.waitForCall('stop_recording');

    // Processing, stage by stage.
    for (const [kind, label] of [
      ['transcribing', 'Transcribing'],
      ['cleaning', 'Polishing'],
      ['translating', 'Translating'],
      ['injecting', 'Injecting'],
    ] as const) {
      await desktop.emit('dictation://state', dictation(kind, kind === 'injecting' ? { text: 'Hello.' } : {}));
      const processing = await untilVisible(page.getByTestId('processing-pill'));
      await expect.poll(() => processing.textContent()).toContain(label);
      await expectReportedSize(o, 'base');
      await shot(kind);
    }
    await untilHidden(page.getByTestId('hands-free-chip'));
    await desktop.emit('dictation://state', dictation('idle'));
    await untilVisible(page.getByRole('button', { name: 'Hold to dictate' }));
    await expectReportedSize(o, 'base');

    // Notices: too quiet, and still busy with the previous dictation.
    await desktop.emit('dictation://silent');
    await desktop.emit('dictation://busy');
    await untilVisible(page.getByTestId('silent-notice'));
    await untilVisible(page.getByTestId('busy-notice'));
    await expectReportedSize(o, 'base');
    await shot('notices');
    await win.page.clock.runFor(3600);
    await untilHidden(page.getByTestId('busy-notice'));

    // An error names the microphone: its button opens the microphone settings.
    await desktop.emit('dictation://state', dictation('error', { message: 'No audio input device found' }));
    const error = await untilVisible(page.getByRole('dialog', { name: 'Error' }));
    expect(await error.textContent()).toContain('Something went wrong');
    await expectReportedSize(o, 'panel');
    await shot('error');
    await clickThenLeave(error.getByRole('button', { name: 'Open Microphone Settings' }));
    await desktop.waitForCall('open_microphone_settings');

    // A text that could not be typed in waits on the clipboard.
    await desktop.emit('dictation://state', dictation('pendingPaste', { text: 'Dear team,\nthe build is green.' }));
    const paste = await untilVisible(page.getByTestId('paste-panel'));
    expect(await paste.textContent()).toMatch(/Click any text field, then press\s*Ctrl\s*V\s*to paste\./);
    await expectReportedSize(o, 'panel');
    await shot('paste');
    await clickThenLeave(paste.getByRole('button', { name: 'Dismiss' }));
    await untilHidden(paste);
    await expectReportedSize(o, 'base');

    // A stage that never ends shows the stall panel; "Try again" cancels.
    await desktop.emit('dictation://state', dictation('transcribing'));
    await untilVisible(page.getByTestId('processing-pill'));
    await win.page.clock.fastForward(60_000);
    const stall = await untilVisible(page.getByTestId('timeout-panel'));
    await expectReportedSize(o, 'base');
    await shot('stalled');
    await clickThenLeave(stall.getByRole('button', { name: 'Try again' }));
    await desktop.waitForCall('cancel_recording');
    await desktop.emit('dictation://state', dictation('idle'));

    // A selection elsewhere offers the transform pill with the key.
    await desktop.emit('dictation://selection', true);
    const selection = await untilVisible(page.getByRole('button', { name: /Transform selection/ }));
    expect(await selection.textContent()).toBe('Transform selectionRight Alt');
    await expectReportedSize(o, 'base');
    await shot('selection');
  });
});

describe('the overlay pill', () => {
  it('names the first configured push-to-talk key in its hint, read again when the pointer comes', async () => {
    const { desktop, win } = await open();
    desktop.reply('get_settings', { ...DEFAULT_SETTINGS, hotkeys: ['LeftControl', 'RightAlt'] });
    await desktop.emit('overlay://hover', true);
    await win.page.getByRole('button', { name: 'Start recording' }).hover();
    await untilVisible(win.page.getByRole('tooltip'));
    await expect.poll(() => win.page.getByRole('tooltip').textContent()).toBe('Hold Left Ctrl to dictate');
  });

  it('counts the recording time', async () => {
    const { desktop, win } = await open();
    const clock = win.page.clock;
    await clock.pauseAt((await win.page.evaluate(() => Date.now())) + 1000);
    await desktop.emit('dictation://state', dictation('recording', { rmsLevel: 0 }));
    const time = await untilVisible(win.page.getByTestId('recording-clock'));
    expect(await time.textContent()).toBe('0:00');
    await clock.runFor(7000);
    await expect.poll(() => time.textContent()).toBe('0:07');
    await clock.runFor(716_000);
    await expect.poll(() => time.textContent()).toBe('12:03');
    await clock.resume();
  });

  it('ignores clicks on the bar while a dictation is processed, and Escape cancels it', async () => {
    const { desktop, win } = await open();
    await desktop.emit('dictation://state', dictation('transcribing'));
    await untilVisible(win.page.getByTestId('processing-pill'));
    await win.page.keyboard.press('Escape');
    await desktop.waitForCall('cancel_recording');
    // The pill goes back to rest at once, but the native side still processes: no new recording.
    const bar = await untilVisible(win.page.getByRole('button', { name: 'Hold to dictate' }));
    await bar.dispatchEvent('click');
    await desktop.emit('dictation://state', dictation('idle'));
    await bar.dispatchEvent('click');
    await desktop.waitForCall('start_recording');
    expect(desktop.callsOf('start_recording')).toHaveLength(1);
  });

  it('shows a failed cancel as a transform error', async () => {
    const o = await open();
    o.desktop.fail('cancel_recording', 'engine is gone');
    await o.desktop.emit('dictation://state', dictation('cleaning'));
    await o.win.page.getByRole('button', { name: 'Cancel', exact: true }).click();
    const panel = await untilVisible(o.win.page.getByTestId('transform-error-panel'));
    expect(await panel.textContent()).toBe('Cancel failed: engine is gone');
    await expectReportedSize(o, 'panel');
  });

  it('offers the accessibility settings for an accessibility error, in the words of this platform', async () => {
    const { desktop, win } = await open();
    await desktop.emit(
      'dictation://state',
      dictation('error', { message: 'Accessibility permission required to dictate.' }),
    );
    const error = await untilVisible(win.page.getByRole('dialog', { name: 'Error' }));
    const text = await error.textContent();
    expect(text).toContain('Accessibility permission required');
    expect(text).not.toContain('System Settings');
    await error.getByRole('button', { name: 'Open Settings' }).click();
    await desktop.waitForCall('open_accessibility_settings');
  });

  it('copies the pasted text from the paste panel', async () => {
    const { desktop, win } = await open();
    await desktop.emit('dictation://state', dictation('pendingPaste', { text: 'copied words' }));
    const panel = await untilVisible(win.page.getByTestId('paste-panel'));
    await panel.getByRole('button', { name: 'Copy' }).click();
    await untilVisible(panel.getByRole('button', { name: 'Copied' }));
    expect(await win.page.evaluate(() => navigator.clipboard.readText())).toBe('copied words');
  });

  it('opens the history in the main window, loading the window module only then', async () => {
    const { desktop, win } = await open();
    const scripts: string[] = [];
    win.page.on('request', (r) => {
      if (r.resourceType() === 'script') scripts.push(r.url());
    });
    await desktop.emit('overlay://hover', true);
    await win.page.getByRole('button', { name: 'History' }).click();
    await desktop.waitForCall('plugin:event|emit_to');
    expect(
      desktop.calls
        .filter((c) => c.cmd.startsWith('plugin:window|') || c.cmd === 'plugin:event|emit_to')
        .map((c) => [c.cmd, c.args]),
    ).toEqual([
      ['plugin:window|show', { label: 'main' }],
      ['plugin:window|set_focus', { label: 'main' }],
      ['plugin:event|emit_to', { target: 'main', event: 'app://navigate', payload: '/history' }],
    ]);
    expect(scripts.some((url) => /\/assets\/window-[^/]*\.js$/.test(url))).toBe(true);
  });

  it('marks when a dictation state arrives and when the pill shows it, for timing in the real web view', async () => {
    // The fake clock keeps no user-timing entries, so this page runs on real time.
    const desktop = await FakeDesktop.start({ browser: shared.browser, baseUrl: shared.server.url });
    try {
      const win = await desktop.open('overlay');
      await win.waitForListeners(OVERLAY_EVENTS);
      const marks = () =>
        win.page.evaluate(() =>
          ['orvalquin:overlay-first-render', 'orvalquin:dictation-state-received', 'orvalquin:pill-updated'].map(
            (name) => performance.getEntriesByName(name, 'mark').map((m) => m.startTime),
          ),
        );
      await desktop.emit('dictation://state', dictation('transcribing'));
      // The pill mark of the boot comes before the state; the one of the update after it.
      await expect.poll(async () => ((m) => m[2]![0]! > m[1]![0]!)(await marks())).toBe(true);
      expect((await marks()).map((entries) => entries.length)).toEqual([1, 1, 1]);
    } finally {
      await desktop.close();
    }
  });

  it('switches the pointing cursor as the pointer enters and leaves', async () => {
    const { desktop, win } = await open();
    const bar = await win.page.getByRole('button', { name: 'Hold to dictate' }).boundingBox();
    await win.page.mouse.move(bar!.x + bar!.width / 2, bar!.y + bar!.height / 2);
    await desktop.waitForCall('set_overlay_cursor', { where: (a) => a.pointer === true });
    await pointerAway(win.page);
    await desktop.waitForCall('set_overlay_cursor', { where: (a) => a.pointer === false });
    expect(desktop.argsOf('set_overlay_cursor')).toEqual([{ pointer: true }, { pointer: false }]);
  });
});
