import { Check, Pencil, X } from 'lucide-react';
import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import type { Snippet } from '../../../bridge/types';
import { errorTextStyle } from '../../components/listPanel';
import { SaveFailure } from '../../components/SaveFailure';
import { NO_DRAG } from '../../dragRegion';
import { useCutNote } from './pasteCut';
import { EXPANSION_LIMIT, TRIGGER_LIMIT } from './rules';

// One snippet of the list: its trigger and expansion, opened for editing in place, switched on or
// off, or removed. Each change answers with why it could not be stored, or null; the row says so
// and, for an edit, stays open with what was typed.

/** Command-Enter or Control-Enter: the list pages' "do it" chord in a multi-line field. */
export const isSubmitChord = (event: KeyboardEvent) => event.key === 'Enter' && (event.metaKey || event.ctrlKey);

const iconButton = {
  display: 'grid',
  placeItems: 'center',
  width: 26,
  height: 26,
  border: 'none',
  borderRadius: 6,
  background: 'transparent',
  color: 'var(--ink-3)',
  cursor: 'pointer',
  flexShrink: 0,
} as const;

const oneLine = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' } as const;

export function SnippetRow({
  snippet,
  validate,
  onSave,
  onToggle,
  onRemove,
}: {
  snippet: Snippet;
  /** The message of the first rule an edit breaks, or null. */
  validate(trigger: string, expansion: string): string | null;
  /** Each resolves with null once the change is stored, else with the text saying why not. */
  onSave(trigger: string, expansion: string): Promise<string | null>;
  onToggle(): Promise<string | null>;
  onRemove(): Promise<string | null>;
}) {
  const [editing, setEditing] = useState(false);
  const [trigger, setTrigger] = useState('');
  const [expansion, setExpansion] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const cut = useCutNote();
  const triggerField = useRef<HTMLInputElement>(null);
  const errorId = useId();

  useEffect(() => {
    if (editing) triggerField.current?.focus();
  }, [editing]);

  const open = () => {
    setTrigger(snippet.trigger);
    setExpansion(snippet.expansion);
    setError(null);
    cut.clear();
    setEditing(true);
  };
  const close = () => {
    setEditing(false);
    setError(null);
  };
  const save = async () => {
    if (saving) return;
    const failing = validate(trigger, expansion);
    if (failing) {
      setError(failing);
      return;
    }
    setSaving(true);
    const failure = await onSave(trigger, expansion);
    setSaving(false);
    if (failure === null) setEditing(false);
    else setError(failure);
  };
  const change = async (action: () => Promise<string | null>) => {
    setError(null);
    setError(await action());
  };

  if (editing) {
    const message = error ?? cut.note;
    return (
      <li
        data-testid="snippet-row"
        data-editing="true"
        style={{
          listStyle: 'none',
          border: '0.5px solid var(--accent)',
          borderRadius: 10,
          padding: 10,
          display: 'flex',
          flexDirection: 'column',
          gap: 8,
        }}
      >
        <input
          ref={triggerField}
          {...NO_DRAG}
          className="input"
          aria-label="Trigger"
          aria-invalid={error !== null}
          aria-describedby={message !== null ? errorId : undefined}
          maxLength={TRIGGER_LIMIT}
          value={trigger}
          onPaste={(event) => cut.onPaste('trigger', event)}
          onChange={(event) => {
            setTrigger(event.target.value);
            cut.onEdit('trigger', event.target.value);
            setError(null);
          }}
          style={{ height: 32, fontSize: 12.5 }}
        />
        <textarea
          {...NO_DRAG}
          className="input"
          aria-label="Expansion"
          maxLength={EXPANSION_LIMIT}
          rows={2}
          value={expansion}
          onPaste={(event) => cut.onPaste('expansion', event)}
          onChange={(event) => {
            setExpansion(event.target.value);
            cut.onEdit('expansion', event.target.value);
            setError(null);
          }}
          onKeyDown={(event) => {
            if (isSubmitChord(event)) {
              event.preventDefault();
              void save();
            } else if (event.key === 'Escape') {
              event.preventDefault();
              close();
            }
          }}
          style={{
            height: 'auto',
            minHeight: 52,
            maxHeight: 200,
            padding: '8px 12px',
            resize: 'vertical',
            fontSize: 12.5,
            lineHeight: 1.45,
          }}
        />
        {message !== null && (
          <p id={errorId} role="alert" style={{ ...errorTextStyle, marginTop: 0 }}>
            {message}
          </p>
        )}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6 }}>
          <button
            type="button"
            {...NO_DRAG}
            onClick={close}
            className="btn-ghost"
            style={{ height: 28, fontSize: 12, padding: '0 12px', cursor: 'pointer' }}
          >
            Cancel
          </button>
          <button
            type="button"
            {...NO_DRAG}
            onClick={() => void save()}
            disabled={saving}
            className="btn-primary"
            style={{ height: 28, fontSize: 12, padding: '0 12px', cursor: 'pointer' }}
          >
            <Check size={12} aria-hidden="true" /> Save
          </button>
        </div>
      </li>
    );
  }

  return (
    <li
      data-testid="snippet-row"
      data-enabled={snippet.enabled}
      style={{ listStyle: 'none', padding: '8px 6px 8px 10px' }}
    >
      <div
        data-testid="snippet-line"
        style={{ display: 'flex', alignItems: 'center', gap: 6, opacity: snippet.enabled ? 1 : 0.55 }}
      >
        <button
          type="button"
          {...NO_DRAG}
          title="Click to edit"
          aria-label={`Edit snippet ${snippet.trigger}`}
          onClick={open}
          style={{
            flex: 1,
            minWidth: 0,
            textAlign: 'left',
            background: 'none',
            border: 'none',
            padding: 0,
            cursor: 'pointer',
            font: 'inherit',
          }}
        >
          <div style={{ ...oneLine, fontSize: 12.5, fontWeight: 500, color: 'var(--ink)' }}>{snippet.trigger}</div>
          <div style={{ ...oneLine, fontSize: 11.5, color: 'var(--ink-2)', marginTop: 2 }}>{snippet.expansion}</div>
        </button>
        <button
          type="button"
          {...NO_DRAG}
          title="Edit"
          aria-label={`Edit snippet ${snippet.trigger}`}
          onClick={open}
          style={iconButton}
        >
          <Pencil size={12} aria-hidden="true" />
        </button>
        <button
          type="button"
          {...NO_DRAG}
          title={snippet.enabled ? 'Disable' : 'Enable'}
          aria-label={snippet.enabled ? 'Disable snippet' : 'Enable snippet'}
          onClick={() => void change(onToggle)}
          style={{
            height: 22,
            minWidth: 34,
            padding: '0 6px',
            borderRadius: 5,
            border: '0.5px solid var(--line-strong)',
            background: snippet.enabled ? 'var(--accent-soft)' : 'transparent',
            color: snippet.enabled ? 'var(--accent)' : 'var(--ink-3)',
            fontFamily: 'var(--font-code)',
            fontSize: 9.5,
            textTransform: 'uppercase',
            letterSpacing: '0.08em',
            cursor: 'pointer',
          }}
        >
          {snippet.enabled ? 'On' : 'Off'}
        </button>
        <button
          type="button"
          {...NO_DRAG}
          aria-label={`Remove snippet ${snippet.trigger}`}
          onClick={() => void change(onRemove)}
          style={iconButton}
        >
          <X size={12} aria-hidden="true" />
        </button>
      </div>
      <SaveFailure message={error} style={{ marginTop: 4 }} />
    </li>
  );
}
