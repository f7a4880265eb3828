import { useState, type ClipboardEvent } from 'react';
import { FIELD_LIMITS, TOO_LONG, type SnippetField } from './rules';

// The snippet fields take at most their limit, so a longer paste loses its end where nobody looks
// (a 10,000-character paste keeps 4,000). The fields say so instead, in the words of the rule.

type Field = HTMLInputElement | HTMLTextAreaElement;

/** Whether pasting `pasted` over the field's selection leaves more than `limit` characters. */
export function pasteOverflows(field: Field, pasted: string, limit: number): boolean {
  // Every line break becomes one character: a text area keeps it, a one-line field puts a space.
  const text = pasted.replace(/\r\n?/g, '\n');
  const length = field.value.length;
  const replaced = (field.selectionEnd ?? length) - (field.selectionStart ?? length);
  return length - replaced + text.length > limit;
}

export const cutMessage = (field: SnippetField) => `${TOO_LONG[field]} The pasted text was cut to fit.`;

/**
 * The note of a paste cut to a field's limit: shown from the paste until that field is edited
 * below its limit again, a later paste fits, or `clear`.
 */
export function useCutNote() {
  const [cut, setCut] = useState<SnippetField | null>(null);
  return {
    note: cut === null ? null : cutMessage(cut),
    onPaste(field: SnippetField, event: ClipboardEvent<Field>) {
      const overflows = pasteOverflows(event.currentTarget, event.clipboardData.getData('text'), FIELD_LIMITS[field]);
      setCut((now) => (overflows ? field : now === field ? null : now));
    },
    onEdit(field: SnippetField, value: string) {
      if (value.length < FIELD_LIMITS[field]) setCut((now) => (now === field ? null : now));
    },
    clear: () => setCut(null),
  };
}
