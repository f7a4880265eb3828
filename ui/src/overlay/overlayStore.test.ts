// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DictationState, SettingsDto, TransformOutcome } from '../bridge/types';
import {
  createOverlayStore,
  idleFrameShown,
  isProcessing,
  isRecording,
  overlayMode,
  selectionPillWanted,
  shadowMargins,
  type OverlayApi,
  type OverlayStore,
} from './overlayStore';

const ok = () => Promise.resolve(null);

function fakeApi() {
  return {
    getSettings: vi.fn(() => Promise.resolve({ hotkeys: ['RightAlt', 'CapsLock'] } as SettingsDto)),
    startRecording: vi.fn(ok),
    stopRecording: vi.fn(ok),
    cancelRecording: vi.fn(ok),
    retryLastDictation: vi.fn(ok),
    setOverlayCursor: vi.fn(ok),
    panelBecomeKey: vi.fn(ok),
    panelResignKey: vi.fn(ok),
    transformText: vi.fn((): Promise<TransformOutcome> => Promise.resolve({ text: 'done', replaced: true })),
    setPromptCaptureArmed: vi.fn(ok),
  } satisfies OverlayApi;
}

let api: ReturnType<typeof fakeApi>;
let store: OverlayStore;
const s = () => store.getState();
const state = (st: DictationState) => s().receiveDictationState(st);
const key = (k: string, mods: { metaKey?: boolean; ctrlKey?: boolean; altKey?: boolean } = {}) =>
  s().keyDown({ key: k, ...mods });
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  api = fakeApi();
  store = createOverlayStore(api);
  s().mount();
});
afterEach(() => {
  s().dispose();
  vi.useRealTimers();
});

describe('a dictation seen by the pill', () => {
  it('walks from recording through processing back to rest', () => {
    state({ kind: 'recording', rmsLevel: 0.2 });
    s().receivePendingTransform('improve');
    s().receiveLockedMode(true);
    expect(isRecording(s())).toBe(true);
    expect(idleFrameShown(s())).toBe(false);
    expect(s().pendingTransform).toBe('improve');
    expect(s().handsFree).toBe(true);

    // Level updates of the same recording keep everything as it is.
    state({ kind: 'recording', rmsLevel: 0.4 });
    expect(s().handsFree).toBe(true);

    state({ kind: 'transcribing' });
    expect(isProcessing(s())).toBe(true);
    expect(s().handsFree).toBe(false);
    expect(s().pendingTransform).toBe('improve');
    expect(shadowMargins(s()).name).toBe('base');

    state({ kind: 'injecting', text: 'hello' });
    expect(s().pendingTransform).toBeNull();
    state({ kind: 'idle' });
    expect(idleFrameShown(s())).toBe(true);
    expect(overlayMode(s())).toBeNull();
  });

  it('clears the pending transform on "" and on idle, injecting and pendingPaste', () => {
    for (const clearing of [
      { kind: 'idle' },
      { kind: 'injecting', text: 't' },
      { kind: 'pendingPaste', text: 't' },
    ] as const) {
      state({ kind: 'recording', rmsLevel: 0 });
      s().receivePendingTransform('formal');
      state(clearing);
      expect(s().pendingTransform).toBeNull();
    }
    s().receivePendingTransform('email');
    s().receivePendingTransform('');
    expect(s().pendingTransform).toBeNull();
  });

  it('shows a pasted text until dismissed, and again for the next one', () => {
    state({ kind: 'pendingPaste', text: 'first' });
    expect(overlayMode(s())).toBe('paste');
    expect(shadowMargins(s()).name).toBe('panel');
    s().dismissPaste();
    expect(overlayMode(s())).toBeNull();
    state({ kind: 'pendingPaste', text: 'second' });
    expect(overlayMode(s())).toBe('paste');
    expect(s().pasteText).toBe('second');

    // A click on the bar starts a recording and forgets the text.
    s().clickStart();
    expect(api.startRecording).toHaveBeenCalledTimes(1);
    expect(s().pasteText).toBeNull();
    expect(overlayMode(s())).toBeNull();
  });

  it('ignores start clicks while the native side records or processes, even after a local cancel', () => {
    for (const busy of [{ kind: 'recording', rmsLevel: 0 }, { kind: 'transcribing' }, { kind: 'cleaning' }] as const) {
      state(busy);
      s().clickStart();
    }
    s().cancelProcessing();
    expect(s().dictation.kind).toBe('idle');
    s().clickStart();
    expect(api.startRecording).not.toHaveBeenCalled();
    expect(api.cancelRecording).toHaveBeenCalledTimes(1);
  });

  it('stops only a running recording', () => {
    s().clickStop();
    state({ kind: 'recording', rmsLevel: 0 });
    s().clickStop();
    expect(api.stopRecording).toHaveBeenCalledTimes(1);
  });

  it('shows an error state as the error panel with the panel margins', () => {
    state({ kind: 'error', message: 'No input device' });
    expect(overlayMode(s())).toBe('error');
    expect(shadowMargins(s()).name).toBe('panel');
  });
});

