import { AudioLines, FileText, KeyRound, Shield, WifiOff, type LucideIcon } from 'lucide-react';
import { Card } from '../../components/settingsFrame';

// What offline mode keeps on the machine, and what still uses the network.

const ITEMS: ReadonlyArray<{ icon: LucideIcon; title: string; line: string }> = [
  {
    icon: AudioLines,
    title: 'Audio',
    line: 'Captured locally, transcribed in-memory, discarded after each dictation.',
  },
  {
    icon: FileText,
    title: 'Transcripts & cleanup',
    line: 'Processed by the on-device models. Never sent to a server.',
  },
  {
    icon: WifiOff,
    title: 'Network',
    line: 'Orvalquin makes no outgoing requests for dictation when offline mode is active.',
  },
  { icon: KeyRound, title: 'Auth & sync', line: 'Sign-in tokens are kept locally; no telemetry leaves the machine.' },
];

export function PrivacyPanel({ secured, machine }: { secured: boolean; machine: string }) {
  return (
    <Card style={{ padding: 16 }}>
      <div
        data-testid="privacy-panel"
        data-secured={secured}
        style={{
          display: 'flex',
          gap: 12,
          alignItems: 'flex-start',
          paddingBottom: 12,
          marginBottom: 12,
          borderBottom: '0.5px solid var(--line)',
        }}
      >
        <span
          style={{
            width: 32,
            height: 32,
            flexShrink: 0,
            borderRadius: 9,
            display: 'grid',
            placeItems: 'center',
            background: secured ? 'var(--secondary-soft)' : 'var(--accent-soft)',
            color: secured ? 'var(--secondary)' : 'var(--accent)',
          }}
        >
          <Shield size={15} aria-hidden="true" />
        </span>
        <div>
          <div data-testid="privacy-title" style={{ fontSize: 13, fontWeight: 600 }}>
            {secured ? `Nothing leaves ${machine}.` : `Once enabled, nothing leaves ${machine}.`}
          </div>
          <div style={{ fontSize: 11.5, color: 'var(--ink-2)', marginTop: 2, lineHeight: 1.45 }}>
            Offline mode covers transcription, cleanup, and transforms. Translation also runs locally if you enable it
            under AI.
          </div>
        </div>
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 14 }}>
        {ITEMS.map(({ icon: Icon, title, line }) => (
          <div key={title} style={{ display: 'flex', gap: 10, alignItems: 'flex-start' }}>
            <span
              style={{
                width: 24,
                height: 24,
                flexShrink: 0,
                borderRadius: 6,
                display: 'grid',
                placeItems: 'center',
                background: 'var(--bg-muted)',
                color: 'var(--ink-2)',
              }}
            >
              <Icon size={12} aria-hidden="true" />
            </span>
            <div>
              <div style={{ fontSize: 12, fontWeight: 500 }}>{title}</div>
              <div style={{ fontSize: 11, color: 'var(--ink-2)', lineHeight: 1.45 }}>{line}</div>
            </div>
          </div>
        ))}
      </div>
      <p
        style={{
          marginTop: 12,
          paddingTop: 12,
          borderTop: '0.5px solid var(--line)',
          fontSize: 11,
          color: 'var(--ink-3)',
          lineHeight: 1.45,
        }}
      >
        Cloud features such as sign-in and vocabulary sync still use the network. They are independent of dictation and
        never receive your audio or transcripts.
      </p>
    </Card>
  );
}
