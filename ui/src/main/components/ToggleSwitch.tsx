import { NO_DRAG } from '../dragRegion';

/**
 * An on/off switch that keeps no state: a click asks the owner for the opposite of `on`, and the
 * switch moves only when the owner passes the new value (on the settings pages, once the native
 * side has stored it).
 */
export function ToggleSwitch({
  on,
  onChange,
  label,
  disabled = false,
  surface = 'page',
}: {
  on: boolean;
  onChange(next: boolean): void;
  /** The accessible name, when no visible label names the switch. */
  label?: string;
  disabled?: boolean;
  /**
   * What the switch sits on. The page's own line colour is a faint shade of the ink, which on the
   * dark hero card of the light theme is as dark as the card: there the track is a light shade.
   */
  surface?: 'page' | 'dark';
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      className="tqv-toggle"
      {...NO_DRAG}
      onClick={() => onChange(!on)}
      style={{
        position: 'relative',
        width: 44,
        height: 28,
        flexShrink: 0,
        padding: 0,
        border: 'none',
        background: 'transparent',
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.5 : 1,
        borderRadius: 999,
      }}
    >
      <span
        aria-hidden="true"
        data-testid="switch-track"
        style={{
          position: 'absolute',
          left: 7,
          top: 5,
          width: 30,
          height: 18,
          borderRadius: 999,
          background: on ? 'var(--accent)' : surface === 'dark' ? 'rgba(247, 245, 241, 0.28)' : 'var(--line-strong)',
          transition: 'background-color 0.15s',
        }}
      >
        <span
          style={{
            position: 'absolute',
            top: 2,
            left: on ? 14 : 2,
            width: 14,
            height: 14,
            borderRadius: 999,
            background: '#fff',
            boxShadow: '0 1px 2px rgba(0, 0, 0, 0.25)',
            transition: 'left 0.15s',
          }}
        />
      </span>
    </button>
  );
}
