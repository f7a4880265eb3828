import { Check, Languages, Mic, Sparkles, Wand2, type LucideIcon } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { commandApi } from '../../../bridge/commands';
import { onLocalAiModelStatus } from '../../../bridge/events';
import { platformName } from '../../../bridge/shell';
import type { LocalModelStatus } from '../../../bridge/types';
import { thisMachine } from '../../../shared/platformWords';
import { PipelineHero } from '../../components/PipelineHero';
import { Card, SettingsPage } from '../../components/settingsFrame';
import { ToggleSwitch } from '../../components/ToggleSwitch';
import { NO_DRAG } from '../../dragRegion';
import { SaveFailure } from '../../components/SaveFailure';
import { useSettings } from '../../stores/settings';
import { useSettingsSave } from '../../stores/settingsSave';
import { TargetLanguagePicker } from './TargetLanguagePicker';
import { TRANSFORM_LEGEND } from './transformLegend';

// The language model's part in a dictation: clean-up on or off, a notice while the on-device
// model that offline clean-up needs is missing, the transforms and their keys, and translation.

export function AiPage() {
  return (
    <SettingsPage>
      <AiContent />
    </SettingsPage>
  );
}

/** The on-device language model's status, followed only while `active`; null until known. */
function useLocalAiModelStatus(active: boolean): LocalModelStatus | null {
  const [status, setStatus] = useState<LocalModelStatus | null>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    commandApi
      .localAiModelStatus()
      .then((s) => live && setStatus(s))
      .catch(() => undefined);
    const unsubscribe = onLocalAiModelStatus((s) => live && setStatus(s));
    return () => {
      live = false;
      unsubscribe();
      // Unknown again until the next time it is followed.
      setStatus(null);
    };
  }, [active]);
  return status;
}

function heroDescription(onDevice: boolean, cleanup: boolean, platform: string | undefined): string {
  if (onDevice) {
    return cleanup
      ? `Runs on the local LLM you downloaded. No data leaves ${thisMachine(platform)}.`
      : 'Polishes dictation using the local LLM. Filler removal and punctuation always run.';
  }
  return cleanup
    ? 'Rewriting your dictation with context from the focused app.'
    : 'Adds context-aware rewriting. Filler removal and punctuation always run.';
}

function AiContent() {
  const platform = platformName();
  const settings = useSettings((s) => s.settings);
  const cleanupSave = useSettingsSave();
  const translationSave = useSettingsSave();
  const onDevice = settings?.transcribeEngine === 'local';
  const cleanup = settings?.aiCleanup ?? false;
  const translate = settings?.aiTranslate ?? false;
  const target = settings?.aiTargetLanguage ?? '';
  const status = useLocalAiModelStatus(onDevice);

  const setCleanup = (v: boolean) =>
    void cleanupSave.save({ aiCleanup: v, aiRemoveFillers: v, aiSmartPunctuation: v, aiContextFormat: v });

  return (
    <>
      <PipelineHero
        caption="Polish, translate, transform"
        steps={[
          { icon: Mic, label: 'Raw speech', sublabel: 'Filler & all' },
          cleanup
            ? { icon: Sparkles, label: 'AI on', sublabel: 'Polished', highlighted: true }
            : { icon: Sparkles, label: 'AI off', sublabel: 'Bypassed', dimmed: true },
          { icon: Check, label: 'Your text', sublabel: 'Ready to type' },
        ]}
        footer={{
          title: 'AI cleanup',
          chip: onDevice ? { text: 'On-device', tone: 'tinted' } : undefined,
          description: heroDescription(onDevice, cleanup, platform),
          toggle: { on: cleanup, onChange: setCleanup },
          ruleOpacity: 0.1,
          descriptionWidth: 480,
        }}
      />
      <SaveFailure message={cleanupSave.error} style={{ marginTop: -8 }} />

      {onDevice && cleanup && status?.state !== 'ready' && <ModelNotice status={status} />}

      <FeatureCard
        icon={Wand2}
        title="Transform"
        description="Reshape any text — a selection or fresh dictation — into one of these forms with a single hotkey."
      >
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(190px, 1fr))', gap: 8 }}>
          {TRANSFORM_LEGEND.map((entry) => (
            <div
              key={entry.key}
              data-testid="transform-legend"
              style={{ display: 'flex', alignItems: 'center', gap: 10, minWidth: 0 }}
            >
              <kbd
                style={{
                  fontFamily: 'var(--font-code)',
                  fontSize: 11,
                  fontWeight: 500,
                  minWidth: 22,
                  height: 22,
                  display: 'grid',
                  placeItems: 'center',
                  borderRadius: 6,
                  background: 'var(--bg)',
                  border: '0.5px solid var(--line)',
                  flexShrink: 0,
                }}
              >
                {entry.key}
              </kbd>
              <div style={{ minWidth: 0 }}>
                <p style={{ fontSize: 12, fontWeight: 500 }}>{entry.label}</p>
                <p
                  style={{
                    fontSize: 11,
                    color: 'var(--ink-2)',
                    whiteSpace: 'nowrap',
                    overflow: 'hidden',
                    textOverflow: 'ellipsis',
                  }}
                >
                  {entry.description}
                </p>
              </div>
            </div>
          ))}
        </div>
        <div
          style={{
            marginTop: 12,
            paddingTop: 12,
            borderTop: '0.5px solid var(--line)',
            fontSize: 11.5,
            lineHeight: 1.5,
            color: 'var(--ink-2)',
          }}
        >
          <p>
            <strong style={{ color: 'var(--ink)' }}>On a selection</strong> — highlight text in any app, tap your
            push-to-talk key, then press a letter above.
          </p>
          <p>
            <strong style={{ color: 'var(--ink)' }}>During dictation</strong> — while holding push-to-talk, press a
            letter (except T) to reshape what you just dictated.
          </p>
        </div>
      </FeatureCard>

      <FeatureCard
        icon={Languages}
        title="Translation"
        description="Detects the language you spoke and translates before typing. Runs whether or not AI cleanup is on."
        toggle={
          <ToggleSwitch
            on={translate}
            onChange={(v) => void translationSave.save({ aiTranslate: v })}
            label="Translation"
          />
        }
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
          <span style={{ fontSize: 11.5, color: 'var(--ink-2)' }}>Target</span>
          <TargetLanguagePicker
            value={target}
            disabled={!translate}
            onChoose={(code) => void translationSave.save({ aiTargetLanguage: code })}
          />
        </div>
        <SaveFailure message={translationSave.error} />
      </FeatureCard>
    </>
  );
}

