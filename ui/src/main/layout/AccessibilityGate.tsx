import { Shield } from 'lucide-react';
import { useEffect, useState } from 'react';
import { commandApi } from '../../bridge/commands';
import { platformName } from '../../bridge/shell';
import { isMacPlatform } from '../../shared/platformWords';
import { Spinner } from '../../shared/Spinner';
import { startVisiblePoll } from '../../shared/visiblePoll';
import { DRAG, NO_DRAG } from '../dragRegion';
import { AppLayout } from './AppLayout';

// The application opens only while the process may type into other applications. The gate asks
// every two seconds while the window is shown (and at once when it is shown again), shows the
// system's prompt once per mount, and in the meantime shows a screen that leads to the settings.
// A permission taken away brings the screen back.

export const ACCESSIBILITY_POLL_MS = 2_000;

export function accessibilityExplanation(platform: string | undefined): string {
  return isMacPlatform(platform)
    ? 'Orvalquin needs Accessibility permission to type dictated text into your apps. Please enable it in System Settings.'
    : 'Orvalquin needs the desktop accessibility service to type dictated text into your apps. Please turn on assistive technologies in your desktop settings.';
}

export function AccessibilityGate() {
  const [trusted, setTrusted] = useState<boolean | undefined>(undefined);

  useEffect(() => {
    let mounted = true;
    let requested = false;
    const check = async () => {
      let accessibility: boolean;
      try {
        accessibility = (await commandApi.checkPermissions()).accessibility;
      } catch {
        return;
      }
      if (!mounted) return;
      setTrusted(accessibility);
      if (!accessibility && !requested) {
        requested = true;
        commandApi.requestAccessibilityPermission().catch(() => undefined);
      }
    };
    const stop = startVisiblePoll(document, () => void check(), ACCESSIBILITY_POLL_MS);
    return () => {
      mounted = false;
      stop();
    };
  }, []);

  if (trusted === undefined) {
    return (
      <div className="flex h-full items-center justify-center" {...DRAG}>
        <Spinner size={24} label="Loading" />
      </div>
    );
  }
  if (trusted) return <AppLayout />;
  return (
    <div
      {...DRAG}
      data-testid="accessibility-gate"
      style={{
        height: '100%',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 16,
        padding: 24,
        textAlign: 'center',
      }}
    >
      <span className="tqv-alert-chip-danger" aria-hidden="true">
        <Shield size={28} />
      </span>
      <h1 style={{ fontSize: 18, fontWeight: 700 }}>Accessibility permission required</h1>
      <p style={{ maxWidth: 320, fontSize: 14, lineHeight: 1.5, color: 'var(--ink-2)' }}>
        {accessibilityExplanation(platformName())}
      </p>
      <button
        type="button"
        className="btn-primary"
        {...NO_DRAG}
        style={{ marginTop: 8, cursor: 'pointer' }}
        onClick={() => void commandApi.openAccessibilitySettings().catch(() => undefined)}
      >
        Open Settings
      </button>
      <p style={{ fontSize: 12, color: 'var(--ink-3)' }}>
        This page will dismiss automatically once permission is granted.
      </p>
    </div>
  );
}
