import { invoke } from './shell';
import type {
  HistoryEntry,
  LocalAiRuntimeStatus,
  LocalModelStatus,
  PermissionSnapshot,
  SettingsDto,
  SettingsPatch,
  SettingsRepair,
  TransformAction,
  TransformOutcome,
} from './types';

// One method per native command. Optional arguments the caller leaves out are sent as null, never
// omitted, so the native side applies its own defaults. Rejections carry the command's message.

export interface TransformOptions {
  language?: string | null;
  instruction?: string | null;
}

const DEFAULT_HISTORY_LIMIT = 50;

export const commandApi = {
  setAuthenticated: (authenticated: boolean, accessToken?: string | null) =>
    invoke<null>('set_authenticated', { authenticated, accessToken: accessToken ?? null }),
  getSettings: () => invoke<SettingsDto>('get_settings'),
  saveSettings: (patch: SettingsPatch) => invoke<SettingsDto>('save_settings', { patch }),
  getSettingsRepair: () => invoke<SettingsRepair | null>('get_settings_repair'),
  testTranscription: () => invoke<string>('test_transcription'),
  startRecording: () => invoke<null>('start_recording'),
  stopRecording: () => invoke<null>('stop_recording'),
  cancelRecording: () => invoke<null>('cancel_recording'),
  retryLastDictation: () => invoke<null>('retry_last_dictation'),
  listMicrophones: () => invoke<string[]>('list_microphones'),
  listHistory: (limit: number = DEFAULT_HISTORY_LIMIT) => invoke<HistoryEntry[]>('list_history', { limit }),
  deleteHistoryEntry: (id: number) => invoke<null>('delete_history_entry', { id }),
  clearHistory: () => invoke<null>('clear_history'),
  reinjectHistory: (id: number) => invoke<null>('reinject_history', { id }),
  checkPermissions: () => invoke<PermissionSnapshot>('check_permissions'),
  openAccessibilitySettings: () => invoke<null>('open_accessibility_settings'),
  requestAccessibilityPermission: () => invoke<boolean>('request_accessibility_permission'),
  panelBecomeKey: () => invoke<null>('panel_become_key'),
  panelResignKey: () => invoke<null>('panel_resign_key'),
  setOverlayCursor: (pointer: boolean) => invoke<null>('set_overlay_cursor', { pointer }),
  resizeOverlay: (width: number, height: number, shadowDown?: number | null, shadowUp?: number | null) =>
    invoke<null>('resize_overlay', { width, height, shadowDown: shadowDown ?? null, shadowUp: shadowUp ?? null }),
  setOverlayVisible: (visible: boolean) => invoke<null>('set_overlay_visible', { visible }),
  requestMicrophonePermission: () => invoke<null>('request_microphone_permission'),
  getSelectedText: () => invoke<string>('get_selected_text'),
  transformText: (action: TransformAction, options: TransformOptions = {}) =>
    invoke<TransformOutcome>('transform_text', {
      action,
      language: options.language ?? null,
      instruction: options.instruction ?? null,
    }),
  openMicrophoneSettings: () => invoke<null>('open_microphone_settings'),
  relaunchApp: () => invoke<never>('relaunch_app'),
  localModelStatus: () => invoke<LocalModelStatus>('local_model_status'),
  downloadLocalModel: () => invoke<null>('download_local_model'),
  cancelLocalModelDownload: () => invoke<null>('cancel_local_model_download'),
  deleteLocalModel: () => invoke<null>('delete_local_model'),
  localAiModelStatus: () => invoke<LocalModelStatus>('local_ai_model_status'),
  downloadLocalAiModel: () => invoke<null>('download_local_ai_model'),
  cancelLocalAiModelDownload: () => invoke<null>('cancel_local_ai_model_download'),
  deleteLocalAiModel: () => invoke<null>('delete_local_ai_model'),
  localAiRuntimeStatus: () => invoke<LocalAiRuntimeStatus>('local_ai_runtime_status'),
  downloadLocalAiRuntime: () => invoke<null>('download_local_ai_runtime'),
  cancelLocalAiRuntimeDownload: () => invoke<null>('cancel_local_ai_runtime_download'),
  deleteLocalAiRuntime: () => invoke<null>('delete_local_ai_runtime'),
  setPromptCaptureArmed: (armed: boolean) => invoke<null>('set_prompt_capture_armed', { armed }),
};

export type CommandApi = typeof commandApi;