function ModelNotice({ status }: { status: LocalModelStatus | null }) {
  const navigate = useNavigate();
  const failed = status?.state === 'failed';
  const fallback = 'Until you download it, AI cleanup falls back to baseline (filler removal + punctuation) only.';
  const text =
    status?.state === 'downloading'
      ? {
          first: `Downloading on-device AI model… ${status.percent ?? 0}%`,
          second: 'Once it finishes, AI cleanup will run locally on every dictation.',
          button: null,
        }
      : failed
        ? { first: 'On-device AI model failed to download', second: fallback, button: 'Retry' }
        : { first: 'On-device AI model not downloaded yet', second: fallback, button: 'Set up' };
  return (
    <div
      data-testid="model-notice"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 12,
        marginTop: -4,
        padding: '12px 14px',
        borderRadius: 10,
        background: failed ? 'rgba(239,68,68,0.08)' : 'var(--secondary-soft)',
        border: `0.5px solid ${failed ? 'rgba(239,68,68,0.35)' : 'color-mix(in oklch, var(--secondary) 30%, transparent)'}`,
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <p style={{ fontSize: 12.5, fontWeight: 500, color: 'var(--ink)' }}>{text.first}</p>
        <p style={{ marginTop: 2, fontSize: 11.5, color: 'var(--ink-2)' }}>{text.second}</p>
      </div>
      {text.button && (
        <button
          type="button"
          {...NO_DRAG}
          onClick={() => navigate('/offline')}
          style={{
            height: 28,
            padding: '0 12px',
            fontSize: 11.5,
            fontWeight: 500,
            color: '#fff',
            background: 'var(--accent)',
            border: 'none',
            borderRadius: 6,
            cursor: 'pointer',
            flexShrink: 0,
          }}
        >
          {text.button}
        </button>
      )}
    </div>
  );
}

function FeatureCard({
  icon: Icon,
  title,
  description,
  toggle,
  children,
}: {
  icon: LucideIcon;
  title: string;
  description: string;
  toggle?: ReactNode;
  children: ReactNode;
}) {
  return (
    <Card style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <span
          style={{
            width: 30,
            height: 30,
            borderRadius: 8,
            display: 'grid',
            placeItems: 'center',
            background: 'var(--accent-soft)',
            color: 'var(--accent)',
            flexShrink: 0,
          }}
        >
          <Icon size={15} aria-hidden="true" />
        </span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <h2 style={{ fontSize: 13, fontWeight: 600 }}>{title}</h2>
          <p style={{ marginTop: 2, fontSize: 11.5, lineHeight: 1.45, color: 'var(--ink-2)' }}>{description}</p>
        </div>
        {toggle}
      </div>
      <div style={{ borderTop: '0.5px solid var(--line)', paddingTop: 4 }}>
        <div style={{ paddingTop: 8 }}>{children}</div>
      </div>
    </Card>
  );
}
