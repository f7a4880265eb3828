// Words and key glyphs that differ between desktop platforms. The platform is macOS when the shell
// names "macos", and is taken as macOS when the shell's platform name cannot be read.

export function isMacPlatform(platform: string | undefined): boolean {
  return platform === undefined || platform === 'macos';
}

const MAC_GLYPHS: Record<string, string> = {
  RightAlt: '⌥',
  LeftAlt: '⌥',
  Function: 'fn',
  RightCommand: '⌘',
  LeftCommand: '⌘',
  RightControl: '⌃',
  LeftControl: '⌃',
  CapsLock: '⇪',
};

// A PC keyboard has no glyphs that tell the left key from the right one, and the poller hears
// only the side that was configured: a key cap says which key it is.
const PC_NAMES: Record<string, string> = {
  RightAlt: 'Right Alt',
  LeftAlt: 'Left Alt',
  RightCommand: 'Right Super',
  LeftCommand: 'Left Super',
  RightControl: 'Right Ctrl',
  LeftControl: 'Left Ctrl',
  Function: 'Fn',
  CapsLock: 'Caps Lock',
};

/** The key cap text for a push-to-talk key name; undefined without a key. */
export function hotkeyGlyph(key: string | null | undefined, platform: string | undefined): string | undefined {
  if (!key) return undefined;
  const table = isMacPlatform(platform) ? MAC_GLYPHS : PC_NAMES;
  return table[key] ?? key;
}

/** The glyph of the default push-to-talk key, shown where no key is known yet. */
export function defaultKeyGlyph(platform: string | undefined): string {
  return hotkeyGlyph('RightAlt', platform) ?? '';
}

/** The key caps of the paste chord the user presses to paste by hand. */
export function pasteChord(platform: string | undefined): [string, string] {
  return isMacPlatform(platform) ? ['⌘', 'V'] : ['Ctrl', 'V'];
}

/** How the text of the missing-Accessibility error names the place to fix it. */
export function accessibilityHelp(platform: string | undefined): string {
  return isMacPlatform(platform)
    ? 'Orvalquin needs Accessibility permission to type dictated text into your apps. Enable it in System Settings, then try again.'
    : 'Orvalquin needs the desktop accessibility service to type dictated text into your apps. Turn on assistive technologies in your desktop settings, then try again.';
}

/** How the sign-in pages name the system the application runs on. */
export function desktopWord(platform: string | undefined): string {
  return isMacPlatform(platform) ? 'macOS' : 'your desktop';
}

/** How the pages name the computer the application runs on ("this Mac" on macOS). */
export function thisMachine(platform: string | undefined): string {
  return isMacPlatform(platform) ? 'this Mac' : 'this computer';
}

/** The push-to-talk key's name in sentences ("Right Option" on macOS, "Right Alt" elsewhere). */
export function defaultKeyName(platform: string | undefined): string {
  return isMacPlatform(platform) ? 'Right Option' : defaultKeyGlyph(platform);
}

/** What the user signs in to when a session starts ("your Mac"). */
export function yourMachine(platform: string | undefined): string {
  return isMacPlatform(platform) ? 'your Mac' : 'your desktop';
}

/** Who may take a key before the application sees it ("macOS"). */
export function systemName(platform: string | undefined): string {
  return isMacPlatform(platform) ? 'macOS' : 'The desktop';
}
