import { failureSentence, readFailure } from '../../../shared/failureWords';

// Why the quick test failed, the microphone or the server, as the user reads it.

export const MICROPHONE_SILENT = 'The microphone recorded nothing. Check your microphone selection above.';
export const MICROPHONE_FAILED = 'Could not record from the microphone. Check your microphone selection above.';

// test_transcription's own words for a failed recording (the native side logs the cause).
const NATIVE_MICROPHONE_FAILED = 'the microphone did not record';
const NATIVE_MICROPHONE_SILENT = 'the microphone recorded nothing';

/**
 * The text for a rejection of test_transcription. The command names a failed recording in its own
 * words; every other rejection is the sending's ("Not signed in", or a sentence for the user about
 * the server), which stays as it is unless it reads as a failure this page words itself.
 */
export function testFailureText(cause: unknown): string {
  const failure = readFailure(cause);
  console.warn('quick test failed:', failure.detail);
  if (failure.detail === NATIVE_MICROPHONE_FAILED) return MICROPHONE_FAILED;
  if (failure.detail === NATIVE_MICROPHONE_SILENT) return MICROPHONE_SILENT;
  if (failure.kind !== 'unknown') return failureSentence(failure);
  return typeof cause === 'string' && cause ? cause : failureSentence(failure);
}
