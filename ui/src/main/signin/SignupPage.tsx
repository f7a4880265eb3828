import { ArrowRight, Check, MailCheck, User, X } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { Spinner } from '../../shared/Spinner';
import { useLatest } from '../../shared/useLatest';
import { useAuth } from '../stores/auth';
import { failureText, NETWORK_FAILURE_TEXT } from './authErrorText';
import {
  Divider,
  EmailField,
  ErrorAlert,
  GoogleButton,
  IconField,
  linkStyle,
  PageHeading,
  PasswordField,
  SubmitButton,
  useErrorText,
  useGoogleSignIn,
} from './formParts';
import { PASSWORD_REQUIREMENTS, validateEmail, validateName, validatePassword } from './validation';

export const RESEND_COOLDOWN_S = 60;
/** While a confirmation is pending, a password sign-in is tried this often… */
export const CONFIRMATION_POLL_MS = 4_000;
/** …at most this many times (six minutes). */
export const CONFIRMATION_POLL_TRIES = 90;

type ResendState = 'idle' | 'sending' | 'sent' | 'error';

export function SignupPage() {
  const signUp = useAuth((s) => s.signUp);
  const [fullName, setFullName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [pendingEmail, setPendingEmail] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [resend, setResend] = useState<ResendState>('idle');
  const { error, errorCount, showError, clearError } = useErrorText();
  // Busy until the deep link signs in or a failure is shown; there is no cancel here.
  const { busy: googleBusy, start: google } = useGoogleSignIn(showError, clearError);
  const nameRef = useRef<HTMLInputElement>(null);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  useCountdown(countdown, setCountdown);
  useConfirmationPolling(pendingEmail, password);

  async function submit(event: FormEvent) {
    event.preventDefault();
    clearError();
    const checks = [
      [validateName(fullName), nameRef],
      [validateEmail(email), emailRef],
      [validatePassword(password), passwordRef],
    ] as const;
    for (const [message, ref] of checks) {
      if (message) {
        showError(message);
        ref.current?.focus();
        return;
      }
    }
    setSubmitting(true);
    try {
      const result = await signUp(email.trim(), password, fullName.trim());
      if (result.error) {
        showError(failureText(result.error));
        setSubmitting(false);
      } else if (result.needsEmailConfirmation) {
        setPendingEmail(email.trim());
        setCountdown(RESEND_COOLDOWN_S);
        setSubmitting(false);
      }
      // Otherwise the user is signed in and the root moves on.
    } catch {
      showError(NETWORK_FAILURE_TEXT);
      setSubmitting(false);
    }
  }

  async function resendEmail() {
    if (!pendingEmail || countdown > 0 || resend === 'sending') return;
    setResend('sending');
    const { error: failed } = await useAuth
      .getState()
      .resendSignupConfirmation(pendingEmail)
      .catch(() => ({ error: { message: 'unreachable' } }));
    if (failed) {
      setResend('error');
    } else {
      setResend('sent');
      setCountdown(RESEND_COOLDOWN_S);
    }
  }

  function startOver() {
    setPendingEmail(null);
    setResend('idle');
    setCountdown(0);
  }

  if (pendingEmail) {
    return (
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', textAlign: 'center', gap: 12 }}>
        <span
          style={{
            width: 56,
            height: 56,
            borderRadius: 999,
            display: 'grid',
            placeItems: 'center',
            background: 'var(--accent)',
            color: '#fff',
          }}
          aria-hidden="true"
        >
          <MailCheck size={24} />
        </span>
        <PageHeading title="Check your email" />
        <p style={{ fontSize: 13, lineHeight: 1.55, color: 'var(--ink-2)', marginTop: -14 }}>
          We sent a confirmation link to <strong style={{ color: 'var(--ink)' }}>{pendingEmail}</strong>. Click the link
          to verify your account, then sign in.
        </p>
        <button
          type="button"
          className="btn-ghost"
          onClick={resendEmail}
          disabled={countdown > 0 || resend === 'sending'}
          style={{ minWidth: 150, opacity: countdown > 0 ? 0.7 : 1 }}
        >
          {resend === 'sending' ? (
            <Spinner size={16} label="Sending" />
          ) : countdown > 0 ? (
            `Resend in ${countdown}s`
          ) : (
            'Resend email'
          )}
        </button>
        {resend === 'sent' && countdown > 0 && <p style={{ fontSize: 12, color: 'var(--good)' }}>New link sent.</p>}
        {resend === 'error' && (
          <p style={{ fontSize: 12, color: 'var(--rec)' }}>Couldn&apos;t resend. Try again in a moment.</p>
        )}
        <p style={{ fontSize: 12.5, color: 'var(--ink-2)' }}>
          Already verified?{' '}
          <Link to="/login" style={linkStyle}>
            Sign in
          </Link>
        </p>
        <p style={{ fontSize: 12.5, color: 'var(--ink-2)' }}>
          Wrong address?{' '}
          <button type="button" onClick={startOver} style={linkStyle}>
            Start over
          </button>
        </p>
      </div>
    );
  }

  const edit = (setter: (value: string) => void) => (value: string) => {
    setter(value);
    clearError();
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <PageHeading title="Create your account" />
      <GoogleButton busy={googleBusy} disabled={googleBusy || submitting} onClick={google} />
      <Divider text="or email" />
      <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <ErrorAlert text={error} count={errorCount} />
        <IconField
          ref={nameRef}
          icon={User}
          label="Full name"
          autoComplete="name"
          autoFocus
          value={fullName}
          onChange={(e) => edit(setFullName)(e.target.value)}
        />
        <EmailField ref={emailRef} value={email} onChange={(e) => edit(setEmail)(e.target.value)} />
        <PasswordField
          ref={passwordRef}
          placeholder="Create a strong password"
          autoComplete="new-password"
          value={password}
          onChange={(e) => edit(setPassword)(e.target.value)}
        />
        {password !== '' && (
          <ul
            aria-label="Password requirements"
            style={{
              display: 'grid',
              gridTemplateColumns: '1fr 1fr',
              gap: '4px 12px',
              fontSize: 11.5,
              listStyle: 'none',
              padding: 0,
            }}
          >
            {PASSWORD_REQUIREMENTS.map((requirement) => {
              const met = requirement.met(password);
              return (
                <li
                  key={requirement.label}
                  data-met={met}
                  style={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 5,
                    color: met ? 'var(--ink-2)' : 'var(--ink-3)',
                  }}
                >
                  {met ? (
                    <Check size={12} color="var(--good)" aria-label="met" />
                  ) : (
                    <X size={12} color="var(--ink-3)" aria-label="not met" />
                  )}
                  {requirement.label}
                </li>
              );
            })}
          </ul>
        )}
        <SubmitButton busy={submitting}>
          Create account <ArrowRight size={15} aria-hidden="true" />
        </SubmitButton>
        <p style={{ fontSize: 11, color: 'var(--ink-3)', textAlign: 'center' }}>
          By continuing you agree to our Terms of Service and Privacy Policy.
        </p>
      </form>
      <p style={{ textAlign: 'center', fontSize: 12.5, color: 'var(--ink-2)', marginTop: 6 }}>
        Already have an account?{' '}
        <Link to="/login" style={linkStyle}>
          Sign in
        </Link>
      </p>
    </div>
  );
}

