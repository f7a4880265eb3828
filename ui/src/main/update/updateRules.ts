import type { DownloadProgress } from '../../bridge/system';
import { isMacPlatform } from '../../shared/platformWords';
import { readStored, updateDismissedKey, writeStored } from '../../shared/storage';

// The rules behind the update views: when an update is required, which versions the user put
// aside, and how a download's progress reads.

/** How often the main window asks for a newer release: six hours. */
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

const REQUIRED_MARKER = /^\s*\[critical\]\s*/i;

/** Notes that start with "[critical]" (any case, blanks around it) make an update required. */
export function isRequiredUpdate(notes: string | null | undefined): boolean {
  return notes != null && REQUIRED_MARKER.test(notes);
}

/**
 * The notes a required update's screen shows: without the marker, trimmed. None when nothing is
 * left, or when all they say is the product and version the screen already names.
 */
export function requiredUpdateNotes(notes: string | null | undefined, version: string): string | null {
  if (notes == null) return null;
  const text = notes.replace(REQUIRED_MARKER, '').trim();
  return text === '' || text === `Orvalquin ${version}` ? null : text;
}

/** What the required-update screen says after a failed install; the cause goes to the console. */
export const REQUIRED_UPDATE_FAILED = "The update couldn't be installed. Try again, or quit and update later.";

// ---- dismissal, one local-storage key per version -----------------------------------------------

export function isDismissedVersion(version: string): boolean {
  return readStored(updateDismissedKey(version)) === '1';
}

export function rememberDismissedVersion(version: string): void {
  // Storage refused (full, or off): the banner stays hidden until the window reloads.
  writeStored(updateDismissedKey(version), '1');
}

// ---- progress -------------------------------------------------------------------------------------

export type UpdateProgress =
  | null
  | { kind: 'started'; contentLength: number | null }
  | { kind: 'progress'; downloaded: number; contentLength: number | null }
  | { kind: 'finished' };

/**
 * Folds the updater's download events into progress. The length comes from "Started"; each
 * "Progress" adds its chunk to what has arrived so far.
 */
export class ProgressTally {
  private contentLength: number | null = null;
  private downloaded = 0;

  next(event: DownloadProgress): UpdateProgress {
    switch (event.event) {
      case 'Started':
        this.contentLength = event.data.contentLength ?? null;
        this.downloaded = 0;
        return { kind: 'started', contentLength: this.contentLength };
      case 'Progress':
        this.downloaded += event.data.chunkLength;
        return { kind: 'progress', downloaded: this.downloaded, contentLength: this.contentLength };
      case 'Finished':
        return { kind: 'finished' };
    }
  }
}

const MEBIBYTE = 1_048_576;

/** The short progress text the update buttons show; empty without progress. */
export function progressText(progress: UpdateProgress): string {
  if (progress === null) return '';
  switch (progress.kind) {
    case 'started':
      return 'Starting…';
    case 'finished':
      return 'Restarting…';
    case 'progress': {
      const { downloaded, contentLength } = progress;
      if (contentLength !== null && contentLength > 0) {
        return `${Math.round(Math.min(100, (downloaded * 100) / contentLength))}%`;
      }
      return `${(downloaded / MEBIBYTE).toFixed(1)} MB`;
    }
  }
}

// ---- quitting instead --------------------------------------------------------------------------

/** The key chord that quits from the required-update screen, as its note names it. */
export function quitChord(platform: string | undefined): string {
  return isMacPlatform(platform) ? '⌘Q' : 'Ctrl+Q';
}

/** Whether a key press is that chord. */
export function isQuitChord(
  event: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>,
  platform: string | undefined,
): boolean {
  if (event.key.toLowerCase() !== 'q' || event.altKey || event.shiftKey) return false;
  return isMacPlatform(platform) ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}
