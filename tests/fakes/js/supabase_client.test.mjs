// The real client library against the fake hosted backend: the calls the main
// window makes (sign-up with confirmation, password and Google sign-in, refresh,
// sign-out, reset, the profiles table, the account functions) must work, and
// fail, exactly as the library expects the real service to answer.
//
// Run by ctest: node --test tests/fakes/js/supabase_client.test.mjs

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createClient } from "@supabase/supabase-js";

import { authError, startFakeBackend } from "../fake_backend.mjs";

let backend;

before(async () => {
  backend = await startFakeBackend({ jwtSecret: "a-test-secret-that-is-long-enough-for-hs256" });
});

after(async () => {
  await backend?.stop();
});

// Operations wait for each other, whether they succeeded or failed, as in the application.
function promiseChainLock() {
  let last = Promise.resolve();
  return async (_name, _acquireTimeout, fn) => {
    const run = last.then(fn, fn);
    last = run.catch(() => {});
    return run;
  };
}

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
    removeItem: (key) => void items.delete(key),
  };
}

function authClient({ flowType = "pkce" } = {}) {
  const client = createClient(backend.url, backend.anonKey, {
    auth: {
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
      flowType,
      storage: memoryStorage(),
      lock: promiseChainLock(),
    },
  });
  const events = [];
  client.auth.onAuthStateChange((event) => events.push(event));
  return { client, events };
}

function dataClient(token) {
  return createClient(backend.url, backend.anonKey, { accessToken: async () => token ?? backend.anonKey });
}

let counter = 0;
function address(name) {
  counter += 1;
  return `${name}.${counter}@example.test`;
}

describe("accounts", () => {
  test("sign-up waits for the e-mail, whose link leads into the deep link with a code", async () => {
    const { client, events } = authClient();
    const email = address("new");
    const signUp = await client.auth.signUp({
      email,
      password: "Secret123",
      options: { data: { full_name: "New User" }, emailRedirectTo: backend.siteUrl },
    });
    assert.equal(signUp.error, null);
    assert.equal(signUp.data.session, null, "a sign-up that needs confirming carries no session");
    assert.equal(signUp.data.user.email, email);
    assert.equal(signUp.data.user.user_metadata.full_name, "New User");

    const early = await client.auth.signInWithPassword({ email, password: "Secret123" });
    assert.equal(early.error.message, "Email not confirmed");
    assert.equal(early.error.code, "email_not_confirmed");

    const [mail] = await backend.mails(email);
    assert.equal(mail.type, "signup");
    const link = new URL(await backend.followToDeepLink(mail.link));
    assert.equal(`${link.protocol}//${link.host}`, "orvalquin://auth");
    const exchanged = await client.auth.exchangeCodeForSession(link.searchParams.get("code"));
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.email, email);
    assert.ok(exchanged.data.user.email_confirmed_at);
    assert.deepEqual(events.filter((e) => e === "SIGNED_IN"), ["SIGNED_IN"]);

    const again = await client.auth.signInWithPassword({ email, password: "Secret123" });
    assert.equal(again.error, null);
    assert.ok(again.data.session.expires_at > Date.now() / 1000);
  });

  test("a resent confirmation replaces the first link", async () => {
    const { client } = authClient();
    const email = address("resend");
    await client.auth.signUp({ email, password: "Secret123", options: { emailRedirectTo: backend.siteUrl } });
    const resent = await client.auth.resend({ type: "signup", email, options: { emailRedirectTo: backend.siteUrl } });
    assert.equal(resent.error, null);
    const [first, second] = await backend.mails(email);
    const stale = new URL(await backend.followToDeepLink(first.link));
    assert.equal(stale.searchParams.get("error_code"), "otp_expired");
    assert.equal(stale.searchParams.get("code"), null);
    const code = new URL(await backend.followToDeepLink(second.link)).searchParams.get("code");
    assert.equal((await client.auth.exchangeCodeForSession(code)).error, null);
  });

  test("wrong passwords and scripted failures come back as the library's errors", async () => {
    const { client } = authClient();
    const email = address("known");
    await backend.createUser({ email, password: "Secret123" });
    const wrong = await client.auth.signInWithPassword({ email, password: "Nope12345" });
    assert.equal(wrong.error.message, "Invalid login credentials");
    assert.equal(wrong.error.status, 400);

    await backend.reply(
      "/auth/v1/token?grant_type=password",
      authError(429, "over_request_rate_limit", "Request rate limit reached"),
    );
    const limited = await client.auth.signInWithPassword({ email, password: "Secret123" });
    assert.equal(limited.error.message, "Request rate limit reached");
    assert.equal(limited.error.code, "over_request_rate_limit");
    assert.equal((await client.auth.signInWithPassword({ email, password: "Secret123" })).error, null);
  });

  test("refresh turns the tokens over; a sign-out elsewhere ends the session", async () => {
    const email = address("refresh");
    await backend.createUser({ email, password: "Secret123" });
    const { client, events } = authClient();
    const signedIn = await client.auth.signInWithPassword({ email, password: "Secret123" });
    const refreshed = await client.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, signedIn.data.session.refresh_token);
    assert.ok(events.includes("TOKEN_REFRESHED"));

    const other = authClient();
    await other.client.auth.signInWithPassword({ email, password: "Secret123" });
    assert.equal((await other.client.auth.signOut({ scope: "global" })).error, null);
    const refused = await client.auth.refreshSession();
    assert.equal(refused.error.code, "refresh_token_not_found");
    // The access token is still in date, so only the server's word on the session signs this window out.
    const user = await client.auth.getUser();
    assert.equal(user.error.name, "AuthSessionMissingError");
    assert.ok(events.includes("SIGNED_OUT"));
    assert.equal((await client.auth.getSession()).data.session, null);
  });

  test("a local sign-out leaves the user's other sessions alone", async () => {
    const email = address("local");
    await backend.createUser({ email, password: "Secret123" });
    const first = authClient();
    const second = authClient();
    await first.client.auth.signInWithPassword({ email, password: "Secret123" });
    await second.client.auth.signInWithPassword({ email, password: "Secret123" });
    assert.equal((await first.client.auth.signOut({ scope: "local" })).error, null);
    assert.equal((await second.client.auth.getUser()).error, null);
    assert.equal((await second.client.auth.refreshSession()).error, null);
  });

  test("Google sign-in: the authorize address ends in a deep link with a code or, implicitly, tokens", async () => {
    await backend.settings({ oauthEmail: "google.person@example.test", oauthFullName: "Google Person" });
    const { client } = authClient();
    const started = await client.auth.signInWithOAuth({
      provider: "google",
      options: { redirectTo: backend.siteUrl, skipBrowserRedirect: true },
    });
    assert.equal(started.error, null);
    const code = new URL(await backend.followToDeepLink(started.data.url)).searchParams.get("code");
    const session = await client.auth.exchangeCodeForSession(code);
    assert.equal(session.error, null);
    assert.equal(session.data.user.email, "google.person@example.test");
    assert.equal(session.data.user.app_metadata.provider, "google");

    const reused = await authClient().client.auth.exchangeCodeForSession(code);
    assert.ok(reused.error, "a code serves once, and only with its verifier");

    const implicit = authClient({ flowType: "implicit" });
    const url = (
      await implicit.client.auth.signInWithOAuth({
        provider: "google",
        options: { redirectTo: backend.siteUrl, skipBrowserRedirect: true },
      })
    ).data.url;
    const link = new URL(await backend.followToDeepLink(url));
    const tokens = await implicit.client.auth.setSession({
      access_token: link.searchParams.get("access_token"),
      refresh_token: link.searchParams.get("refresh_token"),
    });
    assert.equal(tokens.error, null);
    assert.equal(tokens.data.user.email, "google.person@example.test");
  });

  test("a password reset mails a recovery link", async () => {
    const email = address("reset");
    await backend.createUser({ email, password: "Secret123" });
    const { client } = authClient();
    assert.equal((await client.auth.resetPasswordForEmail(email)).error, null);
    assert.equal((await client.auth.resetPasswordForEmail(address("nobody"))).error, null);
    const [mail] = await backend.mails(email);
    assert.equal(mail.type, "recovery");
    assert.equal(mail.redirectTo, backend.siteUrl);
  });
});

