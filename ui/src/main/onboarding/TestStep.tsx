import { Check, Mic, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { KeyChip } from '../../shared/KeyChip';
import { Spinner } from '../../shared/Spinner';
import { StepHeading, type KeyWords } from './StepHeading';
import { TEST_PHRASE } from './testPhrase';
import type { TestState } from './useTestDictation';

function StatusDisc({ state }: { state: TestState }) {
  const recording = state === 'recording';
  let fill = 'var(--accent)';
  let mark: ReactNode = <Mic size={24} color="#fff" aria-hidden="true" />;
  if (state === 'match') {
    fill = 'var(--good)';
    mark = <Check size={26} color="#fff" aria-hidden="true" />;
  } else if (state === 'mismatch') {
    fill = 'var(--bad)';
    mark = <X size={26} color="#fff" aria-hidden="true" />;
  } else if (state === 'transcribing') {
    fill = 'var(--bg-elevated)';
    mark = <Spinner size={24} />;
  } else if (recording) {
    fill = 'var(--rec)';
  }
  return (
    <span
      data-testid="test-disc"
      data-state={state}
      style={{
        width: 56,
        height: 56,
        borderRadius: 999,
        display: 'grid',
        placeItems: 'center',
        background: fill,
        boxShadow: `0 0 0 ${recording ? 8 : 6}px var(--accent-soft)`,
        transition: 'box-shadow 0.2s',
      }}
    >
      {mark}
    </span>
  );
}

function Heard({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p style={{ fontSize: 12.5, color: 'var(--ink-2)' }}>
      We heard: <em style={{ color: 'var(--ink)' }}>&quot;{text}&quot;</em>
    </p>
  );
}

export function TestStep({
  keyWords,
  test,
  skipped,
  onSkip,
}: {
  keyWords: KeyWords;
  test: { state: TestState; heard: string | null };
  skipped: boolean;
  onSkip(): void;
}) {
  const { state, heard } = test;
  const border =
    state === 'match'
      ? '1px solid var(--good)'
      : state === 'mismatch'
        ? '1px solid var(--bad)'
        : '1px dashed var(--line-strong)';

  let status: ReactNode;
  if (state === 'idle') {
    status = (
      <p style={{ display: 'inline-flex', alignItems: 'center', gap: 6, fontSize: 13, color: 'var(--ink-2)' }}>
        Hold <KeyChip>{keyWords.glyph}</KeyChip> and read the phrase.
      </p>
    );
  } else if (state === 'recording') {
    status = <p style={{ fontSize: 13, color: 'var(--ink-2)' }}>Recording… release the key when you&apos;re done.</p>;
  } else if (state === 'transcribing') {
    status = <p style={{ fontSize: 13, color: 'var(--ink-2)' }}>Transcribing…</p>;
  } else {
    status = (
      <>
        <p style={{ fontSize: 13.5, fontWeight: 500, color: state === 'match' ? 'var(--good)' : 'var(--bad)' }}>
          {state === 'match' ? "Perfect — that's exactly it." : 'Not quite — try again.'}
        </p>
        <Heard text={heard} />
      </>
    );
  }

  return (
    <div>
      <StepHeading step={3} title="Try it once.">
        Hold {keyWords.glyph} and read the phrase below. We&apos;ll match what we heard.
      </StepHeading>
      <div
        data-testid="test-card"
        style={{
          minHeight: 280,
          borderRadius: 16,
          border,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 16,
          padding: 24,
          textAlign: 'center',
        }}
      >
        <p style={{ fontFamily: 'var(--font-serif)', fontStyle: 'italic', fontSize: 28 }}>&quot;{TEST_PHRASE}&quot;</p>
        <StatusDisc state={state} />
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 4 }} aria-live="polite">
          {status}
        </div>
      </div>
      <div style={{ marginTop: 14, fontSize: 12, color: 'var(--ink-3)', textAlign: 'center' }}>
        {state !== 'match' && !skipped && (
          <button
            type="button"
            onClick={onSkip}
            style={{
              background: 'none',
              border: 'none',
              color: 'inherit',
              textDecoration: 'underline',
              cursor: 'pointer',
              font: 'inherit',
            }}
          >
            Skip this — I&apos;ll try later
          </button>
        )}
        {state !== 'match' && skipped && <p>Skipped — you can test from Settings → Transcription anytime.</p>}
      </div>
    </div>
  );
}
