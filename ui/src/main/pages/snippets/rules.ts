import type { Snippet } from '../../../bridge/types';

// What the snippet list accepts. Lengths count UTF-16 code units, as the fields do. A snippet is
// known by its exact trigger: toggling, editing and removing act on every snippet with it.

export const TRIGGER_LIMIT = 60;
export const EXPANSION_LIMIT = 4000;
export const SNIPPET_LIMIT = 100;

export type SnippetField = 'trigger' | 'expansion';

export const FIELD_LIMITS: Record<SnippetField, number> = { trigger: TRIGGER_LIMIT, expansion: EXPANSION_LIMIT };

/** The length rule of each field, in the words the page uses for it. */
export const TOO_LONG: Record<SnippetField, string> = {
  trigger: `Trigger must be under ${TRIGGER_LIMIT} characters.`,
  expansion: `Expansion must be under ${EXPANSION_LIMIT} characters.`,
};

/**
 * The first rule the fields break, or null. `editing` is the trigger of the snippet being edited,
 * as it was before the edit: those snippets do not count as duplicates, and a full list does not
 * stop an edit.
 */
export function snippetError(
  trigger: string,
  expansion: string,
  list: readonly Snippet[],
  editing?: string,
): string | null {
  const phrase = trigger.trim();
  if (phrase === '') return 'Enter a trigger phrase.';
  if (expansion.trim() === '') return 'Enter an expansion.';
  if (phrase.length > TRIGGER_LIMIT) return TOO_LONG.trigger;
  if (expansion.length > EXPANSION_LIMIT) return TOO_LONG.expansion;
  const lower = phrase.toLowerCase();
  if (list.some((s) => s.trigger !== editing && s.trigger.toLowerCase() === lower))
    return `"${phrase}" is already a trigger.`;
  if (editing === undefined && list.length >= SNIPPET_LIMIT) return `List is full (${SNIPPET_LIMIT} snippets max).`;
  return null;
}

export const withAdded = (list: readonly Snippet[], trigger: string, expansion: string): Snippet[] => [
  ...list,
  { trigger: trigger.trim(), expansion, enabled: true },
];

export const withToggled = (list: readonly Snippet[], trigger: string): Snippet[] =>
  list.map((s) => (s.trigger === trigger ? { ...s, enabled: !s.enabled } : s));

export const withRemoved = (list: readonly Snippet[], trigger: string): Snippet[] =>
  list.filter((s) => s.trigger !== trigger);

export const withEdited = (list: readonly Snippet[], before: string, trigger: string, expansion: string): Snippet[] =>
  list.map((s) => (s.trigger === before ? { ...s, trigger: trigger.trim(), expansion } : s));

/** "1 snippet", "2 snippets", … */
export const snippetCount = (n: number) => (n === 1 ? '1 snippet' : `${n} snippets`);
