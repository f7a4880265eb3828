import { Plus, Replace } from 'lucide-react';
import { useId, useState } from 'react';
import type { Snippet } from '../../../bridge/types';
import { ExampleHero, HeroHeading } from '../../components/ExampleHero';
import { SaveFailure } from '../../components/SaveFailure';
import {
  emptyStateStyle,
  fieldStyle,
  listCountStyle,
  listPanel,
  listSectionTitle,
  noteStyle,
} from '../../components/listPanel';
import { SettingsPage } from '../../components/settingsFrame';
import { NO_DRAG } from '../../dragRegion';
import { useSettings } from '../../stores/settings';
import { saveOrSay, useSettingsSave } from '../../stores/settingsSave';
import {
  EXPANSION_LIMIT,
  SNIPPET_LIMIT,
  TRIGGER_LIMIT,
  snippetCount,
  snippetError,
  withAdded,
  withEdited,
  withRemoved,
  withToggled,
} from './rules';
import { useCutNote } from './pasteCut';
import { isSubmitChord, SnippetRow } from './SnippetRow';

// Snippets: a spoken trigger phrase and the text that replaces it in every dictation. The list
// lives in the settings, where the native text rules read it for each dictation. A change that
// could not be stored is said where it was made, and what was typed for it stays. A greyed-out
// Add says which rule keeps it so.

const EXAMPLE_ADDRESS = 'alex@example.com';

