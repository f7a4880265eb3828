import { AudioLines, Cpu, Mic, Sparkles } from 'lucide-react';
import { platformName } from '../../../bridge/shell';
import { thisMachine } from '../../../shared/platformWords';
import { PipelineHero } from '../../components/PipelineHero';
import { SettingsPage } from '../../components/settingsFrame';
import { SaveFailure } from '../../components/SaveFailure';
import { useSettings } from '../../stores/settings';
import { useSettingsSave } from '../../stores/settingsSave';
import { ModelCard, RuntimeCard } from './PieceCards';
import type { LocalAiRuntimeStatus, LocalModelStatus } from '../../../bridge/types';
import { isReady, LANGUAGE_MODEL, RUNTIME, SPEECH_MODEL, usePiece, type Piece } from './pieces';
import { PrivacyPanel } from './PrivacyPanel';

// Offline mode: dictation, clean-up and transforms on this machine instead of the cloud, and the
// three pieces that needs, downloaded, followed and removed from here.

function SectionLabel({ children }: { children: string }) {
  return (
    <h2
      style={{
        fontFamily: 'var(--font-code)',
        fontSize: 10,
        fontWeight: 400,
        textTransform: 'uppercase',
        letterSpacing: '0.12em',
        color: 'var(--ink-3)',
        margin: '12px 0 -6px',
      }}
    >
      {children}
    </h2>
  );
}

function OfflineContent({
  speech,
  runtime,
  language,
}: {
  speech: Piece<LocalModelStatus>;
  runtime: Piece<LocalAiRuntimeStatus>;
  language: Piece<LocalModelStatus>;
}) {
  const engine = useSettings((s) => s.settings?.transcribeEngine);
  const engineSave = useSettingsSave();

  const offline = engine === 'local';
  const allReady = isReady(speech.status) && isReady(runtime.status) && isReady(language.status);
  const machine = thisMachine(platformName());
  const description = !offline
    ? 'Toggle on to switch from cloud to on-device processing.'
    : allReady
      ? 'Every dictation, cleanup, and transform runs locally.'
      : 'Toggle is on, but one or more on-device pieces still need setup — see below.';

  return (
    <>
      <PipelineHero
        caption="Privacy-first dictation"
        steps={[
          { icon: Mic, label: 'Speak', sublabel: 'Mic' },
          { icon: AudioLines, label: 'Transcribe', sublabel: 'Whisper', highlighted: true },
          { icon: Sparkles, label: 'Polish', sublabel: 'Granite', highlighted: true },
        ]}
        footer={{
          title: 'Offline mode',
          chip: offline
            ? allReady
              ? { text: 'Active', tone: 'tinted' }
              : { text: 'Setup needed', tone: 'neutral' }
            : undefined,
          description,
          ruleOpacity: 0.12,
          descriptionWidth: 460,
          toggle: {
            on: offline,
            onChange: (next) => void engineSave.save({ transcribeEngine: next ? 'local' : 'cloud' }),
          },
        }}
      />
      <SaveFailure message={engineSave.error} style={{ marginTop: -8 }} />
      <SectionLabel>{`On ${machine}`}</SectionLabel>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, minmax(0, 1fr))', gap: 10 }}>
        <ModelCard
          testId="speech-model-card"
          icon={AudioLines}
          eyebrow="Transcription model"
          name="Whisper Large-v3 Turbo"
          sizeLabel="~474 MB"
          piece={speech}
        />
        <RuntimeCard testId="runtime-card" icon={Cpu} piece={runtime} />
        <ModelCard
          testId="language-model-card"
          icon={Sparkles}
          eyebrow="AI cleanup model"
          name="Granite 4.0 H Micro"
          sizeLabel="~1.9 GB"
          piece={language}
        />
      </div>
      <SectionLabel>What stays private</SectionLabel>
      <PrivacyPanel secured={offline && allReady} machine={machine} />
    </>
  );
}

export function OfflinePage() {
  // The statuses are asked for, and followed, from the moment the page opens, also while the
  // settings are still loading.
  const speech = usePiece(SPEECH_MODEL);
  const runtime = usePiece(RUNTIME);
  const language = usePiece(LANGUAGE_MODEL);
  return (
    <SettingsPage>
      <OfflineContent speech={speech} runtime={runtime} language={language} />
    </SettingsPage>
  );
}