describe('a failed transcription', () => {
  const failed = { kind: 'error', message: 'Could not reach the server.', retryable: true } as const;

  it('offers its kept recording once per click, until the native side moves on', async () => {
    state(failed);
    expect(overlayMode(s())).toBe('error');
    s().retryDictation();
    s().retryDictation();
    expect(api.retryLastDictation).toHaveBeenCalledTimes(1);
    expect(s().retrying).toBe(true);
    state({ kind: 'transcribing' });
    expect(s().retrying).toBe(false);

    // Failing again offers it again.
    state(failed);
    s().retryDictation();
    expect(api.retryLastDictation).toHaveBeenCalledTimes(2);
  });

  it('does not retry an error that kept nothing', () => {
    state({ kind: 'error', message: 'No access token — user not signed in' });
    s().retryDictation();
    expect(api.retryLastDictation).not.toHaveBeenCalled();
  });

  it('shows a refused retry in place of the panel', async () => {
    api.retryLastDictation.mockRejectedValueOnce('There is no recording to try again.');
    state(failed);
    s().retryDictation();
    await flush();
    expect(s().retrying).toBe(false);
    expect(overlayMode(s())).toBe('transform-error');
    expect(s().transformError).toBe('There is no recording to try again.');
  });

  it('is dismissed until the next state', () => {
    state(failed);
    s().dismissError();
    expect(overlayMode(s())).toBeNull();
    expect(shadowMargins(s()).name).toBe('base');
    expect(idleFrameShown(s())).toBe(true);
    state(failed);
    expect(overlayMode(s())).toBe('error');
  });
});

describe('stall watch', () => {
  it('shows the stall panel after one processing stage lasts the stall time', () => {
    state({ kind: 'transcribing' });
    vi.advanceTimersByTime(59_999);
    expect(overlayMode(s())).toBeNull();
    vi.advanceTimersByTime(1);
    expect(overlayMode(s())).toBe('timeout');
    expect(shadowMargins(s()).name).toBe('base');
  });

  it('restarts the time on a change of stage', () => {
    state({ kind: 'transcribing' });
    vi.advanceTimersByTime(50_000);
    state({ kind: 'cleaning' });
    vi.advanceTimersByTime(50_000);
    expect(s().stalled).toBe(false);
    vi.advanceTimersByTime(10_000);
    expect(s().stalled).toBe(true);
  });

  it('clears the stall on a repeated stage without arming a new timer', () => {
    state({ kind: 'transcribing' });
    vi.advanceTimersByTime(60_000);
    state({ kind: 'transcribing' });
    expect(s().stalled).toBe(false);
    vi.advanceTimersByTime(120_000);
    expect(s().stalled).toBe(false);
  });

  it('"Try again" cancels and clears the stall', () => {
    state({ kind: 'translating' });
    vi.advanceTimersByTime(60_000);
    s().retryAfterStall();
    expect(api.cancelRecording).toHaveBeenCalledTimes(1);
    expect(s().stalled).toBe(false);
  });
});

