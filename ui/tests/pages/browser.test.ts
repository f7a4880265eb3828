import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { browserHome, launchChromium } from '../harness';

const HOME_VARIABLES = ['HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME'];

/** The running processes whose environment names `folder`, as "pid name". */
function processesNaming(folder: string): string[] {
  const found: string[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(folder)) {
        found.push(`${entry} ${readFileSync(`/proc/${entry}/comm`, 'latin1').trim()}`);
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

async function untilNoneLeft(folder: string, timeoutMs: number): Promise<string[]> {
  const deadline = Date.now() + timeoutMs;
  let left = processesNaming(folder);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    left = processesNaming(folder);
  }
  return left;
}

describe("the page tests' Chromium", () => {
  it('writes nothing into the home folder of whoever runs the tests and leaves nothing running', async () => {
    const callerHome = mkdtempSync(join(tmpdir(), 'orvalquin-caller-home-'));
    const saved = HOME_VARIABLES.map((name) => [name, process.env[name]] as const);
    process.env.HOME = callerHome;
    for (const name of HOME_VARIABLES.slice(1)) delete process.env[name];
    try {
      const browser = await launchChromium();
      const home = browserHome(browser);
      expect(home).toBeDefined();
      const page = await browser.newPage();
      await page.goto('data:text/html,<p>written</p>');
      expect(await page.textContent('p')).toBe('written');
      await browser.close();

      expect(readdirSync(callerHome, { recursive: true })).toEqual([]);
      expect(await untilNoneLeft(home!, 10_000)).toEqual([]);
      expect(existsSync(home!)).toBe(false);
    } finally {
      for (const [name, value] of saved) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
      rmSync(callerHome, { recursive: true, force: true });
    }
  });
});
