import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { makeAccount, untilVisible } from '../harness';
import { boot, useMainWindow, type Theme } from './mainHarness';

// The History page over rows shaped as list_history and dictation://final send them: days, the
// word comparison, the totals, and the copy, re-insert, delete and clear actions.

const shared = useMainWindow();

interface Row {
  id: number;
  raw: string;
  formatted: string;
  appBundleId: string | null;
  language: string;
  durationMs: number;
  createdAt: string;
}

// RFC 3339 in UTC with whole seconds, as the history database gives it.
const rfc3339 = (d: Date) => d.toISOString().replace(/\.\d{3}Z$/, 'Z');

// Times that stay on their local day whenever the test runs.
function times() {
  const now = new Date();
  const startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const today = (minutesAgo: number) =>
    new Date(Math.max(startOfToday.getTime() + 1000, now.getTime() - minutesAgo * 60_000));
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12, 0);
  const lastYear = new Date(now.getFullYear() - 1, 2, 14, 9, 30);
  return { today, yesterday, lastYear };
}

function row(id: number, when: Date, raw: string, formatted: string, fields: Partial<Row> = {}): Row {
  return {
    id,
    raw,
    formatted,
    appBundleId: 'com.tinyspeck.slackmacgap',
    language: 'en',
    durationMs: 4_000,
    createdAt: rfc3339(when),
    ...fields,
  };
}

function sampleRows(): Row[] {
  const t = times();
  return [
    row(9, t.today(1), 'um so we ship on friday', 'So we ship on Friday.'),
    row(8, t.today(2), 'hello  world', 'hello world', { appBundleId: 'local.my-tool' }),
    row(7, t.yesterday, 'same text', 'same text', { appBundleId: null }),
    row(6, t.yesterday, 'raw only', '', { appBundleId: 'notion.id' }),
    row(5, t.lastYear, 'old one two', 'old three four', { appBundleId: 'OrvalquinTarget' }),
  ];
}

const rowOf = (page: Page, id: number) => page.locator(`[data-testid="history-row"][data-entry-id="${id}"]`);
const textOf = (r: Locator) => r.getByTestId('history-text');
const marks = (r: Locator, kind: 'add' | 'del') => r.locator(`[data-diff="${kind}"]`).allTextContents();
const dayLabels = (page: Page) => page.getByTestId('history-day').locator('h3').allTextContents();
const rows = (page: Page) => page.getByTestId('history-row');
const idsShown = async (page: Page) =>
  (await rows(page).evaluateAll((all) => all.map((r) => r.getAttribute('data-entry-id')))).map(Number);

/** Scrolls the list down until it has put in its last row, and that row into view. */
async function scrollToEnd(page: Page) {
  const list = page.getByTestId('history-list');
  while ((await page.getByTestId('history-more').count()) > 0) {
    const before = await rows(page).count();
    await list.evaluate((e) => e.scrollTo(0, e.scrollHeight));
    await expect.poll(() => rows(page).count()).toBeGreaterThan(before);
  }
  await list.evaluate((e) => e.scrollTo(0, e.scrollHeight));
}

async function openHistory(rows: Row[] = sampleRows(), theme: Theme = 'light') {
  const account = await makeAccount(shared.backend, { onboarded: true });
  const main = await boot(shared, { account, path: '/history', theme, desktop: (d) => d.reply('list_history', rows) });
  await main.waitForListeners(['dictation://final']);
  await untilVisible(main.page.getByTestId('history-list'));
  return { main, page: main.page };
}

