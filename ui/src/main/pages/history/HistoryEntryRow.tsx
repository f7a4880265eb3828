import { Check, ChevronRight, Copy, Send, Sparkles, Trash2 } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { HistoryEntry } from '../../../bridge/types';
import { NO_DRAG } from '../../dragRegion';
import { appDisplayName } from './appNames';
import { ConfirmDialog } from './ConfirmDialog';
import { shownText, timeOfDay } from './days';
import { countWords, diffTokens, hasComparison } from './diff';
import { DiffText } from './DiffText';

// One dictation of the history list: when and where it went, the inserted text compared with the
// transcript, and its copy, re-insert and delete buttons.

const COPIED_MARK_MS = 1200;

type CopyMark = 'raw' | 'clean' | null;

/** A copy of one of the row's texts that shows "Copied" for a moment once the write worked. */
function useCopyMark() {
  const [mark, setMark] = useState<CopyMark>(null);
  const current = useRef<CopyMark>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (key: Exclude<CopyMark, null>, text: string) => {
    navigator.clipboard
      .writeText(text)
      .then(() => {
        current.current = key;
        setMark(key);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => {
          if (current.current !== key) return;
          current.current = null;
          setMark(null);
        }, COPIED_MARK_MS);
      })
      .catch(() => undefined);
  };
  return { mark, copy };
}

function IconButton({ label, onClick, children }: { label: string; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      {...NO_DRAG}
      title={label}
      aria-label={label}
      onClick={onClick}
      style={{
        width: 26,
        height: 26,
        display: 'grid',
        placeItems: 'center',
        border: 'none',
        borderRadius: 6,
        background: 'transparent',
        color: 'var(--ink-2)',
        cursor: 'pointer',
      }}
    >
      {children}
    </button>
  );
}

