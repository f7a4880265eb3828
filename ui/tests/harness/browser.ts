import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser } from 'playwright-core';

// Debian's Chromium, never a downloaded browser. The background-service switches keep it from
// reaching out to the network: in the sandbox its connections are refused and it would stall.
export const CHROMIUM_PATH = process.env.ORVALQUIN_CHROMIUM ?? '/usr/bin/chromium';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-dev-shm-usage',
];

const homes = new WeakMap<Browser, string>();

/** The home folder a browser from launchChromium runs with (removed once it has closed). */
export function browserHome(browser: Browser): string | undefined {
  return homes.get(browser);
}

// Whatever profile folder it is given, Chromium keeps its crash reports under
// ~/.config/chromium and GTK's settings cache under ~/.cache: each browser gets a home folder of
// its own, so nothing lands in the home of whoever runs the tests.
export async function launchChromium(): Promise<Browser> {
  const home = mkdtempSync(join(tmpdir(), 'orvalquin-chromium-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
  };
  const remove = () => rmSync(home, { recursive: true, force: true });
  try {
    const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, env });
    homes.set(browser, home);
    // Playwright reports the disconnection once the browser's process has ended.
    browser.on('disconnected', remove);
    return browser;
  } catch (error) {
    remove();
    throw error;
  }
}
