import { readFileSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import type { SettingsDto } from '../../src/bridge/types';

// A fake of the native side for page tests. Each window is a Chromium page that loads the built
// pages and talks to us through the same transport the application's web views offer
// (docs/ipc.md): the injected `window.__ORVALQUIN__`, the `orvalquin` script message handler with
// reply, and events delivered through `window.__ORVALQUIN_IPC__.deliver`. The desktop answers
// commands from handlers the test sets, records every call, and routes events between windows.

/** The application's commands; any other name is answered "Command {} not found". */
export const APP_COMMANDS = [
  'get_settings',
  'save_settings',
  'get_settings_repair',
  'set_authenticated',
  'start_recording',
  'stop_recording',
  'cancel_recording',
  'retry_last_dictation',
  'set_prompt_capture_armed',
  'list_microphones',
  'relaunch_app',
  'test_transcription',
  'list_history',
  'delete_history_entry',
  'clear_history',
  'reinject_history',
  'check_permissions',
  'open_accessibility_settings',
  'open_microphone_settings',
  'request_accessibility_permission',
  'request_microphone_permission',
  'resize_overlay',
  'set_overlay_visible',
  'panel_become_key',
  'panel_resign_key',
  'set_overlay_cursor',
  'get_selected_text',
  'transform_text',
  'local_model_status',
  'local_ai_model_status',
  'local_ai_runtime_status',
  'download_local_model',
  'download_local_ai_model',
  'download_local_ai_runtime',
  'cancel_local_model_download',
  'cancel_local_ai_model_download',
  'cancel_local_ai_runtime_download',
  'delete_local_model',
  'delete_local_ai_model',
  'delete_local_ai_runtime',
] as const;

/** The shell operations the pages may call; any other "plugin:" key is refused by the ACL. */
export const SHELL_OPERATIONS = [
  'plugin:event|listen',
  'plugin:event|unlisten',
  'plugin:event|emit',
  'plugin:event|emit_to',
  'plugin:window|show',
  'plugin:window|hide',
  'plugin:window|set_focus',
  'plugin:window|start_dragging',
  'plugin:window|close',
  'plugin:window|is_visible',
  'plugin:window|is_focused',
  'plugin:window|set_size',
  'plugin:window|set_position',
  'plugin:app|version',
  'plugin:app|name',
  'plugin:shell|open',
  'plugin:deep-link|get_current',
  'plugin:process|restart',
  'plugin:process|exit',
  'plugin:updater|check',
  'plugin:updater|download_and_install',
] as const;

/**
 * What get_settings answers on a first start: the native side's built-in settings, which its own
 * tests hold this file to.
 */
export const DEFAULT_SETTINGS: SettingsDto = JSON.parse(
  readFileSync(new URL('./nativeDefaults.json', import.meta.url), 'utf8'),
) as SettingsDto;

export const ARTEFACTS_DIR =
  process.env.ORVALQUIN_UI_ARTEFACTS ?? fileURLToPath(new URL('../../test-artefacts', import.meta.url));

export type Args = Record<string, unknown>;

export interface RecordedCall {
  /** The label of the window that made the call. */
  window: string;
  cmd: string;
  args: Args;
  /** Position in the desktop's call log, counting from 0. */
  seq: number;
}

/** Answers one call: return the reply (or a promise of it); throw a string or an Error to reject. */
export type CommandHandler = (args: Args, call: RecordedCall) => unknown;

export interface Deferred {
  /** Resolves with the call once the page has made it. */
  called: Promise<RecordedCall>;
  resolve(value?: unknown): void;
  reject(message: string): void;
}

export interface DesktopOptions {
  browser: Browser;
  /** Where the built pages are served, such as the url of startStaticServer(). */
  baseUrl: string;
  /** The platform name the shell injects; "linux" unless given. */
  platform?: string;
  /** The system colour scheme the pages see. */
  colorScheme?: 'light' | 'dark';
  reducedMotion?: 'reduce' | 'no-preference';
  /** Local-storage entries present before the first page loads (kept when a page sets them). */
  storage?: Record<string, string>;
  backendUrl?: string;
  backendAnonKey?: string;
}

export interface OpenOptions {
  /** Page path and query; defaults to the window's page of the application configuration. */
  path?: string;
  /** Installs Playwright's fake clock before the page loads (time still flows until paused). */
  clock?: boolean;
  viewport?: { width: number; height: number };
  /**
   * Resize the page's viewport to each `resize_overlay` the page sends, as the native side sizes
   * the window. On by default for the overlay.
   */
  followResize?: boolean;
}

interface Waiter {
  check(): boolean;
}

const BINDING = '__orvalquinFakeShell';

function never(): Promise<never> {
  return new Promise<never>(() => undefined);
}

function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export class FakeDesktop {
  readonly calls: RecordedCall[] = [];
  /** Events the pages emitted, with the window that sent them and the target of an emit_to. */
  readonly emitted: Array<{ window: string; event: string; payload: unknown; target?: string }> = [];
  readonly windows = new Map<string, FakeShellWindow>();
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly waiters = new Set<Waiter>();
  private nextListenerId = 1;

  private constructor(
    readonly context: BrowserContext,
    readonly options: DesktopOptions,
  ) {
    this.installDefaults();
  }

  static async start(options: DesktopOptions): Promise<FakeDesktop> {
    const context = await options.browser.newContext({
      colorScheme: options.colorScheme ?? 'light',
      reducedMotion: options.reducedMotion ?? 'no-preference',
      viewport: { width: 900, height: 640 },
    });
    // The pages copy to the clipboard from their copy buttons.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: options.baseUrl });
    if (options.storage) {
      await context.addInitScript((entries: Record<string, string>) => {
        for (const [key, value] of Object.entries(entries)) {
          if (localStorage.getItem(key) === null) localStorage.setItem(key, value);
        }
      }, options.storage);
    }
    return new FakeDesktop(context, options);
  }

  /** Opens a window with the given label and waits until its page has loaded. */
  async open(label: 'main' | 'overlay' | string, options: OpenOptions = {}): Promise<FakeShellWindow> {
    const page = await this.context.newPage();
    // A page that never shows what a test waits for fails the test rather than stalling it. The
    // limit leaves room for a machine with every core busy, where Chromium draws a frame only now
    // and then and a click waits for the element to hold still over two frames.
    page.setDefaultTimeout(20_000);
    const path = options.path ?? (label === 'overlay' ? '/index.html?window=overlay' : '/index.html');
    const viewport =
      options.viewport ?? (label === 'overlay' ? { width: 600, height: 400 } : { width: 900, height: 640 });
    const win = new FakeShellWindow(this, label, page, {
      url: `${this.options.baseUrl}${path}`,
      viewport,
      followResize: options.followResize ?? label === 'overlay',
    });
    this.windows.set(label, win);
    await page.setViewportSize(viewport);

    await page.exposeBinding(BINDING, (_source, message: { cmd: string; args: Args }) =>
      this.answer(win, message.cmd, message.args ?? {}),
    );
    await page.addInitScript(installFakeTransport, {
      binding: BINDING,
      shell: {
        platform: this.options.platform ?? 'linux',
        windowLabel: label,
        backendUrl: this.options.backendUrl ?? 'http://127.0.0.1:9',
        backendAnonKey: this.options.backendAnonKey ?? 'anon-key-for-tests',
        confirmUrl: `${this.options.backendUrl ?? 'http://127.0.0.1:9'}/auth/confirmed`,
      },
    });
    if (options.clock) await page.clock.install();

    await page.goto(win.url);
    return win;
  }

  // ---- answering the pages ----------------------------------------------------------------

  /** Sets how a command (or a shell operation key) is answered. */
  handle(cmd: string, handler: CommandHandler): void {
    this.handlers.set(cmd, handler);
  }

  reply(cmd: string, value: unknown): void {
    this.handle(cmd, () => value);
  }

  fail(cmd: string, message: string): void {
    this.handle(cmd, () => {
      throw message;
    });
  }

  /** The next call of the command stays open until the test resolves or rejects it. */
  defer(cmd: string): Deferred {
    let settle!: { resolve(v: unknown): void; reject(e: unknown): void };
    let called!: (call: RecordedCall) => void;
    const calledPromise = new Promise<RecordedCall>((resolve) => (called = resolve));
    const previous = this.handlers.get(cmd);
    this.handle(cmd, (_args, call) => {
      if (previous) this.handlers.set(cmd, previous);
      else this.handlers.delete(cmd);
      called(call);
      return new Promise((resolve, reject) => (settle = { resolve, reject }));
    });
    return {
      called: calledPromise,
      resolve: (value = null) => void calledPromise.then(() => settle.resolve(value)),
      reject: (message) => void calledPromise.then(() => settle.reject(message)),
    };
  }

  /**
   * Forgets the calls and events recorded so far and puts every reply back to its default, so
   * the next test can reuse the open windows (see FakeShellWindow.reload).
   */
  reset(): void {
    this.calls.length = 0;
    this.emitted.length = 0;
    this.handlers.clear();
    this.installDefaults();
  }

  private installDefaults(): void {
    this.reply('get_settings', DEFAULT_SETTINGS);
    this.reply('save_settings', DEFAULT_SETTINGS);
    this.reply('get_settings_repair', null);
    this.reply('list_history', []);
    this.reply('list_microphones', []);
    this.reply('check_permissions', { accessibility: true, microphone: 'granted' });
    this.reply('request_accessibility_permission', true);
    this.reply('local_model_status', { state: 'notDownloaded' });
    this.reply('local_ai_model_status', { state: 'notDownloaded' });
    this.reply('local_ai_runtime_status', { state: 'notInstalled' });
    this.reply('transform_text', { text: '', replaced: true });
    this.handle('relaunch_app', never);
    this.reply('plugin:window|is_visible', true);
    this.reply('plugin:window|is_focused', true);
    this.reply('plugin:app|version', '0.1.16');
    this.reply('plugin:app|name', 'Orvalquin');
    this.reply('plugin:deep-link|get_current', null);
    this.reply('plugin:updater|check', null);
    this.handle('plugin:process|restart', never);
    this.handle('plugin:process|exit', never);
  }

  private async answer(win: FakeShellWindow, cmd: string, args: Args): Promise<{ value: unknown } | { error: string }> {
    const call: RecordedCall = { window: win.label, cmd, args, seq: this.calls.length };
    this.calls.push(call);
    this.changed();
    try {
      const value = await this.dispatch(win, call);
      return { value: value ?? null };
    } catch (reason) {
      return { error: rejectionText(reason) };
    } finally {
      this.changed();
    }
  }

  private async dispatch(win: FakeShellWindow, call: RecordedCall): Promise<unknown> {
    const { cmd, args } = call;
    if (cmd.startsWith('plugin:')) {
      if (!(SHELL_OPERATIONS as readonly string[]).includes(cmd)) throw `Command ${cmd} not allowed by ACL`;
      switch (cmd) {
        case 'plugin:event|listen': {
          const id = this.nextListenerId++;
          win.listeners.set(id, String(args.event));
          return id;
        }
        case 'plugin:event|unlisten':
          win.listeners.delete(Number(args.eventId));
          return null;
        case 'plugin:event|emit':
          this.emitted.push({ window: win.label, event: String(args.event), payload: args.payload });
          await this.emit(String(args.event), args.payload);
          return null;
        case 'plugin:event|emit_to':
          this.emitted.push({
            window: win.label,
            event: String(args.event),
            payload: args.payload,
            target: String(args.target),
          });
          await this.emitTo(String(args.target), String(args.event), args.payload);
          return null;
      }
    } else if (!(APP_COMMANDS as readonly string[]).includes(cmd)) {
      throw `Command ${cmd} not found`;
    }
    const handler = this.handlers.get(cmd);
    const value = handler ? await handler(args, call) : null;
    if (cmd === 'resize_overlay' && win.followResize) await win.followOverlayResize(args);
    return value;
  }

  // ---- events from the native side ------------------------------------------------------------

  /** Delivers an event to every window that listens to it. */
  async emit(event: string, payload: unknown = null): Promise<void> {
    await Promise.all([...this.windows.values()].map((w) => w.deliver(event, payload)));
  }

  /** Delivers an event to one window only. */
  async emitTo(label: string, event: string, payload: unknown = null): Promise<void> {
    await this.windows.get(label)?.deliver(event, payload);
  }

  // ---- looking at what the pages did ----------------------------------------------------------

  callsOf(cmd: string, window?: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd && (window === undefined || c.window === window));
  }

  /** The argument objects of a command's calls, oldest first. */
  argsOf(cmd: string, window?: string): Args[] {
    return this.callsOf(cmd, window).map((c) => c.args);
  }

  lastCall(cmd: string, window?: string): RecordedCall | undefined {
    return this.callsOf(cmd, window).at(-1);
  }

  /** A marker for "calls from now on" (see waitForCall's `after`). */
  mark(): number {
    return this.calls.length;
  }

  /** Waits for a call of the command made at or after `after` that matches `where`. */
  waitForCall(
    cmd: string,
    options: { after?: number; window?: string; where?: (args: Args) => boolean; timeoutMs?: number } = {},
  ): Promise<RecordedCall> {
    const find = () =>
      this.calls.find(
        (c) =>
          c.seq >= (options.after ?? 0) &&
          c.cmd === cmd &&
          (options.window === undefined || c.window === options.window) &&
          (options.where?.(c.args) ?? true),
      );
    return this.waitUntil(find, `a call of ${cmd}`, options.timeoutMs);
  }

  /** Waits until `probe` gives a value other than undefined or false, re-checking on every call. */
  waitUntil<T>(probe: () => T | undefined | false, what: string, timeoutMs = 20_000): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const waiter: Waiter = {
        check: () => {
          const found = probe();
          if (found === undefined || found === false) return false;
          clearTimeout(timer);
          this.waiters.delete(waiter);
          resolve(found);
          return true;
        },
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        const recent = this.calls.slice(-12).map((c) => `${c.window}: ${c.cmd} ${JSON.stringify(c.args)}`);
        reject(new Error(`timed out waiting for ${what}; the last calls were:\n  ${recent.join('\n  ')}`));
      }, timeoutMs);
      this.waiters.add(waiter);
      waiter.check();
    });
  }

  /** @internal */
  changed(): void {
    for (const waiter of [...this.waiters]) waiter.check();
  }

  async close(): Promise<void> {
    await this.context.close();
  }
}

