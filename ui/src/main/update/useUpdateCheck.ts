import { useCallback, useEffect, useRef, useState } from 'react';
import { checkForUpdate, downloadAndInstall, restart, type UpdateInfo } from '../../bridge/system';
import {
  isDismissedVersion,
  isRequiredUpdate,
  ProgressTally,
  rememberDismissedVersion,
  UPDATE_CHECK_INTERVAL_MS,
  type UpdateProgress,
} from './updateRules';

// Looks for a newer release when mounted and every six hours after, and installs it on request.
// Each component that uses the hook keeps its own state and runs its own checks.

export interface UpdateCheck {
  update: UpdateInfo | null;
  /** The update is required: its notes start with "[critical]". */
  critical: boolean;
  /** The user put this version aside. */
  dismissed: boolean;
  installing: boolean;
  /** The last install of this update failed (the cause is on the console); pressing install tries again. */
  failed: boolean;
  progress: UpdateProgress;
  dismiss: () => void;
  /** Downloads and installs the update, then restarts the application. */
  install: () => Promise<void>;
}

// One download and install at a time per window: the banner's button stays usable while the
// sidebar's installs, and pressing it then fails like any other install would.
let installRunning = false;

export function useUpdateCheck(): UpdateCheck {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [failed, setFailed] = useState(false);
  const [progress, setProgress] = useState<UpdateProgress>(null);
  const current = useRef<UpdateInfo | null>(null);
  const critical = update !== null && isRequiredUpdate(update.notes);

  useEffect(() => {
    let mounted = true;
    const check = async () => {
      let found: UpdateInfo | null;
      try {
        found = await checkForUpdate();
      } catch (cause) {
        console.warn('updater check failed:', cause);
        return;
      }
      if (!mounted) return;
      const offered = current.current;
      if (!found) {
        // An ordinary update found earlier stays offered when a later check finds none. A required one
        // holds the whole window: once the release server stops requiring it, the user gets the app back.
        if (offered && isRequiredUpdate(offered.notes) && !installRunning) {
          current.current = null;
          setUpdate(null);
          setFailed(false);
        }
        return;
      }
      setDismissed(isRequiredUpdate(found.notes) ? false : isDismissedVersion(found.version));
      if (offered?.version !== found.version) setFailed(false);
      current.current = found;
      setUpdate(found);
    };
    void check();
    const timer = setInterval(() => void check(), UPDATE_CHECK_INTERVAL_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  const dismiss = useCallback(() => {
    const offered = current.current;
    if (!offered || isRequiredUpdate(offered.notes)) return;
    setDismissed(true);
    rememberDismissedVersion(offered.version);
  }, []);

  const install = useCallback(async () => {
    if (!current.current) return;
    if (installRunning) {
      console.warn('update install failed:', new Error('another update is being installed'));
      return;
    }
    installRunning = true;
    setInstalling(true);
    setFailed(false);
    setProgress(null);
    try {
      const tally = new ProgressTally();
      await downloadAndInstall((event) => setProgress(tally.next(event)));
      // The new executable is in place; the process ends here and starts again as it.
      await restart();
    } catch (cause) {
      console.warn('update install failed:', cause);
      installRunning = false;
      setInstalling(false);
      setFailed(true);
    }
  }, []);

  return { update, critical, dismissed, installing, failed, progress, dismiss, install };
}
