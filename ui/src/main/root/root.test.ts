// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseAuthDeepLink } from './deepLink';
import { screenFor, type AccountPosition } from './screens';

const out: AccountPosition = { initialized: true, signedIn: false, setUp: false };
const onboarding: AccountPosition = { initialized: true, signedIn: true, setUp: false };
const setUp: AccountPosition = { initialized: true, signedIn: true, setUp: true };

describe('screenFor', () => {
  it.each([
    ['starting', { ...out, initialized: false }, '/general', { kind: 'starting' }],
    ['signed out at /login', out, '/login', { kind: 'signIn', path: '/login' }],
    ['signed out at /forgot-password', out, '/forgot-password', { kind: 'signIn', path: '/forgot-password' }],
    ['signed out at /history', out, '/history', { kind: 'redirect', to: '/login' }],
    ['signed out at /onboarding', out, '/onboarding', { kind: 'redirect', to: '/login' }],
    ['the page file', out, '/index.html', { kind: 'redirect', to: '/' }],
    ['onboarding at /signup', onboarding, '/signup', { kind: 'redirect', to: '/onboarding' }],
    ['onboarding at /general', onboarding, '/general', { kind: 'redirect', to: '/onboarding' }],
    ['onboarding at /onboarding', onboarding, '/onboarding', { kind: 'onboarding' }],
    ['set up at /login', setUp, '/login', { kind: 'redirect', to: '/general' }],
    ['set up at /onboarding', setUp, '/onboarding', { kind: 'redirect', to: '/general' }],
    ['set up at /', setUp, '/', { kind: 'app' }],
    ['set up at the page file', setUp, '/index.html', { kind: 'redirect', to: '/' }],
    ['set up at an unknown path', setUp, '/nowhere', { kind: 'app' }],
  ] as const)('%s', (_name, position, path, screen) => {
    expect(screenFor(position, path)).toEqual(screen);
  });
});

describe('parseAuthDeepLink', () => {
  it.each([
    ['orvalquin://auth?code=abc', { code: 'abc' }],
    ['orvalquin://auth?code=abc&access_token=a&refresh_token=r', { code: 'abc' }],
    ['orvalquin://auth?access_token=a&refresh_token=r', { accessToken: 'a', refreshToken: 'r' }],
    ['orvalquin://auth?access_token=a', null],
    ['orvalquin://other?code=abc', null],
    ['orvalquin://auth.example?code=abc', null],
    ['orvalquin://auth', null],
  ])('%s', (raw, link) => {
    expect(parseAuthDeepLink(raw)).toEqual(link);
  });

  it('throws on text that is not an address', () => {
    expect(() => parseAuthDeepLink('not a url')).toThrow();
  });
});
