import { BookOpen, Plus, X } from 'lucide-react';
import { useId, useState } from 'react';
import { ExampleHero, HeroHeading } from '../../components/ExampleHero';
import { SaveFailure } from '../../components/SaveFailure';
import { SettingsPage } from '../../components/settingsFrame';
import { NO_DRAG } from '../../dragRegion';
import { useSettings } from '../../stores/settings';
import { useSettingsSave } from '../../stores/settingsSave';
import {
  listPanel,
  listSectionTitle,
  listCountStyle,
  chipStyle,
  emptyStateStyle,
  fieldStyle,
  noteStyle,
} from '../../components/listPanel';
import { LIST_LIMIT, vocabularyError, withoutWord, wordCount } from './rules';

// The custom vocabulary: names, jargon and spellings that transcription and clean-up should
// prefer. Every change goes straight to the settings (and, from there, to the account's profile);
// a change that could not be stored is said where it was made.

function VocabularyContent({ list }: { list: readonly string[] }) {
  const adding = useSettingsSave();
  const removing = useSettingsSave();
  const [input, setInput] = useState('');
  const [invalid, setInvalid] = useState<string | null>(null);
  const errorId = useId();

  const failing = vocabularyError(input, list);
  // The rule the input breaks, or else why its save failed: either way, said under the field.
  const error = invalid ?? adding.error;
  const add = async () => {
    if (adding.saving) return;
    if (failing) {
      setInvalid(failing);
      return;
    }
    setInvalid(null);
    const typed = input;
    // The word leaves the field only once it is stored; anything typed meanwhile stays.
    if (await adding.save({ customVocabulary: [...list, typed.trim()] })) setInput((now) => (now === typed ? '' : now));
  };
  const remove = (word: string) => void removing.save({ customVocabulary: withoutWord(list, word) });

  return (
    <>
      <ExampleHero
        label="Names · jargon · spellings"
        heading={<HeroHeading lead="Teach Orvalquin the words" word="you" tail="use." />}
        examples={[
          { beforeLabel: 'Heard', before: "Coober Nettie's", afterLabel: 'Typed', after: 'Kubernetes', struck: true },
          { beforeLabel: 'Heard', before: 'next JS', afterLabel: 'Typed', after: 'Next.js', struck: true },
        ]}
        countLine={
          list.length > 0
            ? `${wordCount(list.length)} active — Whisper biases toward these spellings on every dictation.`
            : undefined
        }
      />
      <section style={listPanel}>
        <div style={{ padding: 16, borderBottom: '0.5px solid var(--line)' }}>
          <h3 style={listSectionTitle}>Add a word</h3>
          <div style={{ display: 'flex', gap: 8 }}>
            <input
              {...NO_DRAG}
              className="input"
              aria-label="Word or phrase"
              aria-invalid={invalid !== null}
              aria-describedby={error !== null ? errorId : undefined}
              placeholder="e.g. Anthropic, SvelteKit, kubectl"
              value={input}
              onChange={(event) => {
                setInput(event.target.value);
                setInvalid(null);
                adding.clearError();
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  void add();
                }
              }}
              style={fieldStyle(error !== null)}
            />
            <button
              type="button"
              {...NO_DRAG}
              className="btn-primary"
              disabled={(input.trim() !== '' && failing !== null) || adding.saving}
              onClick={() => void add()}
              style={{ height: 34, fontSize: 12.5, padding: '0 14px', cursor: 'pointer' }}
            >
              <Plus size={13} aria-hidden="true" /> Add
            </button>
          </div>
          <SaveFailure id={errorId} message={error} />
          {list.length >= LIST_LIMIT && (
            <p style={noteStyle}>{`${LIST_LIMIT}/${LIST_LIMIT} entries — remove one to add more.`}</p>
          )}
        </div>
        <div style={{ padding: 16 }}>
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline' }}>
            <h3 style={listSectionTitle}>Your words</h3>
            <span style={listCountStyle}>
              {list.length} / {LIST_LIMIT}
            </span>
          </div>
          <SaveFailure message={removing.error} style={{ marginTop: 0, marginBottom: 8 }} />
          {list.length === 0 ? (
            <div style={emptyStateStyle}>
              <BookOpen size={20} aria-hidden="true" style={{ color: 'var(--ink-3)' }} />
              <div style={{ fontSize: 13, fontWeight: 500, color: 'var(--ink)' }}>No words yet</div>
              <div>Start with the names and jargon Orvalquin keeps misspelling.</div>
            </div>
          ) : (
            <ul
              aria-label="Your words"
              style={{ display: 'flex', flexWrap: 'wrap', gap: 6, listStyle: 'none', padding: 0, margin: 0 }}
            >
              {list.map((word, index) => (
                <li key={`${index}:${word}`} style={chipStyle}>
                  <span>{word}</span>
                  <button
                    type="button"
                    {...NO_DRAG}
                    aria-label={`Remove ${word}`}
                    onClick={() => remove(word)}
                    style={{
                      display: 'grid',
                      placeItems: 'center',
                      width: 16,
                      height: 16,
                      border: 'none',
                      borderRadius: 999,
                      background: 'transparent',
                      color: 'var(--ink-3)',
                      cursor: 'pointer',
                      padding: 0,
                    }}
                  >
                    <X size={11} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      </section>
    </>
  );
}

export function VocabularyPage() {
  const list = useSettings((s) => s.settings?.customVocabulary);
  return <SettingsPage>{list && <VocabularyContent list={list} />}</SettingsPage>;
}
