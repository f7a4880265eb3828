// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';
import { MICROPHONE_FAILED, MICROPHONE_SILENT, testFailureText } from './testFailure';

// The rejections of test_transcription: the recording's own, and those of the sending after it.

afterEach(() => vi.restoreAllMocks());

it.each([
  ['the microphone did not record', MICROPHONE_FAILED],
  ['the microphone recorded nothing', MICROPHONE_SILENT],
  ['Not signed in', 'You are signed out. Sign in again to continue.'],
  // The native side's sentences for a failed call to the backend are the user's already.
  [
    "Can't reach the server. Check your internet connection.",
    "Can't reach the server. Check your internet connection.",
  ],
  [
    'The server failed (503 Service Unavailable). Try again in a moment.',
    'The server failed (503 Service Unavailable). Try again in a moment.',
  ],
  ["The server's reply could not be read. Try again.", "The server's reply could not be read. Try again."],
  ['', 'Something went wrong. Try again in a moment.'],
])('%j reads as %j', (rejection, text) => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  expect(testFailureText(rejection)).toBe(text);
  expect(warn).toHaveBeenCalledWith('quick test failed:', rejection);
});
