import './styles/fonts';
import './styles/index.css';
import { lazy, StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { BrowserRouter } from 'react-router';
import { markOverlayDocument, windowKind } from './boot';
import { OverlayPill } from './overlay/OverlayPill';
import { PageSpinner } from './shared/Spinner';
import { WindowErrorBoundary } from './shared/WindowErrorBoundary';
import { initTheme } from './theme';

// Only the main window fetches its module; the overlay never loads it.
const AuthGuard = lazy(() => import('./main/AuthGuard'));

const kind = windowKind(window.location.search);
initTheme();
if (kind === 'overlay') markOverlayDocument(document);

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <WindowErrorBoundary window={kind}>
        <BrowserRouter>
          {kind === 'overlay' ? (
            <OverlayPill />
          ) : (
            <Suspense fallback={<PageSpinner />}>
              <AuthGuard />
            </Suspense>
          )}
        </BrowserRouter>
      </WindowErrorBoundary>
    </StrictMode>,
  );
}
