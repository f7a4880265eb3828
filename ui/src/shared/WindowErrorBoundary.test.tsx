import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeTransport, type FakeTransport } from '../test/fakeTransport';
import {
  OVERLAY_FAILED_TEXT,
  RELOAD_LABEL,
  WINDOW_FAILED_TEXT,
  WindowErrorBoundary,
  type WindowName,
} from './WindowErrorBoundary';

function Broken(): never {
  throw new Error('profile row has no id');
}

let transport: FakeTransport;
let consoleError: { mock: { calls: unknown[][] } };
beforeEach(() => {
  transport = installFakeTransport();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  transport.uninstall();
  vi.restoreAllMocks();
});

describe('WindowErrorBoundary', () => {
  it.each([
    ['main', WINDOW_FAILED_TEXT],
    ['overlay', OVERLAY_FAILED_TEXT],
  ] as const)(
    'a render error in the %s window shows a message that reloads the page, and is logged',
    async (window: WindowName, text) => {
      const reload = vi.fn();
      render(
        <WindowErrorBoundary window={window} reload={reload}>
          <p>before</p>
          <Broken />
        </WindowErrorBoundary>,
      );

      expect(screen.getByRole('alert')).toHaveTextContent(text);
      expect(screen.queryByText('before')).toBeNull();
      await userEvent.click(screen.getByRole('button', { name: RELOAD_LABEL }));
      expect(reload).toHaveBeenCalledOnce();

      const logged = consoleError.mock.calls.find(([line]) => line === `${window} window render failed:`);
      expect(logged?.[1]).toEqual(new Error('profile row has no id'));
      expect(logged?.[2]).toContain('Broken');
    },
  );

  it('asks for an overlay window the size of the message', async () => {
    render(
      <WindowErrorBoundary window="overlay" reload={vi.fn()}>
        <Broken />
      </WindowErrorBoundary>,
    );
    await transport.settle();
    expect(transport.argsOf('resize_overlay')).toHaveLength(1);
  });

  it('renders its children while nothing fails', () => {
    render(
      <WindowErrorBoundary window="main">
        <p>fine</p>
      </WindowErrorBoundary>,
    );
    expect(screen.getByText('fine')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
