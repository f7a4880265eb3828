import { Keyboard, Mic, Plus, Type, X } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { platformName } from '../../../bridge/shell';
import { explainFailure } from '../../../shared/failureWords';
import { systemName, yourMachine } from '../../../shared/platformWords';
import { readThemeChoice, setThemeChoice, type ThemeChoice } from '../../../theme';
import { PipelineHero } from '../../components/PipelineHero';
import { Card, SettingsPage } from '../../components/settingsFrame';
import { ToggleSwitch } from '../../components/ToggleSwitch';
import { NO_DRAG } from '../../dragRegion';
import { useAuth } from '../../stores/auth';
import { SaveFailure } from '../../components/SaveFailure';
import { useSettings } from '../../stores/settings';
import { useSettingsSave } from '../../stores/settingsSave';
import { firstName, greetingFor } from './greeting';
import {
  isIntercepted,
  isOffered,
  keyGlyph,
  keyList,
  keyText,
  MAX_KEYS,
  offeredKeys,
  withAddedKey,
  withKeyAt,
  withoutKeyAt,
} from './pushToTalkKeys';

// The first page: a greeting, the key that starts a dictation, and the push-to-talk keys, the
// login item and the colour theme. Keys and login item are native settings, each change saved at
// once and its failure said in its card (the control keeps drawing what is stored); the theme
// belongs to the user interface alone.

const THEME_CHOICES: readonly ThemeChoice[] = ['auto', 'light', 'dark'];

export function GeneralPage() {
  const load = useSettings((s) => s.load);

  useEffect(() => {
    // A failed read leaves "Loading…"; its cause goes to the log.
    if (!useSettings.getState().settings) load().catch((cause: unknown) => void explainFailure('settings read', cause));
  }, [load]);

  return (
    <SettingsPage>
      <GeneralContent />
    </SettingsPage>
  );
}

function GeneralContent() {
  const platform = platformName();
  const hotkeys = useSettings((s) => s.settings?.hotkeys);
  const startAtLogin = useSettings((s) => s.settings?.startAtLogin ?? false);
  const keysSave = useSettingsSave();
  const loginSave = useSettingsSave();
  const name = firstName(useAuth((s) => s.profile?.full_name));
  const [theme, setTheme] = useState<ThemeChoice>(readThemeChoice);
  const keys = keyList(hotkeys);

  const saveKeys = (next: string[]) => void keysSave.save({ hotkeys: next });

  return (
    <>
      <p
        style={{
          fontFamily: 'var(--font-serif)',
          fontStyle: 'italic',
          fontSize: 28,
          color: 'var(--ink)',
          marginBottom: 2,
        }}
        data-testid="greeting"
      >
        {greetingFor(new Date())}
        {name && (
          <>
            , <span style={{ color: 'var(--accent)' }}>{name}</span>
          </>
        )}
        <span style={{ color: 'var(--ink-3)' }}>.</span>
      </p>

      <PipelineHero
        caption="Press to talk, release to type"
        steps={[
          { icon: Keyboard, label: 'Hold', sublabel: keyGlyph(keys[0] ?? 'RightAlt', platform), highlighted: true },
          { icon: Mic, label: 'Speak', sublabel: 'Mic on' },
          { icon: Type, label: 'Release', sublabel: 'Types in' },
        ]}
      />

      <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <SettingCard
          eyebrow="Activation"
          title="Push-to-talk keys"
          description="Hold any of these to record. Release to transcribe and inject."
          error={keysSave.error}
          body={
            <KeyEditor
              keys={keys}
              platform={platform}
              onPick={(index, value) => saveKeys(withKeyAt(keys, index, value))}
              onRemove={(index) => saveKeys(withoutKeyAt(keys, index))}
              onAdd={() => saveKeys(withAddedKey(keys, platform))}
            />
          }
        />
        <SettingCard
          eyebrow="System"
          title="Start at login"
          description={`Launch Orvalquin automatically when you sign in to ${yourMachine(platform)}.`}
          error={loginSave.error}
          control={
            <ToggleSwitch
              on={startAtLogin}
              onChange={(next) => void loginSave.save({ startAtLogin: next })}
              label="Start at login"
            />
          }
        />
        <SettingCard
          eyebrow="Appearance"
          title="Theme"
          description="Auto follows your system setting."
          control={
            <div role="tablist" aria-label="Theme" className="tqv-segment">
              {THEME_CHOICES.map((choice) => (
                <button
                  key={choice}
                  type="button"
                  role="tab"
                  aria-selected={theme === choice}
                  className="tqv-segment-btn"
                  {...NO_DRAG}
                  onClick={() => {
                    setTheme(choice);
                    setThemeChoice(choice);
                  }}
                >
                  {choice}
                </button>
              ))}
            </div>
          }
        />
      </div>
    </>
  );
}

