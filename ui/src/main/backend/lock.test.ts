// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { promiseChainLock } from './lock';

describe('promiseChainLock', () => {
  it('starts each operation once the previous one has settled, failed or not', async () => {
    const lock = promiseChainLock();
    const order: string[] = [];
    let release!: () => void;
    const first = lock('x', -1, async () => {
      order.push('first starts');
      await new Promise<void>((resolve) => (release = resolve));
      order.push('first ends');
      throw new Error('first failed');
    });
    const second = lock('x', 0, async () => {
      order.push('second runs');
      return 2;
    });
    await Promise.resolve();
    expect(order).toEqual(['first starts']);
    release();
    await expect(first).rejects.toThrow('first failed');
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(['first starts', 'first ends', 'second runs']);
  });
});
