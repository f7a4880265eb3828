import { History, Lock, Mic, Sparkles, Square, X } from 'lucide-react';
import type { CSSProperties, MouseEvent } from 'react';
import { EVENTS } from '../bridge/events';
import { emitTo } from '../bridge/shell';
import { KeyChip } from '../shared/KeyChip';
import { Ring } from '../shared/Spinner';
import { formatClock } from './clock';
import type { OverlayState } from './overlayStore';
import { selectionPillWanted } from './overlayStore';
import { defaultKeyGlyph, hotkeyGlyph } from '../shared/platformWords';
import { pendingTransformLabel, pendingTransformWords } from './transforms';
import { useRecordingClock } from './useRecordingClock';

const monoBadge: CSSProperties = { fontFamily: 'var(--font-code)', fontSize: 9, fontWeight: 700 };

const chipStyle: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 4,
  padding: '2px 7px',
  borderRadius: 999,
  background: 'var(--accent-soft)',
  color: 'var(--accent)',
  fontWeight: 600,
};

const glassNotice: CSSProperties = {
  background: 'var(--pebble-glass-strong)',
  border: '0.5px solid var(--pebble-glass-border)',
  boxShadow: 'var(--pebble-glass-shadow)',
  backdropFilter: 'blur(20px) saturate(160%)',
  WebkitBackdropFilter: 'blur(20px) saturate(160%)',
  borderRadius: 10,
  padding: '8px 14px',
  fontSize: 12,
  color: 'var(--ink-2)',
  whiteSpace: 'nowrap',
  animation: 'tqv-fade-up 0.15s ease-out',
};

// A mouse-down on the pill's buttons must not move the keyboard focus.
const keepFocus = (e: MouseEvent) => e.preventDefault();

export function Notices({ silent, busy, history }: { silent: boolean; busy: boolean; history: boolean }) {
  return (
    <>
      {history && (
        <div role="status" aria-live="polite" style={glassNotice} data-testid="history-notice">
          Your text went through, but it couldn't be saved to History.
        </div>
      )}
      {silent && (
        <div role="status" aria-live="polite" style={glassNotice} data-testid="silent-notice">
          Didn't hear anything — move closer to the mic.
        </div>
      )}
      {busy && (
        <div role="status" aria-live="polite" style={glassNotice} data-testid="busy-notice">
          Still transcribing — press <KeyChip>Esc</KeyChip> to cancel and start over.
        </div>
      )}
    </>
  );
}

/** The resting bar: a button that starts a recording, or a mark under a panel that does nothing. */
export function ThinBar({
  decorative = false,
  s,
  platform,
}: {
  decorative?: boolean;
  s?: OverlayState;
  platform?: string;
}) {
  if (decorative || !s) {
    return (
      <div className="tqv-pill-thinbar" aria-hidden="true">
        <span className="tqv-pill-thinbar-dot" />
      </div>
    );
  }
  const glyph = hotkeyGlyph(s.firstKey, platform) ?? defaultKeyGlyph(platform);
  return (
    <button
      type="button"
      className="tqv-pill-thinbar tqv-pill-fade"
      aria-label="Hold to dictate"
      title={`Hold ${glyph} to dictate · click for mic`}
      onMouseDown={keepFocus}
      onClick={s.clickStart}
    >
      <span className="tqv-pill-thinbar-dot" />
    </button>
  );
}

export function IdleFrame({ s, platform }: { s: OverlayState; platform: string | undefined }) {
  let content;
  if (selectionPillWanted(s)) content = <SelectionPill s={s} platform={platform} />;
  else if (s.hovered) content = <IdleRow s={s} />;
  else content = <ThinBar s={s} platform={platform} />;
  return <div className="tqv-pill-idle-frame">{content}</div>;
}

function SelectionPill({ s, platform }: { s: OverlayState; platform: string | undefined }) {
  const glyph = hotkeyGlyph(s.firstKey, platform);
  return (
    <button
      type="button"
      className="tqv-pill-base tqv-pill-expanded tqv-pill-fade"
      style={{ cursor: 'pointer' }}
      onClick={s.togglePillMenu}
    >
      <Sparkles size={14} color="var(--accent)" aria-hidden="true" />
      <span style={{ color: 'var(--ink-2)' }}>Transform selection</span>
      {glyph && <KeyChip accent>{glyph}</KeyChip>}
    </button>
  );
}

async function openHistory(): Promise<void> {
  try {
    const { windowByLabel } = await import('../bridge/window');
    const main = windowByLabel('main');
    await main.show();
    await main.setFocus();
    await emitTo('main', EVENTS.navigate, '/history');
  } catch (error) {
    console.error('openHistory failed', error);
  }
}

function IdleRow({ s }: { s: OverlayState }) {
  const circle = 'tqv-pill-base tqv-pill-circle tqv-pill-circle-filled';
  return (
    <div className="tqv-pill-idle-row tqv-pill-fade">
      <button
        type="button"
        className={circle}
        aria-label="Start recording"
        onMouseDown={keepFocus}
        onClick={s.clickStart}
        onMouseEnter={() => s.tooltipEnter('mic')}
        onMouseLeave={s.tooltipLeave}
      >
        <Mic size={15} aria-hidden="true" />
      </button>
      <button
        type="button"
        className={circle}
        aria-label="History"
        onClick={() => void openHistory()}
        onMouseEnter={() => s.tooltipEnter('history')}
        onMouseLeave={s.tooltipLeave}
      >
        <History size={15} aria-hidden="true" />
      </button>
    </div>
  );
}

