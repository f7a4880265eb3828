import { X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { commandApi } from '../../bridge/commands';
import type { SettingsRepair } from '../../bridge/types';
import { NO_DRAG } from '../dragRegion';

// Above the page: what start-up could not read of the settings file, said once per start of the
// application until the user dismisses it.

/** The settings as the pages name them, by the file's keys. */
const SETTING_NAMES: Record<string, string> = {
  hotkeys: 'push-to-talk keys',
  language: 'dictation language',
  transcribe_engine: 'transcription engine',
  ai_cleanup: 'AI cleanup',
  ai_remove_fillers: 'AI cleanup options',
  ai_smart_punctuation: 'AI cleanup options',
  ai_context_format: 'AI cleanup options',
  custom_vocabulary: 'vocabulary',
  snippets: 'snippets',
  inject_method: 'insertion method',
  start_at_login: 'start at login',
  microphone: 'microphone',
  ai_translate: 'translation',
  ai_target_language: 'translation language',
};

const names = (keys: string[]) =>
  [...new Set(keys.map((key) => SETTING_NAMES[key] ?? key.replaceAll('_', ' ')))].join(', ');

/** The notice's sentences, or none when nothing was repaired. */
export function repairSentences(repair: SettingsRepair | null): string[] {
  if (!repair) return [];
  const sentences: string[] = [];
  if (repair.wholeFile) {
    sentences.push('Your settings could not be read and were reset to their defaults.');
  } else {
    if (repair.reset.length > 0)
      sentences.push(`Some settings could not be read and were reset: ${names(repair.reset)}.`);
    if (repair.entriesDropped.length > 0) {
      sentences.push(`Some entries could not be read and were left out: ${names(repair.entriesDropped)}.`);
    }
  }
  if (sentences.length > 0 && repair.keptAs) sentences.push(`The file as it was is kept at ${repair.keptAs}.`);
  return sentences;
}

// Dismissed for the life of the page: the layout mounts again after signing out and in.
let dismissedThisRun = false;

export function SettingsRepairBanner() {
  const [sentences, setSentences] = useState<string[]>([]);
  const [dismissed, setDismissed] = useState(dismissedThisRun);

  useEffect(() => {
    if (dismissedThisRun) return;
    let live = true;
    commandApi
      .getSettingsRepair()
      .then((repair) => {
        if (live) setSentences(repairSentences(repair));
      })
      // An older native side without the command, or none at all: there is nothing to tell.
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  if (dismissed || sentences.length === 0) return null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="settings-repair-banner"
      style={{
        maxWidth: 760,
        marginBottom: 16,
        padding: '10px 14px',
        borderRadius: 12,
        background: 'var(--alert-warn-bg)',
        border: '0.5px solid var(--alert-warn-border)',
        color: 'var(--alert-warn-ink)',
        fontSize: 13,
        display: 'flex',
        alignItems: 'flex-start',
        gap: 12,
      }}
    >
      <p style={{ flex: 1, minWidth: 0, margin: 0, overflowWrap: 'anywhere' }}>{sentences.join(' ')}</p>
      <button
        type="button"
        {...NO_DRAG}
        aria-label="Dismiss"
        onClick={() => {
          dismissedThisRun = true;
          setDismissed(true);
        }}
        style={{
          display: 'grid',
          placeItems: 'center',
          background: 'none',
          border: 'none',
          padding: 2,
          color: 'var(--alert-warn-ink-2)',
          cursor: 'pointer',
        }}
      >
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
