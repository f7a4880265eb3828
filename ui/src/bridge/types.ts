// The records that cross between the pages and the native side, as the native side sends them.

export type DictationState =
  | { kind: 'idle' }
  | { kind: 'recording'; rmsLevel: number }
  | { kind: 'transcribing' }
  | { kind: 'cleaning' }
  | { kind: 'translating' }
  | { kind: 'injecting'; text: string }
  | { kind: 'pendingPaste'; text: string }
  /** `retryable`: the recording of a failed transcription is kept, and `retry_last_dictation` sends it again. */
  | { kind: 'error'; message: string; retryable?: boolean };

export type DictationKind = DictationState['kind'];

export interface HistoryEntry {
  id: number;
  raw: string;
  formatted: string;
  appBundleId: string | null;
  language: string;
  durationMs: number;
  createdAt: string;
}

export interface Snippet {
  trigger: string;
  expansion: string;
  enabled: boolean;
}

export type TranscribeEngine = 'cloud' | 'local';
export type InjectMethod = 'paste' | 'type';

export interface SettingsDto {
  hotkeys: string[];
  language: string;
  aiCleanup: boolean;
  aiRemoveFillers: boolean;
  aiSmartPunctuation: boolean;
  aiContextFormat: boolean;
  customVocabulary: string[];
  snippets: Snippet[];
  injectMethod: InjectMethod;
  startAtLogin: boolean;
  microphone: string | null;
  transcribeEngine: TranscribeEngine;
  aiTranslate: boolean;
  aiTargetLanguage: string;
}

/** A partial settings update: only the keys given change anything. */
export type SettingsPatch = { [K in keyof SettingsDto]?: SettingsDto[K] | null };

/** What start-up could not read of the settings file (keys as the file names them). */
export interface SettingsRepair {
  /** Nothing could be read: every setting is at its default. */
  wholeFile: boolean;
  /** Settings whose value was replaced by its default. */
  reset: string[];
  /** Lists that lost the entries that could not be read. */
  entriesDropped: string[];
  /** Where the file as it was found was copied, or null when it could not be. */
  keptAs: string | null;
}

export interface PermissionSnapshot {
  accessibility: boolean;
  microphone: 'granted' | 'denied' | 'undetermined';
}

export type TransformAction = 'improve' | 'formal' | 'email' | 'fix_grammar' | 'translate' | 'refine_prompt' | 'custom';

export interface TransformOutcome {
  text: string;
  replaced: boolean;
}

export type LocalModelStatus =
  | { state: 'notDownloaded' }
  | { state: 'downloading'; bytesDone: number; bytesTotal: number | null; percent: number }
  | { state: 'ready'; sizeBytes: number }
  | { state: 'failed'; message: string };

export type LocalAiRuntimeStatus =
  | { state: 'notInstalled' }
  | { state: 'downloading'; bytesDone: number; bytesTotal: number | null; percent: number }
  | { state: 'ready'; path: string; bundled: boolean }
  | { state: 'failed'; message: string };
