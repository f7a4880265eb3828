import { createStore, type StoreApi } from 'zustand/vanilla';
import type { CommandApi } from '../bridge/commands';
import { rejectionMessage } from '../bridge/shell';
import type { DictationKind, DictationState, TransformAction } from '../bridge/types';
import { menuKeyIntent, type KeyInput } from './menuKeys';
import { resultLabel, showsResult, transformFailureMessage } from './transforms';

// Everything the overlay pill and its transform menu decide, apart from drawing: the state the
// native events drive, the pointer and keyboard rules, the timers, and the commands they send.
// The views only read this store and forward user input to its actions.

export type OverlayApi = Pick<
  CommandApi,
  | 'getSettings'
  | 'startRecording'
  | 'stopRecording'
  | 'cancelRecording'
  | 'retryLastDictation'
  | 'setOverlayCursor'
  | 'panelBecomeKey'
  | 'panelResignKey'
  | 'transformText'
  | 'setPromptCaptureArmed'
>;

export interface OverlayTimings {
  tooltipHideMs: number;
  unhoverMs: number;
  silentNoticeMs: number;
  busyNoticeMs: number;
  historyNoticeMs: number;
  stallMs: number;
  transformErrorMs: number;
  selectionHoldBackMs: number;
}

export const DEFAULT_TIMINGS: OverlayTimings = {
  tooltipHideMs: 180,
  unhoverMs: 300,
  silentNoticeMs: 2500,
  busyNoticeMs: 3500,
  historyNoticeMs: 5000,
  stallMs: 60_000,
  transformErrorMs: 4000,
  selectionHoldBackMs: 2500,
};

export const INSTRUCTION_MAX_LENGTH = 1000;

export type MenuState = 'closed' | 'open' | 'loading';
export type TooltipTarget = 'mic' | 'history';

export interface FocusRequest {
  field: 'search' | 'instruction';
  /** Put the caret after the text (a dictated instruction). */
  caretToEnd: boolean;
  seq: number;
}

export interface OverlayData {
  /** The state shown; a cancel turns it idle before the native side confirms. */
  dictation: DictationState;
  /** The last state the native side sent; what click handlers go by. */
  latest: DictationState;
  stalled: boolean;
  hovered: boolean;
  tooltipTarget: TooltipTarget | null;
  /** The last tooltip target, kept so a fading tooltip keeps its text. */
  tooltipShown: TooltipTarget | null;
  hasSelection: boolean;
  selectionHeldBack: boolean;
  firstKey: string | null;
  pendingTransform: string | null;
  handsFree: boolean;
  pasteText: string | null;
  pasteDismissed: boolean;
  silentNotice: boolean;
  busyNotice: boolean;
  /** The last dictation went through, but History could not keep it. */
  historyNotice: boolean;
  /** The error panel of a failed dictation was dismissed; the next state shows panels again. */
  errorDismissed: boolean;
  /** "Try again" was clicked and the native side has not moved on yet. */
  retrying: boolean;
  menu: MenuState;
  languageListOpen: boolean;
  query: string;
  customOpen: boolean;
  instruction: string;
  highlight: number;
  loading: { action: TransformAction; language: string | null } | null;
  /** The text of the result panel; an empty string is still a held result. */
  result: string | null;
  resultLabel: string;
  transformError: string | null;
  focusRequest: FocusRequest | null;
}

