// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { defaultKeyGlyph, hotkeyGlyph, pasteChord, systemName, thisMachine, yourMachine } from './platformWords';

describe('hotkeyGlyph', () => {
  it.each([
    ['RightAlt', '⌥', 'Right Alt'],
    ['LeftAlt', '⌥', 'Left Alt'],
    ['Function', 'fn', 'Fn'],
    ['RightCommand', '⌘', 'Right Super'],
    ['RightControl', '⌃', 'Right Ctrl'],
    ['CapsLock', '⇪', 'Caps Lock'],
    ['F13', 'F13', 'F13'],
  ])('%s reads %s on macOS and %s elsewhere', (key, mac, other) => {
    expect(hotkeyGlyph(key, 'macos')).toBe(mac);
    expect(hotkeyGlyph(key, 'linux')).toBe(other);
  });

  it('takes the platform as macOS when it cannot be read, and has no glyph without a key', () => {
    expect(hotkeyGlyph('RightAlt', undefined)).toBe('⌥');
    expect(hotkeyGlyph(null, 'linux')).toBeUndefined();
    expect(defaultKeyGlyph('linux')).toBe('Right Alt');
    expect(pasteChord('linux')).toEqual(['Ctrl', 'V']);
    expect(pasteChord('macos')).toEqual(['⌘', 'V']);
  });
});

describe('the words for the machine', () => {
  it('names the Mac on macOS and the computer or desktop elsewhere', () => {
    expect([thisMachine('macos'), yourMachine('macos'), systemName('macos')]).toEqual([
      'this Mac',
      'your Mac',
      'macOS',
    ]);
    expect([thisMachine('linux'), yourMachine('linux'), systemName('linux')]).toEqual([
      'this computer',
      'your desktop',
      'The desktop',
    ]);
  });
});
