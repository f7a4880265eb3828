// Types of fake_backend.mjs, for tests written in TypeScript.

/** A scripted reply; without `status` the fake's own answer, after `delayMs`. */
export interface ScriptedReply {
  status?: number;
  body?: unknown;
  contentType?: string;
  headers?: Record<string, string>;
  delayMs?: number;
  stallMs?: number;
  closeEarly?: boolean;
}

export interface StartOptions {
  program?: string;
  jwtSecret?: string;
  port?: number;
  allowOrigins?: string[];
  deepLink?: string;
  siteUrl?: string;
  requireFunctionTokens?: boolean;
  stderr?: 'inherit' | 'ignore' | 'pipe';
}

export interface AuthSettings {
  accessTokenLifetimeS: number;
  autoconfirm: boolean;
  refreshReuseIntervalS: number;
  oauthEmail: string;
  oauthFullName: string;
}

export interface SentMail {
  to: string;
  type: 'signup' | 'recovery';
  link: string;
  redirectTo: string;
  sentAt: number;
}

export interface RecordedRequest {
  sequence: number;
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string;
  json?: unknown;
  parts?: { name: string; filename: string | null; contentType: string | null; size: number }[];
  answered: boolean;
  abandoned: boolean;
  connection: number;
}

/** The token endpoint's reply: access_token, refresh_token, expires_at, user, … */
export type Session = Record<string, any> & { access_token: string; refresh_token: string; expires_at: number };
export type User = Record<string, any> & { id: string; email: string };
export type ProfileRow = Record<string, any> & { id: string };

export function programPath(): string;
export function authError(status: number, code: string, message: string): ScriptedReply;
export function functionError(status: number, message: string): ScriptedReply;
export function dataError(status: number, code: string, message: string): ScriptedReply;
export function startFakeBackend(options?: StartOptions): Promise<FakeBackend>;

export class FakeBackend {
  static connect(url: string): Promise<FakeBackend>;
  url: string;
  anonKey: string;
  serviceRoleKey: string;
  deepLink: string;
  siteUrl: string;
  stop(): Promise<void>;
  reply(route: string, ...replies: ScriptedReply[]): Promise<void>;
  setDefault(route: string, reply: ScriptedReply | null): Promise<void>;
  clearScripts(route?: string): Promise<void>;
  requireToken(path: string, required?: boolean): Promise<void>;
  settings(changes?: Partial<AuthSettings>): Promise<AuthSettings>;
  createUser(user: { email: string; password?: string; fullName?: string; confirmed?: boolean }): Promise<User>;
  users(): Promise<User[]>;
  confirmSignUp(email: string): Promise<User>;
  signIn(email: string): Promise<Session>;
  revokeAccessTokens(email: string): Promise<void>;
  endSessions(email: string): Promise<void>;
  deleteUser(email: string): Promise<void>;
  mails(to?: string): Promise<SentMail[]>;
  clearMails(): Promise<void>;
  profiles(): Promise<ProfileRow[]>;
  profile(userId: string): Promise<ProfileRow | null>;
  putProfile(row: ProfileRow): Promise<ProfileRow>;
  requests(filter?: {
    path?: string;
    method?: string;
    min?: number;
    answered?: boolean;
    waitMs?: number;
  }): Promise<RecordedRequest[]>;
  clearRequests(): Promise<void>;
  followToDeepLink(address: string, options?: { maxHops?: number }): Promise<string>;
}
