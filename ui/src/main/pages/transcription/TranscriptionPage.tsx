import { Cloud, Mic, ShieldCheck, Type } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { commandApi } from '../../../bridge/commands';
import { platformName } from '../../../bridge/shell';
import { thisMachine } from '../../../shared/platformWords';
import { PipelineHero } from '../../components/PipelineHero';
import { ERROR_COLOUR, SettingsPage } from '../../components/settingsFrame';
import { NO_DRAG } from '../../dragRegion';
import { SaveFailure } from '../../components/SaveFailure';
import { useSettings } from '../../stores/settings';
import { useSettingsSave } from '../../stores/settingsSave';
import { dictationLanguage } from './dictationLanguages';
import { LanguagePicker } from './LanguagePicker';
import { LEVEL_THRESHOLD, useQuickTest } from './useQuickTest';

// How a dictation travels from the microphone to the focused application: the engine, the
// dictation language, the microphone, and a three-second test recording.

export function TranscriptionPage() {
  return (
    <SettingsPage>
      <TranscriptionContent />
    </SettingsPage>
  );
}

function useMicrophones(): string[] {
  const [devices, setDevices] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    commandApi
      .listMicrophones()
      .then((names) => live && setDevices(Array.isArray(names) ? names : []))
      .catch(() => live && setDevices([]));
    return () => {
      live = false;
    };
  }, []);
  return devices;
}

const boxStyle = {
  background: 'var(--bg-elevated)',
  border: '0.5px solid var(--line)',
  borderRadius: 10,
} as const;

function FieldBox({ label, error, children }: { label: string; error: string | null; children: ReactNode }) {
  return (
    <div style={{ ...boxStyle, padding: '10px 12px' }}>
      <p
        style={{
          fontFamily: 'var(--font-code)',
          fontSize: 9.5,
          textTransform: 'uppercase',
          letterSpacing: '0.08em',
          color: 'var(--ink-3)',
          marginBottom: 6,
        }}
      >
        {label}
      </p>
      {children}
      <SaveFailure message={error} />
    </div>
  );
}

function TranscriptionContent() {
  const platform = platformName();
  const navigate = useNavigate();
  const language = useSettings((s) => s.settings?.language ?? 'auto');
  const microphone = useSettings((s) => s.settings?.microphone ?? null);
  const onDevice = useSettings((s) => s.settings?.transcribeEngine === 'local');
  const languageSave = useSettingsSave();
  const microphoneSave = useSettingsSave();
  const devices = useMicrophones();
  const test = useQuickTest();

  const engine = onDevice
    ? {
        first: 'Offline mode is on',
        second: `Your voice is processed entirely on ${thisMachine(platform)}.`,
        button: 'Manage',
      }
    : {
        first: 'Cloud transcription',
        second: 'Audio is streamed to our servers, transcribed, and discarded.',
        button: 'Switch to offline',
      };

  return (
    <>
      <PipelineHero
        caption="How your voice becomes text"
        padding="26px 28px"
        steps={[
          { icon: Mic, label: 'Mic', sublabel: dictationLanguage(language).label },
          {
            icon: onDevice ? ShieldCheck : Cloud,
            label: onDevice ? 'Offline' : 'Online',
            sublabel: 'Whisper',
            highlighted: true,
          },
          { icon: Type, label: 'Your app', sublabel: 'Typed in' },
        ]}
      />

      <div
        data-testid="engine-card"
        style={{ ...boxStyle, display: 'flex', alignItems: 'center', gap: 12, padding: '10px 14px', fontSize: 12 }}
      >
        <span
          style={{
            width: 28,
            height: 28,
            borderRadius: 8,
            display: 'grid',
            placeItems: 'center',
            flexShrink: 0,
            background: onDevice ? 'var(--secondary-soft)' : 'var(--accent-soft)',
            color: onDevice ? 'var(--secondary)' : 'var(--accent)',
          }}
        >
          {onDevice ? <ShieldCheck size={14} aria-hidden="true" /> : <Cloud size={14} aria-hidden="true" />}
        </span>
        <div style={{ flex: 1, minWidth: 0 }}>
          <p style={{ fontWeight: 500, color: 'var(--ink)' }}>{engine.first}</p>
          <p style={{ marginTop: 1, color: 'var(--ink-2)' }}>{engine.second}</p>
        </div>
        <button
          type="button"
          {...NO_DRAG}
          onClick={() => navigate('/offline')}
          style={{
            height: 26,
            padding: '0 10px',
            fontSize: 11.5,
            color: 'var(--ink)',
            background: 'transparent',
            border: '0.5px solid var(--line-strong)',
            borderRadius: 6,
            cursor: 'pointer',
            flexShrink: 0,
          }}
        >
          {engine.button}
        </button>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12, marginTop: 2 }}>
        <FieldBox label="Language" error={languageSave.error}>
          <LanguagePicker value={language} onChoose={(code) => void languageSave.save({ language: code })} />
        </FieldBox>
        <FieldBox label="Microphone" error={microphoneSave.error}>
          <select
            aria-label="Microphone"
            {...NO_DRAG}
            value={microphone ?? ''}
            onChange={(event) => void microphoneSave.save({ microphone: event.target.value })}
            style={{ width: '100%', height: 30 }}
          >
            <option value="">System default</option>
            {devices.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </FieldBox>
      </div>

      <QuickTestCard test={test} />
    </>
  );
}

function QuickTestCard({ test }: { test: ReturnType<typeof useQuickTest> }) {
  const { running, countdown, result, level, peak } = test;
  const failed = result?.startsWith('Error:') ?? false;
  const label = !running ? 'Test' : countdown !== null ? `Recording ${countdown}s…` : 'Transcribing…';
  return (
    <div
      data-testid="quick-test"
      style={{ ...boxStyle, display: 'flex', alignItems: 'center', gap: 12, padding: '12px 14px' }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <p style={{ fontSize: 12.5, fontWeight: 500 }}>Quick test</p>
        <p style={{ marginTop: 2, fontSize: 11, color: 'var(--ink-2)' }}>
          Records 3 seconds. Confirms your mic + engine are wired up.
        </p>
        {!running && result && (
          <p
            data-testid="quick-test-result"
            style={{ marginTop: 6, fontSize: 11.5, color: failed ? ERROR_COLOUR : 'var(--ink-2)' }}
          >
            → {result}
          </p>
        )}
        {/* Only a recording that reached the server tells whether it heard anything; a failure says its own cause. */}
        {!running && result !== null && !failed && peak < LEVEL_THRESHOLD && (
          <p style={{ marginTop: 4, fontSize: 11, color: 'var(--ink-3)' }}>
            No mic input detected — check your microphone selection above.
          </p>
        )}
      </div>
      {running && (
        <span
          data-testid="level-meter"
          aria-hidden="true"
          style={{
            width: 60,
            height: 4,
            borderRadius: 999,
            background: 'var(--line)',
            overflow: 'hidden',
            flexShrink: 0,
          }}
        >
          <span
            data-level={level}
            style={{
              display: 'block',
              height: '100%',
              width: `${Math.min(100, level * 400)}%`,
              background: level > LEVEL_THRESHOLD ? 'var(--good)' : 'var(--line-strong)',
              transition: 'width 0.08s',
            }}
          />
        </span>
      )}
      <button
        type="button"
        className="btn-primary"
        {...NO_DRAG}
        disabled={running}
        onClick={test.start}
        style={{ height: 30, fontSize: 12, padding: '0 14px', cursor: running ? 'default' : 'pointer', flexShrink: 0 }}
      >
        {label}
      </button>
    </div>
  );
}
