import type { CSSProperties } from 'react';
import { errorTextStyle } from './listPanel';

/** A failed save, said beside the control the user changed; nothing while there is none. */
export function SaveFailure({ message, id, style }: { message: string | null; id?: string; style?: CSSProperties }) {
  if (message === null) return null;
  return (
    <p id={id} role="alert" data-testid="save-failure" style={{ ...errorTextStyle, ...style }}>
      {message}
    </p>
  );
}