export class FakeShellWindow {
  /** Listener id → event name, as this window registered them. */
  readonly listeners = new Map<number, string>();
  /** Console errors and uncaught exceptions of the page. */
  readonly pageErrors: string[] = [];
  /** The last size the overlay asked for. */
  lastResize: { width: number; height: number; shadowDown: unknown; shadowUp: unknown } | undefined;

  readonly url: string;
  readonly followResize: boolean;
  private readonly viewport: { width: number; height: number };

  constructor(
    readonly desktop: FakeDesktop,
    readonly label: string,
    readonly page: Page,
    options: { url: string; viewport: { width: number; height: number }; followResize: boolean },
  ) {
    this.url = options.url;
    this.viewport = options.viewport;
    this.followResize = options.followResize;
    page.on('console', (message) => {
      if (message.type() === 'error') this.pageErrors.push(message.text());
    });
    page.on('pageerror', (error) => this.pageErrors.push(error.message));
  }

  /**
   * Loads the window's page again from scratch (a fresh boot with new listeners), which is much
   * quicker than opening a new window. Call the desktop's reset() first for a clean call log.
   */
  async reload(): Promise<void> {
    this.listeners.clear();
    this.pageErrors.length = 0;
    this.lastResize = undefined;
    await this.page.setViewportSize(this.viewport);
    await this.page.goto(this.url);
  }

