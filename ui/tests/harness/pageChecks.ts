import type { Locator, Page } from 'playwright-core';

// Small waits for page tests; every wait has a limit so a broken page fails instead of hanging.

/** Waits until `locator` shows; when it never does, the failure says what the page showed instead. */
export async function untilVisible(locator: Locator, timeoutMs = 20_000): Promise<Locator> {
  try {
    await locator.waitFor({ state: 'visible', timeout: timeoutMs });
  } catch (error) {
    const page = locator.page();
    const shown = await page
      .locator('body')
      .innerText({ timeout: 2_000 })
      .catch((cause: unknown) => `(not readable: ${String(cause)})`);
    throw new Error(`${String(error)}\nThe page at ${page.url()} showed:\n${shown.slice(0, 2_000)}`, {
      cause: error,
    });
  }
  return locator;
}

export async function untilHidden(locator: Locator, timeoutMs = 20_000): Promise<void> {
  await locator.waitFor({ state: 'hidden', timeout: timeoutMs });
}

/** Every console line the page writes from now on. */
export function consoleLines(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (message) => lines.push(message.text()));
  return lines;
}

/** The overlay root's box, as the page measures it. */
export function overlayRootBox(page: Page): Promise<{ width: number; height: number }> {
  return page.locator('.overlay-root').evaluate((root) => {
    const box = root.getBoundingClientRect();
    return { width: box.width, height: box.height };
  });
}

/** Moves the pointer off the page, as when it leaves the window: the page sees a leave event. */
export async function pointerAway(page: Page): Promise<void> {
  await page.mouse.move(-20, -20);
}

/** Clicks, then takes the pointer off the page so the hover it caused does not linger. */
export async function clickThenLeave(locator: Locator): Promise<void> {
  await locator.click();
  await pointerAway(locator.page());
}
