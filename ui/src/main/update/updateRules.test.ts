import { describe, expect, it } from 'vitest';
import type { DownloadProgress } from '../../bridge/system';
import { isQuitChord, isRequiredUpdate, ProgressTally, progressText, requiredUpdateNotes } from './updateRules';

const MB = 1_048_576;

describe('required updates', () => {
  it.each([
    ['[critical] Security fix', true],
    ['  \n[CRITICAL]   Security fix', true],
    ['[Critical]', true],
    ['Security fix [critical]', false],
    ['[critical-ish] nothing', false],
    ['critical', false],
    ['', false],
    [null, false],
  ])('%j → required %s', (notes, required) => {
    expect(isRequiredUpdate(notes)).toBe(required);
  });

  it.each([
    ['  [CRITICAL]  Fixes a crash at start-up. \n', 'Fixes a crash at start-up.'],
    ['[critical]\nLine one\nLine two', 'Line one\nLine two'],
    ['[critical] Orvalquin 0.1.17', null],
    ['[critical] Orvalquin 0.1.18', 'Orvalquin 0.1.18'],
    ['[critical]   ', null],
    [null, null],
  ])('the screen shows %j as %j', (notes, shown) => {
    expect(requiredUpdateNotes(notes, '0.1.17')).toBe(shown);
  });
});

describe('progress text', () => {
  const run = (events: DownloadProgress[]) => {
    const tally = new ProgressTally();
    return events.map((event) => progressText(tally.next(event)));
  };
  const chunk = (chunkLength: number): DownloadProgress => ({ event: 'Progress', data: { chunkLength } });

  it('reads "Starting…" first, whole percentages that never pass 100, and "Restarting…" last', () => {
    expect(
      run([
        { event: 'Started', data: { contentLength: 1000 } },
        chunk(1),
        chunk(4),
        chunk(500),
        chunk(494),
        chunk(1),
        chunk(300),
        { event: 'Finished' },
      ]),
    ).toEqual(['Starting…', '0%', '1%', '51%', '100%', '100%', '100%', 'Restarting…']);
  });

  it.each([
    ['no length', null],
    ['a length of 0', 0],
  ])('without a usable length (%s) counts megabytes with one decimal', (_, contentLength) => {
    expect(run([{ event: 'Started', data: { contentLength } }, chunk(MB * 3), chunk(MB / 2), chunk(1)])).toEqual([
      'Starting…',
      '3.0 MB',
      '3.5 MB',
      '3.5 MB',
    ]);
  });

  it('has no text before the first event, and a new download starts counting again', () => {
    expect(progressText(null)).toBe('');
    const tally = new ProgressTally();
    tally.next({ event: 'Started', data: { contentLength: 100 } });
    tally.next(chunk(90));
    tally.next({ event: 'Started', data: { contentLength: 200 } });
    expect(progressText(tally.next(chunk(50)))).toBe('25%');
  });
});

describe('the quit chord', () => {
  const key = (k: string, mods: Partial<Record<'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
    key: k,
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
  });
  it.each([
    ['linux', key('q', { ctrlKey: true }), true],
    ['linux', key('Q', { ctrlKey: true }), true],
    ['linux', key('q', { metaKey: true }), false],
    ['linux', key('q', { ctrlKey: true, shiftKey: true }), false],
    ['linux', key('q'), false],
    ['macos', key('q', { metaKey: true }), true],
    ['macos', key('q', { ctrlKey: true }), false],
  ])('on %s %j quits: %s', (platform, event, quits) => {
    expect(isQuitChord(event, platform)).toBe(quits);
  });
});
