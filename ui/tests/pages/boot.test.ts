import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { FakeDesktop, launchChromium, startStaticServer, untilVisible, type StaticServer } from '../harness';

let server: StaticServer;
let browser: Browser;
let desktop: FakeDesktop | undefined;

beforeAll(async () => {
  server = await startStaticServer();
  browser = await launchChromium();
});
afterEach(async () => {
  for (const win of desktop?.windows.values() ?? []) expect(win.pageErrors).toEqual([]);
  await desktop?.close();
  desktop = undefined;
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

const theme = (page: Page) => page.locator('html').getAttribute('data-theme');

/** Records the paths of the scripts every page of the context requests from now on. */
function recordScripts(context: BrowserContext): string[] {
  const paths: string[] = [];
  context.on('request', (r) => {
    if (r.resourceType() === 'script') paths.push(new URL(r.url()).pathname);
  });
  return paths;
}

describe('boot', () => {
  it('renders the main interface for any window but the overlay, loading its module on demand', async () => {
    desktop = await FakeDesktop.start({ browser, baseUrl: server.url });
    const scripts = recordScripts(desktop.context);
    const win = await desktop.open('main');
    for (const path of ['/index.html', '/index.html?window=main', '/index.html?window=Overlay', '/history']) {
      await win.page.goto(`${server.url}${path}`);
      // Nobody is signed in: every start lands on the sign-in page.
      await untilVisible(win.page.getByRole('heading', { name: 'Welcome back' }));
      expect(await win.page.locator('html').getAttribute('data-window')).toBeNull();
    }
    // The main-window root lives in a module of its own, fetched when the main window boots.
    expect(scripts.some((p) => /\/assets\/AuthGuard-[^/]*\.js$/.test(p))).toBe(true);
  });

  it('marks the overlay document, which is transparent, content-sized and never loads the main module', async () => {
    desktop = await FakeDesktop.start({ browser, baseUrl: server.url });
    const overlayScripts = recordScripts(desktop.context);
    const win = await desktop.open('overlay');
    await untilVisible(win.page.locator('.overlay-root'));
    const look = await win.page.evaluate(() => {
      const html = document.documentElement;
      const body = document.body;
      const root = document.querySelector('.overlay-root')!.getBoundingClientRect();
      return {
        markers: [html.dataset.window, body.dataset.window],
        backgrounds: [getComputedStyle(html).backgroundColor, getComputedStyle(body).backgroundColor],
        bodySize: [body.offsetWidth, body.offsetHeight],
        rootSize: [Math.ceil(root.width), Math.ceil(root.height)],
        scrolls: html.scrollHeight > html.clientHeight || html.scrollWidth > html.clientWidth,
      };
    });
    expect(look.markers).toEqual(['overlay', 'overlay']);
    expect(look.backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    expect(look.bodySize).toEqual(look.rootSize);
    expect(look.scrolls).toBe(false);
    expect(overlayScripts.some((p) => /\/assets\/index-[^/]*\.js$/.test(p))).toBe(true);
    expect(overlayScripts.filter((p) => /AuthGuard/.test(p))).toEqual([]);
  });
});

describe('theme', () => {
  it('follows the system in both windows while the choice is auto, and applies theme://changed', async () => {
    desktop = await FakeDesktop.start({ browser, baseUrl: server.url, colorScheme: 'dark' });
    const main = await desktop.open('main');
    const overlay = await desktop.open('overlay');
    await main.waitForListeners(['theme://changed']);
    await overlay.waitForListeners(['theme://changed']);
    expect([await theme(main.page), await theme(overlay.page)]).toEqual(['dark', 'dark']);

    // A page handles media changes while it renders, so each is brought to the front in turn.
    for (const win of [main, overlay]) {
      await win.page.bringToFront();
      await win.page.emulateMedia({ colorScheme: 'light' });
      await expect.poll(() => theme(win.page)).toBe('light');
    }

    await desktop.emit('theme://changed', 'dark');
    await expect.poll(async () => [await theme(main.page), await theme(overlay.page)]).toEqual(['dark', 'dark']);
  });

  it('keeps a stored choice over the system scheme', async () => {
    desktop = await FakeDesktop.start({
      browser,
      baseUrl: server.url,
      colorScheme: 'dark',
      storage: { 'orvalquin.theme': 'light' },
    });
    const overlay = await desktop.open('overlay');
    expect(await theme(overlay.page)).toBe('light');
    await overlay.page.emulateMedia({ colorScheme: 'light' });
    await overlay.page.emulateMedia({ colorScheme: 'dark' });
    expect(await theme(overlay.page)).toBe('light');
  });
});
