import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { ToggleSwitch } from './ToggleSwitch';

// The dark card at the top of the settings pages that pictures the dictation pipeline as three
// steps, with an optional footer that switches a stage on or off.

export interface PipelineStep {
  icon: LucideIcon;
  label: string;
  sublabel: string;
  highlighted?: boolean;
  dimmed?: boolean;
}

export interface PipelineFooter {
  title: string;
  chip?: { text: string; tone: 'tinted' | 'neutral' };
  description: ReactNode;
  toggle: { on: boolean; onChange(next: boolean): void; label?: string };
  /** Strength of the hairline above the footer (0.12 on the Offline page, 0.10 on the AI page). */
  ruleOpacity?: number;
  /** Widest the description may grow (460 on the Offline page, 480 on the AI page). */
  descriptionWidth?: number;
}

const LIGHT = '#f7f5f1';
const light = (alpha: number) => `rgba(247, 245, 241, ${alpha})`;

function Step({ icon: Icon, label, sublabel, highlighted = false, dimmed = false }: PipelineStep) {
  return (
    <div
      data-highlighted={highlighted}
      data-dimmed={dimmed}
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 6,
        padding: '12px 8px',
        borderRadius: 12,
        textAlign: 'center',
        background: highlighted ? light(0.08) : 'transparent',
        border: `0.5px solid ${highlighted ? light(0.18) : 'transparent'}`,
        opacity: dimmed ? 0.55 : 1,
        transition: 'opacity 0.2s, background-color 0.2s',
      }}
    >
      <span
        style={{
          width: 36,
          height: 36,
          borderRadius: 10,
          display: 'grid',
          placeItems: 'center',
          background: highlighted ? 'var(--accent)' : light(0.1),
          color: highlighted ? '#14110d' : LIGHT,
        }}
      >
        <Icon size={17} aria-hidden="true" />
      </span>
      <span style={{ fontSize: 12.5, fontWeight: 500 }}>{label}</span>
      <span style={{ fontSize: 10.5, color: light(0.6) }}>{sublabel}</span>
    </div>
  );
}

function Connector() {
  return (
    <span
      aria-hidden="true"
      style={{
        width: 20,
        height: 1,
        opacity: 0.4,
        background: `repeating-linear-gradient(to right, ${light(0.5)} 0 2px, transparent 2px 4px)`,
      }}
    />
  );
}

function Chip({ text, tone }: { text: string; tone: 'tinted' | 'neutral' }) {
  const tinted = tone === 'tinted';
  return (
    <span
      style={{
        fontFamily: 'var(--font-code)',
        fontSize: 9,
        textTransform: 'uppercase',
        letterSpacing: '0.08em',
        padding: '2px 6px',
        borderRadius: 4,
        border: '0.5px solid',
        background: tinted ? 'color-mix(in oklch, var(--secondary) 22%, transparent)' : 'rgba(255, 255, 255, 0.12)',
        color: tinted ? 'color-mix(in oklch, var(--secondary) 85%, white)' : light(0.85),
        borderColor: tinted ? 'color-mix(in oklch, var(--secondary) 40%, transparent)' : light(0.18),
      }}
    >
      {text}
    </span>
  );
}

export function PipelineHero({
  caption,
  steps,
  footer,
  padding = '24px 28px',
}: {
  caption: string;
  steps: readonly [PipelineStep, PipelineStep, PipelineStep];
  footer?: PipelineFooter;
  /** The card's padding; the Transcription page uses 26 px vertically. */
  padding?: string;
}) {
  return (
    <section
      data-testid="pipeline-hero"
      style={{
        background: 'var(--hero-bg)',
        borderRadius: 16,
        padding,
        color: LIGHT,
        overflow: 'hidden',
        boxShadow: '0 1px 2px rgba(20,17,13,0.08), 0 24px 48px -24px rgba(20,17,13,0.4)',
      }}
    >
      <p
        style={{
          fontFamily: 'var(--font-code)',
          fontSize: 10.5,
          textTransform: 'uppercase',
          letterSpacing: '0.1em',
          color: light(0.6),
          marginBottom: 14,
        }}
      >
        {caption}
      </p>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr auto 1fr auto 1fr', alignItems: 'center', gap: 10 }}>
        <Step {...steps[0]} />
        <Connector />
        <Step {...steps[1]} />
        <Connector />
        <Step {...steps[2]} />
      </div>
      {footer && (
        <div
          style={{
            marginTop: 22,
            paddingTop: 18,
            borderTop: `0.5px solid ${light(footer.ruleOpacity ?? 0.1)}`,
            display: 'flex',
            alignItems: 'center',
            gap: 16,
          }}
        >
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <span style={{ fontSize: 13.5, fontWeight: 500 }}>{footer.title}</span>
              {footer.chip && <Chip {...footer.chip} />}
            </div>
            <div
              style={{
                marginTop: 4,
                fontSize: 11.5,
                lineHeight: 1.45,
                color: light(0.65),
                maxWidth: footer.descriptionWidth ?? 480,
              }}
            >
              {footer.description}
            </div>
          </div>
          <ToggleSwitch
            on={footer.toggle.on}
            onChange={footer.toggle.onChange}
            label={footer.toggle.label ?? footer.title}
            surface="dark"
          />
        </div>
      )}
    </section>
  );
}
