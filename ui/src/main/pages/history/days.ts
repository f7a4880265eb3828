import type { HistoryEntry } from '../../../bridge/types';
import { countWords } from './diff';

// How the history list is cut into days, searched, and summed up for the month, all on the
// user's local calendar.

export interface DayGroup {
  key: string;
  label: string;
  entries: HistoryEntry[];
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Every Date.prototype.toLocale*String call makes a new locale formatter, and in the web view's
// engine each one holds tens of kilobytes outside the script heap until a collection the engine
// is in no hurry to run: a list that formats its rows on every render grows the web process by
// megabytes a dictation, and the process keeps that memory after the page is gone. One formatter
// per format, made when first needed, gives the same text. An invalid date, which a formatter
// refuses, reads as the Date method reads it.
function localeFormat(options: Intl.DateTimeFormatOptions, fallback: (when: Date) => string) {
  let formatter: Intl.DateTimeFormat | undefined;
  return (when: Date) => {
    if (Number.isNaN(when.getTime())) return fallback(when);
    formatter ??= new Intl.DateTimeFormat(undefined, options);
    return formatter.format(when);
  };
}

const SHORT_DATE = { weekday: 'short', month: 'short', day: 'numeric' } as const;
const SHORT_DATE_WITH_YEAR = { ...SHORT_DATE, year: 'numeric' } as const;
const TIME_OF_DAY = { hour: 'numeric', minute: '2-digit' } as const;

const shortDate = localeFormat(SHORT_DATE, (when) => when.toLocaleDateString(undefined, SHORT_DATE));
const shortDateWithYear = localeFormat(SHORT_DATE_WITH_YEAR, (when) =>
  when.toLocaleDateString(undefined, SHORT_DATE_WITH_YEAR),
);
const localTime = localeFormat(TIME_OF_DAY, (when) => when.toLocaleTimeString(undefined, TIME_OF_DAY));

/** "Today", "Yesterday", or the locale's short date (with the year only outside this year). */
export function dayLabel(when: Date, now: Date): string {
  if (sameDay(when, now)) return 'Today';
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(when, yesterday)) return 'Yesterday';
  return when.getFullYear() === now.getFullYear() ? shortDate(when) : shortDateWithYear(when);
}

/** Consecutive entries of one local day form a group, in list order. */
export function groupByDay(entries: readonly HistoryEntry[], now: Date): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const when = new Date(entry.createdAt);
    const key = dayKey(when);
    const current = groups[groups.length - 1];
    if (current && current.key === key) current.entries.push(entry);
    else groups.push({ key, label: dayLabel(when, now), entries: [entry] });
  }
  return groups;
}

/** The entries whose texts contain the query, compared in lower case; all for an empty query. */
export function filterEntries(entries: readonly HistoryEntry[], query: string): readonly HistoryEntry[] {
  if (query === '') return entries;
  const needle = query.toLowerCase();
  return entries.filter((e) => e.formatted.toLowerCase().includes(needle) || e.raw.toLowerCase().includes(needle));
}

/** The text a row shows and copies: what was inserted, or the transcript when nothing was. */
export const shownText = (entry: HistoryEntry) => (entry.formatted !== '' ? entry.formatted : entry.raw);

export interface MonthTotals {
  words: number;
  durationMs: number;
  /** Whether the time stat is worth showing: no entries yet, or at least half of them timed. */
  showDuration: boolean;
}

// The totals are summed again at each new dictation, over up to the whole list: each entry's
// words are counted once, rather than its text split into words again every time.
const wordCounts = new WeakMap<HistoryEntry, number>();
function wordsOf(entry: HistoryEntry): number {
  let words = wordCounts.get(entry);
  if (words === undefined) {
    words = countWords(shownText(entry));
    wordCounts.set(entry, words);
  }
  return words;
}

export function monthTotals(entries: readonly HistoryEntry[], now: Date): MonthTotals {
  const monthStart = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  let count = 0;
  let words = 0;
  let durationMs = 0;
  let timed = 0;
  for (const entry of entries) {
    if (Date.parse(entry.createdAt) < monthStart) continue;
    count++;
    words += wordsOf(entry);
    if (entry.durationMs !== 0) {
      durationMs += entry.durationMs;
      timed++;
    }
  }
  return { words, durationMs, showDuration: count === 0 || timed * 2 >= count };
}

/** "1.0 hr" from an hour on, else whole minutes ("60 min" just under the hour). */
export function durationText(ms: number): string {
  const hours = ms / 3_600_000;
  return hours >= 1 ? `${hours.toFixed(1)} hr` : `${Math.round(ms / 60_000)} min`;
}

/** The time of day in the locale's words, lower-cased ("9:05 am"). */
export function timeOfDay(when: Date): string {
  return localTime(when).toLowerCase();
}
