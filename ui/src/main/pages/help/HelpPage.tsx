import { Send } from 'lucide-react';
import { useState, type MouseEvent } from 'react';
import { openUrl } from '../../../bridge/system';
import { couldNot } from '../../../shared/failureWords';
import { callFunction } from '../../backend/functions';
import { NO_DRAG } from '../../dragRegion';
import { useAuth } from '../../stores/auth';
import { accountCardStyle as cardStyle, ButtonSpinner, DoneMark, FormError, SectionLabel } from '../accountFrame';

// A support message to the makers, sent with the signed-in user's token, and the support
// address as the other way to reach them.

export const SUBJECT_LIMIT = 140;
export const MESSAGE_LIMIT = 5_000;

/** Where support mail goes; set at build time. */
export const SUPPORT_EMAIL: string = import.meta.env.VITE_ORVALQUIN_SUPPORT_EMAIL || 'support@orvalquin.app';

const CATEGORIES = [
  { value: '', label: 'General question' },
  { value: 'bug', label: 'Bug report' },
  { value: 'feature', label: 'Feature request' },
  { value: 'feedback', label: 'Feedback' },
] as const;

/** The request body: the trimmed texts, and the category unless it is "General question". */
export function contactBody(subject: string, message: string, category: string): Record<string, string> {
  const body: Record<string, string> = { subject: subject.trim(), message: message.trim() };
  if (category) body.category = category;
  return body;
}

const fieldTitle = (text: string) => (
  <span className="label" style={{ display: 'block', marginBottom: 6 }}>
    {text}
  </span>
);

export function HelpPage() {
  const email = useAuth((s) => s.user?.email);
  const accessToken = useAuth((s) => s.session?.access_token);
  const [category, setCategory] = useState('');
  const [subject, setSubject] = useState('');
  const [message, setMessage] = useState('');
  const [sending, setSending] = useState(false);
  const [sentAt, setSentAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  const canSend = subject.trim() !== '' && message.trim() !== '' && !sending && !!accessToken;

  const send = async () => {
    if (!canSend || !accessToken) return;
    setSending(true);
    setError(null);
    try {
      await callFunction('help-contact', accessToken, contactBody(subject, message, category));
      setSentAt(Date.now());
      setSubject('');
      setMessage('');
      setCategory('');
    } catch (cause) {
      setError(couldNot('send', 'help message', cause));
    } finally {
      setSending(false);
    }
  };

  const openMail = (event: MouseEvent<HTMLAnchorElement>) => {
    // The window never navigates away; the system's mail handler takes the address.
    event.preventDefault();
    void openUrl(`mailto:${SUPPORT_EMAIL}`).catch(() => undefined);
  };

  return (
    <div style={{ maxWidth: 760, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <section style={cardStyle}>
        <SectionLabel>Contact</SectionLabel>
        <h2 style={{ marginTop: 6, fontSize: 16, fontWeight: 600 }}>Get in touch</h2>
        <p style={{ marginTop: 4, fontSize: 12.5, lineHeight: 1.5, color: 'var(--ink-2)' }}>
          We&apos;ll reply to <strong style={{ color: 'var(--ink)' }}>{email || 'your account email'}</strong>. For
          faster help, include the steps that led to the issue.
        </p>

        <div style={{ display: 'grid', gridTemplateColumns: '200px 1fr', gap: 12, marginTop: 16 }}>
          <label>
            {fieldTitle('Category')}
            <select
              {...NO_DRAG}
              value={category}
              onChange={(event) => setCategory(event.target.value)}
              style={{ width: '100%', height: 38 }}
            >
              {CATEGORIES.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
          </label>
          <label>
            {fieldTitle('Subject')}
            <input
              className="input"
              {...NO_DRAG}
              placeholder="One-line summary"
              maxLength={SUBJECT_LIMIT}
              value={subject}
              onChange={(event) => setSubject(event.target.value)}
            />
          </label>
        </div>

        <label style={{ display: 'block', marginTop: 14 }}>
          {fieldTitle('Message')}
          <textarea
            className="input"
            {...NO_DRAG}
            placeholder="What's going on? Include any error messages, what you expected to happen, and steps to reproduce."
            maxLength={MESSAGE_LIMIT}
            value={message}
            onChange={(event) => setMessage(event.target.value)}
            style={{ minHeight: 140, height: 140, padding: '10px 12px', resize: 'vertical', lineHeight: 1.5 }}
          />
        </label>
        <p
          data-testid="message-count"
          style={{
            marginTop: 4,
            textAlign: 'right',
            fontFamily: 'var(--font-code)',
            fontSize: 11,
            color: 'var(--ink-3)',
          }}
        >
          {message.length} / {MESSAGE_LIMIT}
        </p>

        <div style={{ display: 'flex', alignItems: 'center', flexWrap: 'wrap', gap: 12, marginTop: 10 }}>
          <button
            type="button"
            className="btn-primary"
            {...NO_DRAG}
            disabled={!canSend}
            onClick={() => void send()}
            style={{ height: 34, fontSize: 12.5, cursor: canSend ? 'pointer' : 'not-allowed' }}
          >
            {sending ? (
              <>
                <ButtonSpinner />
                Sending…
              </>
            ) : (
              <>
                <Send size={14} aria-hidden="true" />
                Send message
              </>
            )}
          </button>
          {sentAt !== null && <DoneMark>Sent — we&apos;ll get back to you soon.</DoneMark>}
          {error && <FormError message={error} />}
        </div>
      </section>

      <section style={cardStyle}>
        <SectionLabel>Other ways to reach us</SectionLabel>
        <h2 style={{ marginTop: 6, fontSize: 16, fontWeight: 600 }}>Email</h2>
        <p style={{ marginTop: 4, fontSize: 12.5, color: 'var(--ink-2)' }}>
          You can also email us directly at{' '}
          <a
            href={`mailto:${SUPPORT_EMAIL}`}
            {...NO_DRAG}
            onClick={openMail}
            style={{ color: 'var(--accent)', textDecoration: 'none' }}
          >
            {SUPPORT_EMAIL}
          </a>
          .
        </p>
      </section>
    </div>
  );
}
