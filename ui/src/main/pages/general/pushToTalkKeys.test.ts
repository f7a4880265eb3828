// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  isIntercepted,
  isOffered,
  keyGlyph,
  keyText,
  offeredKeys,
  PUSH_TO_TALK_KEYS,
  withAddedKey,
} from './pushToTalkKeys';

describe('the push-to-talk key table', () => {
  it('offers 19 keys, named and drawn as each platform labels them', () => {
    expect(PUSH_TO_TALK_KEYS).toHaveLength(19);
    expect(PUSH_TO_TALK_KEYS.map((k) => keyText(k.value, 'macos')).slice(0, 7)).toEqual([
      '⌥ Right Option',
      '⌥ Left Option',
      '⌘ Right',
      '⌃ Left Control',
      '⌃ Right Control',
      'fn',
      '⇪ Caps Lock',
    ]);
    expect(PUSH_TO_TALK_KEYS.slice(7).map((k) => k.value)).toEqual(Array.from({ length: 12 }, (_, i) => `F${i + 1}`));
    expect(
      PUSH_TO_TALK_KEYS.filter((k) => isIntercepted(k.value))
        .map((k) => k.value)
        .slice(0, 2),
    ).toEqual(['Function', 'CapsLock']);
  });

  it('offers elsewhere only the keys an X key poller can see: no Fn, though a stored Fn still reads as one', () => {
    expect(offeredKeys('macos')).toEqual(PUSH_TO_TALK_KEYS);
    expect(offeredKeys('linux').map((k) => k.value)).toEqual(
      PUSH_TO_TALK_KEYS.map((k) => k.value).filter((v) => v !== 'Function'),
    );
    expect([isOffered('Function', 'macos'), isOffered('Function', 'linux'), isOffered('CapsLock', 'linux')]).toEqual([
      true,
      false,
      true,
    ]);
    expect(keyText('Function', 'linux')).toBe('Fn');
  });

  it.each([
    ['LeftAlt', '⌥', 'Left Alt'],
    ['RightAlt', '⌥', 'Right Alt'],
    ['LeftCommand', '⌘', 'Left Super'],
    ['LeftControl', '⌃', 'Left Ctrl'],
    ['F5', 'F5', 'F5'],
    ['F13', 'F13', 'F13'],
  ])('%s shows %s on macOS and %s elsewhere', (key, mac, other) => {
    expect(keyGlyph(key, 'macos')).toBe(mac);
    expect(keyGlyph(key, 'linux')).toBe(other);
  });

  it('reads a key outside the table by its own name', () => {
    expect(keyText('LeftCommand', 'macos')).toBe('LeftCommand');
    expect(isIntercepted('LeftCommand')).toBe(false);
  });

  it.each([
    [['RightAlt'], ['RightAlt', 'LeftAlt']],
    [
      ['LeftAlt', 'RightAlt'],
      ['LeftAlt', 'RightAlt', 'RightCommand'],
    ],
    [['F5'], ['F5', 'RightAlt']],
  ])('adding to %j gives %j', (list, next) => {
    expect(withAddedKey(list, 'macos')).toEqual(next);
    expect(withAddedKey(list, 'linux')).toEqual(next);
  });

  it('adds only a key this platform offers', () => {
    const all = ['RightAlt', 'LeftAlt', 'RightCommand', 'LeftControl', 'RightControl'];
    expect(withAddedKey(all, 'macos').at(-1)).toBe('Function');
    expect(withAddedKey(all, 'linux').at(-1)).toBe('CapsLock');
  });
});
