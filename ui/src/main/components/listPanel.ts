import type { CSSProperties } from 'react';

// The look of the list pages' panel (vocabulary, snippets): an add section over the list.

export const listPanel: CSSProperties = {
  background: 'var(--bg-elevated)',
  border: '0.5px solid var(--line)',
  borderRadius: 12,
};

export const listSectionTitle: CSSProperties = {
  fontSize: 12,
  fontWeight: 600,
  color: 'var(--ink)',
  margin: '0 0 10px',
};

export const listCountStyle: CSSProperties = {
  fontFamily: 'var(--font-code)',
  fontSize: 11,
  color: 'var(--ink-3)',
  fontVariantNumeric: 'tabular-nums',
};

export const chipStyle: CSSProperties = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 4,
  padding: '4px 6px 4px 10px',
  borderRadius: 999,
  border: '0.5px solid var(--line-strong)',
  background: 'var(--bg-muted)',
  fontSize: 12.5,
  color: 'var(--ink)',
  maxWidth: '100%',
  overflowWrap: 'anywhere',
};

export const emptyStateStyle: CSSProperties = {
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  gap: 6,
  padding: '24px 12px',
  fontSize: 12,
  color: 'var(--ink-2)',
  textAlign: 'center',
};

/** A text field of the list pages; an invalid one is ringed in the recording red. */
export function fieldStyle(invalid: boolean): CSSProperties {
  return {
    flex: 1,
    minWidth: 0,
    height: 34,
    fontSize: 12.5,
    ...(invalid ? { borderColor: 'var(--rec)' } : {}),
  };
}

export const errorTextStyle: CSSProperties = { marginTop: 8, fontSize: 11.5, color: 'var(--rec)' };

export const noteStyle: CSSProperties = { marginTop: 8, fontSize: 11.5, color: 'var(--ink-3)' };
