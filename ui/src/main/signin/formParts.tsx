import { AlertCircle, Eye, EyeOff, Lock, Mail, type LucideIcon } from 'lucide-react';
import { forwardRef, useCallback, useState, type InputHTMLAttributes, type ReactNode } from 'react';
import { Spinner } from '../../shared/Spinner';
import { useAuth } from '../stores/auth';
import { failureText } from './authErrorText';

// Pieces the three sign-in pages share: icon fields, the password field with its eye button, the
// error alert that shakes on every new error, the Google button and the divider.

/**
 * Starts a Google sign-in in the system's browser. `busy` stays set until the deep link signs the
 * user in (the root then leaves the page), a failure is shown, or the page calls `stop`.
 */
export function useGoogleSignIn(showError: (text: string) => void, clearError: () => void) {
  const [busy, setBusy] = useState(false);
  const start = useCallback(async () => {
    clearError();
    setBusy(true);
    const { error } = await useAuth.getState().signInWithGoogle();
    if (error) {
      showError(failureText(error));
      setBusy(false);
    }
  }, [showError, clearError]);
  const stop = useCallback(() => setBusy(false), []);
  return { busy, start, stop };
}

/** One error text per page; every new error, even the same text again, counts up. */
export function useErrorText() {
  const [state, setState] = useState<{ text: string | null; count: number }>({ text: null, count: 0 });
  const show = useCallback((text: string) => setState((s) => ({ text, count: s.count + 1 })), []);
  const clear = useCallback(() => setState((s) => (s.text === null ? s : { ...s, text: null })), []);
  return { error: state.text, errorCount: state.count, showError: show, clearError: clear };
}

export function ErrorAlert({ text, count }: { text: string | null; count: number }) {
  if (!text) return null;
  return (
    <div
      key={count}
      role="alert"
      className="animate-shake"
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        gap: 8,
        padding: '9px 12px',
        borderRadius: 8,
        fontSize: 12.5,
        lineHeight: 1.45,
        color: 'var(--rec)',
        background: 'rgba(239, 68, 68, 0.07)',
        border: '0.5px solid rgba(239, 68, 68, 0.25)',
      }}
    >
      <AlertCircle size={15} aria-hidden="true" style={{ flexShrink: 0, marginTop: 1 }} />
      <span>{text}</span>
    </div>
  );
}

type FieldProps = InputHTMLAttributes<HTMLInputElement> & { icon: LucideIcon; label: string; trailing?: ReactNode };

/** A labelled input with an icon at its left. Required, as every field of these forms is. */
export const IconField = forwardRef<HTMLInputElement, FieldProps>(function IconField(
  { icon: Icon, label, trailing, style, ...input },
  ref,
) {
  return (
    <label style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <span className="label">{label}</span>
      <span style={{ position: 'relative', display: 'block' }}>
        <Icon
          size={15}
          aria-hidden="true"
          style={{ position: 'absolute', left: 12, top: '50%', transform: 'translateY(-50%)', color: 'var(--ink-3)' }}
        />
        <input
          ref={ref}
          required
          className="input"
          style={{ paddingLeft: 36, paddingRight: trailing ? 40 : 12, ...style }}
          {...input}
        />
        {trailing}
      </span>
    </label>
  );
});

export const EMAIL_PLACEHOLDER = 'you@example.com';

type EmailProps = Omit<FieldProps, 'icon' | 'label' | 'type' | 'placeholder' | 'autoComplete'>;

/** The e-mail field of the three forms. */
export const EmailField = forwardRef<HTMLInputElement, EmailProps>(function EmailField(props, ref) {
  return (
    <IconField
      ref={ref}
      icon={Mail}
      label="Email"
      type="email"
      placeholder={EMAIL_PLACEHOLDER}
      autoComplete="email"
      {...props}
    />
  );
});

type PasswordProps = Omit<FieldProps, 'type' | 'trailing' | 'icon' | 'label'>;

/** The password field with its eye button, which the Tab key skips. */
export const PasswordField = forwardRef<HTMLInputElement, PasswordProps>(function PasswordField(props, ref) {
  const [shown, setShown] = useState(false);
  const label = shown ? 'Hide password' : 'Show password';
  return (
    <IconField
      ref={ref}
      icon={Lock}
      label="Password"
      {...props}
      type={shown ? 'text' : 'password'}
      trailing={
        <button
          type="button"
          tabIndex={-1}
          aria-label={label}
          title={label}
          className="tqv-icon-btn"
          onClick={() => setShown((s) => !s)}
          style={{ position: 'absolute', right: 8, top: '50%', transform: 'translateY(-50%)', width: 26, height: 26 }}
        >
          {shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
        </button>
      }
    />
  );
});

function GoogleMark() {
  return (
    <svg width="16" height="16" viewBox="0 0 48 48" aria-hidden="true">
      <path
        fill="#EA4335"
        d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"
      />
      <path
        fill="#4285F4"
        d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"
      />
      <path
        fill="#FBBC05"
        d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"
      />
      <path
        fill="#34A853"
        d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"
      />
    </svg>
  );
}

export const providerButtonStyle = {
  width: '100%',
  height: 38,
  display: 'inline-flex',
  alignItems: 'center',
  justifyContent: 'center',
  gap: 8,
  borderRadius: 8,
  border: '0.5px solid var(--line-strong)',
  background: 'var(--bg-elevated)',
  color: 'var(--ink)',
  fontSize: 13,
  fontWeight: 500,
  cursor: 'pointer',
} as const;

export function GoogleButton({
  busy,
  busyLabel,
  disabled,
  onClick,
}: {
  busy: boolean;
  /** Shown beside the spinner while busy; the spinner alone without it. */
  busyLabel?: string;
  disabled: boolean;
  onClick(): void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      style={{ ...providerButtonStyle, opacity: disabled && !busy ? 0.6 : 1, cursor: disabled ? 'default' : 'pointer' }}
    >
      {busy ? (
        <>
          <Spinner size={16} />
          {busyLabel}
        </>
      ) : (
        <>
          <GoogleMark />
          Continue with Google
        </>
      )}
    </button>
  );
}

export function Divider({ text }: { text: string }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10, margin: '4px 0' }} className="mono-caps">
      <span style={{ flex: 1, height: 0.5, background: 'var(--line-strong)' }} />
      {text}
      <span style={{ flex: 1, height: 0.5, background: 'var(--line-strong)' }} />
    </div>
  );
}

export function SubmitButton({ busy, children }: { busy: boolean; children: ReactNode }) {
  return (
    <button
      type="submit"
      className="btn-primary"
      disabled={busy}
      style={{ width: '100%', cursor: busy ? 'default' : 'pointer' }}
    >
      {busy ? <Spinner size={16} label="Working" colour="#fff" /> : children}
    </button>
  );
}

export const linkStyle = {
  color: 'var(--accent)',
  fontWeight: 500,
  textDecoration: 'none',
  cursor: 'pointer',
  background: 'none',
  border: 'none',
  padding: 0,
  font: 'inherit',
} as const;

export function PageHeading({ title, line }: { title: string; line?: string }) {
  return (
    <div style={{ marginBottom: 20 }}>
      <h1
        style={{ fontFamily: 'var(--font-serif)', fontStyle: 'italic', fontWeight: 400, fontSize: 30, lineHeight: 1.1 }}
      >
        {title}
      </h1>
      {line && <p style={{ marginTop: 6, fontSize: 13.5, color: 'var(--ink-2)' }}>{line}</p>}
    </div>
  );
}
