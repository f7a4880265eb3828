import { emit, listen, type UnlistenFn } from './shell';
import type { DictationState, HistoryEntry, LocalAiRuntimeStatus, LocalModelStatus, TransformAction } from './types';

export const EVENTS = {
  dictationState: 'dictation://state',
  dictationPartial: 'dictation://partial',
  promptCaptureTranscript: 'dictation://prompt-capture-transcript',
  dictationFinal: 'dictation://final',
  dictationSelection: 'dictation://selection',
  transformMenuRequest: 'dictation://transform-menu-request',
  pendingTransform: 'dictation://pending-transform',
  authRefreshNeeded: 'auth://refresh-needed',
  dictationSilent: 'dictation://silent',
  dictationBusy: 'dictation://busy',
  historyNotSaved: 'dictation://history-not-saved',
  lockedMode: 'dictation://locked-mode',
  navigate: 'app://navigate',
  overlayHover: 'overlay://hover',
  localModelStatus: 'local-model://status',
  localAiModelStatus: 'local-ai-model://status',
  localAiRuntimeStatus: 'local-ai-runtime://status',
  authState: 'auth://state',
  themeChanged: 'theme://changed',
  quickTestLevel: 'quick-test://level',
  windowFocus: 'window://focus',
  windowBlur: 'window://blur',
  deepLinkNewUrl: 'deep-link://new-url',
  updaterDownloadProgress: 'updater://download-progress',
} as const;

export type Unsubscribe = () => void;

/**
 * Hands each payload of the event to the handler until the returned function is called. The
 * registration completes in the background; unsubscribing before it does still stops every
 * delivery at once, and the registration is removed as soon as it exists. Registration and removal
 * failures are dropped: such a subscription simply never delivers.
 */
export function subscribeEvent<T>(event: string, handler: (payload: T) => void): Unsubscribe {
  let live = true;
  const registration: Promise<UnlistenFn | undefined> = listen<T>(event, (delivery) => {
    if (live) handler(delivery.payload);
  }).catch(() => undefined);

  return () => {
    if (!live) return;
    live = false;
    void registration.then((unlisten) => unlisten?.()).catch(() => undefined);
  };
}

const payloadOnly =
  <T>(event: string) =>
  (handler: (payload: T) => void): Unsubscribe =>
    subscribeEvent<T>(event, handler);

// Events whose handler receives nothing, whatever the payload.
const signalOnly =
  (event: string) =>
  (handler: () => void): Unsubscribe =>
    subscribeEvent<unknown>(event, () => handler());

export const onDictationState = payloadOnly<DictationState>(EVENTS.dictationState);
export const onDictationPartial = payloadOnly<string>(EVENTS.dictationPartial);
export const onPromptCaptureTranscript = payloadOnly<string>(EVENTS.promptCaptureTranscript);
export const onDictationFinal = payloadOnly<HistoryEntry>(EVENTS.dictationFinal);
export const onDictationSelection = payloadOnly<boolean>(EVENTS.dictationSelection);
export const onTransformMenuRequest = signalOnly(EVENTS.transformMenuRequest);
/** The queued transform, or "" when it was cleared. */
export const onPendingTransform = payloadOnly<TransformAction | ''>(EVENTS.pendingTransform);
export const onAuthRefreshNeeded = signalOnly(EVENTS.authRefreshNeeded);
export const onDictationSilent = signalOnly(EVENTS.dictationSilent);
export const onDictationBusy = signalOnly(EVENTS.dictationBusy);
/** The dictation went through, but its history row could not be written. */
export const onHistoryNotSaved = signalOnly(EVENTS.historyNotSaved);
export const onLockedMode = (handler: (locked: boolean) => void): Unsubscribe =>
  subscribeEvent<{ locked?: unknown } | null>(EVENTS.lockedMode, (payload) => handler(payload?.locked === true));
export const onNavigate = payloadOnly<string>(EVENTS.navigate);
export const onOverlayHover = payloadOnly<boolean>(EVENTS.overlayHover);
export const onLocalModelStatus = payloadOnly<LocalModelStatus>(EVENTS.localModelStatus);
export const onLocalAiModelStatus = payloadOnly<LocalModelStatus>(EVENTS.localAiModelStatus);
export const onLocalAiRuntimeStatus = payloadOnly<LocalAiRuntimeStatus>(EVENTS.localAiRuntimeStatus);
/** The microphone's level while the Transcription page's test records (main window only). */
export const onQuickTestLevel = payloadOnly<{ rmsLevel?: unknown }>(EVENTS.quickTestLevel);

/** Tells every window whether a signed-in session exists. */
export function emitAuthState(signedIn: boolean): Promise<void> {
  return emit(EVENTS.authState, { signedIn });
}
