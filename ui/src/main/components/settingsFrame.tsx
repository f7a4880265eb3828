import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from 'react';
import { NO_DRAG } from '../dragRegion';
import { useSettings } from '../stores/settings';

// The frame and the plain pieces the settings pages share. A page has no heading of its own (the
// sidebar names it) and shows only "Loading…" until the settings store holds settings.

export function SettingsPage({ children }: { children: ReactNode }) {
  const loaded = useSettings((s) => s.settings !== null);
  return (
    <div style={{ maxWidth: 760, display: 'flex', flexDirection: 'column', gap: 16 }}>
      {loaded ? children : <p style={{ color: 'var(--ink-2)', fontSize: 13 }}>Loading…</p>}
    </div>
  );
}

export const cardStyle: CSSProperties = {
  background: 'var(--bg-elevated)',
  border: '0.5px solid var(--line)',
  borderRadius: 12,
  padding: 14,
};

export function Card({ children, style }: { children: ReactNode; style?: CSSProperties }) {
  return <section style={{ ...cardStyle, ...style }}>{children}</section>;
}

export const secondaryButtonStyle: CSSProperties = {
  height: 28,
  padding: '0 12px',
  background: 'transparent',
  border: '0.5px solid var(--line-strong)',
  borderRadius: 6,
  fontSize: 11.5,
  color: 'var(--ink-2)',
  fontFamily: 'var(--font-text)',
  cursor: 'pointer',
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
};

/** A card's primary button: the style sheet's primary look at card size. */
export const cardPrimaryStyle: CSSProperties = { height: 28, fontSize: 11.5, padding: '0 12px', cursor: 'pointer' };

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement>;

export function SecondaryButton({ style, type = 'button', ...props }: ButtonProps) {
  return <button type={type} {...NO_DRAG} {...props} style={{ ...secondaryButtonStyle, ...style }} />;
}

export function PrimaryButton({ style, type = 'button', className, ...props }: ButtonProps) {
  return (
    <button
      type={type}
      {...NO_DRAG}
      {...props}
      className={['btn-primary', className].filter(Boolean).join(' ')}
      style={{ ...cardPrimaryStyle, ...style }}
    />
  );
}

/** The colour of error texts and failed states on the settings pages. */
export const ERROR_COLOUR = 'var(--bad)';
