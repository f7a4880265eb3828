import { AlertTriangle } from 'lucide-react';
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { couldNot } from '../../../shared/failureWords';
import { callFunction } from '../../backend/functions';
import type { Choice } from '../../onboarding/choices';
import { NO_DRAG } from '../../dragRegion';
import { useAuth, type Profile } from '../../stores/auth';
import { accountCardStyle as cardStyle, ButtonSpinner, DoneMark, FormError, SectionLabel } from '../accountFrame';
import { PROFILE_ROLES, PROFILE_USE_CASES } from './choices';

// The signed-in account: its e-mail address, the name, role and use case of its profile row, and
// the deletion of the account.

const SAVED_FOR_MS = 2_000;
const CONFIRM_WORD = 'DELETE';

export function ProfilePage() {
  const user = useAuth((s) => s.user);
  const profile = useAuth((s) => s.profile);
  if (!user || !profile) return <p style={{ color: 'var(--ink-2)', fontSize: 13 }}>Loading…</p>;
  return (
    <div style={{ maxWidth: 760, display: 'flex', flexDirection: 'column', gap: 16 }}>
      <AccountCard email={user.email ?? ''} />
      {/* Another account signing in starts the form afresh from its row. */}
      <AboutCard key={profile.id} profile={profile} />
      <DangerCard />
    </div>
  );
}

function FieldTitle({ title, note }: { title: string; note?: string }) {
  return (
    <div style={{ marginBottom: 6 }}>
      <p className="label">{title}</p>
      {note && <p style={{ marginTop: 2, fontSize: 11.5, color: 'var(--ink-2)' }}>{note}</p>}
    </div>
  );
}

function AccountCard({ email }: { email: string }) {
  return (
    <section style={cardStyle}>
      <SectionLabel>Account</SectionLabel>
      <div style={{ marginTop: 12 }}>
        <FieldTitle title="Email" note="The email tied to your account. Contact support to change it." />
        <input
          className="input"
          aria-label="Email"
          value={email}
          readOnly
          {...NO_DRAG}
          style={{ opacity: 0.6, cursor: 'not-allowed' }}
        />
      </div>
    </section>
  );
}

function ChoiceSelect({
  label,
  value,
  choices,
  onChange,
}: {
  label: string;
  value: string | null;
  choices: readonly Choice[];
  onChange(value: string | null): void;
}) {
  return (
    <label style={{ flex: 1, minWidth: 0 }}>
      <FieldTitle title={label} />
      <select
        aria-label={label}
        {...NO_DRAG}
        value={value ?? ''}
        onChange={(event) => onChange(event.target.value || null)}
        style={{ width: '100%', height: 38 }}
      >
        <option value="">Not set</option>
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
    </label>
  );
}

function AboutCard({ profile }: { profile: Profile }) {
  const updateProfile = useAuth((s) => s.updateProfile);
  const [name, setName] = useState(profile.full_name ?? '');
  const [role, setRole] = useState<string | null>(profile.role ?? null);
  const [useCase, setUseCase] = useState<string | null>(profile.use_case ?? null);
  const [saving, setSaving] = useState(false);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const lastSave = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  const dirty =
    name !== (profile.full_name ?? '') || role !== (profile.role ?? null) || useCase !== (profile.use_case ?? null);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const trimmed = name.trim();
      await updateProfile({ full_name: (trimmed || null) as string, role, use_case: useCase });
      const now = Date.now();
      lastSave.current = now;
      setSavedAt(now);
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        // Only the latest save's timer clears the mark.
        if (Date.now() - lastSave.current >= SAVED_FOR_MS - 100) setSavedAt(null);
      }, SAVED_FOR_MS);
      timers.current.add(timer);
    } catch (cause) {
      setError(couldNot('save', 'profile save', cause));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section style={cardStyle}>
      <SectionLabel>About you</SectionLabel>
      <div style={{ marginTop: 12 }}>
        <FieldTitle title="Display name" note="Shown in the app. We don't share this with anyone." />
        <input
          className="input"
          aria-label="Display name"
          placeholder="Your name"
          maxLength={120}
          value={name}
          {...NO_DRAG}
          onChange={(event) => setName(event.target.value)}
        />
      </div>
      <div style={{ display: 'flex', gap: 12, marginTop: 14 }}>
        <ChoiceSelect label="Role" value={role} choices={PROFILE_ROLES} onChange={setRole} />
        <ChoiceSelect label="Primary use case" value={useCase} choices={PROFILE_USE_CASES} onChange={setUseCase} />
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12, marginTop: 16 }}>
        <button
          type="button"
          className="btn-primary"
          {...NO_DRAG}
          disabled={!dirty || saving}
          onClick={() => void save()}
          style={{ height: 32, fontSize: 12.5, cursor: !dirty || saving ? 'not-allowed' : 'pointer', minWidth: 116 }}
        >
          {saving ? <ButtonSpinner label="Saving" /> : 'Save changes'}
        </button>
        {savedAt !== null && !dirty && !error && <DoneMark>Saved</DoneMark>}
        {error && <FormError message={error} />}
      </div>
    </section>
  );
}

