import { LANGUAGE_NAMES, type LanguageEntry } from '../languageNames';

// The languages dictations can be translated into: every language with a name, by its ISO 639
// code (Javanese is "jv" here). The stored value is the code. A unit test holds this table to
// the native translation step's.

export const TRANSLATION_TARGETS: readonly LanguageEntry[] = Object.entries(LANGUAGE_NAMES).map(([code, label]) => ({
  code,
  label,
}));

/** The picker's text for a code: its label, or the code itself when the table lacks it. */
export function targetLabel(code: string): string {
  return TRANSLATION_TARGETS.find((entry) => entry.code === code)?.label ?? code;
}

/** The entries whose label or code contains the trimmed search text, ignoring case. */
export function searchTargets(search: string): LanguageEntry[] {
  const needle = search.trim().toLowerCase();
  return TRANSLATION_TARGETS.filter(
    (entry) => entry.label.toLowerCase().includes(needle) || entry.code.toLowerCase().includes(needle),
  );
}
