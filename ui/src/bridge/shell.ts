// The page's client of the native shell: calls through the `orvalquin` script message handler
// (a promise per call) and events delivered through `window.__ORVALQUIN_IPC__.deliver`.
// docs/ipc.md describes the transport; this module is the only code that touches it.

export interface ShellConfig {
  readonly platform: string;
  readonly windowLabel: string;
  readonly backendUrl: string;
  readonly backendAnonKey: string;
  readonly confirmUrl: string;
}

export interface EventDelivery<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T = unknown> = (delivery: EventDelivery<T>) => void;
export type UnlistenFn = () => Promise<void>;

interface ScriptMessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface ShellWindow {
  __ORVALQUIN__?: ShellConfig;
  __ORVALQUIN_IPC__?: { deliver(delivery: EventDelivery): void };
  webkit?: { messageHandlers?: { orvalquin?: ScriptMessageHandler } };
}

function shellWindow(): ShellWindow {
  return window as unknown as ShellWindow;
}

/** The values the shell injects before any page script runs; undefined outside the application. */
export function shellConfig(): ShellConfig | undefined {
  try {
    return shellWindow().__ORVALQUIN__;
  } catch {
    return undefined;
  }
}

/** The label of the window this page is in ("main" when the shell did not say). */
export function currentWindowLabel(): string {
  return shellConfig()?.windowLabel ?? 'main';
}

/** The OS platform name as the shell reports it, or undefined when it cannot be read. */
export function platformName(): string | undefined {
  const platform = shellConfig()?.platform;
  return typeof platform === 'string' ? platform : undefined;
}

/** A rejection of the transport, reduced to the plain message the native side sent. */
export function rejectionMessage(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason !== null && typeof reason === 'object' && 'message' in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(reason);
}

/**
 * Calls an application command or a shell operation (`plugin:<service>|<operation>`).
 * Resolves with the JSON reply; rejects with the error message as a plain string.
 */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = shellWindow().webkit?.messageHandlers?.orvalquin;
  if (!handler) throw 'the native shell is not reachable from this page';
  try {
    return (await handler.postMessage({ cmd, args })) as T;
  } catch (reason) {
    throw rejectionMessage(reason);
  }
}

// Handlers by listener id. A delivery can overtake the reply to its `listen` call, so deliveries
// for ids not known yet are held while a registration is in flight and handed over once its id
// arrives.
const listeners = new Map<number, EventCallback>();
let registrationsInFlight = 0;
let heldDeliveries: EventDelivery[] = [];
let nextHandlerId = 1;
const MAX_HELD_DELIVERIES = 256;

function deliver(delivery: EventDelivery): void {
  const callback = listeners.get(delivery.id);
  if (callback) {
    callback(delivery);
  } else if (registrationsInFlight > 0 && heldDeliveries.length < MAX_HELD_DELIVERIES) {
    heldDeliveries.push(delivery);
  }
}

if (typeof window !== 'undefined') shellWindow().__ORVALQUIN_IPC__ = Object.freeze({ deliver });

/** Registers interest in an event; resolves with the function that removes the registration. */
export async function listen<T = unknown>(event: string, callback: EventCallback<T>): Promise<UnlistenFn> {
  registrationsInFlight += 1;
  let listenerId: number | undefined;
  try {
    listenerId = await invoke<number>('plugin:event|listen', { event, handler: nextHandlerId++ });
    listeners.set(listenerId, callback as EventCallback);
  } finally {
    registrationsInFlight -= 1;
    const held = heldDeliveries.filter((d) => d.id === listenerId);
    // Once nothing is being registered, what is still held belongs to nobody.
    heldDeliveries = registrationsInFlight > 0 ? heldDeliveries.filter((d) => d.id !== listenerId) : [];
    for (const delivery of held) callback(delivery as EventDelivery<T>);
  }

  const id = listenerId;
  return async () => {
    if (!listeners.delete(id)) return;
    await invoke('plugin:event|unlisten', { event, eventId: id });
  };
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit', { event, payload: payload ?? null });
}

/** Sends an event to the window with the given label only. */
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke<void>('plugin:event|emit_to', { target, event, payload: payload ?? null });
}