function DangerCard() {
  const accessToken = useAuth((s) => s.session?.access_token);
  const signOut = useAuth((s) => s.signOut);
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const remove = async () => {
    if (!accessToken) return;
    setDeleting(true);
    setError(null);
    try {
      await callFunction('delete-account', accessToken);
      await signOut();
    } catch (cause) {
      setError(couldNot('delete the account', 'account deletion', cause));
      setDeleting(false);
    }
  };

  return (
    <section
      data-testid="danger-zone"
      style={{ ...cardStyle, background: 'rgba(239,68,68,0.05)', border: '0.5px solid rgba(239,68,68,0.35)' }}
    >
      <div style={{ display: 'flex', gap: 12 }}>
        <AlertTriangle size={18} color="var(--bad)" aria-hidden="true" style={{ flexShrink: 0, marginTop: 2 }} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <SectionLabel>Danger zone</SectionLabel>
          <h2 style={{ marginTop: 6, fontSize: 14, fontWeight: 600 }}>Delete account</h2>
          <p style={{ marginTop: 4, fontSize: 12, color: 'var(--ink-2)' }}>
            Permanently deletes your account, profile, and usage history. This cannot be undone.
          </p>
          {!confirming ? (
            <button
              type="button"
              {...NO_DRAG}
              onClick={() => {
                setConfirming(true);
                setError(null);
              }}
              style={{ ...dangerButton, marginTop: 12, background: 'transparent', color: 'var(--bad)' }}
            >
              Delete account…
            </button>
          ) : (
            <div style={{ marginTop: 12 }}>
              <p style={{ fontSize: 12, color: 'var(--ink-2)' }}>
                Type <strong style={{ color: 'var(--ink)' }}>{CONFIRM_WORD}</strong> to confirm.
              </p>
              <input
                className="input"
                autoFocus
                aria-label="Type DELETE to confirm"
                placeholder={CONFIRM_WORD}
                value={typed}
                {...NO_DRAG}
                onChange={(event) => setTyped(event.target.value)}
                style={{ marginTop: 8, maxWidth: 240, height: 34 }}
              />
              <div style={{ display: 'flex', gap: 8, marginTop: 10 }}>
                <button
                  type="button"
                  {...NO_DRAG}
                  disabled={typed !== CONFIRM_WORD || deleting}
                  onClick={() => void remove()}
                  style={{
                    ...dangerButton,
                    background: 'var(--bad)',
                    color: '#fff',
                    opacity: typed !== CONFIRM_WORD || deleting ? 0.55 : 1,
                    cursor: typed !== CONFIRM_WORD || deleting ? 'not-allowed' : 'pointer',
                  }}
                >
                  {deleting && <ButtonSpinner />}
                  Permanently delete
                </button>
                <button
                  type="button"
                  className="btn-ghost"
                  {...NO_DRAG}
                  disabled={deleting}
                  onClick={() => {
                    setConfirming(false);
                    setTyped('');
                    setError(null);
                  }}
                >
                  Cancel
                </button>
              </div>
            </div>
          )}
          {error && (
            <p style={{ marginTop: 10 }}>
              <FormError message={error} />
            </p>
          )}
        </div>
      </div>
    </section>
  );
}

const dangerButton: CSSProperties = {
  height: 30,
  display: 'inline-flex',
  alignItems: 'center',
  gap: 6,
  padding: '0 12px',
  fontSize: 12.5,
  fontWeight: 500,
  border: '0.5px solid var(--bad)',
  borderRadius: 7,
  cursor: 'pointer',
};
