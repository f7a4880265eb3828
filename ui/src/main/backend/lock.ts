// The auth client's lock: each operation that asks for it starts only once the previous one has
// settled, whether that succeeded or failed. Name and acquire time-out are ignored; a failure
// never breaks the chain.

export type AuthLock = <R>(name: string, acquireTimeout: number, operation: () => Promise<R>) => Promise<R>;

export function promiseChainLock(): AuthLock {
  let tail: Promise<unknown> = Promise.resolve();
  return <R>(_name: string, _acquireTimeout: number, operation: () => Promise<R>): Promise<R> => {
    const result = tail.then(() => operation());
    tail = result.catch(() => undefined);
    return result;
  };
}
