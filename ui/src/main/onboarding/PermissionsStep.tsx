import { Check, RotateCw } from 'lucide-react';
import type { ReactNode } from 'react';
import { commandApi } from '../../bridge/commands';
import type { PermissionSnapshot } from '../../bridge/types';
import { isMacPlatform } from '../../shared/platformWords';
import { StepHeading } from './StepHeading';

export type RowState = 'granted' | 'waiting' | 'needs' | 'denied';

export function microphoneRow(snapshot: PermissionSnapshot | null): RowState {
  if (snapshot?.microphone === 'granted') return 'granted';
  if (snapshot?.microphone === 'denied') return 'denied';
  return 'needs';
}

export function accessibilityRow(snapshot: PermissionSnapshot | null, asked: boolean): RowState {
  if (snapshot?.accessibility === true) return 'granted';
  return asked ? 'waiting' : 'needs';
}

interface PermissionWords {
  subtitle: string;
  deniedTip: string;
  accessibilityHint: string;
}

export function permissionWords(platform: string | undefined): PermissionWords {
  if (isMacPlatform(platform)) {
    return {
      subtitle:
        'Orvalquin needs system permissions to work everywhere on your Mac. We never record without your hotkey held down.',
      deniedTip: "macOS won't re-prompt — open System Settings to enable manually",
      accessibilityHint:
        "Granted it but Orvalquin still says it's missing? macOS ties this permission to the app's exact signature. Remove Orvalquin from System Settings → Privacy & Security → Accessibility, then add it back, and click Recheck.",
    };
  }
  return {
    subtitle:
      'Orvalquin needs a few desktop permissions to work in every app. We never record without your hotkey held down.',
    deniedTip: "Your desktop won't ask again — open its settings to allow the microphone",
    accessibilityHint:
      "Turned it on but Orvalquin still says it's missing? Orvalquin types through the desktop's accessibility service. Make sure assistive technologies are turned on in your desktop settings and the accessibility service is running, then click Recheck.",
  };
}

const capsText = {
  fontFamily: 'var(--font-code)',
  fontSize: 10.5,
  letterSpacing: '0.06em',
  textTransform: 'uppercase',
} as const;
const smallPrimary = { height: 28, fontSize: 11.5, padding: '0 12px', cursor: 'pointer' } as const;

function RowControl({
  state,
  onGrant,
  onOpenSettings,
  deniedTip,
}: {
  state: RowState;
  onGrant(): void;
  onOpenSettings?(): void;
  deniedTip: string;
}) {
  if (state === 'granted') {
    return (
      <span style={{ ...capsText, display: 'inline-flex', alignItems: 'center', gap: 5, color: 'var(--good)' }}>
        <Check size={13} aria-hidden="true" /> Granted
      </span>
    );
  }
  if (state === 'waiting') return <span style={{ ...capsText, color: 'var(--ink-3)' }}>Waiting…</span>;
  if (state === 'denied') {
    return (
      <button type="button" className="btn-primary" style={smallPrimary} title={deniedTip} onClick={onOpenSettings}>
        Open Settings
      </button>
    );
  }
  return (
    <button type="button" className="btn-primary" style={smallPrimary} onClick={onGrant}>
      Grant
    </button>
  );
}

function PermissionRow({
  name,
  description,
  state,
  control,
}: {
  name: string;
  description: string;
  state: RowState;
  control: ReactNode;
}) {
  return (
    <li
      data-testid={`permission-${name.toLowerCase()}`}
      data-state={state}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 16,
        padding: '14px 16px',
        borderRadius: 12,
        background: 'var(--bg-elevated)',
        border: `0.5px solid ${state === 'granted' ? 'var(--good)' : 'var(--line)'}`,
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13.5, fontWeight: 500 }}>{name}</div>
        <div style={{ fontSize: 12, color: 'var(--ink-2)', marginTop: 2 }}>{description}</div>
      </div>
      {control}
    </li>
  );
}

export function PermissionsStep({
  snapshot,
  checking,
  onRecheck,
  accessibilityAsked,
  onAskAccessibility,
  platform,
}: {
  snapshot: PermissionSnapshot | null;
  checking: boolean;
  onRecheck(): void;
  accessibilityAsked: boolean;
  onAskAccessibility(): void;
  platform: string | undefined;
}) {
  const words = permissionWords(platform);
  const mic = microphoneRow(snapshot);
  const accessibility = accessibilityRow(snapshot, accessibilityAsked);
  return (
    <div>
      <StepHeading step={1} title="A few permissions, then you're set.">
        {words.subtitle}
      </StepHeading>
      <div style={{ display: 'flex', justifyContent: 'flex-end', marginBottom: 10 }}>
        <button
          type="button"
          className="btn-ghost"
          title="Re-check permissions now"
          onClick={onRecheck}
          style={{ height: 26, fontSize: 11.5 }}
        >
          <RotateCw
            size={12}
            aria-hidden="true"
            style={checking ? { animation: 'tqv-spin 0.8s linear infinite' } : undefined}
          />
          {checking ? 'Checking…' : 'Recheck'}
        </button>
      </div>
      <ul style={{ display: 'flex', flexDirection: 'column', gap: 10, listStyle: 'none', padding: 0 }}>
        <PermissionRow
          name="Microphone"
          description="To hear you when the hotkey is held."
          state={mic}
          control={
            <RowControl
              state={mic}
              deniedTip={words.deniedTip}
              onGrant={() => void commandApi.requestMicrophonePermission().catch(() => undefined)}
              onOpenSettings={() => void commandApi.openMicrophoneSettings().catch(() => undefined)}
            />
          }
        />
        <PermissionRow
          name="Accessibility"
          description="To paste text into the app you have focused, and detect push-to-talk."
          state={accessibility}
          control={<RowControl state={accessibility} deniedTip={words.deniedTip} onGrant={onAskAccessibility} />}
        />
      </ul>
      {accessibility === 'waiting' && (
        <p
          style={{ marginTop: 14, fontSize: 12, lineHeight: 1.5, color: 'var(--ink-2)', maxWidth: 560 }}
          data-testid="accessibility-hint"
        >
          {words.accessibilityHint}
        </p>
      )}
    </div>
  );
}