export interface OverlayActions {
  mount(): void;
  dispose(): void;
  receiveDictationState(state: DictationState): void;
  receiveSelection(hasSelection: boolean): void;
  receiveMenuRequest(): void;
  receivePendingTransform(id: string): void;
  receiveLockedMode(locked: boolean): void;
  receiveSilent(): void;
  receiveBusy(): void;
  receiveHistoryNotSaved(): void;
  receiveHover(hovered: boolean): void;
  receivePromptCaptureTranscript(transcript: string): void;
  pointerEnterRoot(): void;
  pointerLeaveRoot(): void;
  pointerLeavePage(): void;
  tooltipEnter(target: TooltipTarget): void;
  tooltipLeave(): void;
  clickStart(): void;
  clickStop(): void;
  cancelProcessing(): void;
  retryAfterStall(): void;
  /** "Try again" on the error panel of a failed transcription: its kept recording goes again. */
  retryDictation(): void;
  dismissError(): void;
  dismissPaste(): void;
  togglePillMenu(): void;
  closeMenu(): void;
  /** A key pressed anywhere in the page; returns whether it was consumed. */
  keyDown(input: KeyInput): boolean;
  setHighlight(index: number): void;
  openLanguageList(): void;
  closeLanguageList(): void;
  setQuery(query: string): void;
  openCustom(): void;
  closeCustom(): void;
  setInstruction(instruction: string): void;
  chooseAction(action: TransformAction): void;
  translateInto(language: string): void;
  applyCustom(): void;
  closeResult(): void;
}

export type OverlayState = OverlayData & OverlayActions;
export type OverlayStore = StoreApi<OverlayState>;

const PROCESSING_KINDS: ReadonlySet<DictationKind> = new Set(['transcribing', 'cleaning', 'translating', 'injecting']);

export const isProcessingKind = (kind: DictationKind) => PROCESSING_KINDS.has(kind);
export const isRecording = (s: OverlayData) => s.dictation.kind === 'recording';
export const isProcessing = (s: OverlayData) => isProcessingKind(s.dictation.kind);

export function pasteShowing(s: OverlayData): boolean {
  return s.dictation.kind === 'pendingPaste' && !!s.pasteText && !s.pasteDismissed;
}

export function errorShowing(s: OverlayData): boolean {
  return s.dictation.kind === 'error' && !s.errorDismissed;
}

/** The error shown is a failed transcription whose recording the native side kept. */
export function offersRetry(s: OverlayData): boolean {
  return s.dictation.kind === 'error' && s.dictation.retryable === true;
}

export const selectionPillWanted = (s: OverlayData) => s.hasSelection && !s.selectionHeldBack;

export type OverlayMode = 'timeout' | 'menu' | 'result' | 'paste' | 'error' | 'transform-error';

/** The panel shown above the pills, by priority; null when none is. */
export function overlayMode(s: OverlayData): OverlayMode | null {
  if (s.stalled) return 'timeout';
  if (s.menu !== 'closed') return 'menu';
  if (s.result) return 'result';
  if (pasteShowing(s)) return 'paste';
  if (errorShowing(s)) return 'error';
  if (s.transformError) return 'transform-error';
  return null;
}

export interface ShadowMargins {
  name: 'panel' | 'hoveredIdle' | 'base';
  down: number;
  up: number;
  side: number;
}

export const MARGINS = {
  panel: { name: 'panel', down: 8, up: 4, side: 8 },
  hoveredIdle: { name: 'hoveredIdle', down: 14, up: 14, side: 18 },
  base: { name: 'base', down: 6, up: 4, side: 8 },
} as const satisfies Record<string, ShadowMargins>;

/** Whether a panel is up while nothing is being processed (the panel margins apply). */
export function panelCondition(s: OverlayData): boolean {
  if (isProcessing(s)) return false;
  return s.menu !== 'closed' || s.result !== null || pasteShowing(s) || errorShowing(s) || s.transformError !== null;
}

export function shadowMargins(s: OverlayData): ShadowMargins {
  if (panelCondition(s)) return MARGINS.panel;
  if (hoveredIdle(s)) return MARGINS.hoveredIdle;
  return MARGINS.base;
}

/** The hovered resting look: the idle row with its two buttons. */
export function hoveredIdle(s: OverlayData): boolean {
  return s.hovered && s.dictation.kind === 'idle' && !s.stalled && !selectionPillWanted(s);
}

/** The idle frame (thin bar, idle row or selection pill) shows only when nothing else does. */
export function idleFrameShown(s: OverlayData): boolean {
  return !isRecording(s) && !isProcessing(s) && overlayMode(s) === null;
}

const IDLE: DictationState = { kind: 'idle' };

