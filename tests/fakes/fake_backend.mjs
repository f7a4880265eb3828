// Starts the fake hosted backend program (tests/fakes/programs/fake_hosted_backend.cpp)
// and drives its control interface (tests/fakes/hosted/control.hpp), for tests in
// Node such as the page tests. Plain ESM on Node 20, no packages.
//
//   import { startFakeBackend, authError } from ".../tests/fakes/fake_backend.mjs";
//   const backend = await startFakeBackend();
//   // backend.url, backend.anonKey: the build-time settings of the pages under test
//   await backend.reply("/auth/v1/token?grant_type=password", authError(400, "invalid_credentials", "Invalid login credentials"));
//   ...
//   await backend.stop();
//
// A reply is {status?, body?, contentType?, headers?, delayMs?, stallMs?, closeEarly?};
// without `status` it is the fake's own answer, after `delayMs`. Routes are paths,
// optionally led by a method ("PATCH /rest/v1/profiles") or followed by one query
// parameter ("/auth/v1/logout?scope=global").

import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";

const START_TIMEOUT_MS = 15_000;
const STOP_TIMEOUT_MS = 5_000;

// The program: $ORVALQUIN_FAKE_BACKEND, else the one in the checkout's build folder.
export function programPath() {
  if (process.env.ORVALQUIN_FAKE_BACKEND) return process.env.ORVALQUIN_FAKE_BACKEND;
  return fileURLToPath(new URL("../../build/tests/programs/fake_hosted_backend", import.meta.url));
}

// An error reply of the auth endpoints, as the auth client parses it.
export function authError(status, code, message) {
  return { status, body: { code, message } };
}

// An error reply of a function ("/functions/v1/…"): the body's `error` text.
export function functionError(status, message) {
  return { status, body: { error: message } };
}

// An error reply of the data endpoints ("/rest/v1/…").
export function dataError(status, code, message) {
  return { status, body: { code, details: null, hint: null, message } };
}

// Options: program, jwtSecret (≥ 32 characters), port, allowOrigins (list), deepLink,
// siteUrl, requireFunctionTokens, stderr ("inherit", "ignore" or "pipe").
export async function startFakeBackend(options = {}) {
  const program = options.program ?? programPath();
  if (!existsSync(program)) {
    throw new Error(`fake backend: no program at ${program} (build it, or set ORVALQUIN_FAKE_BACKEND)`);
  }
  const args = ["--watch-stdin"];
  if (options.jwtSecret) args.push("--jwt-secret", options.jwtSecret);
  if (options.port) args.push("--port", String(options.port));
  for (const origin of options.allowOrigins ?? []) args.push("--allow-origin", origin);
  if (options.deepLink) args.push("--deep-link", options.deepLink);
  if (options.siteUrl) args.push("--site-url", options.siteUrl);
  if (options.requireFunctionTokens) args.push("--require-function-tokens");

  const child = spawn(program, args, { stdio: ["pipe", "pipe", options.stderr ?? "inherit"] });
  const info = await new Promise((resolve, reject) => {
    let output = "";
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`fake backend: not listening after ${START_TIMEOUT_MS} ms`));
    }, START_TIMEOUT_MS);
    const fail = (error) => {
      clearTimeout(timer);
      reject(error);
    };
    child.once("error", fail);
    child.once("exit", (code, signal) => fail(new Error(`fake backend: ended before listening (${signal ?? code})`)));
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const end = output.indexOf("\n");
      if (end < 0) return;
      clearTimeout(timer);
      child.removeAllListeners("exit");
      child.removeListener("error", fail);
      try {
        resolve(JSON.parse(output.slice(0, end)));
      } catch (error) {
        reject(error);
      }
    });
  });
  const backend = await FakeBackend.connect(info.url);
  backend.process = child;
  return backend;
}

