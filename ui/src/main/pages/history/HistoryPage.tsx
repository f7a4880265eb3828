import { Search, ShieldCheck } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { commandApi } from '../../../bridge/commands';
import { onDictationFinal } from '../../../bridge/events';
import { platformName } from '../../../bridge/shell';
import type { HistoryEntry } from '../../../bridge/types';
import { thisMachine } from '../../../shared/platformWords';
import { emptyStripHeight, NO_DRAG } from '../../dragRegion';
import { ConfirmDialog } from './ConfirmDialog';
import { durationText, filterEntries, groupByDay, monthTotals } from './days';
import { HistoryEntryRow } from './HistoryEntryRow';
import { useLiveRows } from './liveRows';

// The newest dictations, grouped by day, with this month's totals, a search, and for each one the
// comparison of what was said with what was inserted. New dictations arrive at the top while the
// page is open.

const HISTORY_LIMIT = 500;

function useHistory() {
  const [entries, setEntries] = useState<readonly HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);

  // The page opens loading, so the first read needs no change of state before it.
  const read = useCallback(
    () =>
      commandApi
        .listHistory(HISTORY_LIMIT)
        // On failure the list stays as it was; the page shows what it has.
        .then(setEntries, () => undefined)
        .finally(() => setLoading(false)),
    [],
  );
  const load = useCallback(async () => {
    setLoading(true);
    await read();
  }, [read]);

  useEffect(() => {
    void read();
    return onDictationFinal((entry) => {
      // The list holds as many rows as a fresh load would: the oldest goes as a new one arrives,
      // so a page left open over many dictations keeps a bounded list.
      setEntries((list) => (list.some((e) => e.id === entry.id) ? list : [entry, ...list].slice(0, HISTORY_LIMIT)));
    });
  }, [read]);

  return { entries, setEntries, loading, load };
}

function Stat({ value, label }: { value: string; label: string }) {
  return (
    <div>
      <div style={{ fontFamily: 'var(--font-serif)', fontStyle: 'italic', fontSize: 40, lineHeight: 1.05 }}>
        {value}
      </div>
      <div
        style={{
          marginTop: 6,
          fontFamily: 'var(--font-code)',
          fontSize: 10,
          textTransform: 'uppercase',
          letterSpacing: '0.1em',
          color: 'rgba(247, 245, 241, 0.6)',
        }}
      >
        {label}
      </div>
    </div>
  );
}