export const INITIAL_DATA: OverlayData = {
  dictation: IDLE,
  latest: IDLE,
  stalled: false,
  hovered: false,
  tooltipTarget: null,
  tooltipShown: null,
  hasSelection: false,
  selectionHeldBack: false,
  firstKey: null,
  pendingTransform: null,
  handsFree: false,
  pasteText: null,
  pasteDismissed: false,
  silentNotice: false,
  busyNotice: false,
  historyNotice: false,
  errorDismissed: false,
  retrying: false,
  menu: 'closed',
  languageListOpen: false,
  query: '',
  customOpen: false,
  instruction: '',
  highlight: 0,
  loading: null,
  result: null,
  resultLabel: 'Result',
  transformError: null,
  focusRequest: null,
};

const ignore = () => undefined;

export function createOverlayStore(api: OverlayApi, timings: OverlayTimings = DEFAULT_TIMINGS): OverlayStore {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let cursorPointer = false;
  let focusSeq = 0;

  function startTimer(name: string, ms: number, fire: () => void): void {
    stopTimer(name);
    timers.set(
      name,
      setTimeout(() => {
        timers.delete(name);
        fire();
      }, ms),
    );
  }

  function stopTimer(name: string): void {
    const timer = timers.get(name);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(name);
  }

  return createStore<OverlayState>()((set, get) => {
    // Every change goes through here, so the rules that tie fields together hold whichever action
    // made the change, and the native side hears about the changes it must know of.
    function commit(partial: Partial<OverlayData>): void {
      const prev = get();
      const next: OverlayData = { ...prev, ...partial };
      if (!next.languageListOpen) next.query = '';
      if (prev.customOpen && !next.customOpen) next.instruction = '';
      if (next.menu !== prev.menu || next.languageListOpen !== prev.languageListOpen || next.query !== prev.query) {
        next.highlight = 0;
      }
      if (!prev.languageListOpen && next.languageListOpen) {
        next.focusRequest = { field: 'search', caretToEnd: false, seq: ++focusSeq };
      } else if (!prev.customOpen && next.customOpen) {
        next.focusRequest = { field: 'instruction', caretToEnd: false, seq: ++focusSeq };
      }
      set(next);

      if (next.menu !== prev.menu) announceKeyWindow(next.menu);
      if (next.customOpen !== prev.customOpen) api.setPromptCaptureArmed(next.customOpen).catch(ignore);
      if (next.hasSelection && !prev.hasSelection) fetchFirstKey();
      if (next.dictation.kind !== prev.dictation.kind) watchStall(next.dictation.kind);
    }

    function announceKeyWindow(menu: MenuState): void {
      // The panel takes the keyboard only while the menu waits for input.
      (menu === 'open' ? api.panelBecomeKey() : api.panelResignKey()).catch(ignore);
    }

    // A processing stage that does not change for the stall time shows the stall panel.
    function watchStall(kind: DictationKind): void {
      stopTimer('stall');
      if (isProcessingKind(kind)) {
        startTimer('stall', timings.stallMs, () => commit({ stalled: true }));
      } else if (get().stalled) {
        commit({ stalled: false });
      }
    }

    function fetchFirstKey(): void {
      api
        .getSettings()
        .then((settings) => {
          const first = Array.isArray(settings?.hotkeys) ? settings.hotkeys[0] : undefined;
          set({ firstKey: typeof first === 'string' && first ? first : null });
        })
        .catch(ignore);
    }

    function setCursor(pointer: boolean): void {
      if (cursorPointer === pointer) return;
      cursorPointer = pointer;
      api.setOverlayCursor(pointer).catch(ignore);
    }

    function showTransformError(message: string): void {
      commit({ transformError: message });
      startTimer('transformError', timings.transformErrorMs, () => commit({ transformError: null }));
    }

    function unhover(): void {
      stopTimer('unhover');
      stopTimer('tooltip');
      const partial: Partial<OverlayData> = { hovered: false, tooltipTarget: null };
      if (get().menu === 'open') {
        partial.menu = 'closed';
        partial.languageListOpen = false;
      }
      commit(partial);
    }

    function hoverOn(): void {
      stopTimer('unhover');
      if (!get().hovered) commit({ hovered: true });
    }

    function hoverOffLater(): void {
      startTimer('unhover', timings.unhoverMs, unhover);
    }

    async function runTransform(action: TransformAction, language: string | null, instruction: string | null) {
      // One transform at a time: the selection it rewrites is the same.
      if (get().loading) return;
      commit({ loading: { action, language }, menu: 'loading' });
      try {
        const outcome = await api.transformText(action, { language, instruction });
        if (typeof outcome?.text !== 'string') throw 'Transform failed';
        const partial: Partial<OverlayData> = {
          loading: null,
          menu: 'closed',
          languageListOpen: false,
          customOpen: false,
          instruction: '',
          hasSelection: false,
        };
        if (showsResult(action, outcome.replaced === true)) {
          partial.result = outcome.text;
          partial.resultLabel = resultLabel(action, language);
        }
        commit(partial);
      } catch (reason) {
        commit({ loading: null, menu: 'closed', languageListOpen: false, customOpen: false });
        showTransformError(transformFailureMessage(reason));
      }
    }

    function chooseAction(action: TransformAction): void {
      if (action === 'translate') commit({ languageListOpen: true });
      else if (action === 'custom') commit({ customOpen: true });
      else void runTransform(action, null, null);
    }

    function applyCustom(): void {
      const instruction = get().instruction.trim();
      if (!instruction || get().loading?.action === 'custom') return;
      void runTransform('custom', null, instruction);
    }

    return {
      ...INITIAL_DATA,

      mount() {
        fetchFirstKey();
        announceKeyWindow(get().menu);
        api.setPromptCaptureArmed(false).catch(ignore);
      },

      dispose() {
        for (const timer of timers.values()) clearTimeout(timer);
        timers.clear();
        if (get().customOpen) api.setPromptCaptureArmed(false).catch(ignore);
        setCursor(false);
      },

      receiveDictationState(state) {
        const prev = get();
        // The level updates of a running recording change nothing the overlay shows.
        if (state.kind === 'recording' && prev.latest.kind === 'recording' && prev.dictation.kind === 'recording') {
          return;
        }
        const partial: Partial<OverlayData> = {
          dictation: state,
          latest: state,
          stalled: false,
          errorDismissed: false,
          retrying: false,
        };
        if (state.kind === 'pendingPaste') {
          partial.pasteText = state.text;
          partial.pasteDismissed = false;
        }
        if (state.kind === 'idle' || state.kind === 'injecting' || state.kind === 'pendingPaste') {
          partial.pendingTransform = null;
        }
        if (state.kind !== 'recording') partial.handsFree = false;
        commit(partial);
      },

      receiveSelection(hasSelection) {
        if (hasSelection) {
          commit({ hasSelection: true });
        } else {
          stopTimer('holdBack');
          commit({ hasSelection: false, selectionHeldBack: false });
        }
      },

      receiveMenuRequest() {
        // A running transform keeps the menu waiting for it; it closes when the transform ends.
        const menu = get().menu === 'loading' ? 'loading' : 'open';
        commit({ hasSelection: true, menu, languageListOpen: false });
      },

      receivePendingTransform(id) {
        commit({ pendingTransform: id ? id : null });
      },

      receiveLockedMode(locked) {
        commit({ handsFree: locked });
      },

      receiveSilent() {
        commit({ silentNotice: true });
        startTimer('silent', timings.silentNoticeMs, () => commit({ silentNotice: false }));
      },

      receiveBusy() {
        commit({ busyNotice: true });
        startTimer('busy', timings.busyNoticeMs, () => commit({ busyNotice: false }));
      },

      receiveHistoryNotSaved() {
        commit({ historyNotice: true });
        startTimer('history', timings.historyNoticeMs, () => commit({ historyNotice: false }));
      },

      receiveHover(hovered) {
        if (hovered) hoverOn();
        else hoverOffLater();
      },

      receivePromptCaptureTranscript(transcript) {
        const text = typeof transcript === 'string' ? transcript.trim() : '';
        if (!text) return;
        commit({
          instruction: text.slice(0, INSTRUCTION_MAX_LENGTH),
          focusRequest: { field: 'instruction', caretToEnd: true, seq: ++focusSeq },
        });
      },

      pointerEnterRoot() {
        hoverOn();
        fetchFirstKey();
        setCursor(true);
      },

      pointerLeaveRoot() {
        hoverOffLater();
        setCursor(false);
      },

      pointerLeavePage() {
        unhover();
        setCursor(false);
      },

      tooltipEnter(target) {
        stopTimer('tooltip');
        commit({ tooltipTarget: target, tooltipShown: target });
      },

      tooltipLeave() {
        startTimer('tooltip', timings.tooltipHideMs, () => commit({ tooltipTarget: null }));
      },

      clickStart() {
        const kind = get().latest.kind;
        if (kind === 'recording' || isProcessingKind(kind)) return;
        commit({ pasteDismissed: true, pasteText: null });
        api.startRecording().catch(ignore);
      },

      clickStop() {
        if (get().latest.kind === 'recording') api.stopRecording().catch(ignore);
      },

      cancelProcessing() {
        commit({ dictation: IDLE });
        api.cancelRecording().catch((reason) => showTransformError(`Cancel failed: ${rejectionMessage(reason)}`));
      },

      retryAfterStall() {
        api.cancelRecording().catch(ignore);
        commit({ stalled: false });
      },

      retryDictation() {
        const s = get();
        if (s.retrying || s.latest.kind !== 'error' || s.latest.retryable !== true) return;
        commit({ retrying: true });
        // Success needs nothing here: the native side's states follow the dictation from now on.
        api.retryLastDictation().catch((reason) => {
          // Refused (nothing kept any more, another dictation running): the panel's offer is void.
          commit({ retrying: false, errorDismissed: true });
          showTransformError(rejectionMessage(reason));
        });
      },

      dismissError() {
        commit({ errorDismissed: true });
      },

      dismissPaste() {
        commit({ pasteDismissed: true });
      },

      togglePillMenu() {
        const s = get();
        if (s.latest.kind !== 'idle' || !s.hasSelection || s.menu === 'loading') return;
        commit({ menu: s.menu === 'open' ? 'closed' : 'open', languageListOpen: false });
      },

      closeMenu() {
        commit({ menu: 'closed', languageListOpen: false, customOpen: false, instruction: '' });
      },

      keyDown(input) {
        const s = get();
        if (s.menu !== 'open') {
          if (input.key === 'Escape' && isProcessing(s)) {
            get().cancelProcessing();
            return true;
          }
          return false;
        }
        const intent = menuKeyIntent(s, input);
        switch (intent.kind) {
          case 'pass':
            return false;
          case 'clearInstruction':
            commit({ instruction: '' });
            break;
          case 'closeCustom':
            commit({ customOpen: false });
            break;
          case 'clearQuery':
            commit({ query: '' });
            break;
          case 'closeLanguages':
            commit({ languageListOpen: false });
            break;
          case 'closeMenu':
            commit({ menu: 'closed', languageListOpen: false });
            break;
          case 'applyCustom':
            applyCustom();
            break;
          case 'highlight':
            commit({ highlight: intent.index });
            break;
          case 'translate':
            void runTransform('translate', intent.language, null);
            break;
          case 'choose':
            chooseAction(intent.action);
            break;
          case 'nothing':
            break;
        }
        return true;
      },

      setHighlight(index) {
        commit({ highlight: index });
      },

      openLanguageList() {
        commit({ languageListOpen: true });
      },

      closeLanguageList() {
        commit({ languageListOpen: false });
      },

      setQuery(query) {
        commit({ query });
      },

      openCustom() {
        commit({ customOpen: true });
      },

      closeCustom() {
        commit({ customOpen: false });
      },

      setInstruction(instruction) {
        commit({ instruction: instruction.slice(0, INSTRUCTION_MAX_LENGTH) });
      },

      chooseAction,

      translateInto(language) {
        void runTransform('translate', language, null);
      },

      applyCustom,

      closeResult() {
        commit({ result: null, selectionHeldBack: true });
        startTimer('holdBack', timings.selectionHoldBackMs, () => commit({ selectionHeldBack: false }));
      },
    };
  });
}
