// What the vocabulary list accepts. Lengths count UTF-16 code units, as the field does.

export const WORD_LIMIT = 50;
export const LIST_LIMIT = 100;

/** The first rule the input breaks, as the page says it, or null when it may be added. */
export function vocabularyError(input: string, list: readonly string[]): string | null {
  const word = input.trim();
  if (word === '') return 'Enter a word or phrase.';
  if (word.length > WORD_LIMIT) return `Keep it under ${WORD_LIMIT} characters.`;
  const lower = word.toLowerCase();
  if (list.some((entry) => entry.toLowerCase() === lower)) return `"${word}" is already in the list.`;
  if (list.length >= LIST_LIMIT) return `List is full (${LIST_LIMIT} entries max).`;
  return null;
}

/** "1 word", "2 words", … */
export const wordCount = (n: number) => (n === 1 ? '1 word' : `${n} words`);

/** The list without every entry exactly equal to the word (one differing in case stays). */
export const withoutWord = (list: readonly string[], word: string) => list.filter((entry) => entry !== word);
