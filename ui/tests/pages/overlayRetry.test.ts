import { describe, expect, it } from 'vitest';
import { clickThenLeave, untilHidden, untilVisible } from '../harness';
import { dictation, expectReportedSize, rebootOverlay, useSharedOverlay } from './overlayHarness';

// A dictation whose transcription failed keeps its recording on the native side: the error panel
// offers to send it again ("Try again") or to let it be ("Dismiss"). A dictation that went through
// but could not be written to History is said as just that, never as a failure.

const shared = useSharedOverlay();

async function open() {
  await rebootOverlay(shared.overlay);
  return shared.overlay;
}

const failed = dictation('error', { message: 'Could not reach the server.', retryable: true });

describe.each(['light', 'dark'] as const)('a failed transcription in the %s theme', (theme) => {
  it('offers "Try again", which sends the kept recording and follows the new dictation', async () => {
    await rebootOverlay(shared.overlay, theme);
    const o = shared.overlay;
    const { desktop, win } = o;
    const retry = desktop.defer('retry_last_dictation');

    await desktop.emit('dictation://state', failed);
    const panel = await untilVisible(win.page.getByRole('dialog', { name: 'Error' }));
    expect(await panel.textContent()).toContain('Transcription failed');
    expect(await panel.textContent()).toContain('Could not reach the server.');
    expect(await panel.textContent()).toContain('Your recording is kept.');
    expect(await panel.getByRole('button').allTextContents()).toEqual(['Try again', 'Dismiss']);
    await expectReportedSize(o, 'panel');
    await win.screenshot(`overlay-${theme}-error-retry`);

    await clickThenLeave(panel.getByRole('button', { name: 'Try again' }));
    await retry.called;
    // One click, one retry: the button waits for the native side.
    expect(await panel.getByRole('button', { name: 'Try again' }).isDisabled()).toBe(true);
    await desktop.emit('dictation://state', dictation('transcribing'));
    retry.resolve(null);
    await untilVisible(win.page.getByTestId('processing-pill'));
    await untilHidden(win.page.getByRole('dialog', { name: 'Error' }));
    await desktop.emit('dictation://state', dictation('injecting', { text: 'Hello again' }));
    await desktop.emit('dictation://state', dictation('idle'));
    await untilVisible(win.page.getByRole('button', { name: 'Hold to dictate' }));
    expect(desktop.callsOf('retry_last_dictation')).toHaveLength(1);
    expect(desktop.callsOf('open_accessibility_settings')).toHaveLength(0);
  });
});

describe('the error panel', () => {
  it('says why a retry was refused, in place of the offer', async () => {
    const o = await open();
    o.desktop.fail('retry_last_dictation', 'There is no recording to try again.');
    await o.desktop.emit('dictation://state', failed);
    await o.win.page.getByRole('button', { name: 'Try again' }).click();
    const refusal = await untilVisible(o.win.page.getByTestId('transform-error-panel'));
    expect(await refusal.textContent()).toBe('There is no recording to try again.');
    await untilHidden(o.win.page.getByRole('dialog', { name: 'Error' }));
    await expectReportedSize(o, 'panel');
  });

  it('lets a failed transcription be dismissed, and shows the next failure again', async () => {
    const o = await open();
    await o.desktop.emit('dictation://state', failed);
    const panel = await untilVisible(o.win.page.getByRole('dialog', { name: 'Error' }));
    await clickThenLeave(panel.getByRole('button', { name: 'Dismiss' }));
    await untilHidden(o.win.page.getByRole('dialog', { name: 'Error' }));
    await untilVisible(o.win.page.getByRole('button', { name: 'Hold to dictate' }));
    await expectReportedSize(o, 'base');
    expect(o.desktop.callsOf('retry_last_dictation')).toHaveLength(0);

    await o.desktop.emit('dictation://state', dictation('recording', { rmsLevel: 0 }));
    await o.desktop.emit('dictation://state', failed);
    await untilVisible(o.win.page.getByRole('dialog', { name: 'Error' }));
  });

  it('keeps the microphone and accessibility buttons for the errors that kept nothing', async () => {
    const o = await open();
    for (const [message, button] of [
      ['No default input device', 'Open Microphone Settings'],
      ['Accessibility permission required to dictate.', 'Open Settings'],
    ] as const) {
      await o.desktop.emit('dictation://state', dictation('error', { message }));
      const panel = await untilVisible(o.win.page.getByRole('dialog', { name: 'Error' }));
      await expect.poll(() => panel.getByRole('button').allTextContents()).toEqual([button]);
    }
  });
});

describe('a dictation History could not keep', () => {
  it('is said in a notice, beside whatever the dictation left on the overlay', async () => {
    const o = await open();
    const { desktop, win } = o;
    await desktop.emit('dictation://state', dictation('injecting', { text: 'typed anyway' }));
    await desktop.emit('dictation://history-not-saved');
    await desktop.emit('dictation://state', dictation('idle'));
    const notice = await untilVisible(win.page.getByTestId('history-notice'));
    expect(await notice.textContent()).toBe("Your text went through, but it couldn't be saved to History.");
    expect(await win.page.getByRole('dialog', { name: 'Error' }).count()).toBe(0);
    await win.screenshot('overlay-light-history-notice');

    // Left on the clipboard: the paste panel and the notice together.
    await desktop.emit('dictation://state', dictation('pendingPaste', { text: 'on the clipboard' }));
    await desktop.emit('dictation://history-not-saved');
    await untilVisible(win.page.getByTestId('paste-panel'));
    await untilVisible(win.page.getByTestId('history-notice'));
    await expectReportedSize(o, 'panel');
  });
});
