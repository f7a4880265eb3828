import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { useAuth } from '../stores/auth';
import { failureText, NETWORK_FAILURE_TEXT } from './authErrorText';
import {
  Divider,
  EmailField,
  ErrorAlert,
  GoogleButton,
  linkStyle,
  PageHeading,
  PasswordField,
  providerButtonStyle,
  SubmitButton,
  useErrorText,
  useGoogleSignIn,
} from './formParts';
import { validateEmail } from './validation';

export function LoginPage() {
  const signIn = useAuth((s) => s.signIn);
  const oauthError = useAuth((s) => s.oauthError);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const { error, errorCount, showError, clearError } = useErrorText();
  const { busy: waiting, start: google, stop: stopWaiting } = useGoogleSignIn(showError, clearError);
  const emailRef = useRef<HTMLInputElement>(null);
  const passwordRef = useRef<HTMLInputElement>(null);

  // A browser sign-in that failed is reported by the root; it is shown here once.
  useEffect(() => {
    if (!oauthError) return;
    showError(oauthError);
    stopWaiting();
    useAuth.setState({ oauthError: null });
  }, [oauthError, showError, stopWaiting]);

  async function submit(event: FormEvent) {
    event.preventDefault();
    clearError();
    const invalidEmail = validateEmail(email);
    if (invalidEmail) {
      showError(invalidEmail);
      emailRef.current?.focus();
      return;
    }
    if (password === '') {
      showError('Password is required.');
      passwordRef.current?.focus();
      return;
    }
    setSubmitting(true);
    try {
      const { error: failed } = await signIn(email.trim(), password);
      if (failed) {
        showError(failureText(failed));
        passwordRef.current?.focus();
        passwordRef.current?.select();
      }
    } catch {
      showError(NETWORK_FAILURE_TEXT);
    } finally {
      setSubmitting(false);
    }
  }

  const edit = (setter: (value: string) => void) => (value: string) => {
    setter(value);
    clearError();
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
      <PageHeading title="Welcome back" line="Sign in to continue dictating." />
      <button
        type="button"
        disabled
        title="Coming soon"
        style={{ ...providerButtonStyle, opacity: 0.5, cursor: 'default' }}
      >
        Continue with Apple
      </button>
      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 6 }}>
        <GoogleButton
          busy={waiting}
          busyLabel="Waiting for browser…"
          disabled={waiting || submitting}
          onClick={google}
        />
        {waiting && (
          <button
            type="button"
            onClick={stopWaiting}
            style={{ ...linkStyle, color: 'var(--ink-3)', fontSize: 12, fontWeight: 400, textDecoration: 'underline' }}
          >
            Cancel
          </button>
        )}
      </div>
      <Divider text="or email" />
      <form onSubmit={submit} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <ErrorAlert text={error} count={errorCount} />
        <EmailField ref={emailRef} autoFocus value={email} onChange={(e) => edit(setEmail)(e.target.value)} />
        <PasswordField
          ref={passwordRef}
          placeholder="Password"
          autoComplete="current-password"
          value={password}
          onChange={(e) => edit(setPassword)(e.target.value)}
        />
        <div style={{ display: 'flex', justifyContent: 'flex-end', fontSize: 12 }}>
          <Link to="/forgot-password" style={linkStyle}>
            Forgot password?
          </Link>
        </div>
        <SubmitButton busy={submitting}>Sign in</SubmitButton>
      </form>
      <p style={{ textAlign: 'center', fontSize: 12.5, color: 'var(--ink-2)', marginTop: 6 }}>
        Don&apos;t have an account?{' '}
        <Link to="/signup" style={linkStyle}>
          Create one
        </Link>
      </p>
    </div>
  );
}
