import { AlertTriangle } from 'lucide-react';
import { NO_DRAG } from '../../dragRegion';

// The history page's one confirmation: a dimmed layer over the whole window with a small box.
// A click on the layer cancels; a click inside the box does not.

export function ConfirmDialog({
  message,
  onCancel,
  onConfirm,
}: {
  message: string;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <div
      {...NO_DRAG}
      onClick={onCancel}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 100,
        background: 'rgba(0, 0, 0, 0.35)',
        display: 'grid',
        placeItems: 'center',
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Confirm action"
        onClick={(event) => event.stopPropagation()}
        style={{
          width: 340,
          maxWidth: '90vw',
          background: 'var(--bg-elevated)',
          border: '0.5px solid var(--line)',
          borderRadius: 12,
          padding: 18,
          boxShadow: '0 24px 48px -16px rgba(0, 0, 0, 0.35)',
          display: 'flex',
          flexDirection: 'column',
          gap: 14,
        }}
      >
        <div style={{ display: 'flex', gap: 10, alignItems: 'flex-start' }}>
          <AlertTriangle size={18} aria-hidden="true" style={{ color: 'var(--rec)', flexShrink: 0, marginTop: 1 }} />
          <p style={{ fontSize: 13, lineHeight: 1.45, color: 'var(--ink)' }}>{message}</p>
        </div>
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
          <button type="button" {...NO_DRAG} onClick={onCancel} style={dialogButton}>
            Cancel
          </button>
          <button
            type="button"
            {...NO_DRAG}
            onClick={onConfirm}
            style={{ ...dialogButton, background: 'var(--rec)', color: '#fff', borderColor: 'transparent' }}
          >
            Delete
          </button>
        </div>
      </div>
    </div>
  );
}

const dialogButton = {
  height: 30,
  padding: '0 14px',
  borderRadius: 7,
  border: '0.5px solid var(--line-strong)',
  background: 'transparent',
  color: 'var(--ink-2)',
  fontSize: 12.5,
  fontFamily: 'var(--font-text)',
  cursor: 'pointer',
} as const;
