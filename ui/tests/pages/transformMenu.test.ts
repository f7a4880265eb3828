import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { clickThenLeave, pointerAway, untilHidden, untilVisible } from '../harness';
import { dictation, expectReportedSize, rebootOverlay, useSharedOverlay } from './overlayHarness';

const shared = useSharedOverlay();

async function openWithMenu(theme: 'light' | 'dark' = 'light') {
  await rebootOverlay(shared.overlay, theme);
  await shared.overlay.desktop.emit('dictation://transform-menu-request');
  await untilVisible(menu(shared.overlay.win.page));
  return shared.overlay;
}

const menu = (page: Page) => page.getByRole('dialog', { name: 'Transform selection' });
/** The language search takes the focus a frame after it appears; typing before that is lost. */
async function searchFocused(page: Page) {
  const search = await untilVisible(page.getByPlaceholder('Search…'));
  await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
  return search;
}

const highlighted = (page: Page) =>
  page.locator('[role=option][aria-selected=true] .tqv-menu-item-label').textContent();

describe.each(['light', 'dark'] as const)('the transform menu in the %s theme', (theme) => {
  it('translates by keyboard and shows the result', async () => {
    const o = await openWithMenu(theme);
    const { desktop, win } = o;
    const page = win.page;
    const shot = (state: string) => win.screenshot(`menu-${theme}-${state}`);

    await desktop.waitForCall('panel_become_key');
    await expectReportedSize(o, 'panel');
    await shot('actions');

    await page.keyboard.press('t');
    await searchFocused(page);
    await page.keyboard.type('chin');
    await expect
      .poll(() => page.getByRole('listbox', { name: 'Language' }).getByRole('option').allTextContents())
      .toEqual(['Chinese (Simplified)', 'Chinese (Traditional)']);
    await expectReportedSize(o, 'panel');
    await shot('languages');

    const transform = desktop.defer('transform_text');
    const beforeEnter = desktop.mark();
    await page.keyboard.press('Enter');
    const call = await transform.called;
    expect(call.args).toEqual({ action: 'translate', language: 'Chinese (Simplified)', instruction: null });
    await desktop.waitForCall('panel_resign_key', { after: beforeEnter });
    await untilVisible(menu(page).locator('.loading-dots'));
    await shot('running');

    transform.resolve({ text: 'Nǐ hǎo, shìjiè', replaced: true });
    const result = await untilVisible(page.getByTestId('result-panel'));
    expect(await result.textContent()).toContain('Translated · Chinese (Simplified)');
    expect(await result.textContent()).toContain('Nǐ hǎo, shìjiè');
    await untilHidden(menu(page));
    await expectReportedSize(o, 'panel');
    await shot('result');

    await clickThenLeave(result.getByRole('button', { name: 'Close' }));
    await untilHidden(result);
    await expectReportedSize(o, 'base');
  });

  it('takes a dictated custom instruction and shows a failure', async () => {
    const o = await openWithMenu(theme);
    const { desktop, win } = o;
    const page = win.page;
    const shot = (state: string) => win.screenshot(`menu-${theme}-${state}`);

    await page.keyboard.press('c');
    await desktop.waitForCall('set_prompt_capture_armed', { where: (a) => a.armed === true });
    const field = await untilVisible(page.getByRole('textbox', { name: 'Custom instruction' }));
    expect(await menu(page).textContent()).toContain('Hold Right Alt to dictate your instruction');
    await shot('custom');

    // The user holds the key: the field listens, then the transcript arrives.
    await desktop.emit('dictation://state', dictation('recording', { rmsLevel: 0.1 }));
    expect(await field.getAttribute('placeholder')).toBe('Listening…');
    await untilVisible(page.getByTestId('capture-status'));
    expect(await page.getByTestId('capture-status').textContent()).toContain(
      'Recording your instruction — release Right Alt to finish.',
    );
    await shot('custom-recording');
    await desktop.emit('dictation://state', dictation('transcribing'));
    await desktop.emit('dictation://prompt-capture-transcript', '  make it sound friendlier  ');
    await desktop.emit('dictation://state', dictation('idle'));
    await expect.poll(() => field.inputValue()).toBe('make it sound friendlier');
    await expect
      .poll(() => field.evaluate((el: HTMLInputElement) => [el === document.activeElement, el.selectionStart]))
      .toEqual([true, 'make it sound friendlier'.length]);

    desktop.fail('transform_text', 'No text is selected in the frontmost application');
    const beforeApply = desktop.mark();
    await page.keyboard.press('Enter');
    expect((await desktop.waitForCall('transform_text', { after: beforeApply })).args).toEqual({
      action: 'custom',
      language: null,
      instruction: 'make it sound friendlier',
    });
    const error = await untilVisible(page.getByTestId('transform-error-panel'));
    expect(await error.textContent()).toBe('No text is selected in the frontmost application');
    await desktop.waitForCall('set_prompt_capture_armed', { where: (a) => a.armed === false, after: beforeApply });
    await expectReportedSize(o, 'panel');
    await shot('error');
    await win.page.clock.runFor(4000);
    await untilHidden(error);
  });
});

