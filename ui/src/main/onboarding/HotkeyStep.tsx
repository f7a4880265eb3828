import { ArrowRight } from 'lucide-react';
import { StepHeading, type KeyWords } from './StepHeading';

// A glyph fills the large key cap; a key's name ("Right Alt") takes two lines of it.
function capFontSize(glyph: string): number {
  if (glyph.length === 1) return 34;
  return glyph.length <= 4 ? 26 : 20;
}

export function HotkeyStep({ keyWords }: { keyWords: KeyWords }) {
  return (
    <div>
      <StepHeading step={2} title="Your push-to-talk key.">
        We&apos;ve set it to <strong style={{ color: 'var(--ink)', fontWeight: 600 }}>{keyWords.name}</strong>. Hold it
        to record, release to inject. You can change it later in Settings → General.
      </StepHeading>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 28,
          padding: '32px 36px',
          borderRadius: 16,
          background: 'var(--bg-elevated)',
          border: '0.5px solid var(--line)',
        }}
      >
        <span
          className="tqv-key"
          aria-label={keyWords.name}
          style={{
            width: 92,
            height: 92,
            borderRadius: 18,
            fontSize: capFontSize(keyWords.glyph),
            textAlign: 'center',
            lineHeight: 1.15,
            flexShrink: 0,
            animation: 'tqv-keycap-float 3.6s ease-in-out infinite',
          }}
        >
          {keyWords.glyph}
        </span>
        <ArrowRight
          size={22}
          color="var(--accent)"
          aria-hidden="true"
          style={{ animation: 'tqv-arrow-nudge 2.2s ease-in-out infinite' }}
        />
        <div>
          <p style={{ fontSize: 15, fontWeight: 500 }}>Hold {keyWords.name} anywhere.</p>
          <p style={{ marginTop: 4, fontSize: 12.5, color: 'var(--ink-2)' }}>
            Email, chat, code editor, terminal. Orvalquin listens, transcribes, and pastes.
          </p>
        </div>
      </div>
    </div>
  );
}
