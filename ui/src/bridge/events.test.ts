import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport, type FakeTransport } from '../test/fakeTransport';
import {
  emitAuthState,
  onDictationBusy,
  onDictationState,
  onLockedMode,
  onTransformMenuRequest,
  subscribeEvent,
} from './events';
import { listen } from './shell';

let transport: FakeTransport;
beforeEach(() => {
  transport = installFakeTransport();
});
afterEach(() => transport.uninstall());

describe('subscribeEvent', () => {
  it('hands the handler the payload alone', async () => {
    const handler = vi.fn();
    subscribeEvent('dictation://partial', handler);
    await transport.settle();
    transport.emit('dictation://partial', 'hello');
    expect(handler).toHaveBeenCalledWith('hello');
    expect(transport.argsOf('plugin:event|listen')[0]).toMatchObject({ event: 'dictation://partial' });
  });

  it('delivers nothing after unsubscribe, even while the registration is still pending', async () => {
    transport.holdListens();
    const handler = vi.fn();
    const unsubscribe = subscribeEvent('dictation://state', handler);
    unsubscribe();
    await transport.releaseListens();

    transport.emit('dictation://state', { kind: 'idle' });
    expect(handler).not.toHaveBeenCalled();
    // Once the registration exists it is removed.
    expect(transport.argsOf('plugin:event|unlisten')).toHaveLength(1);
    expect(transport.listenerCount('dictation://state')).toBe(0);
  });

  it('stops at once when unsubscribed after the registration, and removes it once', async () => {
    const handler = vi.fn();
    const unsubscribe = subscribeEvent('dictation://busy', handler);
    await transport.settle();
    unsubscribe();
    unsubscribe();
    transport.emit('dictation://busy');
    await transport.settle();
    expect(handler).not.toHaveBeenCalled();
    expect(transport.argsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('swallows a failed registration', async () => {
    transport.reply('plugin:event|listen', () => {
      throw new Error('Command plugin:event|listen not allowed by ACL');
    });
    const unsubscribe = subscribeEvent('dictation://state', vi.fn());
    await transport.settle();
    expect(() => unsubscribe()).not.toThrow();
  });

  it('keeps a delivery that overtakes the reply to its listen call', async () => {
    transport.holdListens();
    const handler = vi.fn();
    const registration = listen('dictation://selection', (d) => handler(d.payload));
    // The native side registered (listener 41) and delivered before the page saw the id.
    transport.emit('dictation://selection', true);
    expect(handler).not.toHaveBeenCalled();
    await transport.releaseListens();
    await registration;
    expect(handler).toHaveBeenCalledWith(true);
  });
});

describe('event wrappers', () => {
  it('shape what the handler receives', async () => {
    const locked = vi.fn();
    const busy = vi.fn();
    const menu = vi.fn();
    const state = vi.fn();
    onLockedMode(locked);
    onDictationBusy(busy);
    onTransformMenuRequest(menu);
    onDictationState(state);
    await transport.settle();

    transport.emit('dictation://locked-mode', { locked: true });
    transport.emit('dictation://busy', { unexpected: 1 });
    transport.emit('dictation://transform-menu-request', 'anything');
    transport.emit('dictation://state', { kind: 'recording', rmsLevel: 0.1 });

    expect(locked).toHaveBeenCalledWith(true);
    expect(busy).toHaveBeenCalledWith();
    expect(menu).toHaveBeenCalledWith();
    expect(state).toHaveBeenCalledWith({ kind: 'recording', rmsLevel: 0.1 });
  });

  it('emitAuthState announces the sign-in to every window', async () => {
    await emitAuthState(true);
    expect(transport.calls).toContainEqual({
      cmd: 'plugin:event|emit',
      args: { event: 'auth://state', payload: { signedIn: true } },
    });
  });
});
