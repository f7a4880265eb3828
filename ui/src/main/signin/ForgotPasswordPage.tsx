import { ArrowLeft, Mail } from 'lucide-react';
import { useRef, useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { useAuth } from '../stores/auth';
import { failureText, NETWORK_FAILURE_TEXT } from './authErrorText';
import { EmailField, ErrorAlert, linkStyle, PageHeading, SubmitButton, useErrorText } from './formParts';
import { validateEmail } from './validation';

export function ForgotPasswordPage() {
  const resetPassword = useAuth((s) => s.resetPassword);
  const [email, setEmail] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [sent, setSent] = useState(false);
  const { error, errorCount, showError, clearError } = useErrorText();
  const emailRef = useRef<HTMLInputElement>(null);

  async function submit(event: FormEvent) {
    event.preventDefault();
    clearError();
    const invalid = validateEmail(email);
    if (invalid) {
      showError(invalid);
      emailRef.current?.focus();
      return;
    }
    setSubmitting(true);
    try {
      const { error: failed } = await resetPassword(email.trim());
      if (failed) showError(failureText(failed));
      else setSent(true);
    } catch {
      showError(NETWORK_FAILURE_TEXT);
    } finally {
      setSubmitting(false);
    }
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <Link
        to="/login"
        style={{
          ...linkStyle,
          display: 'inline-flex',
          alignItems: 'center',
          gap: 5,
          fontSize: 12.5,
          color: 'var(--ink-2)',
        }}
      >
        <ArrowLeft size={14} aria-hidden="true" /> Back to sign in
      </Link>
      {sent ? (
        <div
          style={{
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            textAlign: 'center',
            gap: 12,
            marginTop: 12,
          }}
        >
          <span
            aria-hidden="true"
            style={{
              width: 44,
              height: 44,
              borderRadius: 999,
              display: 'grid',
              placeItems: 'center',
              background: 'var(--accent-soft)',
              color: 'var(--accent)',
            }}
          >
            <Mail size={20} />
          </span>
          <PageHeading title="Check your email" />
          <p style={{ fontSize: 13, lineHeight: 1.55, color: 'var(--ink-2)', marginTop: -14 }}>
            If an account exists for <strong style={{ color: 'var(--ink)' }}>{email}</strong>, we sent a password reset
            link.
          </p>
        </div>
      ) : (
        <>
          <PageHeading title="Reset password" line="Enter your email and we'll send you a reset link." />
          <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
            <ErrorAlert text={error} count={errorCount} />
            <EmailField
              ref={emailRef}
              autoFocus
              value={email}
              onChange={(e) => {
                setEmail(e.target.value);
                clearError();
              }}
            />
            <SubmitButton busy={submitting}>Send reset link</SubmitButton>
          </form>
        </>
      )}
    </div>
  );
}
