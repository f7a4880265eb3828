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
    <button type="button" {...NO_DRAG} title={label} aria-label={label} onClick={onClick} className="tqv-history-icon">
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
    <div className="group tqv-history-row" data-testid="history-row" data-entry-id={entry.id} data-last={last}>
      <div>
        <div className="tqv-history-time">{timeOfDay(when)}</div>
        <div data-testid="history-app" title={entry.appBundleId || undefined} className="tqv-history-app">
          {appDisplayName(entry.appBundleId)}
        </div>
      </div>

      <div>
        <p data-testid="history-text" className="tqv-history-text">
          {compared ? <DiffText ops={ops} side="cleaned" /> : text}
        </p>
        {compared && (
          <>
            <div className="tqv-history-cleaned">
              <span>
                <Sparkles size={11} aria-hidden="true" className="tqv-history-accent" /> Cleaned
              </span>
              <button
                type="button"
                {...NO_DRAG}
                aria-expanded={original}
                onClick={() => setOriginal((open) => !open)}
                className="tqv-history-link"
              >
                <ChevronRight size={11} aria-hidden="true" />
                {original ? 'Hide original' : 'Show original'}
              </button>
            </div>
            {original && (
              <div data-testid="history-original" className="tqv-history-original">
                <div className="tqv-history-original-head">
                  <span>Original transcript</span>
                  <button
                    type="button"
                    {...NO_DRAG}
                    onClick={() => copy('raw', raw)}
                    className={mark === 'raw' ? 'tqv-history-link tqv-history-accent' : 'tqv-history-link'}
                  >
                    {mark === 'raw' ? <Check size={11} aria-hidden="true" /> : <Copy size={11} aria-hidden="true" />}
                    {mark === 'raw' ? 'Copied' : 'Copy'}
                  </button>
                </div>
                <p>
                  <DiffText ops={ops} side="raw" />
                </p>
              </div>
            )}
          </>
        )}
      </div>

      <div className="tqv-history-side">
        <span className="tqv-history-words">{countWords(text)}w</span>
        <div className="tqv-history-actions">
          <IconButton label={mark === 'clean' ? 'Copied' : 'Copy cleaned'} onClick={() => copy('clean', text)}>
            {mark === 'clean' ? (
              <Check size={13} aria-hidden="true" className="tqv-history-accent" />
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
