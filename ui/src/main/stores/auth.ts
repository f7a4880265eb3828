import type { AuthChangeEvent, Session, User } from '@supabase/supabase-js';
import { create } from 'zustand';
import { commandApi } from '../../bridge/commands';
import { emitAuthState } from '../../bridge/events';
import { openUrl } from '../../bridge/system';
import { removeStored, STORAGE_KEYS } from '../../shared/storage';
import {
  backend,
  db,
  GLOBAL_SIGN_OUT_LIMIT_MS,
  refreshStoredSession,
  SESSION_STORAGE_KEY,
  setSupabaseToken,
  storedSession,
  supabase,
} from '../backend/clients';
import { SessionRefresher, type RefreshOutcome } from '../backend/sessionRefresher';
import { forgetProfile, recallProfile, rememberProfile } from './profileMemory';
import { useSettings } from './settings';
import { forgetNamed, recordNamed, signUpName } from './signUpName';
import { mergeVocabulary, sameList } from './vocabulary';

// The main window's account store: the session, the backend user, the user's profile row and the
// actions that sign up, sign in, sign out and keep the profile. It tells the native side about
// the session with set_authenticated and keeps the access token fresh (sessionRefresher.ts). A
// start without the network keeps the stored session and the last profile read, so the user stays
// signed in and in the application; only the backend refusing the session signs them out. No
// token, code or deep link ever reaches the console.

export interface Profile {
  id: string;
  email: string;
  full_name: string;
  role: string | null;
  use_case: string | null;
  onboarding_completed: boolean;
  custom_vocabulary: string[] | null;
  [column: string]: unknown;
}

/** A failure the pages turn into a readable text. */
export interface AuthFailure {
  message: string;
  name?: string;
  status?: number;
}

export interface AuthResult {
  error: AuthFailure | null;
}

export interface OAuthCallback {
  code?: string;
  accessToken?: string;
  refreshToken?: string;
}

export interface AuthState {
  session: Session | null;
  user: User | null;
  profile: Profile | null;
  /** False once initialize has finished; true while a sign-up or a password sign-in runs. */
  loading: boolean;
  initialized: boolean;
  /** A failed browser sign-in, set by the root and shown (then cleared) by the sign-in page. */
  oauthError: string | null;
  /**
   * The onboarding's test dictation has reported this user as signed in to the native side; the
   * root keeps reporting so until the user signs out (see the root's sign-in state).
   */
  testSignInHeld: boolean;

  initialize(): Promise<void>;
  signUp(email: string, password: string, fullName: string): Promise<AuthResult & { needsEmailConfirmation: boolean }>;
  resendSignupConfirmation(email: string): Promise<AuthResult>;
  signInWithGoogle(): Promise<AuthResult>;
  applyOAuthCallback(callback: OAuthCallback): Promise<AuthResult>;
  signIn(email: string, password: string): Promise<AuthResult>;
  signOut(): Promise<void>;
  resetPassword(email: string): Promise<AuthResult>;
  fetchProfile(): Promise<void>;
  /** Writes the columns given (with the id and e-mail); throws with the backend's message. */
  updateProfile(patch: Partial<Profile>): Promise<void>;
}

/** How long a browser sign-in started here waits for its deep link. */
export const BROWSER_SIGN_IN_WINDOW_MS = 15 * 60_000;

const failure = (message: string): AuthFailure => ({ message });

const notify = (promise: Promise<unknown>) => void promise.catch(() => undefined);
const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The data service's answer to a read of one row when there is none. */
const NO_ROW = 'PGRST116';

/** How long a local sign-out after a hung global one may wait for the auth client. */
const LOCAL_SIGN_OUT_GRACE_MS = 1_000;

// ---- module state beside the store ----------------------------------------------------------

let signingUp = false;
let subscribed = false;
let browserSignInSince: number | undefined;

/** Whether a browser sign-in started from this window is still waiting for its deep link. */
export function browserSignInWaiting(now = Date.now()): boolean {
  return browserSignInSince !== undefined && now - browserSignInSince < BROWSER_SIGN_IN_WINDOW_MS;
}

/** The session's access token while it has not expired (on this machine's clock), else null. */
export function usableAccessToken(session: Session | null, now = Date.now()): string | null {
  if (!session?.access_token) return null;
  return session.expires_at === undefined || session.expires_at * 1000 > now ? session.access_token : null;
}

const refresher = new SessionRefresher<Session>({
  async refresh(refreshToken) {
    const outcome = await refreshStoredSession(refreshToken);
    if (outcome.kind === 'refreshed') adoptRefreshed(outcome.session);
    return outcome;
  },
  refused(error) {
    console.warn(
      'auth: the backend refused the session refresh — signing out:',
      (error as { message?: string })?.message,
    );
    void useAuth.getState().signOut();
  },
});

function takeSession(session: Session | null, user: User | null = session?.user ?? null): void {
  useAuth.setState({ session, user });
  setSupabaseToken(session?.access_token ?? null);
  refresher.follow(session);
}

