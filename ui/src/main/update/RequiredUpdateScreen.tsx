import { ArrowRight, OctagonAlert } from 'lucide-react';
import { useEffect } from 'react';
import { platformName } from '../../bridge/shell';
import { exit } from '../../bridge/system';
import { Spinner } from '../../shared/Spinner';
import { DragStrip } from '../components/DragStrip';
import { Wordmark } from '../components/Wordmark';
import { DRAG, NO_DRAG } from '../dragRegion';
import { isQuitChord, progressText, quitChord, REQUIRED_UPDATE_FAILED, requiredUpdateNotes } from './updateRules';
import type { UpdateCheck } from './useUpdateCheck';

function quit() {
  exit(0).catch((cause: unknown) => console.warn('quit failed:', cause));
}

/**
 * Instead of the whole layout while a required update is offered: nothing to do but install it,
 * or quit. A failed install says so, and offers to try again or to quit.
 */
export function RequiredUpdateScreen({ check }: { check: UpdateCheck }) {
  const { update, installing, failed, progress, install } = check;
  const platform = platformName();

  // The chord the note names quits from here on every desktop.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isQuitChord(event, platform)) return;
      event.preventDefault();
      quit();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [platform]);

  if (!update) return null;
  const notes = requiredUpdateNotes(update.notes, update.version);
  const text = progressText(progress);
  return (
    <div
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="critical-update-title"
      aria-describedby="critical-update-body"
      style={{ height: '100%', display: 'flex', flexDirection: 'column' }}
    >
      <DragStrip style={{ borderBottom: 'none' }} />
      <div
        {...DRAG}
        style={{
          flex: 1,
          minHeight: 0,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          padding: 24,
          background:
            'radial-gradient(ellipse 70% 60% at 50% 35%, color-mix(in oklch, var(--accent) 12%, transparent), transparent 70%)',
        }}
      >
        <div
          style={{
            maxWidth: 460,
            display: 'flex',
            flexDirection: 'column',
            alignItems: 'center',
            gap: 18,
            textAlign: 'center',
          }}
        >
          <Wordmark height={24} />
          <span
            aria-hidden="true"
            style={{
              display: 'grid',
              placeItems: 'center',
              width: 40,
              height: 40,
              borderRadius: 999,
              background: 'var(--alert-danger-bg)',
              color: 'var(--alert-danger-accent)',
            }}
          >
            <OctagonAlert size={20} />
          </span>
          <h1
            id="critical-update-title"
            style={{
              fontFamily: 'var(--font-serif)',
              fontStyle: 'italic',
              fontWeight: 400,
              fontSize: 32,
              lineHeight: 1.1,
            }}
          >
            Required update
          </h1>
          <p id="critical-update-body" style={{ maxWidth: 360, fontSize: 14, lineHeight: 1.5, color: 'var(--ink-2)' }}>
            Orvalquin {update.version} is a required update.
            {notes !== null && (
              <>
                <br />
                <span data-testid="critical-update-notes" style={{ color: 'var(--ink-3)', whiteSpace: 'pre-line' }}>
                  {notes}
                </span>
              </>
            )}
            <br />
            <span style={{ color: 'var(--ink-3)' }}>Install to continue using the app.</span>
          </p>
          {failed && !installing && (
            <p
              role="alert"
              className="tqv-alert tqv-alert-danger"
              style={{ maxWidth: 360, fontSize: 13, textAlign: 'left' }}
            >
              {REQUIRED_UPDATE_FAILED}
            </p>
          )}
          <button
            type="button"
            className="btn-primary"
            {...NO_DRAG}
            disabled={installing}
            onClick={() => void install()}
            style={{ height: 38, cursor: installing ? 'default' : 'pointer' }}
          >
            {installing ? (
              <>
                <Spinner size={16} colour="#fff" />
                {`Updating ${text ? `· ${text}` : '…'}`}
              </>
            ) : (
              <>
                {failed ? 'Try again' : 'Update & restart'}
                <ArrowRight size={14} aria-hidden="true" />
              </>
            )}
          </button>
          {failed && !installing && (
            <button type="button" className="btn-ghost" {...NO_DRAG} onClick={quit}>
              Quit Orvalquin
            </button>
          )}
          <p style={{ fontFamily: 'var(--font-code)', fontSize: 11, color: 'var(--ink-3)' }}>
            Press {quitChord(platform)} to quit if you can&apos;t update right now.
          </p>
        </div>
      </div>
    </div>
  );
}