// A row renders again only when its own entry, place or handlers change: the list renders on
// every new dictation, and up to its whole length of rows with it.
export const HistoryEntryRow = memo(function HistoryEntryRow({
  entry,
  last,
  onDelete,
  onReinject,
}: {
  entry: HistoryEntry;
  last: boolean;
  /** Deletes the entry; resolves true once it is gone. */
  onDelete(id: number): Promise<boolean>;
  onReinject(id: number): void;
}) {
  const { raw, formatted } = entry;
  const compared = hasComparison(raw, formatted);
  const ops = useMemo(() => (compared ? diffTokens(raw, formatted) : []), [compared, raw, formatted]);
  const text = shownText(entry);
  const [confirming, setConfirming] = useState(false);
  const [original, setOriginal] = useState(false);
  const { mark, copy } = useCopyMark();
  const when = new Date(entry.createdAt);

  const confirmDelete = () => {
    void onDelete(entry.id).then((gone) => {
      if (gone) setConfirming(false);
    });
  };

  return (
    <div
      className="group"
      data-testid="history-row"
      data-entry-id={entry.id}
      style={{
        display: 'grid',
        gridTemplateColumns: '92px 1fr auto',
        gap: 14,
        padding: '12px 16px',
        borderBottom: last ? 'none' : '0.5px solid var(--line)',
      }}
    >
      <div style={{ minWidth: 0 }}>
        <div style={{ fontSize: 12, color: 'var(--ink-2)', fontVariantNumeric: 'tabular-nums' }}>{timeOfDay(when)}</div>
        <div
          data-testid="history-app"
          title={entry.appBundleId || undefined}
          style={{
            fontSize: 11,
            color: 'var(--ink-3)',
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            marginTop: 2,
          }}
        >
          {appDisplayName(entry.appBundleId)}
        </div>
      </div>

      <div style={{ minWidth: 0 }}>
        <p
          data-testid="history-text"
          style={{ fontSize: 13, lineHeight: 1.5, color: 'var(--ink)', overflowWrap: 'anywhere' }}
        >
          {compared ? <DiffText ops={ops} side="cleaned" /> : text}
        </p>
        {compared && (
          <>
            <div
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                marginTop: 6,
                fontSize: 11,
                color: 'var(--ink-3)',
              }}
            >
              <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
                <Sparkles size={11} aria-hidden="true" style={{ color: 'var(--accent)' }} /> Cleaned
              </span>
              <button
                type="button"
                {...NO_DRAG}
                aria-expanded={original}
                onClick={() => setOriginal((open) => !open)}
                style={{
                  display: 'inline-flex',
                  alignItems: 'center',
                  gap: 3,
                  background: 'none',
                  border: 'none',
                  padding: 0,
                  font: 'inherit',
                  color: 'var(--ink-2)',
                  cursor: 'pointer',
                }}
              >
                <ChevronRight
                  size={11}
                  aria-hidden="true"
                  style={{ transform: original ? 'rotate(90deg)' : 'none', transition: 'transform 140ms' }}
                />
                {original ? 'Hide original' : 'Show original'}
              </button>
            </div>
            {original && (
              <div
                data-testid="history-original"
                style={{
                  marginTop: 8,
                  padding: '10px 12px',
                  borderRadius: 8,
                  background: 'var(--bg-muted)',
                  border: '0.5px solid var(--line)',
                }}
              >
                <div
                  style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 6 }}
                >
                  <span
                    style={{
                      fontSize: 10,
                      textTransform: 'uppercase',
                      letterSpacing: '0.08em',
                      color: 'var(--ink-3)',
                      fontFamily: 'var(--font-code)',
                    }}
                  >
                    Original transcript
                  </span>
                  <button
                    type="button"
                    {...NO_DRAG}
                    onClick={() => copy('raw', raw)}
                    style={{
                      display: 'inline-flex',
                      alignItems: 'center',
                      gap: 4,
                      background: 'none',
                      border: 'none',
                      padding: 0,
                      fontSize: 11,
                      fontFamily: 'var(--font-text)',
                      color: mark === 'raw' ? 'var(--accent)' : 'var(--ink-2)',
                      cursor: 'pointer',
                    }}
                  >
                    {mark === 'raw' ? <Check size={11} aria-hidden="true" /> : <Copy size={11} aria-hidden="true" />}
                    {mark === 'raw' ? 'Copied' : 'Copy'}
                  </button>
                </div>
                <p
                  style={{
                    fontSize: 12.5,
                    lineHeight: 1.5,
                    fontStyle: 'italic',
                    whiteSpace: 'pre-wrap',
                    color: 'var(--ink-2)',
                    overflowWrap: 'anywhere',
                  }}
                >
                  <DiffText ops={ops} side="raw" />
                </p>
              </div>
            )}
          </>
        )}
      </div>

      <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end', gap: 4 }}>
        <span style={{ fontSize: 11, color: 'var(--ink-3)', fontVariantNumeric: 'tabular-nums' }}>
          {countWords(text)}w
        </span>
        <div className="tqv-history-actions" style={{ display: 'flex', gap: 2 }}>
          <IconButton label={mark === 'clean' ? 'Copied' : 'Copy cleaned'} onClick={() => copy('clean', text)}>
            {mark === 'clean' ? (
              <Check size={13} aria-hidden="true" style={{ color: 'var(--accent)' }} />
            ) : (
              <Copy size={13} aria-hidden="true" />
            )}
          </IconButton>
          <IconButton label="Re-inject" onClick={() => onReinject(entry.id)}>
            <Send size={13} aria-hidden="true" />
          </IconButton>
          <IconButton label="Delete" onClick={() => setConfirming(true)}>
            <Trash2 size={13} aria-hidden="true" />
          </IconButton>
        </div>
      </div>

      {confirming && (
        <ConfirmDialog
          message="Delete this dictation entry? This cannot be undone."
          onCancel={() => setConfirming(false)}
          onConfirm={confirmDelete}
        />
      )}
    </div>
  );
});
