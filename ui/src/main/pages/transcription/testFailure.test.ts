// @vitest-environment node
import { afterEach, expect, it, vi } from 'vitest';
import { MICROPHONE_FAILED, MICROPHONE_SILENT, testFailureText } from './testFailure';

// The rejections of test_transcription: the recording's own, and those of the sending after it.

afterEach(() => vi.restoreAllMocks());

it.each([
  ["microphone 'USB Headset' not found", MICROPHONE_FAILED],
  ['no default input device', MICROPHONE_FAILED],
  ['audio input did not start within 2000 ms', MICROPHONE_FAILED],
  ['audio input failed during the recording: Input overflowed', MICROPHONE_FAILED],
  ['empty recording', MICROPHONE_SILENT],
  // The device's words, not the data folder's.
  ['cannot open the input stream: Permission denied', MICROPHONE_FAILED],
  ['Not signed in', 'You are signed out. Sign in again to continue.'],
  ['Auth token expired (401)', 'You are signed out. Sign in again to continue.'],
  ["POST http://127.0.0.1:9/functions/v1/transcribe: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server", 'Unable to connect. Check your internet and try again.'],
  ['POST http://127.0.0.1:9/functions/v1/transcribe: timed out after 60000 ms', 'The server took too long to answer. Try again in a moment.'],
  ['Transcription error 502 Bad Gateway: <html>nginx</html>', 'The server failed (HTTP 502). Try again in a moment.'],
  ['Transcription error: quota exceeded', 'The server failed. Try again in a moment.'],
  ['could not parse transcription response: missing field `text`', "The server's reply could not be read. Try again in a moment."],
])('%j reads as %j', (rejection, text) => {
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  expect(testFailureText(rejection)).toBe(text);
  expect(warn).toHaveBeenCalledWith('quick test failed:', rejection);
});