describe("profiles and functions", () => {
  test("each user reads and writes only their own row", async () => {
    const email = address("profile");
    await backend.createUser({ email, password: "Secret123" });
    const { client } = authClient();
    const { session, user } = (await client.auth.signInWithPassword({ email, password: "Secret123" })).data;
    const db = dataClient(session.access_token);

    const missing = await db.from("profiles").select("*").eq("id", user.id).single();
    assert.equal(missing.error.code, "PGRST116");

    const upserted = await db
      .from("profiles")
      .upsert({ id: user.id, email, full_name: "Pat", onboarding_completed: false }, { onConflict: "id" })
      .select()
      .maybeSingle();
    assert.equal(upserted.error, null);
    assert.equal(upserted.data.full_name, "Pat");
    assert.equal(upserted.data.custom_vocabulary, null);

    const merged = await db
      .from("profiles")
      .upsert({ id: user.id, email, role: "writer" }, { onConflict: "id" })
      .select()
      .maybeSingle();
    assert.equal(merged.data.full_name, "Pat", "a merge keeps the columns it does not name");
    assert.equal(merged.data.role, "writer");

    const updated = await db.from("profiles").update({ custom_vocabulary: ["Foo", "bar"] }).eq("id", user.id);
    assert.equal(updated.error, null);
    const read = await db.from("profiles").select("*").eq("id", user.id).single();
    assert.deepEqual(read.data.custom_vocabulary, ["Foo", "bar"]);

    const stranger = await db.from("profiles").upsert({ id: "someone-else", email: "x@example.test" }).select();
    assert.equal(stranger.error.code, "42501");
    const anonymous = await dataClient(null).from("profiles").select("*").eq("id", user.id);
    assert.deepEqual(anonymous.data, []);
  });

  test("delete-account removes the account and its row", async () => {
    const email = address("leaving");
    await backend.createUser({ email, password: "Secret123" });
    const { client } = authClient();
    const { session, user } = (await client.auth.signInWithPassword({ email, password: "Secret123" })).data;
    await backend.putProfile({ id: user.id, email });

    const reply = await fetch(`${backend.url}/functions/v1/delete-account`, {
      method: "POST",
      headers: { Authorization: `Bearer ${session.access_token}` },
    });
    assert.equal(reply.status, 200);
    assert.equal(await backend.profile(user.id), null);
    assert.equal((await client.auth.signOut()).error, null, "signing out a deleted account still succeeds");
    const gone = await authClient().client.auth.signInWithPassword({ email, password: "Secret123" });
    assert.equal(gone.error.message, "Invalid login credentials");
  });

  test("help-contact takes a message from a signed-in user only", async () => {
    const email = address("helpme");
    await backend.createUser({ email, password: "Secret123" });
    const session = await backend.signIn(email);
    const send = (token) =>
      fetch(`${backend.url}/functions/v1/help-contact`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ subject: "Hi", message: "It works", category: "bug" }),
      });
    assert.equal((await send(session.access_token)).status, 200);
    assert.equal((await send(backend.anonKey)).status, 401);
    const [logged] = await backend.requests({ path: "/functions/v1/help-contact" });
    assert.deepEqual(logged.json, { subject: "Hi", message: "It works", category: "bug" });
  });
});