export function HistoryPage() {
  const { entries, setEntries, loading, load } = useHistory();
  const [query, setQuery] = useState('');
  const [clearing, setClearing] = useState(false);

  const list = useRef<HTMLElement>(null);
  const { live, endRef, reset } = useLiveRows(list);

  const shown = useMemo(() => filterEntries(entries, query), [entries, query]);
  const groups = useMemo(() => groupByDay(shown.slice(0, live), new Date()), [shown, live]);
  const totals = useMemo(() => monthTotals(entries, new Date()), [entries]);

  const clearAll = () => {
    commandApi
      .clearHistory()
      .then(() => {
        setEntries([]);
        setClearing(false);
      })
      .catch(() => undefined);
  };

  // The rows' handlers stay the same functions from render to render, so that a new dictation
  // renders its own row and leaves the others as they are.
  const deleteEntry = useCallback(
    async (id: number) => {
      try {
        await commandApi.deleteHistoryEntry(id);
      } catch {
        return false;
      }
      void load();
      return true;
    },
    [load],
  );

  const reinject = useCallback((id: number) => {
    commandApi.reinjectHistory(id).catch(() => undefined);
  }, []);

  return (
    <div
      style={{
        maxWidth: 760,
        height: `calc(100vh - ${emptyStripHeight()}px - 64px)`,
        minHeight: 360,
        display: 'flex',
        flexDirection: 'column',
        gap: 14,
      }}
    >
      <section
        data-testid="history-summary"
        style={{
          background: 'var(--hero-bg)',
          borderRadius: 16,
          padding: '22px 26px',
          color: '#f7f5f1',
          display: 'flex',
          alignItems: 'flex-start',
          gap: 20,
          flexShrink: 0,
        }}
      >
        <div
          style={{ flex: 1, display: 'grid', gridTemplateColumns: totals.showDuration ? '1fr 1fr' : '1fr', gap: 20 }}
        >
          <Stat value={totals.words.toLocaleString()} label="words this month" />
          {totals.showDuration && <Stat value={durationText(totals.durationMs)} label="time saved" />}
        </div>
        {entries.length > 0 && (
          <button
            type="button"
            {...NO_DRAG}
            onClick={() => setClearing(true)}
            style={{
              height: 28,
              padding: '0 12px',
              borderRadius: 6,
              border: '0.5px solid rgba(247, 245, 241, 0.25)',
              background: 'rgba(247, 245, 241, 0.08)',
              color: '#f7f5f1',
              fontSize: 11.5,
              fontFamily: 'var(--font-text)',
              cursor: 'pointer',
            }}
          >
            Clear all
          </button>
        )}
      </section>

      <section
        style={{
          display: 'flex',
          gap: 12,
          alignItems: 'flex-start',
          padding: '12px 14px',
          borderRadius: 12,
          background: 'var(--bg-elevated)',
          border: '0.5px solid var(--line)',
          flexShrink: 0,
        }}
      >
        <ShieldCheck size={16} aria-hidden="true" style={{ color: 'var(--secondary)', flexShrink: 0, marginTop: 1 }} />
        <div>
          <div style={{ fontSize: 12.5, fontWeight: 500 }}>Stored only on {thisMachine(platformName())}</div>
          <div style={{ fontSize: 11.5, color: 'var(--ink-2)', marginTop: 2, lineHeight: 1.45 }}>
            Every dictation lives in a local database on your computer. Nothing in this list is uploaded or synced.
          </div>
        </div>
      </section>

      <label style={{ position: 'relative', display: 'block', flexShrink: 0 }}>
        <Search
          size={13}
          aria-hidden="true"
          style={{ position: 'absolute', left: 11, top: 10, color: 'var(--ink-3)' }}
        />
        <input
          {...NO_DRAG}
          type="search"
          className="input"
          aria-label="Search history"
          placeholder="Search history…"
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            reset();
          }}
          style={{ width: '100%', height: 34, paddingLeft: 30, fontSize: 12.5 }}
        />
      </label>

      <section
        ref={list}
        data-testid="history-list"
        style={{
          flex: 1,
          minHeight: 0,
          overflowY: 'auto',
          borderRadius: 12,
          background: 'var(--bg-elevated)',
          border: '0.5px solid var(--line)',
        }}
      >
        {loading ? (
          <p style={emptyText}>Loading…</p>
        ) : shown.length === 0 ? (
          <p style={emptyText}>{query !== '' ? 'No matches.' : 'No dictations yet. Try the hotkey!'}</p>
        ) : (
          groups.map((group, groupIndex) => (
            <div key={group.key} data-testid="history-day">
              <h3
                style={{
                  position: 'sticky',
                  top: 0,
                  zIndex: 1,
                  margin: 0,
                  padding: '8px 16px',
                  background: 'var(--bg-elevated)',
                  borderTop: groupIndex === 0 ? 'none' : '0.5px solid var(--line)',
                  borderBottom: '0.5px solid var(--line)',
                  fontFamily: 'var(--font-code)',
                  fontSize: 10,
                  fontWeight: 500,
                  textTransform: 'uppercase',
                  letterSpacing: '0.1em',
                  color: 'var(--accent)',
                }}
              >
                {group.label}
              </h3>
              {group.entries.map((entry, index) => (
                <HistoryEntryRow
                  key={entry.id}
                  entry={entry}
                  last={groupIndex === groups.length - 1 && index === group.entries.length - 1}
                  onDelete={deleteEntry}
                  onReinject={reinject}
                />
              ))}
            </div>
          ))
        )}
        {!loading && shown.length > live && (
          <div ref={endRef} data-testid="history-more" aria-hidden="true" style={{ height: 1 }} />
        )}
      </section>

      {clearing && (
        <ConfirmDialog
          message="This will permanently delete all dictation history. This action cannot be undone."
          onCancel={() => setClearing(false)}
          onConfirm={clearAll}
        />
      )}
    </div>
  );
}

const emptyText = { padding: '28px 16px', textAlign: 'center', fontSize: 12.5, color: 'var(--ink-2)' } as const;
