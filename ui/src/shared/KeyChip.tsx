import type { ReactNode } from 'react';

/** A key cap; accented ones mark the key the hint is about. */
export function KeyChip({ children, accent = false }: { children: ReactNode; accent?: boolean }) {
  return <kbd className={accent ? 'tqv-key tqv-key-accent' : 'tqv-key'}>{children}</kbd>;
}