describe('cancel', () => {
  it('turns the pill idle at once and shows a failed cancel for four seconds', async () => {
    api.cancelRecording.mockRejectedValueOnce('engine gone');
    state({ kind: 'transcribing' });
    s().cancelProcessing();
    expect(s().dictation.kind).toBe('idle');
    await flush();
    expect(s().transformError).toBe('Cancel failed: engine gone');
    expect(overlayMode(s())).toBe('transform-error');
    vi.advanceTimersByTime(4000);
    expect(s().transformError).toBeNull();
  });

  it('Escape cancels while processing, but belongs to the open menu', () => {
    state({ kind: 'cleaning' });
    expect(key('Escape')).toBe(true);
    expect(api.cancelRecording).toHaveBeenCalledTimes(1);

    state({ kind: 'cleaning' });
    s().receiveMenuRequest();
    key('Escape');
    expect(api.cancelRecording).toHaveBeenCalledTimes(1);
    expect(s().menu).toBe('closed');
    expect(key('Escape')).toBe(true);
    expect(api.cancelRecording).toHaveBeenCalledTimes(2);
  });

  it('leaves Escape alone when nothing is processed', () => {
    expect(key('Escape')).toBe(false);
  });
});

describe('notices', () => {
  it('show for their own time, restart on a repeat, and show together', () => {
    s().receiveBusy();
    vi.advanceTimersByTime(2000);
    s().receiveSilent();
    expect(s().busyNotice && s().silentNotice).toBe(true);
    vi.advanceTimersByTime(1500);
    expect(s().busyNotice).toBe(false);
    s().receiveSilent();
    vi.advanceTimersByTime(2499);
    expect(s().silentNotice).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s().silentNotice).toBe(false);
  });
});

describe('history not saved', () => {
  it('is a notice of its own that leaves the dictation alone', () => {
    state({ kind: 'idle' });
    s().receiveHistoryNotSaved();
    expect(s().historyNotice).toBe(true);
    expect(overlayMode(s())).toBeNull();
    vi.advanceTimersByTime(4999);
    expect(s().historyNotice).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s().historyNotice).toBe(false);
  });
});

describe('hover, cursor and tooltips', () => {
  it('keeps the hover for a moment after the pointer leaves, then closes an open menu', () => {
    s().receiveHover(true);
    expect(shadowMargins(s()).name).toBe('hoveredIdle');
    s().receiveMenuRequest();
    s().openLanguageList();
    s().receiveHover(false);
    vi.advanceTimersByTime(299);
    expect(s().hovered).toBe(true);
    s().receiveHover(true);
    s().receiveHover(false);
    vi.advanceTimersByTime(300);
    expect(s().hovered).toBe(false);
    expect(s().menu).toBe('closed');
    expect(s().languageListOpen).toBe(false);
  });

  it('ends the hover at once when the pointer leaves the page', () => {
    s().pointerEnterRoot();
    s().pointerLeavePage();
    expect(s().hovered).toBe(false);
  });

  it('switches the pointing cursor only on a change, and restores it on dispose', () => {
    s().pointerEnterRoot();
    s().pointerEnterRoot();
    s().pointerLeaveRoot();
    s().pointerLeavePage();
    s().pointerEnterRoot();
    s().dispose();
    expect(api.setOverlayCursor.mock.calls).toEqual([[true], [false], [true], [false]]);
  });

  it('hides a tooltip shortly after the pointer leaves its button, keeping its text', () => {
    s().pointerEnterRoot();
    s().tooltipEnter('mic');
    s().tooltipLeave();
    vi.advanceTimersByTime(100);
    s().tooltipEnter('history');
    vi.advanceTimersByTime(200);
    expect(s().tooltipTarget).toBe('history');
    s().tooltipLeave();
    vi.advanceTimersByTime(180);
    expect(s().tooltipTarget).toBeNull();
    expect(s().tooltipShown).toBe('history');
  });

  it('uses the hovered margins only at rest without a selection pill', () => {
    s().receiveHover(true);
    s().receiveSelection(true);
    expect(shadowMargins(s()).name).toBe('base');
    s().receiveSelection(false);
    state({ kind: 'recording', rmsLevel: 0 });
    expect(shadowMargins(s()).name).toBe('base');
  });
});

describe('first push-to-talk key', () => {
  it('is fetched on mount, when a selection appears and when the pointer enters', async () => {
    await flush();
    expect(s().firstKey).toBe('RightAlt');
    s().receiveSelection(true);
    s().pointerEnterRoot();
    expect(api.getSettings).toHaveBeenCalledTimes(3);
  });

  it('is none for an empty key list', async () => {
    api.getSettings.mockResolvedValueOnce({ hotkeys: [] as string[] } as SettingsDto);
    s().pointerEnterRoot();
    await flush();
    expect(s().firstKey).toBeNull();
  });
});

