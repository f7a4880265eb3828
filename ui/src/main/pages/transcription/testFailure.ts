import { failureSentence, readFailure, type FailureKind } from '../../../shared/failureWords';

// Why the quick test failed, the microphone or the server, as the user reads it.

export const MICROPHONE_SILENT = 'The microphone recorded nothing. Check your microphone selection above.';
export const MICROPHONE_FAILED = 'Could not record from the microphone. Check your microphone selection above.';

/**
 * The text for a rejection of test_transcription. The command records before it sends anything,
 * and the failures of the sending (the server unreachable, failed, slow or unreadable, the sign-in
 * refused) are recognised as such; anything else came from the recording. Details go to the log.
 */
const SENDING: ReadonlySet<FailureKind> = new Set(['unreachable', 'timeout', 'server', 'busy', 'signedOut', 'unreadable']);

export function testFailureText(cause: unknown): string {
  const failure = readFailure(cause);
  console.warn('quick test failed:', failure.detail);
  if (SENDING.has(failure.kind)) return failureSentence(failure);
  return failure.detail === 'empty recording' ? MICROPHONE_SILENT : MICROPHONE_FAILED;
}
