// A stand-in for the native side in unit tests: it answers the page client's calls the way the
// shell's transport does (docs/ipc.md) and delivers events to the listeners the page registered.

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

interface Listener {
  event: string;
  listenerId: number;
}

export interface FakeTransport {
  calls: RecordedCall[];
  /** The calls of one command, their arguments only. */
  argsOf(cmd: string): Record<string, unknown>[];
  /** Answers a command with the reply's value; a thrown string or error becomes a rejection. */
  reply(cmd: string, reply: Reply): void;
  /** Rejects a command the way the shell does: an error whose message is the text. */
  fail(cmd: string, message: string): void;
  /** Delivers an event to every registration for it, as the native side does. */
  emit(event: string, payload?: unknown): void;
  /** Delivers to one listener id, whether or not the page knows it yet. */
  deliverTo(listenerId: number, event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  /** While held, `listen` calls are registered at once but answered only on release. */
  holdListens(): void;
  releaseListens(): Promise<void>;
  /** Waits until every call made so far has been answered. */
  settle(): Promise<void>;
  uninstall(): void;
}

interface WebkitHost {
  webkit?: unknown;
}

export function installFakeTransport(): FakeTransport {
  const calls: RecordedCall[] = [];
  const replies = new Map<string, Reply>();
  const listeners: Listener[] = [];
  let nextListenerId = 41;
  let holding = false;
  const heldAnswers: Array<() => void> = [];
  const pending = new Set<Promise<unknown>>();

  function answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd === 'plugin:event|listen') {
      const listener = { event: String(args.event), listenerId: nextListenerId++ };
      listeners.push(listener);
      if (!holding) return Promise.resolve(listener.listenerId);
      return new Promise((resolve) => heldAnswers.push(() => resolve(listener.listenerId)));
    }
    if (cmd === 'plugin:event|unlisten') {
      const index = listeners.findIndex((l) => l.listenerId === args.eventId);
      if (index >= 0) listeners.splice(index, 1);
      return Promise.resolve(null);
    }
    if (cmd === 'plugin:event|emit') {
      transport.emit(String(args.event), args.payload);
      return Promise.resolve(null);
    }
    const reply = replies.get(cmd);
    if (!reply) return Promise.resolve(null);
    try {
      return Promise.resolve(reply(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  const host = window as unknown as WebkitHost;
  const previous = host.webkit;
  host.webkit = {
    messageHandlers: {
      orvalquin: {
        postMessage(message: { cmd: string; args: Record<string, unknown> }) {
          calls.push({ cmd: message.cmd, args: message.args });
          const result = answer(message.cmd, message.args);
          const tracked = result.catch(() => undefined);
          pending.add(tracked);
          void tracked.finally(() => pending.delete(tracked));
          return result;
        },
      },
    },
  };

  function deliver(listenerId: number, event: string, payload: unknown) {
    const ipc = (window as unknown as { __ORVALQUIN_IPC__: { deliver(d: unknown): void } }).__ORVALQUIN_IPC__;
    ipc.deliver({ event, id: listenerId, payload });
  }

  const transport: FakeTransport = {
    calls,
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    reply: (cmd, reply) => void replies.set(cmd, reply),
    fail: (cmd, message) =>
      void replies.set(cmd, () => {
        throw new Error(message);
      }),
    emit(event, payload = null) {
      for (const l of listeners.filter((x) => x.event === event)) deliver(l.listenerId, event, payload);
    },
    deliverTo: (listenerId, event, payload = null) => deliver(listenerId, event, payload),
    listenerCount: (event) => listeners.filter((l) => l.event === event).length,
    holdListens: () => void (holding = true),
    async releaseListens() {
      holding = false;
      for (const release of heldAnswers.splice(0)) release();
      await transport.settle();
    },
    async settle() {
      // Replies resolve in microtasks; let every chain that hangs off them run as well.
      for (let i = 0; i < 5; i++) {
        await Promise.all([...pending]);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    },
    uninstall() {
      host.webkit = previous;
    },
  };
  return transport;
}
