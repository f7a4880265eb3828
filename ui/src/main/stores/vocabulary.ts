// Merging the custom vocabulary kept in the account's profile row with the local settings' copy.

/**
 * Cloud entries first, then local ones. Entries compare trimmed and without letter case; the first
 * spelling of each wins, written exactly as it was. Blank entries are dropped.
 */
export function mergeVocabulary(cloud: readonly string[], local: readonly string[]): string[] {
  const seen = new Set<string>();
  const merged: string[] = [];
  for (const entry of [...cloud, ...local]) {
    const key = entry.trim().toLowerCase();
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    merged.push(entry);
  }
  return merged;
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((entry, i) => entry === b[i]);
}