function SnippetsContent({ list }: { list: readonly Snippet[] }) {
  const adding = useSettingsSave();
  const [trigger, setTrigger] = useState('');
  const [expansion, setExpansion] = useState('');
  const [invalid, setInvalid] = useState<string | null>(null);
  const cut = useCutNote();
  const errorId = useId();
  const reasonId = useId();

  const save = (snippets: Snippet[]) => saveOrSay({ snippets });
  const failing = snippetError(trigger, expansion, list);
  const blank = trigger.trim() === '' && expansion.trim() === '';
  const add = async () => {
    if (adding.saving) return;
    if (failing) {
      setInvalid(failing);
      return;
    }
    setInvalid(null);
    const typed = { trigger, expansion };
    // The form empties only once the snippet is stored, and keeps whatever was typed meanwhile.
    if (await adding.save({ snippets: withAdded(list, trigger, expansion) })) {
      setTrigger((now) => (now === typed.trigger ? '' : now));
      setExpansion((now) => (now === typed.expansion ? '' : now));
      cut.clear();
    }
  };
  const edited = () => {
    setInvalid(null);
    adding.clearError();
  };
  const error = invalid ?? adding.error ?? cut.note;
  const enabled = list.filter((s) => s.enabled).length;
  const showError = error !== null;
  const disabled = !blank && failing !== null;
  // Why Add is greyed out, until a press of it shows the same words as the error.
  const reason = disabled && !showError ? failing : null;
  // A field is ringed only for the rule it breaks, not for a failed save.
  const ringBlank = invalid !== null;

  return (
    <>
      <ExampleHero
        label="Triggers · expansions · text you re-type"
        heading={<HeroHeading lead="Say a phrase," word="get" tail="the text." />}
        examples={[
          { beforeLabel: 'You say', before: '"my email"', afterLabel: 'We type', after: EXAMPLE_ADDRESS },
          { beforeLabel: 'You say', before: '"signature"', afterLabel: 'We type', after: '— Alex, sent from my voice' },
        ]}
        countLine={
          enabled > 0 ? `${snippetCount(enabled)} active — expanded automatically on every dictation.` : undefined
        }
      />
      <section style={listPanel}>
        <div style={{ padding: 16, borderBottom: '0.5px solid var(--line)' }}>
          <h3 style={listSectionTitle}>Add a snippet</h3>
          <div style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
            <input
              {...NO_DRAG}
              className="input"
              aria-label="Trigger"
              aria-invalid={invalid !== null}
              aria-describedby={showError ? errorId : undefined}
              placeholder={'Trigger — e.g. "my email"'}
              maxLength={TRIGGER_LIMIT}
              value={trigger}
              onPaste={(event) => cut.onPaste('trigger', event)}
              onChange={(event) => {
                setTrigger(event.target.value);
                cut.onEdit('trigger', event.target.value);
                edited();
              }}
              style={{ ...fieldStyle(ringBlank && trigger.trim() === ''), flex: 'none' }}
            />
            <div style={{ display: 'flex', gap: 8, alignItems: 'flex-start' }}>
              <textarea
                {...NO_DRAG}
                className="input"
                aria-label="Expansion"
                placeholder={`Expansion — what gets pasted (e.g. "${EXAMPLE_ADDRESS}")`}
                maxLength={EXPANSION_LIMIT}
                rows={1}
                value={expansion}
                onPaste={(event) => cut.onPaste('expansion', event)}
                onChange={(event) => {
                  setExpansion(event.target.value);
                  cut.onEdit('expansion', event.target.value);
                  edited();
                }}
                onKeyDown={(event) => {
                  if (isSubmitChord(event)) {
                    event.preventDefault();
                    void add();
                  }
                }}
                style={{
                  ...fieldStyle(ringBlank && expansion.trim() === ''),
                  height: 34,
                  minHeight: 34,
                  maxHeight: 200,
                  padding: '8px 12px',
                  resize: 'vertical',
                  lineHeight: 1.3,
                }}
              />
              <button
                type="button"
                {...NO_DRAG}
                className="btn-primary"
                disabled={disabled || adding.saving}
                aria-describedby={reason !== null ? reasonId : undefined}
                onClick={() => void add()}
                style={{ height: 34, fontSize: 12.5, padding: '0 14px', cursor: 'pointer', flexShrink: 0 }}
              >
                <Plus size={13} aria-hidden="true" /> Add
              </button>
            </div>
          </div>
          <SaveFailure id={errorId} message={error} />
          {reason !== null && (
            <p id={reasonId} role="status" style={{ ...noteStyle, color: 'var(--ink-2)' }}>
              {reason}
            </p>
          )}
          {list.length >= SNIPPET_LIMIT && (
            <p style={noteStyle}>{`${SNIPPET_LIMIT}/${SNIPPET_LIMIT} snippets — remove one to add more.`}</p>
          )}
          <p style={noteStyle}>
            Triggers match anywhere in your dictated text, case-insensitively. Pick distinctive phrases so they don't
            fire by accident in normal speech.
          </p>
        </div>
        <div style={{ padding: 16 }}>
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline' }}>
            <h3 style={listSectionTitle}>Your snippets</h3>
            <span style={listCountStyle}>
              {list.length} / {SNIPPET_LIMIT}
            </span>
          </div>
          {list.length === 0 ? (
            <div style={emptyStateStyle}>
              <Replace size={20} aria-hidden="true" style={{ color: 'var(--ink-3)' }} />
              <div style={{ fontSize: 13, fontWeight: 500, color: 'var(--ink)' }}>No snippets yet</div>
              <div>Add your email, signature, or any text you re-type a lot.</div>
            </div>
          ) : (
            <ul
              aria-label="Your snippets"
              style={{ padding: 0, margin: 0, display: 'flex', flexDirection: 'column', gap: 2 }}
            >
              {list.map((snippet, index) => (
                <SnippetRow
                  key={`${index}:${snippet.trigger}`}
                  snippet={snippet}
                  validate={(t, e) => snippetError(t, e, list, snippet.trigger)}
                  onSave={(t, e) => save(withEdited(list, snippet.trigger, t, e))}
                  onToggle={() => save(withToggled(list, snippet.trigger))}
                  onRemove={() => save(withRemoved(list, snippet.trigger))}
                />
              ))}
            </ul>
          )}
        </div>
      </section>
    </>
  );
}

export function SnippetsPage() {
  const list = useSettings((s) => s.settings?.snippets);
  return <SettingsPage>{list && <SnippetsContent list={list} />}</SettingsPage>;
}
