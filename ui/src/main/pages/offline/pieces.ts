import { useEffect, useState } from 'react';
import { commandApi } from '../../../bridge/commands';
import {
  onLocalAiModelStatus,
  onLocalAiRuntimeStatus,
  onLocalModelStatus,
  type Unsubscribe,
} from '../../../bridge/events';
import type { LocalAiRuntimeStatus, LocalModelStatus } from '../../../bridge/types';

// The three pieces offline processing needs, the commands that manage each, and the page's copy
// of each piece's status: the status command's reply when the page opens, then every status
// event, the page's own failure after a rejected download, and the status read again after a
// delete, whichever arrived last.

export type PieceStatus = LocalModelStatus | LocalAiRuntimeStatus;

export interface PieceCommands<S extends PieceStatus> {
  status(): Promise<S>;
  download(): Promise<null>;
  cancel(): Promise<null>;
  remove(): Promise<null>;
  subscribe(handler: (status: S) => void): Unsubscribe;
}

export const SPEECH_MODEL: PieceCommands<LocalModelStatus> = {
  status: commandApi.localModelStatus,
  download: commandApi.downloadLocalModel,
  cancel: commandApi.cancelLocalModelDownload,
  remove: commandApi.deleteLocalModel,
  subscribe: onLocalModelStatus,
};

export const RUNTIME: PieceCommands<LocalAiRuntimeStatus> = {
  status: commandApi.localAiRuntimeStatus,
  download: commandApi.downloadLocalAiRuntime,
  cancel: commandApi.cancelLocalAiRuntimeDownload,
  remove: commandApi.deleteLocalAiRuntime,
  subscribe: onLocalAiRuntimeStatus,
};

export const LANGUAGE_MODEL: PieceCommands<LocalModelStatus> = {
  status: commandApi.localAiModelStatus,
  download: commandApi.downloadLocalAiModel,
  cancel: commandApi.cancelLocalAiModelDownload,
  remove: commandApi.deleteLocalAiModel,
  subscribe: onLocalAiModelStatus,
};

export interface Piece<S extends PieceStatus> {
  status: S | null;
  download(): void;
  cancel(): void;
  remove(): void;
}

export function usePiece<S extends PieceStatus>(commands: PieceCommands<S>): Piece<S> {
  const [status, setStatus] = useState<S | null>(null);

  useEffect(() => {
    let open = true;
    const show = (next: S | null) => {
      if (open) setStatus(next);
    };
    commands.status().then(show, () => show(null));
    const unsubscribe = commands.subscribe(show);
    return () => {
      open = false;
      unsubscribe();
    };
  }, [commands]);

  return {
    status,
    download: () => {
      commands.download().catch((message: unknown) => setStatus({ state: 'failed', message: String(message) } as S));
    },
    cancel: () => {
      commands.cancel().catch(() => undefined);
    },
    remove: () => {
      commands
        .remove()
        .then(() => commands.status().then(setStatus, () => setStatus(null)))
        .catch(() => undefined);
    },
  };
}

export const isReady = (status: PieceStatus | null) => status?.state === 'ready';

/** The size of a model on disk in GB: two decimals below 1 GB, one from there on ("0.0" for none). */
export function gigabytes(sizeBytes: number | undefined): string {
  const bytes = sizeBytes ?? 0;
  const gb = bytes / 1_000_000_000;
  return gb > 0 && bytes < 1_000_000_000 ? gb.toFixed(2) : gb.toFixed(1);
}

/** The download's progress in percent, 0 when the status has none. */
export function percentOf(status: PieceStatus | null): number {
  return status?.state === 'downloading' && typeof status.percent === 'number' ? status.percent : 0;
}
