import { useCallback, useEffect, useRef, useState } from 'react';
import { commandApi } from '../../bridge/commands';
import type { PermissionSnapshot } from '../../bridge/types';
import { useVisiblePoll } from '../../shared/visiblePoll';

export const PERMISSION_POLL_MS = 1_500;
export const RECHECK_SETTLE_MS = 350;

/**
 * The last answer of check_permissions, asked at once and then every 1.5 s while the window is
 * shown (and at once when it is shown again); failures keep the last answer. `recheck` asks once more on demand, and `checking` stays
 * set until 350 ms after that answer.
 */
export function usePermissionPoll() {
  const [snapshot, setSnapshot] = useState<PermissionSnapshot | null>(null);
  const [checking, setChecking] = useState(false);
  const mounted = useRef(true);

  const ask = useCallback(async () => {
    try {
      const answer = await commandApi.checkPermissions();
      if (mounted.current) setSnapshot(answer);
    } catch {
      // The next poll brings the state.
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  useVisiblePoll(() => void ask(), PERMISSION_POLL_MS);

  const recheck = useCallback(async () => {
    setChecking(true);
    await ask();
    setTimeout(() => {
      if (mounted.current) setChecking(false);
    }, RECHECK_SETTLE_MS);
  }, [ask]);

  return { snapshot, checking, recheck };
}
