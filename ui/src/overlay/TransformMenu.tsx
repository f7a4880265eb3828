import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import { useEffect, useRef, type CSSProperties, type RefObject } from 'react';
import { useStore } from 'zustand';
import { KeyChip } from '../shared/KeyChip';
import type { OverlayState, OverlayStore } from './overlayStore';
import { INSTRUCTION_MAX_LENGTH } from './overlayStore';
import { CancelButton } from './pills';
import { hotkeyGlyph } from '../shared/platformWords';
import { filterLanguages, transformActions } from './transforms';

const INSTRUCTION_EXAMPLE = 'e.g. Make it warmer and more casual';

function LoadingDots() {
  return (
    <span className="loading-dots" aria-label="Working">
      <span />
      <span />
      <span />
    </span>
  );
}

const backRow: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  gap: 4,
  width: '100%',
  padding: '6px 6px 8px',
  background: 'transparent',
  border: 'none',
  fontSize: 11.5,
  color: 'var(--ink-2)',
  cursor: 'pointer',
};

/** The transform menu panel: the action list, the language list or the custom instruction. */
export function TransformMenu({ store, platform }: { store: OverlayStore; platform: string | undefined }) {
  const s = useStore(store);
  const searchRef = useRef<HTMLInputElement>(null);
  const instructionRef = useRef<HTMLInputElement>(null);

  // Sub-views take the focus in the frame after they appear; a dictated instruction also moves
  // the caret to its end.
  const request = s.focusRequest;
  useEffect(() => {
    if (!request) return;
    const frame = requestAnimationFrame(() => {
      const field = request.field === 'search' ? searchRef.current : instructionRef.current;
      if (!field) return;
      field.focus();
      if (request.caretToEnd) {
        try {
          field.setSelectionRange(field.value.length, field.value.length);
        } catch {
          // Some fields cannot place a caret; the focus alone will do.
        }
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [request]);

  return (
    <div
      className="tqv-panel"
      style={{ width: 280, padding: 6, position: 'relative' }}
      role="dialog"
      aria-modal="true"
      aria-label="Transform selection"
      data-testid="transform-menu"
    >
      <button
        type="button"
        className="tqv-icon-btn"
        style={{ position: 'absolute', top: 6, right: 6 }}
        aria-label="Close menu"
        title="Close (esc)"
        onClick={s.closeMenu}
      >
        <X size={13} aria-hidden="true" />
      </button>
      {s.customOpen ? (
        <CustomView s={s} platform={platform} fieldRef={instructionRef} />
      ) : s.languageListOpen ? (
        <LanguageView s={s} fieldRef={searchRef} />
      ) : (
        <ActionList s={s} />
      )}
    </div>
  );
}

function ActionList({ s }: { s: OverlayState }) {
  return (
    <>
      <div className="tqv-menu-section-label">Transform</div>
      <div role="listbox" aria-label="Transform action" aria-activedescendant={`transform-action-${s.highlight}`}>
        {transformActions.map((action, index) => {
          const highlighted = index === s.highlight;
          const opensSubView = action.description === undefined;
          return (
            <div
              key={action.id}
              id={`transform-action-${index}`}
              role="option"
              aria-selected={highlighted}
              className={highlighted ? 'tqv-menu-item tqv-menu-item-highlighted' : 'tqv-menu-item'}
              onMouseEnter={() => s.setHighlight(index)}
              onClick={() => s.chooseAction(action.id)}
            >
              <KeyChip accent>{action.letter}</KeyChip>
              <span className="tqv-menu-item-label">{action.label}</span>
              {s.loading?.action === action.id ? (
                <LoadingDots />
              ) : opensSubView ? (
                <ChevronRight size={13} color="var(--ink-3)" style={{ opacity: 0.7 }} aria-hidden="true" />
              ) : (
                <span className="tqv-menu-item-desc">{action.description}</span>
              )}
            </div>
          );
        })}
      </div>
      <div className="tqv-menu-footer">
        <KeyChip>↑↓</KeyChip> navigate
        <KeyChip>↵</KeyChip> apply
        <KeyChip>esc</KeyChip> dismiss
      </div>
    </>
  );
}

function LanguageView({ s, fieldRef }: { s: OverlayState; fieldRef: RefObject<HTMLInputElement | null> }) {
  const languages = filterLanguages(s.query);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    listRef.current?.querySelector(`#transform-language-${s.highlight}`)?.scrollIntoView?.({ block: 'nearest' });
  }, [s.highlight]);

  return (
    <>
      <button type="button" style={backRow} onClick={s.closeLanguageList}>
        <ChevronLeft size={13} aria-hidden="true" />
        Languages
      </button>
      <input
        ref={fieldRef}
        className="tqv-menu-search"
        placeholder="Search…"
        aria-label="Search languages"
        value={s.query}
        onChange={(e) => s.setQuery(e.target.value)}
      />
      <div
        ref={listRef}
        role="listbox"
        aria-label="Language"
        aria-activedescendant={languages.length ? `transform-language-${s.highlight}` : undefined}
        style={{ maxHeight: 240, overflowY: 'auto' }}
      >
        {languages.map((language, index) => {
          const highlighted = index === s.highlight;
          return (
            <div
              key={language}
              id={`transform-language-${index}`}
              role="option"
              aria-selected={highlighted}
              className={highlighted ? 'tqv-menu-item tqv-menu-item-highlighted' : 'tqv-menu-item'}
              onMouseEnter={() => s.setHighlight(index)}
              onClick={() => s.translateInto(language)}
            >
              <span className="tqv-menu-item-label">{language}</span>
              {s.loading?.action === 'translate' && s.loading.language === language && <LoadingDots />}
            </div>
          );
        })}
      </div>
    </>
  );
}

function CustomView({
  s,
  platform,
  fieldRef,
}: {
  s: OverlayState;
  platform: string | undefined;
  fieldRef: RefObject<HTMLInputElement | null>;
}) {
  const kind = s.dictation.kind;
  const recording = kind === 'recording';
  const transcribing = kind === 'transcribing';
  const glyph = hotkeyGlyph(s.firstKey, platform);
  const blank = s.instruction.trim() === '';
  const running = s.loading?.action === 'custom';
  const placeholder = recording ? 'Listening…' : transcribing ? 'Transcribing…' : INSTRUCTION_EXAMPLE;

  return (
    <>
      <button type="button" style={backRow} onClick={s.closeCustom}>
        <ChevronLeft size={13} aria-hidden="true" />
        Custom instruction
      </button>
      <input
        ref={fieldRef}
        className="tqv-menu-search"
        placeholder={placeholder}
        aria-label="Custom instruction"
        maxLength={INSTRUCTION_MAX_LENGTH}
        value={s.instruction}
        onChange={(e) => s.setInstruction(e.target.value)}
      />
      {recording || transcribing ? (
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            padding: '4px 6px',
            fontSize: 11.5,
            color: 'var(--ink-2)',
          }}
          data-testid="capture-status"
        >
          <span
            aria-hidden="true"
            style={{
              width: 8,
              height: 8,
              borderRadius: 999,
              flexShrink: 0,
              background: recording ? 'var(--accent)' : 'var(--ink-2)',
              animation: recording ? 'tqv-pulse 1.1s ease-in-out infinite' : undefined,
            }}
          />
          <span style={{ flex: 1 }}>
            {recording ? `Recording your instruction — release ${glyph ?? 'the key'} to finish.` : 'Transcribing…'}
          </span>
          <CancelButton label="Cancel dictation" title="Cancel" onCancel={s.cancelProcessing} />
        </div>
      ) : (
        <div style={{ padding: '4px 6px', fontSize: 11.5, lineHeight: 1.5, color: 'var(--ink-3)' }}>
          Hold <KeyChip>{glyph ?? 'PTT'}</KeyChip> to dictate your instruction, or type it above. Applied to the
          selected text — it doesn't replace it literally.
        </div>
      )}
      <button
        type="button"
        className="tqv-menu-item"
        style={{ marginTop: 2, opacity: blank ? 0.5 : 1 }}
        disabled={blank || running}
        onClick={s.applyCustom}
      >
        <KeyChip>↵</KeyChip>
        <span className="tqv-menu-item-label">Apply</span>
        {running && <LoadingDots />}
      </button>
    </>
  );
}
