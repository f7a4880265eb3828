// The test dictation: the phrase to read, and the rule that decides whether it was heard.

export const TEST_PHRASE = 'Hello, world.';
const PASS_WORDS = ['hello', 'world'];

/** Lower-cased, every run of other characters than a–z, 0–9 and blank made one blank, trimmed. */
export function normaliseHeard(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9 ]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/** The text passes when it holds both pass words, anywhere and in any order. */
export function heardTestPhrase(text: string): boolean {
  const heard = normaliseHeard(text);
  return PASS_WORDS.every((word) => heard.includes(word));
}
