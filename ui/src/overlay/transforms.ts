import type { TransformAction } from '../bridge/types';

export interface TransformActionInfo {
  id: TransformAction;
  label: string;
  letter: string;
  /** Absent for the actions that open a sub-view (shown with a chevron instead). */
  description?: string;
}

/** The menu rows, in highlight order. */
export const transformActions: readonly TransformActionInfo[] = [
  { id: 'improve', label: 'Improve text', letter: 'I', description: 'Polish wording, keep meaning' },
  { id: 'formal', label: 'Formal', letter: 'F', description: 'Polish for work' },
  { id: 'email', label: 'Email', letter: 'E', description: 'Format as email body' },
  { id: 'fix_grammar', label: 'Fix grammar', letter: 'G', description: 'Light copy edit' },
  { id: 'translate', label: 'Translate…', letter: 'T' },
  { id: 'refine_prompt', label: 'Refine my prompt', letter: 'R', description: 'Turn into a clean AI prompt' },
  { id: 'custom', label: 'Custom…', letter: 'C' },
];

/** Translation targets; the chosen name itself is sent to the native side. */
export const translateLanguages: readonly string[] = [
  'Afrikaans',
  'Albanian',
  'Amharic',
  'Arabic',
  'Armenian',
  'Azerbaijani',
  'Basque',
  'Belarusian',
  'Bengali',
  'Bosnian',
  'Bulgarian',
  'Burmese',
  'Catalan',
  'Chinese (Simplified)',
  'Chinese (Traditional)',
  'Croatian',
  'Czech',
  'Danish',
  'Dutch',
  'English',
  'Esperanto',
  'Estonian',
  'Filipino',
  'Finnish',
  'French',
  'Galician',
  'Georgian',
  'German',
  'Greek',
  'Gujarati',
  'Haitian Creole',
  'Hausa',
  'Hawaiian',
  'Hebrew',
  'Hindi',
  'Hungarian',
  'Icelandic',
  'Igbo',
  'Indonesian',
  'Irish',
  'Italian',
  'Japanese',
  'Javanese',
  'Kannada',
  'Kazakh',
  'Khmer',
  'Korean',
  'Kurdish',
  'Lao',
  'Latin',
  'Latvian',
  'Lithuanian',
  'Luxembourgish',
  'Macedonian',
  'Malay',
  'Malayalam',
  'Maltese',
  'Maori',
  'Marathi',
  'Mongolian',
  'Nepali',
  'Norwegian',
  'Pashto',
  'Persian',
  'Polish',
  'Portuguese',
  'Punjabi',
  'Romanian',
  'Russian',
  'Serbian',
  'Sinhala',
  'Slovak',
  'Slovenian',
  'Somali',
  'Spanish',
  'Swahili',
  'Swedish',
  'Tamil',
  'Telugu',
  'Thai',
  'Turkish',
  'Ukrainian',
  'Urdu',
  'Uzbek',
  'Vietnamese',
  'Welsh',
  'Xhosa',
  'Yiddish',
  'Yoruba',
  'Zulu',
];

/** The languages whose name contains the query, in list order, ignoring letter case. */
export function filterLanguages(query: string): readonly string[] {
  const needle = query.toLowerCase();
  return needle ? translateLanguages.filter((name) => name.toLowerCase().includes(needle)) : translateLanguages;
}

/** The actions whose result is worth reading even when it replaced the selection. */
const ALWAYS_SHOW_RESULT: ReadonlySet<string> = new Set(['translate', 'refine_prompt', 'custom']);

export function showsResult(action: string, replaced: boolean): boolean {
  return !replaced || ALWAYS_SHOW_RESULT.has(action);
}

export function resultLabel(action: string, language?: string | null): string {
  switch (action) {
    case 'improve':
      return 'Improved';
    case 'formal':
      return 'Formal';
    case 'email':
      return 'Email';
    case 'fix_grammar':
      return 'Fixed grammar';
    case 'translate':
      return `Translated · ${language ?? ''}`;
    case 'refine_prompt':
      return 'Refined prompt';
    case 'custom':
      return 'Custom';
    default:
      return 'Result';
  }
}

const PENDING_LABELS: Record<string, string> = {
  improve: 'Improve',
  formal: 'Formal',
  email: 'Email',
  fix_grammar: 'Fix grammar',
  refine_prompt: 'Refine prompt',
};

/** The recording pill's chip text for a transform queued during the recording. */
export function pendingTransformLabel(id: string): string {
  return PENDING_LABELS[id] ?? id;
}

/** The identifier as words for the chip's label and tooltip ("fix_grammar" reads "fix grammar"). */
export function pendingTransformWords(id: string): string {
  return id.replace('_', ' ');
}

/** The message of a failed transform: a string as it is, an error's message, else a fixed text. */
export function transformFailureMessage(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return 'Transform failed';
}
