import { platformName } from '../../bridge/shell';
import { desktopWord } from '../../shared/platformWords';
import { DragStrip } from '../components/DragStrip';
import { Wordmark } from '../components/Wordmark';
import { DRAG } from '../dragRegion';
import { useAppVersion } from '../layout/useAppVersion';
import { ForgotPasswordPage } from './ForgotPasswordPage';
import { LoginPage } from './LoginPage';
import { SignupPage } from './SignupPage';

// The frame of the three sign-in pages: the drag strip, a left column that presents the product
// and moves the window, and the page itself on the right.

function PageFor({ path }: { path: string }) {
  if (path === '/signup') return <SignupPage />;
  if (path === '/forgot-password') return <ForgotPasswordPage />;
  return <LoginPage />;
}

export function SignInScreen({ path }: { path: string }) {
  const version = useAppVersion();
  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <DragStrip />
      <div style={{ flex: 1, minHeight: 0, display: 'grid', gridTemplateColumns: '1fr 1fr' }}>
        <aside
          {...DRAG}
          style={{
            display: 'flex',
            flexDirection: 'column',
            padding: 40,
            borderRight: '0.5px solid var(--line)',
            background:
              'radial-gradient(ellipse 90% 80% at 20% 20%, color-mix(in oklch, var(--accent) 12%, transparent), var(--bg-muted) 70%)',
          }}
        >
          <div {...DRAG}>
            <Wordmark height={24} />
          </div>
          <p
            {...DRAG}
            style={{
              marginTop: 'auto',
              fontFamily: 'var(--font-serif)',
              fontStyle: 'italic',
              fontSize: 28,
              lineHeight: 1.15,
            }}
          >
            Speak
            <br />
            anywhere.
          </p>
          <p {...DRAG} style={{ marginTop: 10, fontSize: 13, lineHeight: 1.5, color: 'var(--ink-2)', maxWidth: 300 }}>
            A voice cursor for {desktopWord(platformName())}. Hold a key, talk into any text field, get clean text back.
          </p>
          <p
            {...DRAG}
            style={{
              marginTop: 'auto',
              paddingTop: 24,
              alignSelf: 'flex-end',
              fontFamily: 'var(--font-code)',
              fontSize: 10.5,
              color: 'var(--ink-3)',
            }}
            data-testid="version"
          >
            {version !== undefined ? `v${version}` : ''}
          </p>
        </aside>
        <main style={{ overflowY: 'auto', display: 'flex' }}>
          <div style={{ margin: 'auto 0', width: '100%', padding: '40px 44px' }}>
            <div style={{ maxWidth: 340, margin: '0 auto' }}>
              <PageFor path={path} />
            </div>
          </div>
        </main>
      </div>
    </div>
  );
}
