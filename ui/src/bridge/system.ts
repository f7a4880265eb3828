import { EVENTS } from './events';
import { invoke, listen } from './shell';

// Opening URLs with the system, the updater and process control.

/** Opens an `https:` or `mailto:` URL with the system's handler. */
export const openUrl = (path: string) => invoke<null>('plugin:shell|open', { path });

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export type DownloadProgress =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export const checkForUpdate = () => invoke<UpdateInfo | null>('plugin:updater|check');

/** Downloads and installs the pending update; progress arrives while the call runs. */
export async function downloadAndInstall(onProgress?: (progress: DownloadProgress) => void): Promise<void> {
  const unlisten = onProgress
    ? await listen<DownloadProgress>(EVENTS.updaterDownloadProgress, (d) => onProgress(d.payload))
    : undefined;
  try {
    await invoke<null>('plugin:updater|download_and_install');
  } finally {
    await unlisten?.().catch(() => undefined);
  }
}

/** Restarts the application; the call is never answered. */
export const restart = () => invoke<never>('plugin:process|restart');
export const exit = (code = 0) => invoke<never>('plugin:process|exit', { code });
