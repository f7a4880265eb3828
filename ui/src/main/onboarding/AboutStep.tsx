import { ROLES, USE_CASES, type Choice } from './choices';
import { StepHeading } from './StepHeading';

function Chooser({
  label,
  choices,
  chosen,
  onChoose,
}: {
  label: string;
  choices: readonly Choice[];
  chosen: string | null;
  onChoose(value: string): void;
}) {
  return (
    <fieldset style={{ border: 'none', padding: 0, margin: 0 }}>
      <legend className="mono-caps" style={{ marginBottom: 10 }}>
        {label}
      </legend>
      <div role="radiogroup" aria-label={label} style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 }}>
        {choices.map((choice) => {
          const selected = chosen === choice.value;
          return (
            <button
              key={choice.value}
              type="button"
              role="radio"
              aria-checked={selected}
              onClick={() => onChoose(choice.value)}
              style={{
                textAlign: 'left',
                padding: '9px 12px',
                borderRadius: 8,
                fontSize: 12.5,
                cursor: 'pointer',
                color: 'var(--ink)',
                background: selected ? 'var(--accent-soft)' : 'var(--bg-elevated)',
                border: selected ? '1px solid var(--accent)' : '0.5px solid var(--line)',
              }}
            >
              {choice.label}
            </button>
          );
        })}
      </div>
    </fieldset>
  );
}

export function AboutStep({
  role,
  useCase,
  onRole,
  onUseCase,
}: {
  role: string | null;
  useCase: string | null;
  onRole(value: string): void;
  onUseCase(value: string): void;
}) {
  return (
    <div>
      <StepHeading step={4} title="Tell us a little about you.">
        Helps us tailor cleanup defaults to your workflow. You can change these any time.
      </StepHeading>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 24, maxWidth: 560 }}>
        <Chooser label="What best describes you?" choices={ROLES} chosen={role} onChoose={onRole} />
        <Chooser
          label="What will you mostly use Orvalquin for?"
          choices={USE_CASES}
          chosen={useCase}
          onChoose={onUseCase}
        />
      </div>
    </div>
  );
}