function SettingCard({
  eyebrow,
  title,
  description,
  control,
  body,
  error = null,
}: {
  eyebrow: string;
  title: string;
  description: string;
  control?: ReactNode;
  body?: ReactNode;
  /** Why the card's latest change could not be stored. */
  error?: string | null;
}) {
  return (
    <Card>
      <div style={{ display: 'flex', alignItems: 'center', gap: 16 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <p
            style={{
              fontFamily: 'var(--font-code)',
              fontSize: 9.5,
              textTransform: 'uppercase',
              letterSpacing: '0.08em',
              color: 'var(--ink-3)',
            }}
          >
            {eyebrow}
          </p>
          <h2 style={{ marginTop: 4, fontSize: 13, fontWeight: 600 }}>{title}</h2>
          <p style={{ marginTop: 2, fontSize: 11.5, lineHeight: 1.5, color: 'var(--ink-2)' }}>{description}</p>
        </div>
        {control}
      </div>
      {body && <div style={{ marginTop: 12 }}>{body}</div>}
      <SaveFailure message={error} />
    </Card>
  );
}

function KeyEditor({
  keys,
  platform,
  onPick,
  onRemove,
  onAdd,
}: {
  keys: string[];
  platform: string | undefined;
  onPick(index: number, value: string): void;
  onRemove(index: number): void;
  onAdd(): void;
}) {
  const claimedBy = systemName(platform);
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 6 }} data-testid="key-editor">
      {keys.map((key, index) => (
        <div key={index} style={{ display: 'inline-flex', alignItems: 'center', gap: 6 }} data-testid="key-slot">
          <span
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              minWidth: 26,
              height: 28,
              padding: '0 10px',
              background: 'var(--keycap-bg)',
              border: '0.5px solid var(--keycap-line)',
              borderRadius: 5,
              color: 'var(--keycap-ink)',
            }}
          >
            <select
              aria-label={`Push-to-talk key ${index + 1}`}
              value={key}
              {...NO_DRAG}
              onChange={(event) => onPick(index, event.target.value)}
              style={{
                fontFamily: 'var(--font-code)',
                fontSize: 11,
                fontWeight: 500,
                height: 26,
                padding: '0 18px 0 0',
                border: 'none',
                background: 'transparent',
                backgroundImage: 'none',
                color: 'inherit',
              }}
            >
              {offeredKeys(platform).map((option) => (
                <option key={option.value} value={option.value}>
                  {keyText(option.value, platform)}
                </option>
              ))}
              {!isOffered(key, platform) && <option value={key}>{keyText(key, platform)}</option>}
            </select>
          </span>
          {isIntercepted(key) && (
            <span
              title={`${claimedBy} may intercept this key before Orvalquin receives it`}
              style={{
                fontSize: 10,
                color: 'var(--ink-2)',
                background: 'var(--accent-soft)',
                border: '0.5px solid var(--line-strong)',
                borderRadius: 4,
                padding: '1px 5px',
              }}
            >
              {claimedBy} may claim
            </span>
          )}
          {keys.length > 1 && (
            <button
              type="button"
              title="Remove"
              aria-label={`Remove ${keyText(key, platform)}`}
              {...NO_DRAG}
              onClick={() => onRemove(index)}
              style={{
                width: 26,
                height: 26,
                display: 'grid',
                placeItems: 'center',
                background: 'transparent',
                border: 'none',
                color: 'var(--ink-3)',
                cursor: 'pointer',
                borderRadius: 5,
              }}
            >
              <X size={12} aria-hidden="true" />
            </button>
          )}
        </div>
      ))}
      {keys.length < MAX_KEYS && (
        <button
          type="button"
          {...NO_DRAG}
          onClick={onAdd}
          style={{
            height: 28,
            display: 'inline-flex',
            alignItems: 'center',
            gap: 4,
            padding: '0 10px',
            fontSize: 11.5,
            color: 'var(--ink-2)',
            background: 'transparent',
            border: '0.5px dashed var(--line-strong)',
            borderRadius: 5,
            cursor: 'pointer',
          }}
        >
          <Plus size={12} aria-hidden="true" />
          Add
        </button>
      )}
    </div>
  );
}
