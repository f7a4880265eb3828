// Which screen the main window shows for the account's state and the current path.

export const SIGN_IN_ROUTES: ReadonlySet<string> = new Set(['/login', '/signup', '/forgot-password']);

export interface AccountPosition {
  initialized: boolean;
  signedIn: boolean;
  /** Signed in and the profile says the onboarding is done. */
  setUp: boolean;
}

export type Screen =
  | { kind: 'starting' }
  | { kind: 'redirect'; to: string }
  | { kind: 'signIn'; path: string }
  | { kind: 'onboarding' }
  | { kind: 'app' };

/** Every redirect replaces the current history entry. */
export function screenFor({ initialized, signedIn, setUp }: AccountPosition, path: string): Screen {
  if (!initialized) return { kind: 'starting' };
  // The shell opens the window at its page file; that is the start, like "/".
  if (path === '/index.html') return { kind: 'redirect', to: '/' };
  if (signedIn && SIGN_IN_ROUTES.has(path)) return { kind: 'redirect', to: setUp ? '/general' : '/onboarding' };
  if (signedIn && setUp) return path === '/onboarding' ? { kind: 'redirect', to: '/general' } : { kind: 'app' };
  if (signedIn) return path === '/onboarding' ? { kind: 'onboarding' } : { kind: 'redirect', to: '/onboarding' };
  return SIGN_IN_ROUTES.has(path) ? { kind: 'signIn', path } : { kind: 'redirect', to: '/login' };
}
