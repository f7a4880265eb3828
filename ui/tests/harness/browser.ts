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

export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true });
}