/**
 * A refresh brought a session the store has not heard of: the client refreshed it before the
 * store was listening (it does so by itself when it starts with a token about to expire).
 */
function adoptRefreshed(session: Session): void {
  const current = useAuth.getState().session;
  if (signingUp || !current || current.refresh_token === session.refresh_token) return;
  takeSession(session);
  notify(commandApi.setAuthenticated(true, session.access_token));
}

/** Refreshes the session now (the native side's request), or joins the refresh under way. */
export function refreshSessionNow(): Promise<RefreshOutcome<Session>> | null {
  return refresher.refreshNow();
}

/**
 * A good moment to refresh the session: the window gained the focus, the network came back, the
 * periodic tick. A retry after a failure runs at once; otherwise the refresher's floor decides.
 */
export function nudgeSessionRefresh(): void {
  refresher.nudge();
}

// ---- the store --------------------------------------------------------------------------------

export const useAuth = create<AuthState>()((set, get) => {
  function dropProfile(): void {
    set({ profile: null, testSignInHeld: false });
    forgetProfile();
  }

  async function onAuthChange(event: AuthChangeEvent, session: Session | null): Promise<void> {
    // A sign-up alone decides the state it leaves. The first event repeats what initialize read
    // already, or says "no session" when the client could not refresh a stored one for want of
    // a network: that is no reason to forget the user.
    if (signingUp || event === 'INITIAL_SESSION') return;
    takeSession(session);
    if (event === 'SIGNED_IN' && session?.user) {
      await get().fetchProfile();
      notify(commandApi.setAuthenticated(true, session.access_token));
      notify(emitAuthState(true));
    } else if (event === 'TOKEN_REFRESHED' && session) {
      notify(commandApi.setAuthenticated(true, session.access_token));
      // A start without the network may have found no profile to show; the backend answers now.
      if (!get().profile) void get().fetchProfile();
    } else if (event === 'SIGNED_OUT') {
      dropProfile();
      notify(emitAuthState(false));
    }
  }

  /** Gives a profile without a name the one typed at sign-up (signUpName.ts); the row written, or null. */
  async function writeSignUpName(user: User, row: Profile | null): Promise<Profile | null> {
    if (row?.full_name?.trim()) {
      recordNamed(user.id);
      return null;
    }
    const name = signUpName(user);
    if (!name || !recordNamed(user.id)) return null;
    try {
      await get().updateProfile({ full_name: name });
      const written = get().profile;
      return written?.id === user.id && written.full_name === name ? written : null;
    } catch (cause) {
      forgetNamed(user.id);
      console.warn('Profile name write failed:', cause instanceof Error ? cause.message : cause);
      return null;
    }
  }

  async function reconcileVocabulary(row: Profile): Promise<void> {
    try {
      const settings = useSettings.getState().settings;
      if (!settings) return;
      const cloud = row.custom_vocabulary ?? [];
      const local = settings.customVocabulary ?? [];
      const merged = mergeVocabulary(cloud, local);
      if (!sameList(merged, local)) await useSettings.getState().save({ customVocabulary: merged });
      if (!sameList(merged, cloud)) {
        const { error } = await db.from('profiles').update({ custom_vocabulary: merged }).eq('id', row.id);
        if (error) console.warn('vocab cloud push failed:', error.message);
      }
    } catch (cause) {
      console.warn('vocab reconcile failed:', cause);
    }
  }

  return {
    session: null,
    user: null,
    profile: null,
    loading: true,
    initialized: false,
    oauthError: null,
    testSignInHeld: false,

    async initialize() {
      const listen = () => {
        if (subscribed) return;
        subscribed = true;
        supabase.auth.onAuthStateChange(onAuthChange);
      };
      try {
        // Listening once the client has read its storage (so it has nothing older to tell) and
        // before the store reads it: a refresh the client then makes by itself is not missed.
        // The stored session is taken as it is, without asking the backend: a start without the
        // network keeps the user signed in, and the refresher renews an expired token as soon as
        // the backend answers. So does the profile last read, until a fresh one arrives.
        await supabase.auth.initialize();
        listen();
        const session = storedSession();
        if (session) {
          takeSession(session);
          const remembered = recallProfile(session.user.id);
          if (remembered) set({ profile: remembered });
          const read = get().fetchProfile();
          if (!remembered) await read;
        }
      } catch (cause) {
        console.warn('auth: could not read the stored session:', cause);
      }
      listen();
      set({ loading: false, initialized: true });
    },

    async signUp(email, password, fullName) {
      set({ loading: true });
      signingUp = true;
      try {
        const { data, error } = await supabase.auth.signUp({
          email,
          password,
          options: { data: { full_name: fullName }, emailRedirectTo: backend.confirmUrl },
        });
        if (error) return { error, needsEmailConfirmation: false };
        if (!data.session) return { error: null, needsEmailConfirmation: true };
        const user = data.user ?? data.session.user;
        if (user) {
          setSupabaseToken(data.session.access_token);
          const { error: upsertError } = await db
            .from('profiles')
            .upsert({ id: user.id, email, full_name: fullName, onboarding_completed: false });
          if (upsertError) console.warn('Profile upsert failed:', upsertError.message);
          takeSession(data.session, user);
          await get().fetchProfile();
        }
        return { error: null, needsEmailConfirmation: false };
      } finally {
        signingUp = false;
        set({ loading: false });
      }
    },

    async resendSignupConfirmation(email) {
      const { error } = await supabase.auth.resend({
        type: 'signup',
        email,
        options: { emailRedirectTo: backend.confirmUrl },
      });
      return { error };
    },

    async signInWithGoogle() {
      const { data, error } = await supabase.auth.signInWithOAuth({
        provider: 'google',
        options: { redirectTo: backend.confirmUrl, skipBrowserRedirect: true },
      });
      if (error || !data?.url) return { error: error ?? failure('Could not start Google sign-in') };
      browserSignInSince = Date.now();
      try {
        await openUrl(data.url);
      } catch (cause) {
        browserSignInSince = undefined;
        console.warn('could not open browser for Google OAuth:', cause);
        return { error: failure('Could not open the browser to sign in.') };
      }
      return { error: null };
    },

    async applyOAuthCallback({ code, accessToken, refreshToken }) {
      let result;
      if (code) {
        result = await supabase.auth.exchangeCodeForSession(code);
      } else if (accessToken && refreshToken) {
        result = await supabase.auth.setSession({ access_token: accessToken, refresh_token: refreshToken });
      } else {
        return { error: failure('OAuth callback missing code and tokens') };
      }
      // The link this sign-in waited for has come, whatever it held.
      browserSignInSince = undefined;
      if (result.error) return { error: result.error };
      takeSession(result.data.session, result.data.user ?? result.data.session?.user ?? null);
      if (get().user) await get().fetchProfile();
      return { error: null };
    },

    async signIn(email, password) {
      set({ loading: true });
      try {
        // The client raises SIGNED_IN and waits for the handler before this call returns.
        const { data, error } = await supabase.auth.signInWithPassword({ email, password });
        if (error) return { error };
        takeSession(data.session, data.user);
        await get().fetchProfile();
        return { error: null };
      } finally {
        set({ loading: false });
      }
    },

    async signOut() {
      notify(commandApi.setAuthenticated(false));
      notify(commandApi.setOverlayVisible(false));
      try {
        removeStored(STORAGE_KEYS.pendingRestart);
        takeSession(null, null);
        dropProfile();
        notify(emitAuthState(false));

        // The pages have already switched; the backend is told last, within a bound.
        const global = supabase.auth.signOut({ scope: 'global' }).then(
          ({ error }) => (error ? 'failed' : 'done'),
          () => 'failed' as const,
        );
        const outcome = await Promise.race([global, delay(GLOBAL_SIGN_OUT_LIMIT_MS).then(() => 'timeout' as const)]);
        if (outcome === 'failed') {
          await supabase.auth.signOut({ scope: 'local' }).catch(() => undefined);
        } else if (outcome === 'timeout') {
          console.warn('signOut: global revoke timed out — clearing local session');
          const local = supabase.auth.signOut({ scope: 'local' }).then(
            () => true,
            () => true,
          );
          const settled = await Promise.race([local, delay(LOCAL_SIGN_OUT_GRACE_MS).then(() => false)]);
          // Queued behind an operation that hangs: the stored session goes now, and the local
          // sign-out still runs once the client is free.
          if (!settled) removeStored(SESSION_STORAGE_KEY);
        }
      } catch (cause) {
        console.warn('signOut error (state already cleared):', cause);
      }
    },

    async resetPassword(email) {
      const { error } = await supabase.auth.resetPasswordForEmail(email);
      return { error };
    },

    async fetchProfile() {
      const user = get().user;
      if (!user) return;
      const { data, error } = await db.from('profiles').select('*').eq('id', user.id).single<Profile>();
      // No row is an answer as well: a sign-up that waited for its e-mail confirmation wrote none.
      if (error && error.code !== NO_ROW) return;
      if (get().user?.id !== user.id) return;
      const row = (await writeSignUpName(user, data)) ?? data;
      // An answer for someone who has signed out meanwhile is stale.
      if (!row || get().user?.id !== user.id) return;
      set({ profile: row });
      rememberProfile(row);
      void reconcileVocabulary(row);
    },

    async updateProfile(patch) {
      const user = get().user;
      if (!user) return;
      const { data, error } = await db
        .from('profiles')
        .upsert({ id: user.id, email: user.email ?? '', ...patch }, { onConflict: 'id' })
        .select()
        .maybeSingle<Profile>();
      if (error) throw new Error(error.message);
      if (data && get().user?.id === user.id) {
        set({ profile: data });
        rememberProfile(data);
      }
    },
  };
});

/** The onboarding's test dictation reports the user as signed in (see AuthState.testSignInHeld). */
export function holdTestSignIn(): void {
  if (!useAuth.getState().testSignInHeld) useAuth.setState({ testSignInHeld: true });
}
