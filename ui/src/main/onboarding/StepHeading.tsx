import type { ReactNode } from 'react';
import { STEP_COUNT, type Step } from './progress';

/** How the steps name the push-to-talk key. */
export interface KeyWords {
  name: string;
  glyph: string;
}

/** The heading every step starts with. */
export function StepHeading({ step, title, children }: { step: Step; title: string; children: ReactNode }) {
  return (
    <header style={{ marginBottom: 28 }}>
      <p
        style={{
          fontFamily: 'var(--font-code)',
          fontSize: 10.5,
          letterSpacing: '0.08em',
          textTransform: 'uppercase',
          color: 'var(--accent)',
        }}
      >
        Step {step} of {STEP_COUNT}
      </p>
      <h1
        style={{
          marginTop: 8,
          fontFamily: 'var(--font-serif)',
          fontStyle: 'italic',
          fontWeight: 400,
          fontSize: 30,
          lineHeight: 1.15,
        }}
      >
        {title}
      </h1>
      <p style={{ marginTop: 8, fontSize: 14, lineHeight: 1.5, color: 'var(--ink-2)', maxWidth: 520 }}>{children}</p>
    </header>
  );
}
