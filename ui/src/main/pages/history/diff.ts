// The word comparison of a dictation's raw transcript and the text that was inserted: both texts
// cut into runs of white space and runs of everything else, compared by a longest common
// subsequence over those tokens.

export type DiffKind = 'same' | 'del' | 'add';

export interface DiffOp {
  kind: DiffKind;
  text: string;
}

// The regular-expression white-space class, spelled out so that the tokeniser and the test of a
// white-space token agree on every character.
const SPACE_CLASS = '\\s';
const TOKENS = new RegExp(`${SPACE_CLASS}+|[^${SPACE_CLASS}]+`, 'gu');
const ONLY_SPACE = new RegExp(`^${SPACE_CLASS}+$`, 'u');

/** The maximal runs of white space and of other characters; joined they give the text back. */
export function tokenizeWordsAndSpaces(text: string): string[] {
  return text.match(TOKENS) ?? [];
}

export function isSpaceToken(token: string): boolean {
  return ONLY_SPACE.test(token);
}

/**
 * The operations that turn `raw` into `formatted`, in text order. Where a stretch was replaced,
 * the added tokens come before the removed ones.
 */
export function diffTokens(raw: string, formatted: string): DiffOp[] {
  const a = tokenizeWordsAndSpaces(raw);
  const b = tokenizeWordsAndSpaces(formatted);
  const rows = a.length;
  const cols = b.length;
  const width = cols + 1;
  // One flat table keeps the (R + 1) × (N + 1) lengths in a single allocation.
  const lengths = new Uint32Array((rows + 1) * width);
  for (let i = 1; i <= rows; i++) {
    for (let j = 1; j <= cols; j++) {
      lengths[i * width + j] =
        a[i - 1] === b[j - 1]
          ? lengths[(i - 1) * width + j - 1]! + 1
          : Math.max(lengths[(i - 1) * width + j]!, lengths[i * width + j - 1]!);
    }
  }

  // Every index below stays inside the tables built above.
  const backwards: DiffOp[] = [];
  let i = rows;
  let j = cols;
  while (i > 0 && j > 0) {
    const fromA = a[i - 1]!;
    const fromB = b[j - 1]!;
    if (fromA === fromB) {
      backwards.push({ kind: 'same', text: fromA });
      i--;
      j--;
    } else if (lengths[(i - 1) * width + j]! >= lengths[i * width + j - 1]!) {
      backwards.push({ kind: 'del', text: fromA });
      i--;
    } else {
      backwards.push({ kind: 'add', text: fromB });
      j--;
    }
  }
  for (; i > 0; i--) backwards.push({ kind: 'del', text: a[i - 1]! });
  for (; j > 0; j--) backwards.push({ kind: 'add', text: b[j - 1]! });
  return backwards.reverse();
}

/** Whether a row compares its texts at all: both present and different. */
export function hasComparison(raw: string, formatted: string): boolean {
  return raw !== '' && formatted !== '' && raw !== formatted;
}

/** The number of words: the non-empty pieces between runs of white space. */
export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/u).length;
}
