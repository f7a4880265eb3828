import { startFakeBackend, type FakeBackend, type Session } from '../../../tests/fakes/fake_backend.mjs';
import { sessionStorageKey as storageKeyFor } from '../../src/shared/storage';
import type { FakeShellWindow } from './fakeShell';

// The fake hosted backend (tests/fakes, a program driven through its Node module) for page tests:
// accounts, the profiles table and the functions on a loopback port, with scripted replies,
// "sent" e-mails and a request log. Its program is built by the native build into build/; set
// ORVALQUIN_FAKE_BACKEND to use another one.

export {
  authError,
  type FakeBackend as HostedBackend,
  type ScriptedReply,
  type SentMail,
} from '../../../tests/fakes/fake_backend.mjs';

export function startHostedBackend(): Promise<FakeBackend> {
  return startFakeBackend({ stderr: 'ignore' });
}

/** Where the pages' auth client keeps its session for this backend. */
export function sessionStorageKey(backend: FakeBackend): string {
  return storageKeyFor(backend.url);
}

let accounts = 0;
/** A fresh address for each account a test makes. */
export function newAddress(name = 'user'): string {
  accounts += 1;
  return `${name}.${process.pid}.${accounts}@example.test`;
}

export const PASSWORD = 'Secret123';

export interface TestAccount {
  id: string;
  email: string;
  session: Session;
}

/**
 * A confirmed account with its profile row, signed in once: `session` is what the auth client
 * stores. `profile` columns are merged into {id, email, full_name, onboarding_completed}.
 */
export async function makeAccount(
  backend: FakeBackend,
  {
    onboarded,
    profile = {},
    withProfile = true,
    signUpName = 'Test Person',
  }: { onboarded: boolean; profile?: Record<string, unknown>; withProfile?: boolean; signUpName?: string },
): Promise<TestAccount> {
  const email = newAddress(onboarded ? 'ready' : 'new');
  const user = await backend.createUser({ email, password: PASSWORD, fullName: signUpName });
  if (withProfile) {
    await backend.putProfile({
      id: user.id,
      email,
      full_name: 'Test Person',
      onboarding_completed: onboarded,
      ...profile,
    });
  }
  return { id: user.id, email, session: await backend.signIn(email) };
}

/**
 * Puts the account's session where the window's auth client finds it (or leaves none), and the
 * other local-storage entries given, then boots the page at `path`. The storage is written from a blank page of the same origin, so nothing the
 * previous page still had running can touch it.
 */
export async function resumeSession(
  win: FakeShellWindow,
  backend: FakeBackend,
  account: TestAccount | null,
  path = '/',
  storage: Record<string, string> = {},
): Promise<void> {
  const blank = new URL('/__storage-seed', win.url).href;
  await win.page.route(blank, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }),
  );
  try {
    await win.page.goto(blank);
    const entries = {
      ...storage,
      ...(account ? { [sessionStorageKey(backend)]: JSON.stringify(account.session) } : {}),
    };
    await win.page.evaluate((seed) => {
      localStorage.clear();
      for (const [key, value] of Object.entries(seed)) localStorage.setItem(key, value);
    }, entries);
  } finally {
    await win.page.unroute(blank);
  }
  win.listeners.clear();
  win.pageErrors.length = 0;
  await win.page.goto(new URL(path, win.url).href);
}
