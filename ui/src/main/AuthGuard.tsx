import { useEffect } from 'react';
import { Navigate, useLocation } from 'react-router';
import { Spinner } from '../shared/Spinner';
import { DRAG, installDragRegions } from './dragRegion';
import { AccessibilityGate } from './layout/AccessibilityGate';
import { Onboarding } from './onboarding/Onboarding';
import { screenFor } from './root/screens';
import { useBringForward } from './root/useBringForward';
import { useDeepLinkSignIn } from './root/useDeepLinkSignIn';
import { useSessionKeeper } from './root/useSessionKeeper';
import { SignInScreen } from './signin/SignInScreen';
import { useAuth } from './stores/auth';

// The main window's root: it starts the account store, chooses the screen (sign-in pages,
// onboarding, or the Accessibility gate in front of the application), keeps the native side told
// about the signed-in user and their token, and completes browser sign-ins from deep links.

let started = false;

export default function AuthGuard() {
  const initialized = useAuth((s) => s.initialized);
  const signedIn = useAuth((s) => s.user !== null);
  const setUp = useAuth((s) => s.user !== null && s.profile?.onboarding_completed === true);
  const { pathname } = useLocation();

  useEffect(() => {
    if (!started && !useAuth.getState().initialized) {
      started = true;
      void useAuth.getState().initialize();
    }
  }, []);
  useEffect(() => installDragRegions(), []);

  useSessionKeeper({ initialized, setUp });
  useDeepLinkSignIn();
  useBringForward({ initialized, needsUser: !setUp });

  const screen = screenFor({ initialized, signedIn, setUp }, pathname);
  switch (screen.kind) {
    case 'starting':
      return (
        <div className="flex h-full items-center justify-center" {...DRAG}>
          <Spinner size={24} label="Loading" />
        </div>
      );
    case 'redirect':
      return <Navigate to={screen.to} replace />;
    case 'signIn':
      return <SignInScreen path={screen.path} />;
    case 'onboarding':
      return <Onboarding />;
    case 'app':
      return <AccessibilityGate />;
  }
}
