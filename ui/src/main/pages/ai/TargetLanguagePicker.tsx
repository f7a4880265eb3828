import { useEffect, useRef } from 'react';
import { NO_DRAG } from '../../dragRegion';
import { pickerPanelStyle, usePicker } from '../picker';
import { searchTargets, targetLabel } from './translationTargets';

// The translation target: a button that opens a searchable list of the 89 languages.

export function TargetLanguagePicker({
  value,
  disabled,
  onChoose,
}: {
  value: string;
  disabled: boolean;
  onChoose(code: string): void;
}) {
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const picker = usePicker(searchTargets, (entry) => onChoose(entry.code), [button, panel], button);
  const { open, search, entries, highlight, close } = picker;

  // Focused on the frame after the panel appears.
  useEffect(() => {
    if (!open) return;
    const frame = requestAnimationFrame(() => searchField.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [open]);

  // Switching translation off closes an open list.
  useEffect(() => {
    if (disabled) close();
  }, [disabled, close]);

  return (
    <div style={{ position: 'relative' }}>
      <button
        ref={button}
        type="button"
        {...NO_DRAG}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={`Target language: ${targetLabel(value)}`}
        disabled={disabled}
        onClick={picker.toggle}
        style={{
          height: 28,
          minWidth: 180,
          maxWidth: 240,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          gap: 8,
          padding: '0 10px',
          fontSize: 12,
          color: 'var(--ink)',
          background: 'var(--bg)',
          border: '0.5px solid var(--line-strong)',
          borderRadius: 6,
          opacity: disabled ? 0.55 : 1,
          cursor: disabled ? 'not-allowed' : 'pointer',
        }}
      >
        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{targetLabel(value)}</span>
        <span aria-hidden="true" style={{ transform: open ? 'rotate(180deg)' : 'none', color: 'var(--ink-3)' }}>
          ▾
        </span>
      </button>
      {open && (
        <div
          ref={panel}
          role="listbox"
          aria-label="Translation target language"
          onKeyDown={picker.onKeyDown}
          style={{ ...pickerPanelStyle, maxWidth: 'min(280px, 90vw)' }}
        >
          <input
            ref={searchField}
            {...NO_DRAG}
            className="tqv-menu-search"
            placeholder="Search…"
            aria-label="Search translation languages"
            value={search}
            onChange={(event) => picker.setSearch(event.target.value)}
          />
          <div style={{ maxHeight: 240, overflowY: 'auto' }}>
            {entries.length === 0 && (
              <p style={{ padding: '8px 10px', fontSize: 12, color: 'var(--ink-3)' }}>No matches.</p>
            )}
            {entries.map((entry, index) => {
              const selected = entry.code === value;
              return (
                <button
                  key={entry.code}
                  type="button"
                  role="option"
                  aria-selected={selected}
                  {...NO_DRAG}
                  className={index === highlight ? 'tqv-menu-item tqv-menu-item-highlighted' : 'tqv-menu-item'}
                  {...picker.optionProps(index, entry)}
                >
                  <span className="tqv-menu-item-label">{entry.label}</span>
                  {selected && (
                    <span aria-hidden="true" style={{ marginLeft: 'auto', color: 'var(--accent)' }}>
                      ✓
                    </span>
                  )}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