  /** Delivers an event to this window's listeners of it. */
  async deliver(event: string, payload: unknown = null): Promise<void> {
    const ids = [...this.listeners].filter(([, name]) => name === event).map(([id]) => id);
    for (const id of ids) {
      await this.page.evaluate(
        ([e, i, p]) =>
          (window as unknown as { __ORVALQUIN_IPC__: { deliver(d: unknown): void } }).__ORVALQUIN_IPC__.deliver({
            event: e,
            id: i,
            payload: p,
          }),
        [event, id, payload] as const,
      );
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((name) => name === event).length;
  }

  /** Waits until the page listens to every one of the events. */
  waitForListeners(events: readonly string[], timeoutMs?: number): Promise<true> {
    return this.desktop.waitUntil(
      () => events.every((e) => this.listenerCount(e) > 0),
      `${this.label} listening to ${events.join(', ')}`,
      timeoutMs,
    );
  }

  /** @internal */
  async followOverlayResize(args: Args): Promise<void> {
    const width = Number(args.width);
    const height = Number(args.height);
    this.lastResize = { width, height, shadowDown: args.shadowDown, shadowUp: args.shadowUp };
    await this.page.setViewportSize({ width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) });
  }

  /**
   * Writes a PNG of the page to the test-artefacts folder. Animations are stopped so the picture
   * is the same on every run; the overlay keeps its transparent background.
   */
  async screenshot(name: string): Promise<string> {
    await mkdir(ARTEFACTS_DIR, { recursive: true });
    const path = join(ARTEFACTS_DIR, `${name}.png`);
    await this.page.screenshot({ path, animations: 'disabled', omitBackground: this.label === 'overlay' });
    return path;
  }
}

// Runs in the page before any of its scripts: the shell's injected object and its transport.
function installFakeTransport(config: { binding: string; shell: Record<string, string> }): void {
  const w = window as unknown as Record<string, unknown>;
  Object.defineProperty(window, '__ORVALQUIN__', { value: Object.freeze({ ...config.shell }), configurable: false });
  const orvalquin = Object.freeze({
    postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown> {
      const call = w[config.binding] as (m: unknown) => Promise<{ value?: unknown; error?: string }>;
      return call(message).then((reply) => {
        if (reply.error !== undefined) throw new Error(reply.error);
        return reply.value;
      });
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ orvalquin }) }),
    configurable: false,
  });
}