/** Counts the resend cooldown down by one every second while it is above 0. */
function useCountdown(countdown: number, setCountdown: (update: (n: number) => number) => void): void {
  const running = countdown > 0;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setCountdown((n) => Math.max(0, n - 1)), 1_000);
    return () => clearInterval(timer);
  }, [running, setCountdown]);
}

/**
 * While a confirmation is pending, tries a password sign-in every four seconds, up to 90 times:
 * once the user has followed the link in the e-mail, the first try signs them in. Leaving the
 * page or starting over stops it; a new pending confirmation starts a new series.
 */
function useConfirmationPolling(pendingEmail: string | null, password: string): void {
  const passwordRef = useLatest(password);
  useEffect(() => {
    if (!pendingEmail) return;
    let stopped = false;
    let tries = 0;
    let timer: ReturnType<typeof setTimeout>;
    const attempt = async () => {
      tries += 1;
      let signedIn: boolean;
      try {
        signedIn = (await useAuth.getState().signIn(pendingEmail, passwordRef.current)).error === null;
      } catch {
        signedIn = false;
      }
      if (!stopped && !signedIn && tries < CONFIRMATION_POLL_TRIES) timer = setTimeout(attempt, CONFIRMATION_POLL_MS);
    };
    timer = setTimeout(attempt, CONFIRMATION_POLL_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [pendingEmail, passwordRef]);
}
