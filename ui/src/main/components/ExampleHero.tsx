import type { ReactNode } from 'react';

// The dark introduction card of the list pages (vocabulary, snippets): a label, a heading with one
// word set large in the italic serif face, two before-and-after examples, and a count line.

export interface HeroExample {
  beforeLabel: string;
  before: string;
  afterLabel: string;
  after: string;
  /** Strike the "before" text through (a mis-hearing). */
  struck?: boolean;
}

const LIGHT = '#f7f5f1';
const light = (alpha: number) => `rgba(247, 245, 241, ${alpha})`;

const smallLabel = {
  fontFamily: 'var(--font-code)',
  fontSize: 9.5,
  textTransform: 'uppercase',
  letterSpacing: '0.1em',
  color: light(0.55),
} as const;

const oneLine = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

/** "Lead <em>word</em> tail." with the word in the serif face. */
export function HeroHeading({ lead, word, tail }: { lead: string; word: string; tail: string }) {
  return (
    <h2 style={{ fontSize: 22, fontWeight: 500, lineHeight: 1.25, margin: 0 }}>
      {lead} <em style={{ fontFamily: 'var(--font-serif)', fontSize: 30, fontWeight: 400 }}>{word}</em> {tail}
    </h2>
  );
}

export function ExampleHero({
  label,
  heading,
  examples,
  countLine,
}: {
  label: string;
  heading: ReactNode;
  examples: readonly [HeroExample, HeroExample];
  countLine?: string;
}) {
  return (
    <section
      data-testid="intro-hero"
      style={{
        background: 'var(--hero-bg)',
        borderRadius: 16,
        padding: '24px 28px',
        color: LIGHT,
        overflow: 'hidden',
        boxShadow: '0 1px 2px rgba(20,17,13,0.08), 0 24px 48px -24px rgba(20,17,13,0.4)',
      }}
    >
      <p style={{ ...smallLabel, fontSize: 10.5, marginBottom: 10 }}>{label}</p>
      {heading}
      <div
        style={{
          marginTop: 18,
          display: 'grid',
          gridTemplateColumns: '1fr 1fr',
          border: `0.5px solid ${light(0.14)}`,
          borderRadius: 12,
          background: light(0.05),
        }}
      >
        {examples.map((example, index) => (
          <div
            key={example.beforeLabel + index}
            style={{
              padding: '12px 16px',
              minWidth: 0,
              borderLeft: index === 0 ? 'none' : `0.5px solid ${light(0.14)}`,
            }}
          >
            <div style={smallLabel}>{example.beforeLabel}</div>
            <div
              style={{
                ...oneLine,
                marginTop: 3,
                fontSize: 13,
                color: light(0.6),
                textDecoration: example.struck ? 'line-through' : 'none',
              }}
            >
              {example.before}
            </div>
            <div style={{ ...smallLabel, marginTop: 10 }}>{example.afterLabel}</div>
            <div style={{ ...oneLine, marginTop: 3, fontSize: 13, fontWeight: 500 }}>{example.after}</div>
          </div>
        ))}
      </div>
      {countLine && (
        <p data-testid="hero-count" style={{ marginTop: 14, fontSize: 12, color: light(0.7) }}>
          {countLine}
        </p>
      )}
    </section>
  );
}
