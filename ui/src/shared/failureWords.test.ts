import { afterEach, describe, expect, it, vi } from 'vitest';
import { couldNot, explainFailure, failureSentence, HttpStatusError, readFailure, type Failure } from './failureWords';

// Errors as the pages meet them, from the browser's fetch, the backend's client library and the
// native commands, each read as one kind of failure.

const named = (name: string, message: string, extra: Record<string, unknown> = {}) =>
  Object.assign(new Error(message), { name }, extra);

afterEach(() => vi.restoreAllMocks());

describe('readFailure', () => {
  it.each<[string, unknown, Pick<Failure, 'kind' | 'status'>]>([
    // The browser's fetch.
    ['WebKit fetch without reply', new TypeError('Load failed'), { kind: 'unreachable' }],
    ['Chromium fetch without reply', new TypeError('Failed to fetch'), { kind: 'unreachable' }],
    ['a reply cut off in its body', new TypeError('network error'), { kind: 'unreachable' }],
    ['a cut wait', new DOMException('The operation was aborted.', 'AbortError'), { kind: 'timeout' }],
    ['a signal time-out', new DOMException('signal timed out', 'TimeoutError'), { kind: 'timeout' }],
    ['a body that is not JSON', new SyntaxError('Unexpected token < in JSON at position 0'), { kind: 'unreadable' }],
    [
      'a bug is no network failure',
      new TypeError("Cannot read properties of undefined (reading 'id')"),
      { kind: 'unknown' },
    ],
    // The hosted backend's client library.
    [
      'auth request without reply',
      named('AuthRetryableFetchError', 'Load failed', { status: 0 }),
      { kind: 'unreachable' },
    ],
    [
      'auth gateway failure',
      named('AuthRetryableFetchError', 'Bad Gateway', { status: 502 }),
      { kind: 'server', status: 502 },
    ],
    [
      'auth server error with a body',
      named('AuthRetryableFetchError', 'boom', { status: 500 }),
      { kind: 'server', status: 500 },
    ],
    ['auth reply not JSON', named('AuthUnknownError', 'Unexpected token <'), { kind: 'unreadable' }],
    [
      'auth rate limit',
      named('AuthApiError', 'Request rate limit reached', { status: 429 }),
      { kind: 'busy', status: 429 },
    ],
    ['auth refused token', named('AuthApiError', 'JWT expired', { status: 401 }), { kind: 'signedOut', status: 401 }],
    ['data request without reply', new Error('TypeError: Load failed'), { kind: 'unreachable' }],
    ['data request error object', { message: 'FetchError: request to … failed', code: '' }, { kind: 'unreachable' }],
    ['a reply status of our own', new HttpStatusError(503, 'Service Unavailable'), { kind: 'server', status: 503 }],
    ['a timed-out request status', new HttpStatusError(408), { kind: 'timeout', status: 408 }],
    // The native commands' rejections.
    [
      'a full disk',
      'cannot write /home/u/.local/share/orvalquin/settings.json: write failed: No space left on device',
      { kind: 'diskFull' },
    ],
    ['a full database', 'database or disk is full', { kind: 'diskFull' }],
    ['a read-only folder', 'cannot create a temporary file in /data: Read-only file system', { kind: 'notWritable' }],
    ['no token', 'Not signed in', { kind: 'signedOut' }],
    ['a refused token', 'Auth token expired (401)', { kind: 'signedOut' }],
    [
      'backend down',
      "POST http://127.0.0.1:9/functions/v1/transcribe: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
      { kind: 'unreachable' },
    ],
    [
      'backend unresolvable',
      'POST https://backend.invalid/functions/v1/transcribe: Could not resolve host: backend.invalid',
      { kind: 'unreachable' },
    ],
    [
      'backend silent',
      'POST http://127.0.0.1:9/functions/v1/transcribe: timed out after 60000 ms',
      { kind: 'timeout' },
    ],
    [
      'a gateway page',
      'Transcription error 503 Service Unavailable: <!DOCTYPE html><html>nginx</html>',
      { kind: 'server', status: 503 },
    ],
    ['a rate limit page', 'Transcription error 429 Too Many Requests: slow down', { kind: 'busy', status: 429 }],
    ['an error object', 'Transcription error: model overloaded', { kind: 'server' }],
    [
      'a malformed success',
      'could not parse transcription response: [json.exception.parse_error.101] parse error',
      { kind: 'unreadable' },
    ],
    ['a raw parser message', '[json.exception.parse_error.101] parse error at line 1', { kind: 'unreadable' }],
    ['anything else', 'the recording was already stopped', { kind: 'unknown' }],
    ['not even an error', undefined, { kind: 'unknown' }],
  ])('%s', (_name, cause, expected) => {
    const failure = readFailure(cause);
    expect({ kind: failure.kind, status: failure.status }).toEqual({ status: undefined, ...expected });
  });

  it('keeps what the sentence leaves out for the log', () => {
    expect(readFailure(named('AuthRetryableFetchError', 'Bad Gateway', { status: 502 })).detail).toBe(
      'AuthRetryableFetchError: Bad Gateway (status 502)',
    );
    expect(readFailure(new HttpStatusError(500, 'boom')).detail).toBe('HttpStatusError: HTTP 500: boom');
    expect(readFailure({ code: '42501' }).detail).toBe('{"code":"42501"}');
  });
});

describe('the sentences', () => {
  it('names the status of a failed server and nothing of its body', () => {
    expect(failureSentence({ kind: 'server', status: 502, detail: 'Bad Gateway' })).toBe(
      'The server failed (HTTP 502). Try again in a moment.',
    );
    expect(failureSentence({ kind: 'server', detail: 'boom' })).toBe('The server failed. Try again in a moment.');
    expect(failureSentence({ kind: 'unreachable', detail: '' })).toBe(
      'Unable to connect. Check your internet and try again.',
    );
  });

  it('logs the details and says where it failed', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(explainFailure('help message', new TypeError('Load failed'))).toBe(
      'Unable to connect. Check your internet and try again.',
    );
    expect(couldNot('save', 'settings save', 'write failed: No space left on device')).toBe(
      'Could not save: the disk is full. Free up some space and try again.',
    );
    expect(warn.mock.calls).toEqual([
      ['help message failed:', 'TypeError: Load failed'],
      ['settings save failed:', 'write failed: No space left on device'],
    ]);
  });
});
