import { Fragment } from 'react';
import { isSpaceToken, type DiffOp } from './diff';

// One side of the comparison: the inserted text with its additions marked, or the transcript with
// what the clean-up removed struck through. Changed white space is shown plain on both sides.

export type DiffSide = 'cleaned' | 'raw';

export function DiffText({ ops, side }: { ops: readonly DiffOp[]; side: DiffSide }) {
  return (
    <>
      {ops.map((op, index) => {
        const hidden = side === 'cleaned' ? op.kind === 'del' : op.kind === 'add';
        if (hidden) return null;
        const changed = op.kind !== 'same' && !isSpaceToken(op.text);
        if (!changed) return <Fragment key={index}>{op.text}</Fragment>;
        return side === 'cleaned' ? (
          <mark key={index} data-diff="add" className="tqv-diff-add">
            {op.text}
          </mark>
        ) : (
          <span key={index} data-diff="del" className="tqv-diff-del">
            {op.text}
          </span>
        );
      })}
    </>
  );
}
