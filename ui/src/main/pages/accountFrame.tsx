import { Check, Loader2 } from 'lucide-react';
import type { CSSProperties, ReactNode } from 'react';

// The cards of the account pages (Profile and Help).

export const accountCardStyle: CSSProperties = {
  background: 'var(--bg-elevated)',
  border: '0.5px solid var(--line)',
  borderRadius: 12,
  padding: 18,
};

export function SectionLabel({ children }: { children: ReactNode }) {
  return <p className="mono-caps">{children}</p>;
}

/** The mark beside a form's button once its action has succeeded. */
export function DoneMark({ children }: { children: ReactNode }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4, fontSize: 12, color: 'var(--good)' }}>
      <Check size={13} aria-hidden="true" />
      {children}
    </span>
  );
}

/** A form's failure, announced as it appears. */
export function FormError({ message }: { message: string }) {
  return (
    <span role="alert" style={{ fontSize: 12, color: 'var(--rec)' }}>
      {message}
    </span>
  );
}

/** The turning mark inside a busy button. */
export function ButtonSpinner({ label }: { label?: string }) {
  return (
    <Loader2
      size={14}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={{ animation: 'tqv-spin 0.8s linear infinite' }}
    />
  );
}
