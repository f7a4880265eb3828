import { ArrowLeft, ArrowRight } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { commandApi } from '../../bridge/commands';
import { platformName } from '../../bridge/shell';
import { defaultKeyGlyph, defaultKeyName } from '../../shared/platformWords';
import { Spinner } from '../../shared/Spinner';
import { DragStrip } from '../components/DragStrip';
import { useAuth } from '../stores/auth';
import { useSettings } from '../stores/settings';
import { AboutStep } from './AboutStep';
import { HotkeyStep } from './HotkeyStep';
import { PermissionsStep } from './PermissionsStep';
import { forgetStep, readStep, STEP_COUNT, writeStep, type Step } from './progress';
import type { KeyWords } from './StepHeading';
import { TestStep } from './TestStep';
import { useMoreBelow } from './useMoreBelow';
import { usePermissionPoll } from './usePermissionPoll';
import { useTestDictation } from './useTestDictation';

// The four onboarding steps a signed-in user goes through before the application opens:
// permissions, the push-to-talk key, one test dictation, and a little about them. The step is
// kept across restarts; finishing writes the answers to the profile and the root moves on.

export const FINISH_FAILED_TEXT = 'Something went wrong. Please try again.';

export function Onboarding() {
  const platform = platformName();
  const key: KeyWords = { name: defaultKeyName(platform), glyph: defaultKeyGlyph(platform) };
  const [step, setStep] = useState<Step>(readStep);
  const { snapshot, checking, recheck } = usePermissionPoll();
  const [accessibilityAsked, setAccessibilityAsked] = useState(false);
  // The overlay shows only for the test dictation.
  const testing = step === 3;
  const test = useTestDictation(testing);
  const [skipped, setSkipped] = useState(false);
  const [role, setRole] = useState<string | null>(() => useAuth.getState().profile?.role ?? null);
  const [useCase, setUseCase] = useState<string | null>(() => useAuth.getState().profile?.use_case ?? null);
  const [finishing, setFinishing] = useState(false);
  const [finishError, setFinishError] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const moreBelow = useMoreBelow(scroller, step);

  useEffect(() => writeStep(step), [step]);
  useEffect(() => {
    if (!testing) commandApi.setOverlayVisible(false).catch(() => undefined);
  }, [testing]);

  const allowed: Record<Step, boolean> = {
    1: snapshot?.accessibility === true && snapshot.microphone === 'granted',
    2: true,
    3: test.state === 'match' || skipped,
    4: role !== null && useCase !== null,
  };

  async function finish() {
    if (!role || !useCase) return;
    setFinishing(true);
    setFinishError(null);
    try {
      await useAuth.getState().updateProfile({ role, use_case: useCase, onboarding_completed: true });
      forgetStep();
    } catch (cause) {
      setFinishError(cause instanceof Error && cause.message ? cause.message : FINISH_FAILED_TEXT);
    } finally {
      setFinishing(false);
    }
  }

  function forward() {
    if (step === 2)
      useSettings
        .getState()
        .save({ hotkeys: ['RightAlt'] })
        .catch(() => undefined);
    if (step === STEP_COUNT) void finish();
    else setStep((step + 1) as Step);
  }

  let content: ReactNode;
  if (step === 1) {
    content = (
      <PermissionsStep
        snapshot={snapshot}
        checking={checking}
        onRecheck={recheck}
        accessibilityAsked={accessibilityAsked}
        onAskAccessibility={() => {
          setAccessibilityAsked(true);
          commandApi.openAccessibilitySettings().catch(() => undefined);
        }}
        platform={platform}
      />
    );
  } else if (step === 2) {
    content = <HotkeyStep keyWords={key} />;
  } else if (step === 3) {
    content = <TestStep keyWords={key} test={test} skipped={skipped} onSkip={() => setSkipped(true)} />;
  } else {
    content = <AboutStep role={role} useCase={useCase} onRole={setRole} onUseCase={setUseCase} />;
  }

  return (
    <div style={{ display: 'flex', flexDirection: 'column', height: '100%' }} data-testid="onboarding">
      <DragStrip style={{ display: 'flex', alignItems: 'center', padding: '0 14px' }}>
        <span style={{ width: 38 }} />
        <span style={{ flex: 1, display: 'flex', justifyContent: 'center', gap: 4 }} aria-hidden="true">
          {[1, 2, 3, 4].map((n) => (
            <span
              key={n}
              data-testid="progress-bar"
              data-done={n <= step}
              style={{
                width: 16,
                height: 3,
                borderRadius: 2,
                background: n <= step ? 'var(--accent)' : 'var(--line-strong)',
              }}
            />
          ))}
        </span>
        <span style={{ fontFamily: 'var(--font-code)', fontSize: 10.5, color: 'var(--ink-3)' }}>
          {step}/{STEP_COUNT}
        </span>
      </DragStrip>
      <div style={{ flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column', padding: '48px 80px 32px' }}>
        {/* A step taller than the window scrolls under the buttons, which stay in view; while some
            of it is out of sight below, its lower edge fades out over a rule, so that nobody takes
            the part shown for the whole step. */}
        <div style={{ position: 'relative', flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' }}>
          <div ref={scroller} data-testid="onboarding-content" style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>
            {content}
          </div>
          {moreBelow && (
            <div
              data-testid="more-below"
              aria-hidden="true"
              style={{
                position: 'absolute',
                left: 0,
                right: 0,
                bottom: 0,
                height: 56,
                pointerEvents: 'none',
                background: 'linear-gradient(to bottom, transparent, var(--bg))',
                borderBottom: '0.5px solid var(--line-strong)',
              }}
            />
          )}
        </div>
        <footer style={{ display: 'flex', flexDirection: 'column', gap: 12, paddingTop: 20 }}>
          {finishError && (
            <div role="alert" className="tqv-alert tqv-alert-danger">
              <span style={{ flex: 1 }}>{finishError}</span>
              <button
                type="button"
                onClick={() => void finish()}
                className="tqv-alert-accent"
                style={{
                  background: 'none',
                  border: 'none',
                  textDecoration: 'underline',
                  cursor: 'pointer',
                  font: 'inherit',
                }}
              >
                Retry
              </button>
            </div>
          )}
          <div style={{ display: 'flex', justifyContent: 'space-between' }}>
            <button
              type="button"
              className="btn-ghost"
              disabled={step === 1}
              onClick={() => setStep((step - 1) as Step)}
              style={{ opacity: step === 1 ? 0.45 : 1 }}
            >
              <ArrowLeft size={14} aria-hidden="true" /> Back
            </button>
            <button type="button" className="btn-primary" disabled={!allowed[step] || finishing} onClick={forward}>
              {finishing ? <Spinner size={16} colour="#fff" /> : null}
              {step === STEP_COUNT ? 'Finish' : 'Continue'}
              {!finishing && <ArrowRight size={14} aria-hidden="true" />}
            </button>
          </div>
        </footer>
      </div>
    </div>
  );
}
