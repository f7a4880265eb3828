import { LANGUAGE_NAMES, type LanguageCode, type LanguageEntry } from '../languageNames';

// The dictation languages: "auto" (the recogniser detects the language), then the speech
// model's own codes, in the order of the native side's table (Javanese is "jw" there).

const AUTO_DETECT: LanguageEntry = { code: 'auto', label: 'Auto-detect' };

// The recogniser's codes, which call Javanese "jw" (ISO 639: "jv").
const RECOGNISER_CODES: readonly (LanguageCode | 'jw')[] = [
  'af',
  'sq',
  'am',
  'ar',
  'hy',
  'az',
  'eu',
  'be',
  'bn',
  'bs',
  'bg',
  'my',
  'ca',
  'zh',
  'hr',
  'cs',
  'da',
  'nl',
  'en',
  'et',
  'fi',
  'fr',
  'gl',
  'ka',
  'de',
  'el',
  'gu',
  'ht',
  'ha',
  'he',
  'hi',
  'hu',
  'is',
  'id',
  'it',
  'ja',
  'jw',
  'kn',
  'kk',
  'km',
  'ko',
  'lv',
  'lt',
  'mk',
  'ms',
  'ml',
  'mt',
  'mr',
  'mn',
  'ne',
  'no',
  'ps',
  'fa',
  'pl',
  'pt',
  'pa',
  'ro',
  'ru',
  'sr',
  'si',
  'sk',
  'sl',
  'so',
  'es',
  'sw',
  'sv',
  'ta',
  'te',
  'th',
  'tr',
  'uk',
  'ur',
  'uz',
  'vi',
  'cy',
  'yi',
  'yo',
];

export const DICTATION_LANGUAGES: readonly LanguageEntry[] = [
  AUTO_DETECT,
  ...RECOGNISER_CODES.map((code) => ({ code, label: LANGUAGE_NAMES[code === 'jw' ? 'jv' : code] })),
];

/** The entry of a code; an unknown code reads as the first entry ("Auto-detect"). */
export function dictationLanguage(code: string | null | undefined): LanguageEntry {
  return DICTATION_LANGUAGES.find((entry) => entry.code === code) ?? AUTO_DETECT;
}

/** The entries whose label contains the search text, ignoring case; codes are not searched. */
export function searchLanguages(search: string): LanguageEntry[] {
  const needle = search.toLowerCase();
  return DICTATION_LANGUAGES.filter((entry) => entry.label.toLowerCase().includes(needle));
}
