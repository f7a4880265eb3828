import { hotkeyGlyph, isMacPlatform } from '../../../shared/platformWords';

// The keys the General page offers for push-to-talk, by the names the native key poller knows.
// The drop-down text names each key as the keyboard of the platform labels it.

export interface PushToTalkKey {
  value: string;
  /** The drop-down's text on macOS and on other desktops. */
  mac: string;
  pc: string;
  /** The system may take the key before the application sees it. */
  intercepted: boolean;
  /** Only macOS reports the key; elsewhere the keyboard keeps it to itself. */
  macOnly?: boolean;
}

const FUNCTION_KEYS: PushToTalkKey[] = Array.from({ length: 12 }, (_, i) => {
  const name = `F${i + 1}`;
  return { value: name, mac: name, pc: name, intercepted: true };
});

export const PUSH_TO_TALK_KEYS: readonly PushToTalkKey[] = [
  { value: 'RightAlt', mac: '⌥ Right Option', pc: 'Right Alt', intercepted: false },
  { value: 'LeftAlt', mac: '⌥ Left Option', pc: 'Left Alt', intercepted: false },
  { value: 'RightCommand', mac: '⌘ Right', pc: '⊞ Right Super', intercepted: false },
  { value: 'LeftControl', mac: '⌃ Left Control', pc: 'Left Ctrl', intercepted: false },
  { value: 'RightControl', mac: '⌃ Right Control', pc: 'Right Ctrl', intercepted: false },
  // X has no event for Fn on most keyboards: the keyboard handles it before the computer does.
  { value: 'Function', mac: 'fn', pc: 'Fn', intercepted: true, macOnly: true },
  { value: 'CapsLock', mac: '⇪ Caps Lock', pc: '⇪ Caps Lock', intercepted: true },
  ...FUNCTION_KEYS,
];

/** The keys this platform's key poller can see, in table order: the drop-down's entries. */
export function offeredKeys(platform: string | undefined): readonly PushToTalkKey[] {
  return isMacPlatform(platform) ? PUSH_TO_TALK_KEYS : PUSH_TO_TALK_KEYS.filter((key) => !key.macOnly);
}

/** Whether the drop-down offers the key; a stored key it does not offer gets an entry of its own. */
export function isOffered(value: string, platform: string | undefined): boolean {
  return offeredKeys(platform).some((key) => key.value === value);
}

/** The list the page works on: the stored one, or the default key when the field is missing. */
export function keyList(hotkeys: readonly string[] | null | undefined): string[] {
  return hotkeys ? [...hotkeys] : ['RightAlt'];
}

export function findKey(value: string): PushToTalkKey | undefined {
  return PUSH_TO_TALK_KEYS.find((key) => key.value === value);
}

/** The drop-down's text for a key; a key outside the table reads as its own name. */
export function keyText(value: string, platform: string | undefined): string {
  const key = findKey(value);
  if (!key) return value;
  return isMacPlatform(platform) ? key.mac : key.pc;
}

export function isIntercepted(value: string): boolean {
  return findKey(value)?.intercepted ?? false;
}

/** What the hero shows for the primary key. */
export function keyGlyph(value: string, platform: string | undefined): string {
  return hotkeyGlyph(value, platform) ?? value;
}

/** The list with the first offered key it lacks appended (unchanged when it lacks none). */
export function withAddedKey(list: readonly string[], platform: string | undefined): string[] {
  const next = offeredKeys(platform).find((key) => !list.includes(key.value));
  return next ? [...list, next.value] : [...list];
}

export function withKeyAt(list: readonly string[], index: number, value: string): string[] {
  return list.map((key, i) => (i === index ? value : key));
}

export function withoutKeyAt(list: readonly string[], index: number): string[] {
  return list.filter((_, i) => i !== index);
}

/** The page keeps between one and three keys. */
export const MAX_KEYS = 3;