/** The hint above the idle row; it keeps its last text while it fades out. */
export function TooltipLayer({ s, platform }: { s: OverlayState; platform: string | undefined }) {
  const glyph = hotkeyGlyph(s.firstKey, platform) ?? defaultKeyGlyph(platform);
  const visible = s.tooltipTarget !== null;
  return (
    <div
      aria-hidden={!visible}
      data-testid="tooltip-layer"
      style={{
        width: 200,
        height: 34,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        pointerEvents: 'none',
        opacity: visible ? 1 : 0,
        transition: 'opacity 0.12s',
      }}
    >
      {s.tooltipShown && (
        <div
          role="tooltip"
          style={{ ...glassNotice, display: 'inline-flex', alignItems: 'center', gap: 6, padding: '6px 10px' }}
        >
          {s.tooltipShown === 'mic' ? (
            <>
              Hold <KeyChip accent>{glyph}</KeyChip> to dictate
            </>
          ) : (
            'History'
          )}
        </div>
      )}
    </div>
  );
}

// The level bars rise out of step: each starts at its own place in the shared cycle.
const BAR_DELAYS = ['-0.9s', '-0.7s', '-0.5s', '-0.3s', '-0.6s', '-0.4s', '-0.2s'];

export function RecordingPill({ s }: { s: OverlayState }) {
  const seconds = useRecordingClock(true);
  const pending = s.pendingTransform;
  return (
    <div className="tqv-pill-anchor">
      <div className="tqv-pill-base tqv-pill-expanded" style={{ padding: '0 6px 0 14px' }} data-testid="recording-pill">
        <span className="tqv-rec-dot" aria-hidden="true" />
        <span aria-label="Recording" style={{ ...monoBadge, color: 'var(--rec)' }}>
          REC
        </span>
        <span data-testid="recording-clock" style={{ fontVariantNumeric: 'tabular-nums' }}>
          {formatClock(seconds)}
        </span>
        <span className="tqv-bars" style={{ color: 'var(--accent)' }} aria-hidden="true">
          {BAR_DELAYS.map((delay, i) => (
            <span key={i} style={{ animationDelay: delay }} />
          ))}
        </span>
        {pending && (
          <span
            style={{ ...chipStyle, fontSize: 10.5 }}
            aria-label={`Will apply ${pendingTransformWords(pending)}`}
            title={`Will apply: ${pendingTransformWords(pending)}`}
            data-testid="pending-transform-chip"
          >
            <Sparkles size={10} aria-hidden="true" />
            {pendingTransformLabel(pending)}
          </span>
        )}
        {s.handsFree && (
          <span
            style={{ ...chipStyle, fontSize: 10 }}
            aria-label="Hands-free recording — tap hotkey to stop"
            title="Hands-free — tap the hotkey (or Stop) to end"
            data-testid="hands-free-chip"
          >
            <Lock size={10} aria-hidden="true" />
            HANDS-FREE
          </span>
        )}
        <button
          type="button"
          className="tqv-stop-btn"
          aria-label="Stop recording"
          title="Stop"
          onClick={(e) => {
            e.stopPropagation();
            s.clickStop();
          }}
        >
          <Square size={9} fill="currentColor" aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

/** The round dark button that cancels a dictation. */
export function CancelButton({ label, title, onCancel }: { label: string; title: string; onCancel: () => void }) {
  return (
    <button type="button" className="tqv-stop-btn" aria-label={label} title={title} onClick={onCancel}>
      <X size={12} aria-hidden="true" />
    </button>
  );
}

const STAGES = {
  transcribing: { badge: 'ASR', label: 'Transcribing', accent: false },
  cleaning: { badge: 'AI', label: 'Polishing', accent: true },
  translating: { badge: 'TR', label: 'Translating', accent: true },
} as const;

export function ProcessingPill({ s }: { s: OverlayState }) {
  const kind = s.dictation.kind;
  const stage = kind === 'transcribing' || kind === 'cleaning' || kind === 'translating' ? STAGES[kind] : null;
  const colour = stage?.accent ? 'var(--accent)' : 'var(--ink)';
  return (
    <div className="tqv-pill-anchor">
      <div className="tqv-pill-base tqv-pill-expanded" data-testid="processing-pill">
        {stage ? (
          <>
            <span
              aria-label={stage.label}
              style={{ ...monoBadge, color: stage.accent ? 'var(--accent)' : 'var(--ink-2)' }}
            >
              {stage.badge}
            </span>
            <span
              aria-hidden="true"
              style={{
                position: 'relative',
                width: 36,
                height: 3,
                overflow: 'hidden',
                borderRadius: 999,
                background: 'var(--line)',
              }}
            >
              <span
                style={{
                  position: 'absolute',
                  top: 0,
                  bottom: 0,
                  left: '-40%',
                  width: '40%',
                  borderRadius: 999,
                  background: colour,
                  animation: 'tqv-asr-sweep 1.2s ease-in-out infinite',
                }}
              />
            </span>
          </>
        ) : (
          <Ring size={12} width={1.5} colour="var(--ink-3)" />
        )}
        <span style={{ color: 'var(--ink-2)' }}>{stage ? stage.label : 'Injecting'}</span>
        <span style={{ color: 'var(--ink-3)' }} aria-hidden="true">
          ···
        </span>
        <CancelButton label="Cancel" title="Cancel — discard this dictation (Esc)" onCancel={s.cancelProcessing} />
      </div>
    </div>
  );
}
