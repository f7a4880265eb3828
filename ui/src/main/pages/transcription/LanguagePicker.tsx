import { ChevronDown } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { NO_DRAG } from '../../dragRegion';
import { pickerPanelStyle, usePicker } from '../picker';
import { dictationLanguage, searchLanguages } from './dictationLanguages';

// The dictation language: a button that opens a searchable list of the languages.

const LISTBOX_ID = 'lang-picker-listbox';

export function LanguagePicker({ value, onChoose }: { value: string; onChoose(code: string): void }) {
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const picker = usePicker(searchLanguages, (entry) => onChoose(entry.code), [root], button);
  const { open, search, entries, highlight } = picker;

  // The highlighted entry stays in sight.
  useEffect(() => {
    if (!open) return;
    list.current?.querySelector(`#lang-opt-${highlight}`)?.scrollIntoView({ block: 'nearest' });
  }, [open, highlight]);

  return (
    <div ref={root} style={{ position: 'relative' }}>
      <button
        ref={button}
        type="button"
        {...NO_DRAG}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={LISTBOX_ID}
        onClick={picker.toggle}
        style={{
          width: '100%',
          height: 30,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: 8,
          padding: '0 10px',
          fontSize: 12.5,
          color: 'var(--ink)',
          background: 'var(--bg-elevated)',
          border: '0.5px solid var(--line-strong)',
          borderRadius: 7,
          cursor: 'pointer',
        }}
      >
        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {dictationLanguage(value).label}
        </span>
        <ChevronDown size={14} aria-hidden="true" color="var(--ink-3)" />
      </button>
      {open && (
        <div style={pickerPanelStyle} onKeyDown={picker.onKeyDown}>
          <input
            autoFocus
            {...NO_DRAG}
            className="tqv-menu-search"
            placeholder="Search…"
            aria-label="Search languages"
            aria-activedescendant={entries.length > 0 ? `lang-opt-${highlight}` : undefined}
            value={search}
            onChange={(event) => picker.setSearch(event.target.value)}
            style={{ width: '100%' }}
          />
          <div
            ref={list}
            id={LISTBOX_ID}
            role="listbox"
            aria-label="Language"
            style={{ marginTop: 4, maxHeight: 240, overflowY: 'auto' }}
          >
            {entries.length === 0 && (
              <p style={{ padding: '8px 10px', fontSize: 12, color: 'var(--ink-3)' }}>No languages found</p>
            )}
            {entries.map((entry, index) => {
              const selected = entry.code === value;
              const highlighted = index === highlight;
              return (
                <button
                  key={entry.code}
                  id={`lang-opt-${index}`}
                  type="button"
                  role="option"
                  aria-selected={selected}
                  {...NO_DRAG}
                  {...picker.optionProps(index, entry)}
                  style={{
                    width: '100%',
                    display: 'flex',
                    alignItems: 'center',
                    justifyContent: 'space-between',
                    gap: 8,
                    padding: '6px 10px',
                    fontSize: 12.5,
                    color: 'var(--ink)',
                    border: 'none',
                    borderRadius: 6,
                    cursor: 'pointer',
                    textAlign: 'left',
                    background: highlighted ? 'var(--bg-muted)' : selected ? 'var(--accent-soft)' : 'transparent',
                  }}
                >
                  <span>{entry.label}</span>
                  <span style={{ fontFamily: 'var(--font-code)', fontSize: 10, color: 'var(--ink-3)' }}>
                    {entry.code}
                  </span>
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
