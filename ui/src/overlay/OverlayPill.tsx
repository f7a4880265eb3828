import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { commandApi } from '../bridge/commands';
import {
  onDictationBusy,
  onHistoryNotSaved,
  onDictationSelection,
  onDictationSilent,
  onDictationState,
  onLockedMode,
  onOverlayHover,
  onPendingTransform,
  onPromptCaptureTranscript,
  onTransformMenuRequest,
} from '../bridge/events';
import { platformName } from '../bridge/shell';
import {
  offersRetry,
  createOverlayStore,
  idleFrameShown,
  isProcessing,
  isRecording,
  overlayMode,
  panelCondition,
  selectionPillWanted,
  shadowMargins,
  type OverlayApi,
  type OverlayMode,
  type OverlayState,
  type OverlayStore,
  type OverlayTimings,
} from './overlayStore';
import { ErrorPanel, PastePanel, ResultPanel, TimeoutPanel, TransformErrorPanel } from './panels';
import { IdleFrame, Notices, ProcessingPill, RecordingPill, ThinBar, TooltipLayer } from './pills';
import { markLatest, markNextFrame, MARKS } from './timingMarks';
import { TransformMenu } from './TransformMenu';
import { useOverlaySize } from './useOverlaySize';

export interface OverlayPillProps {
  api?: OverlayApi & Pick<typeof commandApi, 'resizeOverlay' | 'openMicrophoneSettings' | 'openAccessibilitySettings'>;
  timings?: OverlayTimings;
}

/** The whole user interface of the overlay window. */
export function OverlayPill({ api = commandApi, timings }: OverlayPillProps) {
  const [store] = useState(() => createOverlayStore(api, timings));
  const s = useStore(store);
  const rootRef = useRef<HTMLDivElement>(null);
  const platform = platformName();

  useEffect(() => {
    const actions = store.getState();
    const unsubscribe = [
      onDictationState((state) => {
        markLatest(MARKS.stateReceived);
        actions.receiveDictationState(state);
      }),
      onDictationSelection(actions.receiveSelection),
      onTransformMenuRequest(actions.receiveMenuRequest),
      onPendingTransform(actions.receivePendingTransform),
      onLockedMode(actions.receiveLockedMode),
      onDictationSilent(actions.receiveSilent),
      onDictationBusy(actions.receiveBusy),
      onHistoryNotSaved(actions.receiveHistoryNotSaved),
      onOverlayHover(actions.receiveHover),
      onPromptCaptureTranscript(actions.receivePromptCaptureTranscript),
    ];
    actions.mount();

    const onKeyDown = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      if (store.getState().keyDown(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    // Leaving the page itself (not moving between its elements) ends the hover at once.
    const onBodyLeave = (e: MouseEvent) => {
      if (!e.relatedTarget) store.getState().pointerLeavePage();
    };
    document.addEventListener('keydown', onKeyDown);
    document.body.addEventListener('mouseleave', onBodyLeave);

    return () => {
      for (const off of unsubscribe) off();
      document.removeEventListener('keydown', onKeyDown);
      document.body.removeEventListener('mouseleave', onBodyLeave);
      store.getState().dispose();
    };
  }, [store]);

  useLayoutEffect(() => markNextFrame(MARKS.firstRender), []);
  useLayoutEffect(() => markNextFrame(MARKS.pillUpdated), [s.dictation.kind]);

  const margins = shadowMargins(s);
  useOverlaySize(rootRef, margins, panelCondition(s), api.resizeOverlay);

  const mode = overlayMode(s);
  const processing = isProcessing(s);

  return (
    <div
      ref={rootRef}
      className="overlay-root"
      data-mode={mode ?? 'none'}
      data-kind={s.dictation.kind}
      style={margins.name === 'hoveredIdle' ? { minWidth: 180 } : undefined}
      onMouseEnter={s.pointerEnterRoot}
      onMouseLeave={s.pointerLeaveRoot}
    >
      <Notices silent={s.silentNotice} busy={s.busyNotice} history={s.historyNotice} />
      {mode && (
        <div className="tqv-pill-stack">
          <ModePanel mode={mode} s={s} store={store} platform={platform} api={api} />
          <ThinBar decorative />
        </div>
      )}
      {idleFrameShown(s) && s.hovered && !selectionPillWanted(s) && <TooltipLayer s={s} platform={platform} />}
      {idleFrameShown(s) && <IdleFrame s={s} platform={platform} />}
      {isRecording(s) && <RecordingPill s={s} />}
      {processing && !s.stalled && <ProcessingPill s={s} />}
    </div>
  );
}

function ModePanel({
  mode,
  s,
  store,
  platform,
  api,
}: {
  mode: OverlayMode;
  s: OverlayState;
  store: OverlayStore;
  platform: string | undefined;
  api: Pick<typeof commandApi, 'openMicrophoneSettings' | 'openAccessibilitySettings'>;
}) {
  switch (mode) {
    case 'timeout':
      return <TimeoutPanel onRetry={s.retryAfterStall} />;
    case 'menu':
      return <TransformMenu store={store} platform={platform} />;
    case 'result':
      return <ResultPanel text={s.result ?? ''} label={s.resultLabel} onClose={s.closeResult} />;
    case 'paste':
      return <PastePanel text={s.pasteText ?? ''} platform={platform} onDismiss={s.dismissPaste} />;
    case 'error':
      return (
        <ErrorPanel
          message={s.dictation.kind === 'error' ? s.dictation.message : ''}
          platform={platform}
          openMicrophoneSettings={api.openMicrophoneSettings}
          openAccessibilitySettings={api.openAccessibilitySettings}
          retry={
            offersRetry(s) ? { onRetry: s.retryDictation, onDismiss: s.dismissError, retrying: s.retrying } : undefined
          }
        />
      );
    case 'transform-error':
      return <TransformErrorPanel message={s.transformError ?? ''} />;
  }
}
