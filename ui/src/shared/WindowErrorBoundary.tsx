import { Component, useLayoutEffect, useRef, type ErrorInfo, type ReactNode } from 'react';
import { commandApi } from '../bridge/commands';
import { logError } from '../bridge/log';

// The last line of defence of a window: an error thrown while rendering would otherwise unmount
// the whole tree and leave the window blank, with no way back but quitting the application. The
// boundary logs the error and shows a short message with a button that reloads the window's page.

export type WindowName = 'main' | 'overlay';

export interface WindowErrorBoundaryProps {
  window: WindowName;
  children: ReactNode;
  /** What "Reload" does; the page's own reload unless a test says otherwise. */
  reload?: () => void;
}

interface State {
  failed: boolean;
}

export const WINDOW_FAILED_TITLE = 'Something went wrong';
export const WINDOW_FAILED_TEXT = 'This window stopped working. Reloading it usually brings it back.';
export const OVERLAY_FAILED_TEXT = 'The overlay stopped working.';
export const RELOAD_LABEL = 'Reload';

const reloadPage = () => window.location.reload();

export class WindowErrorBoundary extends Component<WindowErrorBoundaryProps, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    logError(`${this.props.window} window render failed`, error, info.componentStack ?? undefined);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const reload = this.props.reload ?? reloadPage;
    return this.props.window === 'overlay' ? <OverlayFailure reload={reload} /> : <MainFailure reload={reload} />;
  }
}

function MainFailure({ reload }: { reload: () => void }) {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
      <h1 style={{ fontFamily: 'var(--font-serif)', fontStyle: 'italic', fontWeight: 400, fontSize: 28 }}>
        {WINDOW_FAILED_TITLE}
      </h1>
      <p style={{ maxWidth: 360, fontSize: 14, lineHeight: 1.5, color: 'var(--ink-2)' }}>{WINDOW_FAILED_TEXT}</p>
      <button type="button" className="btn-primary" onClick={reload}>
        {RELOAD_LABEL}
      </button>
    </div>
  );
}

/** The overlay's window is as large as its content, so the message asks for a window its size. */
function OverlayFailure({ reload }: { reload: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect) return;
    commandApi
      .resizeOverlay(Math.max(1, Math.ceil(rect.width)), Math.max(1, Math.ceil(rect.height)))
      .catch(() => undefined);
  }, []);
  return (
    <div ref={box} role="alert" className="tqv-pill-base tqv-pill-expanded" style={{ display: 'inline-flex' }}>
      <span>{OVERLAY_FAILED_TEXT}</span>
      <button type="button" className="btn-ghost" onClick={reload}>
        {RELOAD_LABEL}
      </button>
    </div>
  );
}