describe('the transform menu', () => {
  it('shows every description whole, beside its label, in a window sized to the taller rows', async () => {
    const o = await openWithMenu();
    const page = o.win.page;
    const rows = menu(page).getByRole('option');
    const layout = await rows.evaluateAll((options) =>
      options.flatMap((row) => {
        const description = row.querySelector('.tqv-menu-item-desc');
        if (!description) return [];
        const r = row.getBoundingClientRect();
        const d = description.getBoundingClientRect();
        const l = row.querySelector('.tqv-menu-item-label')!.getBoundingClientRect();
        return [
          {
            text: description.textContent,
            cut:
              description.scrollWidth > description.clientWidth || description.scrollHeight > description.clientHeight,
            insideRow: d.left >= l.right && d.right <= r.right && d.top >= r.top && d.bottom <= r.bottom,
          },
        ];
      }),
    );
    expect(layout).toEqual(
      [
        'Polish wording, keep meaning',
        'Polish for work',
        'Format as email body',
        'Light copy edit',
        'Turn into a clean AI prompt',
      ].map((text) => ({ text, cut: false, insideRow: true })),
    );
    await expectReportedSize(o, 'panel');
  });

  it('moves the highlight with the arrows and wraps around', async () => {
    const { win } = await openWithMenu();
    const page = win.page;
    await page.keyboard.press('ArrowUp');
    expect(await highlighted(page)).toBe('Custom…');
    expect(await page.getByRole('listbox', { name: 'Transform action' }).getAttribute('aria-activedescendant')).toBe(
      'transform-action-6',
    );
    await page.keyboard.press('ArrowDown');
    expect(await highlighted(page)).toBe('Improve text');
  });

  it('runs a letter at once and shows nothing more when the selection was rewritten', async () => {
    const { desktop, win } = await openWithMenu();
    desktop.reply('transform_text', { text: 'Fixed.', replaced: true });
    await win.page.keyboard.press('Meta+g');
    await win.page.keyboard.press('Control+g');
    await win.page.keyboard.press('g');
    await desktop.waitForCall('transform_text');
    expect(desktop.argsOf('transform_text')).toEqual([{ action: 'fix_grammar', language: null, instruction: null }]);
    await untilHidden(menu(win.page));
    expect(await win.page.getByTestId('result-panel').count()).toBe(0);
  });

  it('steps back with Escape: query, language list, menu', async () => {
    const { desktop, win } = await openWithMenu();
    const page = win.page;
    await page.keyboard.press('t');
    const search = await searchFocused(page);
    await page.keyboard.type('ger');
    await page.keyboard.press('Escape');
    await expect.poll(() => search.inputValue()).toBe('');
    await page.keyboard.press('Escape');
    await untilVisible(page.getByRole('listbox', { name: 'Transform action' }));
    const beforeClose = desktop.mark();
    await page.keyboard.press('Escape');
    await untilHidden(menu(page));
    await desktop.waitForCall('panel_resign_key', { after: beforeClose });
  });

  it('does not cancel a dictation being processed when Escape closes the menu', async () => {
    const { desktop, win } = await openWithMenu();
    await desktop.emit('dictation://state', dictation('transcribing'));
    await win.page.keyboard.press('Escape');
    await untilHidden(menu(win.page));
    expect(desktop.callsOf('cancel_recording')).toHaveLength(0);
  });

  it('runs a row chosen with the pointer', async () => {
    const { desktop, win } = await openWithMenu();
    const row = win.page.getByRole('option', { name: /Refine my prompt/ });
    await row.hover();
    expect(await highlighted(win.page)).toBe('Refine my prompt');
    desktop.reply('transform_text', { text: 'A clean prompt.', replaced: true });
    await row.click();
    const result = await untilVisible(win.page.getByTestId('result-panel'));
    expect(await result.textContent()).toContain('Refined prompt');
  });

  it('keeps the custom view and prompt capture when the pointer leaves, and shows it on reopening', async () => {
    const { desktop, win } = await openWithMenu();
    const page = win.page;
    await page.keyboard.press('c');
    await page.getByRole('textbox', { name: 'Custom instruction' }).fill('shorter');
    await menu(page).hover();
    await pointerAway(page);
    await untilHidden(menu(page));
    expect(desktop.lastCall('set_prompt_capture_armed')?.args).toEqual({ armed: true });

    await desktop.emit('dictation://transform-menu-request');
    const field = await untilVisible(page.getByRole('textbox', { name: 'Custom instruction' }));
    expect(await field.inputValue()).toBe('shorter');
  });

  it('cannot apply a blank instruction', async () => {
    const { desktop, win } = await openWithMenu();
    const page = win.page;
    await page.keyboard.press('c');
    await page.getByRole('textbox', { name: 'Custom instruction' }).fill('   ');
    await page.keyboard.press('Enter');
    expect(await page.getByRole('button', { name: /Apply/ }).isDisabled()).toBe(true);
    expect(desktop.callsOf('transform_text')).toHaveLength(0);
  });

  it('opens from the selection pill, but not while a transform runs', async () => {
    await rebootOverlay(shared.overlay);
    const { desktop, win } = shared.overlay;
    const page = win.page;
    await desktop.emit('dictation://selection', true);
    await page.getByRole('button', { name: /Transform selection/ }).click();
    await untilVisible(menu(page));
    const running = desktop.defer('transform_text');
    await page.keyboard.press('e');
    await running.called;
    await desktop.emit('dictation://transform-menu-request');
    await page.keyboard.press('i');
    running.resolve({ text: 'x', replaced: true });
    await untilHidden(menu(page));
    expect(desktop.callsOf('transform_text')).toHaveLength(1);
  });
});
