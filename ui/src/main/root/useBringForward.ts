import { useEffect, useRef } from 'react';
import { currentWindow } from '../../bridge/window';

// Brings the window forward once per window life when the user has something to do: nobody is
// signed in, or the onboarding is not finished. A set-up user started by the login item is left
// alone, with the window hidden.

export function useBringForward({ initialized, needsUser }: { initialized: boolean; needsUser: boolean }): void {
  const shown = useRef(false);
  useEffect(() => {
    if (!initialized || !needsUser || shown.current) return;
    shown.current = true;
    const win = currentWindow();
    win.show().catch(() => undefined);
    win.setFocus().catch(() => undefined);
  }, [initialized, needsUser]);
}
