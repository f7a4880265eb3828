import { AlertCircle, Check, Copy, Sparkles, X } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';
import { KeyChip } from '../shared/KeyChip';
import { accessibilityHelp, pasteChord } from '../shared/platformWords';
import { useCopy } from './useCopy';

const selectableText: CSSProperties = {
  whiteSpace: 'pre-wrap',
  overflowWrap: 'anywhere',
  userSelect: 'text',
  WebkitUserSelect: 'text',
  cursor: 'text',
  overflowY: 'auto',
  fontSize: 12.5,
  lineHeight: 1.45,
  color: 'var(--ink)',
};

const panelButton: CSSProperties = { height: 26, fontSize: 11.5, marginTop: 10 };

function CopyButton({ text }: { text: string }) {
  const { copied, copy } = useCopy(text);
  const label = copied ? 'Copied' : 'Copy';
  return (
    <button type="button" className="tqv-icon-btn" aria-label={label} title={label} onClick={copy}>
      {copied ? <Check size={13} aria-hidden="true" /> : <Copy size={13} aria-hidden="true" />}
    </button>
  );
}

function AlertChip({ size = 24 }: { size?: number }) {
  return (
    <span className="tqv-alert-chip" style={{ width: size, height: size }} aria-hidden="true">
      <AlertCircle size={Math.round(size * 0.6)} />
    </span>
  );
}

function AlertBody({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div style={{ display: 'flex', gap: 10, alignItems: 'flex-start' }}>
      <AlertChip />
      <div style={{ minWidth: 0 }}>
        <div style={{ fontSize: 12.5, fontWeight: 600, color: 'var(--ink)' }}>{title}</div>
        <div style={{ fontSize: 12, color: 'var(--ink-2)', marginTop: 3, lineHeight: 1.45, overflowWrap: 'anywhere' }}>
          {children}
        </div>
      </div>
    </div>
  );
}

/** A dictation whose text could not be typed in: it waits on the clipboard. */
export function PastePanel({
  text,
  platform,
  onDismiss,
}: {
  text: string;
  platform: string | undefined;
  onDismiss: () => void;
}) {
  const [modifier, key] = pasteChord(platform);
  return (
    <div className="tqv-panel" style={{ width: 320, padding: 14 }} aria-live="polite" data-testid="paste-panel">
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 8 }}>
        <Check size={14} color="var(--good)" aria-hidden="true" />
        <span style={{ fontSize: 12.5, fontWeight: 600, flex: 1 }}>Copied to clipboard</span>
        <CopyButton text={text} />
        <button type="button" className="tqv-icon-btn" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
          <X size={13} aria-hidden="true" />
        </button>
      </div>
      <div style={{ ...selectableText, maxHeight: 160 }}>{text}</div>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          flexWrap: 'wrap',
          gap: 5,
          marginTop: 10,
          paddingTop: 10,
          borderTop: '0.5px solid var(--line)',
          fontSize: 11.5,
          color: 'var(--ink-2)',
        }}
      >
        Click any text field, then press <KeyChip>{modifier}</KeyChip>
        <KeyChip>{key}</KeyChip> to paste.
      </div>
    </div>
  );
}

const ACCESSIBILITY_PATTERN = /accessibility permission/i;
const MICROPHONE_PATTERN = /microphone|input device|audio/i;

/** What the error panel of a failed transcription offers: its kept recording, sent again. */
export interface RetryOffer {
  onRetry: () => void;
  onDismiss: () => void;
  /** The retry was asked for and the dictation has not moved on yet. */
  retrying: boolean;
}

export function ErrorPanel({
  message,
  platform,
  openMicrophoneSettings,
  openAccessibilitySettings,
  retry,
}: {
  message: string;
  platform: string | undefined;
  openMicrophoneSettings: () => Promise<unknown>;
  openAccessibilitySettings: () => Promise<unknown>;
  /** Given for a failed transcription, whatever its message says. */
  retry?: RetryOffer;
}) {
  const panel = (title: string, body: ReactNode, buttons: ReactNode) => (
    <div
      className="tqv-panel"
      style={{ width: 280, padding: 14 }}
      role="dialog"
      aria-modal="true"
      aria-label="Error"
      data-testid="error-panel"
    >
      <AlertBody title={title}>{body}</AlertBody>
      {buttons}
    </div>
  );

  if (retry) {
    return panel(
      'Transcription failed',
      <>
        {message}
        <div style={{ marginTop: 3 }}>Your recording is kept.</div>
      </>,
      <div style={{ display: 'flex', gap: 8 }}>
        <button
          type="button"
          className="btn-ghost"
          style={panelButton}
          disabled={retry.retrying}
          onClick={retry.onRetry}
        >
          Try again
        </button>
        <button type="button" className="btn-ghost" style={panelButton} onClick={retry.onDismiss}>
          Dismiss
        </button>
      </div>,
    );
  }

  const accessibility = ACCESSIBILITY_PATTERN.test(message);
  const microphone = MICROPHONE_PATTERN.test(message);
  return panel(
    accessibility ? 'Accessibility permission required' : 'Something went wrong',
    accessibility ? accessibilityHelp(platform) : message,
    microphone ? (
      <button
        type="button"
        className="btn-ghost"
        style={panelButton}
        onClick={() => void openMicrophoneSettings().catch(() => undefined)}
      >
        Open Microphone Settings
      </button>
    ) : (
      <button
        type="button"
        className="btn-ghost"
        style={panelButton}
        onClick={() => void openAccessibilitySettings().catch(() => undefined)}
      >
        Open Settings
      </button>
    ),
  );
}

export function TimeoutPanel({ onRetry }: { onRetry: () => void }) {
  return (
    <div className="tqv-panel" style={{ width: 280, padding: 14 }} data-testid="timeout-panel">
      <AlertBody title="Taking longer than expected">Transcription stalled. Please try again.</AlertBody>
      <button type="button" className="btn-ghost" style={panelButton} onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

export function ResultPanel({ text, label, onClose }: { text: string; label: string; onClose: () => void }) {
  return (
    <div className="tqv-panel" style={{ width: 320, padding: 14 }} aria-live="polite" data-testid="result-panel">
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 8 }}>
        <Sparkles size={13} color="var(--accent)" aria-hidden="true" />
        <span className="mono-caps" style={{ flex: 1 }}>
          {label}
        </span>
        <CopyButton text={text} />
        <button type="button" className="tqv-icon-btn" aria-label="Close" title="Close" onClick={onClose}>
          <X size={13} aria-hidden="true" />
        </button>
      </div>
      <div style={{ ...selectableText, maxHeight: 200 }}>{text}</div>
    </div>
  );
}

export function TransformErrorPanel({ message }: { message: string }) {
  return (
    <div
      className="tqv-panel"
      style={{ width: 280, padding: 12, display: 'flex', gap: 10, alignItems: 'center' }}
      role="alert"
      data-testid="transform-error-panel"
    >
      <AlertChip size={22} />
      <span style={{ fontSize: 12, color: 'var(--ink-2)', overflowWrap: 'anywhere', minWidth: 0 }}>{message}</span>
    </div>
  );
}
