import type { OAuthCallback } from '../stores/auth';

// The sign-in deep link: scheme orvalquin, host "auth", carrying a PKCE `code` or the pair
// `access_token` and `refresh_token`.

/**
 * What a deep link carries for the sign-in, or null for a link to ignore: another host, or
 * neither a code nor both tokens. A code wins over tokens. Throws on text that is not a URL.
 */
export function parseAuthDeepLink(raw: string): OAuthCallback | null {
  const url = new URL(raw);
  if (url.host !== 'auth') return null;
  const code = url.searchParams.get('code');
  if (code) return { code };
  const accessToken = url.searchParams.get('access_token');
  const refreshToken = url.searchParams.get('refresh_token');
  if (accessToken && refreshToken) return { accessToken, refreshToken };
  return null;
}
