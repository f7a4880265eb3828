import { CircleArrowUp } from 'lucide-react';
import { useState } from 'react';
import { Spinner } from '../../shared/Spinner';
import { NO_DRAG } from '../dragRegion';
import { progressText } from './updateRules';
import { useUpdateCheck } from './useUpdateCheck';

/** In the sidebar: a newer version, offered whether or not the banner was dismissed. */
export function UpdateButton() {
  const { update, critical, installing, progress, install } = useUpdateCheck();
  const [hovered, setHovered] = useState(false);
  if (!update || critical) return null;
  const text = progressText(progress);
  return (
    <div style={{ padding: '0 10px' }}>
      <button
        type="button"
        {...NO_DRAG}
        disabled={installing}
        aria-label={installing ? 'Installing update' : `Update Orvalquin to ${update.version}`}
        onClick={() => void install()}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        style={{
          width: '100%',
          display: 'flex',
          alignItems: 'center',
          gap: 7,
          padding: '8px 10px',
          borderRadius: 8,
          color: 'var(--accent)',
          fontSize: 11.5,
          fontWeight: 500,
          background:
            hovered && !installing ? 'color-mix(in oklch, var(--accent) 22%, transparent)' : 'var(--accent-soft)',
          border: '0.5px solid color-mix(in oklch, var(--accent) 35%, transparent)',
          cursor: installing ? 'default' : 'pointer',
          transition: 'background-color 0.12s',
        }}
      >
        {installing ? <Spinner size={12} /> : <CircleArrowUp size={13} aria-hidden="true" />}
        <span style={{ minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {installing ? `Updating${text ? ` · ${text}` : '…'}` : `Update to v${update.version}`}
        </span>
      </button>
    </div>
  );
}