describe('result panel', () => {
  it('keeps its margins while recording, and the base ones once processing starts', async () => {
    s().receiveMenuRequest();
    key('R');
    api.transformText.mockResolvedValueOnce({ text: 'better prompt', replaced: true });
    await flush();
    state({ kind: 'recording', rmsLevel: 0 });
    expect(overlayMode(s())).toBe('result');
    expect(isRecording(s())).toBe(true);
    expect(shadowMargins(s()).name).toBe('panel');
    state({ kind: 'transcribing' });
    expect(overlayMode(s())).toBe('result');
    expect(shadowMargins(s()).name).toBe('base');
  });

  it('holds the selection pill back after closing, until the time passes or the selection goes', async () => {
    api.transformText.mockResolvedValue({ text: 'x', replaced: false });
    s().receiveMenuRequest();
    key('I');
    await flush();
    s().receiveSelection(true);
    s().closeResult();
    expect(selectionPillWanted(s())).toBe(false);
    vi.advanceTimersByTime(2500);
    expect(selectionPillWanted(s())).toBe(true);

    s().receiveMenuRequest();
    key('I');
    await flush();
    s().receiveSelection(true);
    s().closeResult();
    s().receiveSelection(false);
    s().receiveSelection(true);
    expect(selectionPillWanted(s())).toBe(true);
  });
});

