import { Check, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import type { LocalAiRuntimeStatus, LocalModelStatus } from '../../../bridge/types';
import { Card, ERROR_COLOUR, PrimaryButton, SecondaryButton } from '../../components/settingsFrame';
import { gigabytes, percentOf, type Piece, type PieceStatus } from './pieces';

// The cards of the three local pieces: a status tile, what the piece is, where its download
// stands, and the one action that fits.

function StatusTile({ icon: Icon, status }: { icon: LucideIcon; status: PieceStatus | null }) {
  const failed = status?.state === 'failed';
  const ring = '0 0 0 1.5px var(--bg-elevated)';
  return (
    <span
      style={{
        position: 'relative',
        width: 32,
        height: 32,
        flexShrink: 0,
        borderRadius: 9,
        display: 'grid',
        placeItems: 'center',
        background: failed ? 'rgba(239, 68, 68, 0.12)' : 'var(--accent-soft)',
        color: failed ? ERROR_COLOUR : 'var(--accent)',
      }}
    >
      <Icon size={15} aria-hidden="true" />
      {status?.state === 'ready' && (
        <span
          aria-hidden="true"
          data-testid="ready-badge"
          style={{
            position: 'absolute',
            right: -3,
            bottom: -3,
            width: 12,
            height: 12,
            borderRadius: 999,
            background: 'var(--accent)',
            color: '#fff',
            display: 'grid',
            placeItems: 'center',
            boxShadow: ring,
          }}
        >
          <Check size={8} strokeWidth={3.5} />
        </span>
      )}
      {status?.state === 'downloading' && (
        <span
          aria-hidden="true"
          data-testid="downloading-dot"
          style={{
            position: 'absolute',
            right: -2,
            bottom: -2,
            width: 8,
            height: 8,
            borderRadius: 999,
            background: 'var(--accent)',
            boxShadow: ring,
            animation: 'tqv-pulse 1.4s ease-in-out infinite',
          }}
        />
      )}
    </span>
  );
}

function PieceCard({
  testId,
  icon,
  eyebrow,
  name,
  status,
  line,
  action,
}: {
  testId: string;
  icon: LucideIcon;
  eyebrow: string;
  name: string;
  status: PieceStatus | null;
  line: string;
  action: ReactNode;
}) {
  const percent = percentOf(status);
  return (
    <Card style={{ display: 'flex', flexDirection: 'column', gap: 10, minWidth: 0 }}>
      <div data-testid={testId} data-state={status?.state ?? 'unknown'} style={{ display: 'contents' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, minWidth: 0 }}>
          <StatusTile icon={icon} status={status} />
          <div style={{ minWidth: 0 }}>
            <div
              style={{
                fontFamily: 'var(--font-code)',
                fontSize: 9,
                textTransform: 'uppercase',
                letterSpacing: '0.08em',
                color: 'var(--ink-3)',
              }}
            >
              {eyebrow}
            </div>
            {/* The name wraps rather than ends in an ellipsis: at the narrowest the cards get, the
                longest model names do not fit on one line, and a cut name no longer says which
                model it is. */}
            <div
              data-testid="piece-name"
              style={{ fontSize: 12.5, fontWeight: 600, lineHeight: 1.3, overflowWrap: 'anywhere' }}
            >
              {name}
            </div>
          </div>
        </div>
        <div data-testid="piece-line" style={{ fontSize: 11, color: 'var(--ink-2)', minHeight: 16 }}>
          {line}
        </div>
        {status?.state === 'downloading' && (
          <div
            role="progressbar"
            aria-label={`${name} download`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent}
            style={{ height: 3, borderRadius: 999, background: 'var(--line)', overflow: 'hidden' }}
          >
            <div
              style={{
                width: `${percent}%`,
                height: '100%',
                background: 'var(--accent)',
                borderRadius: 999,
                transition: 'width 0.15s',
              }}
            />
          </div>
        )}
        {status?.state === 'failed' && (
          <div data-testid="piece-error" style={{ fontSize: 11, color: ERROR_COLOUR, overflowWrap: 'anywhere' }}>
            {status.message}
          </div>
        )}
        <div style={{ marginTop: 'auto' }}>{action}</div>
      </div>
    </Card>
  );
}

interface Shown {
  line: string;
  action: ReactNode;
}

/** What a card shows in every state but ready, in the words of its piece. */
function notReady(piece: Piece<PieceStatus>, verb: 'Download' | 'Install', absentLine: string): Shown {
  const { status } = piece;
  if (status?.state === 'downloading') {
    return {
      line: `Downloading… ${percentOf(status)}%`,
      action: <SecondaryButton onClick={piece.cancel}>Cancel</SecondaryButton>,
    };
  }
  return {
    line: status?.state === 'failed' ? `${verb} failed` : absentLine,
    action: <PrimaryButton onClick={piece.download}>{verb}</PrimaryButton>,
  };
}

export function ModelCard({
  testId,
  icon,
  eyebrow,
  name,
  sizeLabel,
  piece,
}: {
  testId: string;
  icon: LucideIcon;
  eyebrow: string;
  name: string;
  sizeLabel: string;
  piece: Piece<LocalModelStatus>;
}) {
  const { status } = piece;
  const { line, action } =
    status?.state === 'ready'
      ? {
          line: `${gigabytes(status.sizeBytes)} GB on disk`,
          action: <SecondaryButton onClick={piece.remove}>Delete</SecondaryButton>,
        }
      : notReady(piece, 'Download', `${sizeLabel} · Not downloaded`);
  return (
    <PieceCard testId={testId} icon={icon} eyebrow={eyebrow} name={name} status={status} line={line} action={action} />
  );
}

/** A ready runtime: the application's own can be deleted; one the system provides is not this page's to remove. */
function readyRuntime(
  status: Extract<LocalAiRuntimeStatus, { state: 'ready' }>,
  piece: Piece<LocalAiRuntimeStatus>,
): Shown {
  if (status.bundled)
    return {
      line: 'Ready · installed by Orvalquin',
      action: <SecondaryButton onClick={piece.remove}>Delete</SecondaryButton>,
    };
  return {
    line: 'Ready · system install',
    action: (
      <div
        title={status.path}
        style={{
          fontFamily: 'var(--font-code)',
          fontSize: 10,
          color: 'var(--ink-3)',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
        }}
      >
        {status.path.slice(status.path.lastIndexOf('/') + 1)}
      </div>
    ),
  };
}

export function RuntimeCard({
  testId,
  icon,
  piece,
}: {
  testId: string;
  icon: LucideIcon;
  piece: Piece<LocalAiRuntimeStatus>;
}) {
  const { status } = piece;
  const { line, action } =
    status?.state === 'ready' ? readyRuntime(status, piece) : notReady(piece, 'Install', '~10 MB · Not installed');
  return (
    <PieceCard
      testId={testId}
      icon={icon}
      eyebrow="AI runtime"
      name="llama.cpp"
      status={status}
      line={line}
      action={action}
    />
  );
}
