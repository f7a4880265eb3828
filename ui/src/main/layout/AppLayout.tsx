import { LogOut } from 'lucide-react';
import { useEffect } from 'react';
import { Link, Navigate, Route, Routes, useLocation, useNavigate } from 'react-router';
import { onNavigate } from '../../bridge/events';
import { DragStrip } from '../components/DragStrip';
import { Wordmark } from '../components/Wordmark';
import { DRAG, NO_DRAG } from '../dragRegion';
import { PAGES } from '../pages';
import { useAuth } from '../stores/auth';
import { useSettings } from '../stores/settings';
import { RequiredUpdateScreen } from '../update/RequiredUpdateScreen';
import { UpdateBanner } from '../update/UpdateBanner';
import { UpdateButton } from '../update/UpdateButton';
import { useUpdateCheck } from '../update/useUpdateCheck';
import { NAVIGATION } from './navigation';
import { ScrollArea } from './ScrollArea';
import { SettingsRepairBanner } from './SettingsRepairBanner';
import { useAppVersion } from './useAppVersion';

// The application behind the Accessibility gate: a fixed sidebar with the navigation, the version
// and sign-out, and the page of the current path in a scrolling column.

function Sidebar() {
  const { pathname } = useLocation();
  const version = useAppVersion();
  const signOut = useAuth((s) => s.signOut);
  return (
    <aside
      className="tqv-sidebar"
      style={{
        width: 220,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        borderRight: '0.5px solid var(--line)',
      }}
    >
      <DragStrip style={{ borderBottom: 'none' }} />
      <div {...DRAG} style={{ padding: '22px 16px 24px' }}>
        <Wordmark height={16} />
      </div>
      <ScrollArea style={{ flex: 1 }} innerStyle={{ padding: '4px 8px' }}>
        <nav aria-label="Pages" style={{ display: 'flex', flexDirection: 'column', gap: 1 }}>
          {NAVIGATION.map(({ path, label, icon: Icon }) => {
            const current = pathname === path;
            return (
              <Link
                key={path}
                to={path}
                {...NO_DRAG}
                aria-current={current ? 'page' : undefined}
                className={current ? 'tqv-nav-active' : 'tqv-nav-inactive'}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 10,
                  padding: '7px 10px',
                  borderRadius: 7,
                  fontSize: 12.5,
                  textDecoration: 'none',
                  fontWeight: current ? 500 : 400,
                }}
              >
                <Icon size={14} aria-hidden="true" />
                {label}
              </Link>
            );
          })}
        </nav>
      </ScrollArea>
      <UpdateButton />
      <footer
        style={{
          marginTop: 8,
          padding: 12,
          borderTop: '0.5px solid var(--line)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          fontFamily: 'var(--font-code)',
          fontSize: 11,
          color: 'var(--ink-3)',
        }}
      >
        <span data-testid="version">{version !== undefined ? `v${version}` : ''}</span>
        <button
          type="button"
          {...NO_DRAG}
          onClick={() => void signOut()}
          className="tqv-signout"
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 5,
            background: 'none',
            border: 'none',
            font: 'inherit',
            color: 'inherit',
            cursor: 'pointer',
            padding: 0,
          }}
        >
          <LogOut size={12} aria-hidden="true" /> Sign out
        </button>
      </footer>
    </aside>
  );
}

export function AppLayout() {
  const navigate = useNavigate();
  const { pathname } = useLocation();

  useEffect(() => {
    useSettings
      .getState()
      .load()
      .catch(() => undefined);
  }, []);
  useEffect(() => onNavigate((path) => void navigate(path)), [navigate]);
  const updates = useUpdateCheck();
  if (updates.critical) return <RequiredUpdateScreen check={updates} />;

  return (
    <div style={{ display: 'flex', height: '100%' }}>
      <Sidebar />
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
        <DragStrip />
        <ScrollArea style={{ flex: 1 }} innerStyle={{ padding: '32px 40px' }} resetKey={pathname}>
          <main data-testid="page-area">
            <UpdateBanner />
            <SettingsRepairBanner />
            <Routes>
              <Route path="/" element={<Navigate to="/general" replace />} />
              {NAVIGATION.map(({ path }) => {
                const Page = PAGES[path];
                return <Route key={path} path={path} element={Page ? <Page /> : null} />;
              })}
              <Route path="*" element={null} />
            </Routes>
          </main>
        </ScrollArea>
      </div>
    </div>
  );
}
