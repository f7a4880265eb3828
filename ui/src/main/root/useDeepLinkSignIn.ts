import { useEffect } from 'react';
import { EVENTS } from '../../bridge/events';
import { listen, type UnlistenFn } from '../../bridge/shell';
import { browserSignInWaiting, useAuth } from '../stores/auth';
import { parseAuthDeepLink } from './deepLink';

// Completes a browser sign-in when the system opens the application with its deep link. Only
// links that arrive while the window runs are handled. A link with a token pair signs in only
// while a browser sign-in started here is waiting: any web page can open such a link, and must
// not sign the application into another account. A code needs the verifier this window stored.
// Links are never written to the console: they carry codes and tokens.

export const OAUTH_FAILED_TEXT = 'Google sign-in failed. Please try again.';

async function signInFrom(raw: string): Promise<void> {
  const { applyOAuthCallback } = useAuth.getState();
  try {
    const link = parseAuthDeepLink(raw);
    if (!link) return;
    if (!link.code && !browserSignInWaiting()) {
      console.warn('deep link ignored: it carries tokens but no browser sign-in is waiting');
      return;
    }
    const { error } = await applyOAuthCallback(link);
    if (error) {
      console.warn('OAuth callback rejected:', error.message);
      useAuth.setState({ oauthError: OAUTH_FAILED_TEXT });
    }
  } catch (cause) {
    console.warn('failed to parse deep link:', cause instanceof Error ? cause.name : 'unreadable link');
    useAuth.setState({ oauthError: OAUTH_FAILED_TEXT });
  }
}

export function useDeepLinkSignIn(): void {
  useEffect(() => {
    let mounted = true;
    let unlisten: UnlistenFn | undefined;
    // One link after the other, across notifications too.
    let queue = Promise.resolve();
    listen<unknown>(EVENTS.deepLinkNewUrl, ({ payload }) => {
      if (!mounted) return;
      const urls = Array.isArray(payload) ? payload.map(String) : [];
      queue = queue.then(async () => {
        for (const raw of urls) await signInFrom(raw);
      });
    })
      .then((remove) => {
        if (mounted) unlisten = remove;
        else remove().catch(() => undefined);
      })
      .catch((cause) => {
        if (mounted) console.warn('deep-link listener unavailable:', cause);
      });
    return () => {
      mounted = false;
      unlisten?.().catch(() => undefined);
    };
  }, []);
}
