// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { HistoryEntry } from '../../../bridge/types';
import { APP_NAME_ROWS, appDisplayName } from './appNames';
import { durationText, filterEntries, groupByDay, monthTotals } from './days';
import { countWords, diffTokens, tokenizeWordsAndSpaces } from './diff';

const ops = (raw: string, formatted: string) => diffTokens(raw, formatted).map((o) => `${o.kind}:${o.text}`);

describe('the word comparison', () => {
  it.each([
    ['a b c', 'a x c', ['same:a', 'same: ', 'add:x', 'del:b', 'same: ', 'same:c']],
    ['hello  world', 'hello world', ['same:hello', 'add: ', 'del:  ', 'same:world']],
    ['one two', 'three four', ['add:three', 'del:one', 'same: ', 'add:four', 'del:two']],
    [
      'um so we ship',
      'So we ship.',
      ['add:So', 'del:um', 'del: ', 'del:so', 'same: ', 'same:we', 'same: ', 'add:ship.', 'del:ship'],
    ],
    ['', 'new', ['add:new']],
    ['gone', '', ['del:gone']],
  ])('%j against %j', (raw, formatted, expected) => {
    expect(ops(raw, formatted)).toEqual(expected);
  });

  it('cuts texts into runs that give the text back, white space by the regular-expression class', () => {
    const text = ' a\u00a0b\u2003\u2028c\ufeffd\t\n';
    const tokens = tokenizeWordsAndSpaces(text);
    expect(tokens.join('')).toBe(text);
    expect(tokens).toEqual([' ', 'a', '\u00a0', 'b', '\u2003\u2028', 'c', '\ufeff', 'd', '\t\n']);
    expect(tokenizeWordsAndSpaces('')).toEqual([]);
    expect(countWords('  two\u00a0words \n')).toBe(2);
    expect(countWords(' \t ')).toBe(0);
  });
});

describe('application names', () => {
  it.each([
    ['notion.id', 'Notion'],
    ['com.microsoft.teams2', 'Teams'],
    ['local.my-tool', 'My Tool'],
    ['local.build.a1b2c3d4e5', 'Build'],
    ['local.Tool_X', 'Tool X'],
    ['local.abcdefghij', 'Abcdefghij'],
    ['localtool', 'localtool'],
    ['local.', 'local.'],
    ['local.__', 'local.__'],
    [null, '—'],
    ['', '—'],
  ])('%j reads %j', (id, name) => {
    expect(appDisplayName(id)).toBe(name);
  });

  it('keeps one row per identifier', () => {
    expect(APP_NAME_ROWS).toBe(97);
  });
});

const NOW = new Date(2025, 5, 18, 15, 30); // 18 June 2025, local time
let nextId = 1;
function entry(when: Date, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id: nextId++,
    raw: 'one two',
    formatted: 'One two.',
    appBundleId: null,
    language: 'en',
    durationMs: 1000,
    createdAt: when.toISOString(),
    ...fields,
  };
}

describe('days, search and the month', () => {
  it('groups consecutive entries by local day and labels today, yesterday and older days', () => {
    const list = [
      entry(new Date(2025, 5, 18, 0, 5)),
      entry(new Date(2025, 5, 17, 23, 55)),
      entry(new Date(2025, 5, 17, 9, 0)),
      entry(new Date(2025, 4, 31, 12, 0)),
      entry(new Date(2024, 11, 31, 12, 0)),
    ];
    const groups = groupByDay(list, NOW);
    expect(groups.map((g) => [g.key, g.entries.length])).toEqual([
      ['2025-5-18', 1],
      ['2025-5-17', 2],
      ['2025-4-31', 1],
      ['2024-11-31', 1],
    ]);
    expect(groups[0]!.label).toBe('Today');
    expect(groups[1]!.label).toBe('Yesterday');
    expect(groups[2]!.label).not.toMatch(/2025/);
    expect(groups[3]!.label).toMatch(/2024/);
    // Yesterday across a month boundary.
    expect(groupByDay([entry(new Date(2025, 5, 30, 8))], new Date(2025, 6, 1, 9))[0]!.label).toBe('Yesterday');
  });

  it('searches both texts in lower case, the query as typed', () => {
    const list = [
      entry(NOW, { raw: 'Kubernetes pods', formatted: '' }),
      entry(NOW, { raw: 'x', formatted: 'Deploy NOW' }),
      entry(NOW, { raw: 'solo', formatted: 'solo' }),
    ];
    expect(filterEntries(list, 'now').map((e) => e.formatted)).toEqual(['Deploy NOW']);
    expect(filterEntries(list, 'KUBER')).toHaveLength(1);
    expect(filterEntries(list, ' ')).toHaveLength(2);
    expect(filterEntries(list, '')).toHaveLength(3);
  });

  it('sums this month only and shows the time only when most entries have one', () => {
    const lastMonth = entry(new Date(2025, 4, 31, 23, 59), { formatted: 'many words in here', durationMs: 999_999 });
    expect(monthTotals([lastMonth], NOW)).toEqual({ words: 0, durationMs: 0, showDuration: true });
    const timed = entry(new Date(2025, 5, 1, 0, 0), { formatted: '', raw: 'three raw words', durationMs: 3_598_000 });
    const untimed = [1, 2, 3].map(() => entry(NOW, { durationMs: 0 }));
    expect(monthTotals([timed, ...untimed, lastMonth], NOW)).toEqual({
      words: 3 + 3 * 2,
      durationMs: 3_598_000,
      showDuration: false,
    });
    expect(monthTotals([timed, untimed[0]!], NOW).showDuration).toBe(true);
    expect(durationText(3_598_000)).toBe('60 min');
    expect(durationText(3_600_000)).toBe('1.0 hr');
    expect(durationText(0)).toBe('0 min');
  });
});