describe('the history list', () => {
  it('groups the rows by day and compares each transcript with what was inserted', async () => {
    const { page } = await openHistory();
    expect(shared.desktop.argsOf('list_history')).toEqual([{ limit: 500 }]);
    await expect.poll(() => dayLabels(page)).toHaveLength(3);
    const [today, yesterday, older] = await dayLabels(page);
    expect([today, yesterday]).toEqual(['Today', 'Yesterday']);
    expect(older).toMatch(String(new Date().getFullYear() - 1));

    // Cleaned: only the added words are marked; the text reads as inserted.
    const shipped = rowOf(page, 9);
    expect(await textOf(shipped).textContent()).toBe('So we ship on Friday.');
    expect(await marks(shipped, 'add')).toEqual(['So', 'Friday.']);
    expect(await shipped.getByTestId('history-app').textContent()).toBe('Slack');
    expect(await shipped.getByText('5w').count()).toBe(1);
    // The transcript panel strikes what the clean-up took out.
    await shipped.getByRole('button', { name: 'Show original' }).click();
    const original = shipped.getByTestId('history-original');
    expect(await marks(original, 'del')).toEqual(['um', 'so', 'friday']);
    expect(await original.locator('p').textContent()).toBe('um so we ship on friday');
    await shipped.getByRole('button', { name: 'Hide original' }).click();
    expect(await original.count()).toBe(0);

    // A changed space is no mark on either side.
    const spaced = rowOf(page, 8);
    expect(await marks(spaced, 'add')).toEqual([]);
    await spaced.getByRole('button', { name: 'Show original' }).click();
    expect(await marks(spaced, 'del')).toEqual([]);
    expect(await spaced.getByTestId('history-original').locator('p').textContent()).toBe('hello  world');
    expect(await spaced.getByTestId('history-app').textContent()).toBe('My Tool');

    // Equal texts, or a row with no inserted text, show no comparison.
    for (const [id, text, app] of [
      [7, 'same text', '—'],
      [6, 'raw only', 'Notion'],
    ] as const) {
      expect(await textOf(rowOf(page, id)).textContent()).toBe(text);
      expect(await rowOf(page, id).getByRole('button', { name: 'Show original' }).count()).toBe(0);
      expect(await rowOf(page, id).getByTestId('history-app').textContent()).toBe(app);
    }
    expect(await marks(rowOf(page, 5), 'add')).toEqual(['three', 'four']);
    expect(await rowOf(page, 5).getByTestId('history-app').textContent()).toBe('OrvalquinTarget');
  });

  it('puts a new dictation first under today, once, and searches both texts', async () => {
    const { page } = await openHistory(sampleRows().slice(2));
    await expect.poll(() => dayLabels(page)).toHaveLength(2);
    const fresh = row(42, new Date(), 'brand new words', 'Brand new words.');
    await shared.desktop.emit('dictation://final', fresh);
    await shared.desktop.emit('dictation://final', { ...fresh, formatted: 'changed' });
    await untilVisible(rowOf(page, 42));
    expect(await dayLabels(page)).toEqual(['Today', 'Yesterday', expect.any(String)]);
    expect(await page.getByTestId('history-row').first().getAttribute('data-entry-id')).toBe('42');
    expect(await textOf(rowOf(page, 42)).textContent()).toBe('Brand new words.');
    expect(shared.desktop.callsOf('list_history')).toHaveLength(1);

    const search = page.getByRole('searchbox', { name: 'Search history' });
    await search.fill('BRAND');
    await expect.poll(() => page.getByTestId('history-row').count()).toBe(1);
    await search.fill('raw only');
    await expect.poll(() => page.getByTestId('history-row').getAttribute('data-entry-id')).toBe('6');
    await search.fill('nothing like it');
    await untilVisible(page.getByText('No matches.'));
  });

  it('keeps as many rows as a load gives while dictations keep arriving', async () => {
    const t = times();
    const full = Array.from({ length: 500 }, (_, i) => row(500 - i, t.today(1), `old ${500 - i}`, `Old ${500 - i}.`));
    const { page } = await openHistory(full);
    await untilVisible(rowOf(page, 500));
    for (const id of [501, 502, 503]) {
      await shared.desktop.emit('dictation://final', row(id, new Date(), `new ${id}`, `New ${id}.`));
    }
    await untilVisible(rowOf(page, 503));
    expect(await rows(page).first().getAttribute('data-entry-id')).toBe('503');
    await scrollToEnd(page);
    expect(await rows(page).count()).toBe(500);
    await untilVisible(rowOf(page, 4));
    expect(await rowOf(page, 3).count()).toBe(0);
  });

  it('puts only the newest rows in the page, and the older ones as the list scrolls down', async () => {
    const t = times();
    const old = Array.from({ length: 150 }, (_, i) => row(150 - i, t.today(1), `old ${150 - i}`, `Old ${150 - i}.`));
    const { page } = await openHistory(old);
    await untilVisible(rowOf(page, 150));
    const inPage = await rows(page).count();
    // More than the list shows at once, far fewer than it holds.
    expect(inPage).toBeGreaterThan(10);
    expect(inPage).toBeLessThan(50);
    expect(await idsShown(page)).toEqual(Array.from({ length: inPage }, (_, i) => 150 - i));

    // Dictations arriving at the top push the oldest rows out of the page, not the list.
    for (let id = 151; id <= 200; id++) {
      await shared.desktop.emit('dictation://final', row(id, new Date(), `new ${id}`, `New ${id}.`));
    }
    await untilVisible(rowOf(page, 200));
    expect(await idsShown(page)).toEqual(Array.from({ length: inPage }, (_, i) => 200 - i));

    // The search looks through the whole list, also the rows not in the page.
    const search = page.getByRole('searchbox', { name: 'Search history' });
    await search.fill('old 1.');
    await untilVisible(rowOf(page, 1));
    expect(await idsShown(page)).toEqual([1]);
    await search.fill('');
    await untilVisible(rowOf(page, 200));
    expect(await rows(page).count()).toBe(inPage);

    // Scrolled to the end: every row, in order, and the oldest in view.
    await scrollToEnd(page);
    expect(await idsShown(page)).toEqual(Array.from({ length: 200 }, (_, i) => 200 - i));
    const list = await page.getByTestId('history-list').boundingBox();
    const oldest = await rowOf(page, 1).boundingBox();
    expect(oldest!.y + oldest!.height).toBeLessThanOrEqual(list!.y + list!.height + 1);
    expect(oldest!.y).toBeGreaterThanOrEqual(list!.y);
    expect(await textOf(rowOf(page, 1)).textContent()).toBe('Old 1.');
  });

  it('formats only the new row as a dictation arrives, with the formatters it already has', async () => {
    const { page } = await openHistory();
    await expect.poll(() => page.getByTestId('history-row').count()).toBe(5);
    // Counts, from here on, the locale date formatters made (a Date's toLocale…String call makes
    // one each time) and the times of day formatted.
    await page.evaluate(() => {
      const counts = { made: 0, timesOfDay: 0 };
      (window as unknown as { formatCounts: typeof counts }).formatCounts = counts;
      for (const name of ['toLocaleString', 'toLocaleDateString', 'toLocaleTimeString'] as const) {
        const original = Date.prototype[name];
        Date.prototype[name] = function (this: Date, ...args: Parameters<typeof original>) {
          counts.made++;
          return original.apply(this, args);
        };
      }
      const Original = Intl.DateTimeFormat;
      Intl.DateTimeFormat = new Proxy(Original, {
        construct(target, args: ConstructorParameters<typeof Original>) {
          counts.made++;
          return new target(...args);
        },
      });
      const format = Object.getOwnPropertyDescriptor(Original.prototype, 'format')!;
      Object.defineProperty(Original.prototype, 'format', {
        ...format,
        get(this: Intl.DateTimeFormat) {
          const formatted = format.get!.call(this) as (when: Date) => string;
          const timeOfDay = this.resolvedOptions().hour !== undefined;
          return (when: Date) => {
            if (timeOfDay) counts.timesOfDay++;
            return formatted(when);
          };
        },
      });
    });
    const fresh = [10, 11, 12, 13, 14, 15];
    for (const id of fresh) {
      await shared.desktop.emit('dictation://final', row(id, new Date(), `new ${id}`, `New ${id}.`));
    }
    await untilVisible(rowOf(page, 15));
    expect(await page.getByTestId('history-row').count()).toBe(5 + fresh.length);
    expect(await page.evaluate(() => (window as unknown as { formatCounts: object }).formatCounts)).toEqual({
      made: 0,
      timesOfDay: fresh.length,
    });
  });

  it('copies, re-inserts, deletes after confirming and clears everything', async () => {
    const { page } = await openHistory();
    const shipped = rowOf(page, 9);
    await shipped.hover();
    await shipped.getByRole('button', { name: 'Copy cleaned' }).click();
    await untilVisible(shipped.getByRole('button', { name: 'Copied' }));
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('So we ship on Friday.');
    // The other copy ends the first one's mark at once.
    await shipped.getByRole('button', { name: 'Show original' }).click();
    await shipped.getByTestId('history-original').getByRole('button', { name: 'Copy' }).click();
    await untilVisible(shipped.getByTestId('history-original').getByText('Copied'));
    expect(await shipped.getByRole('button', { name: 'Copy cleaned' }).count()).toBe(1);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('um so we ship on friday');

    await shipped.getByRole('button', { name: 'Re-inject' }).click();
    await shared.desktop.waitForCall('reinject_history', { where: (args) => args.id === 9 });

    // A failed delete keeps the dialog open; a click outside the box cancels.
    const dialog = page.getByRole('dialog', { name: 'Confirm action' });
    shared.desktop.fail('delete_history_entry', 'database is locked');
    await rowOf(page, 7).getByRole('button', { name: 'Delete' }).click();
    await untilVisible(dialog.getByText('Delete this dictation entry? This cannot be undone.'));
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await shared.desktop.waitForCall('delete_history_entry');
    expect(await dialog.count()).toBe(1);
    await page.mouse.click(5, 5);
    expect(await dialog.count()).toBe(0);

    shared.desktop.handle('delete_history_entry', () => {
      shared.desktop.reply(
        'list_history',
        sampleRows().filter((r) => r.id !== 7),
      );
      return null;
    });
    await rowOf(page, 7).getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await shared.desktop.waitForCall('delete_history_entry', {
      where: (args) => args.id === 7,
      after: shared.desktop.callsOf('delete_history_entry')[0]!.seq,
    });
    await expect.poll(() => rowOf(page, 7).count()).toBe(0);
    expect(shared.desktop.argsOf('list_history')).toEqual([{ limit: 500 }, { limit: 500 }]);
    expect(await dialog.count()).toBe(0);

    await page.getByRole('button', { name: 'Clear all' }).click();
    await untilVisible(
      dialog.getByText('This will permanently delete all dictation history. This action cannot be undone.'),
    );
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect(shared.desktop.callsOf('clear_history')).toHaveLength(0);
    await page.getByRole('button', { name: 'Clear all' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await untilVisible(page.getByText('No dictations yet. Try the hotkey!'));
    expect(shared.desktop.callsOf('clear_history')).toHaveLength(1);
    expect(await page.getByRole('button', { name: 'Clear all' }).count()).toBe(0);
  });

  it("sums this month's words and time", async () => {
    const t = times();
    const { page } = await openHistory([
      row(3, t.today(1), 'a b', 'One two three.', { durationMs: 1_800_000 }),
      row(2, t.today(2), 'four five', '', { durationMs: 1_800_000 }),
      row(1, t.lastYear, 'not counted at all', 'not counted at all', { durationMs: 99_000_000 }),
    ]);
    const summary = page.getByTestId('history-summary');
    await untilVisible(summary.getByText('words this month'));
    expect(await summary.getByText('5', { exact: true }).count()).toBe(1);
    expect(await summary.getByText('1.0 hr').count()).toBe(1);
    expect(await page.getByText('Stored only on this computer').count()).toBe(1);
  });

  it.each(['light', 'dark'] as const)('draws the page in the %s theme', async (theme) => {
    const { page } = await openHistory(sampleRows(), theme);
    await untilVisible(rowOf(page, 9));
    await rowOf(page, 9).getByRole('button', { name: 'Show original' }).click();
    await shared.main.screenshot(`history-${theme}`);
  });
});
