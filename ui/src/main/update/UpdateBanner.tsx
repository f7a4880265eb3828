import { ArrowRight, X } from 'lucide-react';
import { NO_DRAG } from '../dragRegion';
import { progressText } from './updateRules';
import { useUpdateCheck } from './useUpdateCheck';

/** Above the page: a newer version, offered until the user dismisses that version. */
export function UpdateBanner() {
  const { update, critical, dismissed, installing, progress, dismiss, install } = useUpdateCheck();
  if (!update || critical || dismissed) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="update-banner"
      style={{
        maxWidth: 760,
        marginBottom: 16,
        padding: '10px 14px',
        borderRadius: 12,
        background: 'var(--accent-soft)',
        border: '0.5px solid color-mix(in oklch, var(--accent) 30%, transparent)',
        fontSize: 13,
        display: 'flex',
        alignItems: 'center',
        gap: 12,
      }}
    >
      <button
        type="button"
        {...NO_DRAG}
        disabled={installing}
        onClick={() => void install()}
        style={{
          flex: 1,
          minWidth: 0,
          display: 'flex',
          alignItems: 'center',
          flexWrap: 'wrap',
          gap: 6,
          textAlign: 'left',
          background: 'none',
          border: 'none',
          padding: 0,
          font: 'inherit',
          color: 'inherit',
          cursor: installing ? 'default' : 'pointer',
          opacity: installing ? 0.7 : 1,
        }}
      >
        {installing ? (
          <span>
            Updating to {update.version}… {progressText(progress)}
          </span>
        ) : (
          <>
            <span>Orvalquin {update.version} is available.</span>
            <span
              style={{ display: 'inline-flex', alignItems: 'center', gap: 4, color: 'var(--accent)', fontWeight: 500 }}
            >
              Update &amp; restart
              <ArrowRight size={13} aria-hidden="true" />
            </span>
          </>
        )}
      </button>
      {!installing && (
        <button
          type="button"
          {...NO_DRAG}
          aria-label="Dismiss"
          onClick={dismiss}
          style={{
            display: 'grid',
            placeItems: 'center',
            background: 'none',
            border: 'none',
            padding: 2,
            color: 'var(--ink-3)',
            cursor: 'pointer',
          }}
        >
          <X size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