export class FakeBackend {
  // A fake that runs already (started by a harness): its base address.
  static async connect(url) {
    const backend = new FakeBackend(url);
    Object.assign(backend, await backend.#control("GET", "info"));
    return backend;
  }

  constructor(url) {
    this.url = url;
    this.anonKey = undefined;
    this.serviceRoleKey = undefined;
    this.deepLink = undefined;
    this.siteUrl = undefined;
    this.process = undefined;
  }

  // Ends the program (when this module started it) and waits for it.
  async stop() {
    const child = this.process;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    await this.#control("POST", "shutdown", {}).catch(() => {});
    child.stdin.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), STOP_TIMEOUT_MS);
    await exited;
    clearTimeout(timer);
  }

  // ---- scripted replies ----

  // Queues replies for `route`, one per request, before the fake's own answers.
  reply(route, ...replies) {
    return this.#control("POST", "script", { route, replies });
  }

  // The reply of `route` once its queue is empty; null: the fake's own answer again.
  setDefault(route, reply) {
    return this.#control("POST", "script", { route, default: reply });
  }

  // Forgets the script of `route`, or of every route.
  clearScripts(route) {
    return this.#control("POST", "script/clear", route ? { route } : {});
  }

  // Makes the function at `path` refuse requests without a valid access token (401).
  requireToken(path, required = true) {
    return this.#control("POST", "require-token", { path, required });
  }

  // ---- accounts ----

  // Reads, or changes and reads: {accessTokenLifetimeS, autoconfirm, refreshReuseIntervalS,
  // oauthEmail, oauthFullName}.
  settings(changes) {
    return changes ? this.#control("POST", "settings", changes) : this.#control("GET", "settings");
  }

  createUser({ email, password, fullName, confirmed = true }) {
    return this.#control("POST", "users", { email, password, fullName, confirmed });
  }

  users() {
    return this.#control("GET", "users");
  }

  // Confirms a pending sign-up, as following its e-mail link would.
  confirmSignUp(email) {
    return this.#control("POST", "users/confirm", { email });
  }

  // A new session for the user (the password grant's reply: access_token, refresh_token, user, …).
  signIn(email) {
    return this.#control("POST", "users/sign-in", { email });
  }

  // Every access token issued to the user so far is refused (as if expired); a refresh still works.
  revokeAccessTokens(email) {
    return this.#control("POST", "users/revoke", { email });
  }

  // Ends every session of the user: its refresh and access tokens stop working.
  endSessions(email) {
    return this.#control("POST", "users/revoke", { email, sessions: true });
  }

  deleteUser(email) {
    return this.#control("POST", "users/delete", { email });
  }

  // The e-mails "sent" (to one address): [{to, type, link, redirectTo, sentAt}].
  mails(to) {
    return this.#control("GET", to ? `mails?to=${encodeURIComponent(to)}` : "mails");
  }

  clearMails() {
    return this.#control("POST", "mails/clear", {});
  }

  // ---- the profiles table ----

  profiles() {
    return this.#control("GET", "profiles");
  }

  async profile(userId) {
    return (await this.profiles()).find((row) => row.id === userId) ?? null;
  }

  // Inserts a row or merges its columns into the existing one (no row-level rules).
  putProfile(row) {
    return this.#control("POST", "profiles", { row });
  }

  // ---- the request log ----

  // The requests received, oldest first: [{sequence, method, path, query, headers, body, json?,
  // answered, abandoned, …}]. With `min` and `waitMs`, first waits up to `waitMs` until `min` of
  // them (for `path`) have arrived, or with `answered` have been answered: then what the fake
  // does for them (a sent e-mail, a changed row) is done.
  requests({ path, method, min, answered, waitMs } = {}) {
    const query = new URLSearchParams();
    if (path) query.set("path", path);
    if (method) query.set("method", method);
    if (min) query.set("min", String(min));
    if (answered) query.set("answered", "true");
    if (waitMs) query.set("waitMs", String(waitMs));
    const text = query.toString();
    return this.#control("GET", text ? `requests?${text}` : "requests");
  }

  clearRequests() {
    return this.#control("POST", "requests/clear", {});
  }

  // ---- the test "browser" ----

  // Follows a sign-in address (the authorize address, an e-mail link) as a browser
  // would, through the redirects and the confirmation page, and returns the deep
  // link it ends in ("orvalquin://auth?code=…"). The confirmation page turns
  // fragment parameters into the link's query with a script; that is done here.
  async followToDeepLink(address, { maxHops = 10 } = {}) {
    let current = new URL(address);
    for (let hop = 0; hop <= maxHops; hop++) {
      if (current.protocol !== "http:" && current.protocol !== "https:") return current.href;
      if (current.origin === this.url && current.pathname === "/auth/confirmed" && !current.search && current.hash) {
        return `${this.deepLink}?${current.hash.slice(1)}`;
      }
      const response = await fetch(current, { redirect: "manual" });
      const location = response.headers.get("location");
      if (response.status < 300 || response.status > 399 || !location) {
        const body = await response.text();
        throw new Error(`fake backend: the sign-in stopped at ${current.pathname} with ${response.status}: ${body}`);
      }
      await response.arrayBuffer().catch(() => {});
      const next = new URL(location, current);
      if (!next.hash && current.hash) next.hash = current.hash;  // browsers keep the fragment across redirects
      current = next;
    }
    throw new Error(`fake backend: more than ${maxHops} redirects from ${address}`);
  }

  async #control(method, path, body) {
    const response = await fetch(`${this.url}/__fake/${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    const value = text ? JSON.parse(text) : null;
    if (!response.ok) throw new Error(`fake backend: ${method} /__fake/${path}: ${value?.error ?? text}`);
    return value;
  }
}
