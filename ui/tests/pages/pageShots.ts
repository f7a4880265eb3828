import type { FakeShellWindow } from '../harness';

/** A screenshot of the whole page in a window tall enough to show it, then the usual size again. */
export async function wholePageShot(win: FakeShellWindow, name: string, height = 1100): Promise<void> {
  const usual = win.page.viewportSize() ?? { width: 900, height: 640 };
  await win.page.setViewportSize({ width: usual.width, height });
  try {
    await win.screenshot(name);
  } finally {
    await win.page.setViewportSize(usual);
  }
}