describe('transform menu', () => {
  it('takes the keyboard only while open', async () => {
    expect(api.panelResignKey).toHaveBeenCalledTimes(1);
    s().receiveSelection(true);
    s().togglePillMenu();
    expect(api.panelBecomeKey).toHaveBeenCalledTimes(1);
    key('G');
    expect(s().menu).toBe('loading');
    expect(api.panelResignKey).toHaveBeenCalledTimes(2);
    await flush();
    expect(s().menu).toBe('closed');
    expect(api.panelResignKey).toHaveBeenCalledTimes(3);
  });

  it('opens from the selection pill only at rest with a selection and no transform running', async () => {
    s().togglePillMenu();
    expect(s().menu).toBe('closed');
    s().receiveSelection(true);
    state({ kind: 'pendingPaste', text: 'x' });
    s().dismissPaste();
    s().togglePillMenu();
    expect(s().menu).toBe('closed');

    state({ kind: 'idle' });
    s().togglePillMenu();
    api.transformText.mockReturnValueOnce(new Promise(() => undefined));
    key('E');
    s().togglePillMenu();
    expect(s().menu).toBe('loading');
  });

  it('keeps a running transform the only one, even when the key asks for the menu again', async () => {
    let finish!: (outcome: TransformOutcome) => void;
    api.transformText.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    s().receiveMenuRequest();
    key('E');
    s().receiveMenuRequest();
    expect(s().menu).toBe('loading');
    expect(key('I')).toBe(false);
    s().chooseAction('formal');
    finish({ text: 'x', replaced: true });
    await flush();
    expect(s().menu).toBe('closed');
    expect(api.transformText).toHaveBeenCalledTimes(1);
  });

  it('runs a letter at once, with no result shown for a replaced selection', async () => {
    s().receiveMenuRequest();
    expect(key('g')).toBe(true);
    expect(api.transformText).toHaveBeenCalledWith('fix_grammar', { language: null, instruction: null });
    await flush();
    expect(s().result).toBeNull();
    expect(s().hasSelection).toBe(false);
  });

  it.each([
    ['refine_prompt', 'R', true, 'Refined prompt'],
    ['improve', 'I', false, 'Improved'],
    ['email', 'E', false, 'Email'],
  ])('shows the result of %s (replaced %s) as "%s"', async (action, letter, replaced, label) => {
    api.transformText.mockResolvedValueOnce({ text: 'new text', replaced });
    s().receiveMenuRequest();
    key(letter);
    expect(api.transformText).toHaveBeenCalledWith(action, { language: null, instruction: null });
    await flush();
    expect(s().result).toBe('new text');
    expect(s().resultLabel).toBe(label);
  });

  it('translates into the highlighted match of the search', async () => {
    s().receiveMenuRequest();
    key('T');
    expect(s().languageListOpen).toBe(true);
    s().setQuery('chin');
    key('Enter');
    expect(api.transformText).toHaveBeenCalledWith('translate', {
      language: 'Chinese (Simplified)',
      instruction: null,
    });
    await flush();
    expect(s().resultLabel).toBe('Translated · Chinese (Simplified)');
    expect(s().languageListOpen).toBe(false);
    expect(s().query).toBe('');
  });

  it('shows a failure for four seconds and keeps the selection', async () => {
    api.transformText.mockRejectedValueOnce('No text selected');
    s().receiveMenuRequest();
    key('F');
    await flush();
    expect(s().menu).toBe('closed');
    expect(s().transformError).toBe('No text selected');
    expect(s().hasSelection).toBe(true);
    vi.advanceTimersByTime(4000);
    expect(s().transformError).toBeNull();
  });

  it('steps back with Escape: query, language list, menu', () => {
    s().receiveMenuRequest();
    key('T');
    s().setQuery('ger');
    key('Escape');
    expect([s().languageListOpen, s().query]).toEqual([true, '']);
    key('Escape');
    expect([s().menu, s().languageListOpen]).toEqual(['open', false]);
    key('Escape');
    expect(s().menu).toBe('closed');
  });

  it('resets the highlight when the view or the query changes', () => {
    s().receiveMenuRequest();
    key('ArrowUp');
    expect(s().highlight).toBe(6);
    key('T');
    expect(s().highlight).toBe(0);
    key('ArrowDown');
    s().setQuery('a');
    expect(s().highlight).toBe(0);
  });

  describe('custom instruction', () => {
    it('arms prompt capture while open and takes a dictated instruction', () => {
      expect(api.setPromptCaptureArmed.mock.calls).toEqual([[false]]);
      s().receiveMenuRequest();
      key('C');
      expect(api.setPromptCaptureArmed).toHaveBeenLastCalledWith(true);
      expect(s().focusRequest).toMatchObject({ field: 'instruction' });

      s().setInstruction('typed');
      s().receivePromptCaptureTranscript('   ');
      expect(s().instruction).toBe('typed');
      s().receivePromptCaptureTranscript('  make it friendlier \n');
      expect(s().instruction).toBe('make it friendlier');
      expect(s().focusRequest).toMatchObject({ field: 'instruction', caretToEnd: true });
    });

    it('cannot apply a blank instruction', () => {
      s().receiveMenuRequest();
      key('C');
      s().setInstruction('   ');
      expect(key('Enter')).toBe(true);
      expect(api.transformText).not.toHaveBeenCalled();
    });

    it('passes keys other than Enter and Escape to the field', () => {
      s().receiveMenuRequest();
      key('C');
      expect(key('G')).toBe(false);
      expect(key('ArrowDown')).toBe(false);
    });

    it('stays open and armed when the pointer leaves, and shows again on reopening', () => {
      s().receiveMenuRequest();
      key('C');
      s().setInstruction('shorter');
      s().pointerEnterRoot();
      s().pointerLeaveRoot();
      vi.advanceTimersByTime(300);
      expect(s().menu).toBe('closed');
      expect(api.setPromptCaptureArmed).toHaveBeenLastCalledWith(true);
      s().receiveMenuRequest();
      expect([s().customOpen, s().instruction]).toEqual([true, 'shorter']);
    });

    it('applies the trimmed instruction, then closes and disarms', async () => {
      s().receiveMenuRequest();
      key('C');
      s().setInstruction('  in French  ');
      key('Enter');
      expect(api.transformText).toHaveBeenCalledWith('custom', { language: null, instruction: 'in French' });
      await flush();
      expect([s().customOpen, s().instruction]).toEqual([false, '']);
      expect(api.setPromptCaptureArmed).toHaveBeenLastCalledWith(false);
      expect(s().resultLabel).toBe('Custom');
    });

    it('disarms when cleared step by step with Escape, and on dispose while open', () => {
      s().receiveMenuRequest();
      key('C');
      s().setInstruction('x');
      key('Escape');
      expect([s().customOpen, s().instruction]).toEqual([true, '']);
      key('Escape');
      expect(s().customOpen).toBe(false);
      expect(api.setPromptCaptureArmed).toHaveBeenLastCalledWith(false);

      key('C');
      api.setPromptCaptureArmed.mockClear();
      s().dispose();
      expect(api.setPromptCaptureArmed).toHaveBeenCalledWith(false);
    });
  });
});
