import { useCallback, useEffect, useRef, useState } from 'react';

const COPIED_MARK_MS = 1500;

/** Copies text to the system clipboard; `copied` holds for a moment after a copy that worked. */
export function useCopy(text: string): { copied: boolean; copy: () => void } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = useCallback(() => {
    navigator.clipboard
      .writeText(text)
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MARK_MS);
      })
      .catch(() => undefined);
  }, [text]);
  return { copied, copy };
}
