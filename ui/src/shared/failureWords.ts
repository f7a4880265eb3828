// What a user reads when something failed: one short sentence for each kind of failure, in their
// words. The raw details (a backend's body, a native command's chain of causes, a library's error
// name) go to the log, never onto the page.
//
// Failures come in three shapes: errors of the browser's fetch (a TypeError when nothing answered,
// an AbortError or TimeoutError when the wait was cut), errors of the hosted backend's client
// library (an object with a name, a message and often an HTTP status), and the plain strings a
// native command rejects with.

export type FailureKind =
  'unreachable' | 'timeout' | 'server' | 'busy' | 'signedOut' | 'unreadable' | 'diskFull' | 'notWritable' | 'unknown';

export interface Failure {
  kind: FailureKind;
  /** The status of the server's reply, when one came. */
  status?: number;
  /** All that is known of the failure, for the log. */
  detail: string;
}

/** A reply whose status says the request failed; `detail` is what the reply's body said. */
export class HttpStatusError extends Error {
  readonly status: number;
  constructor(status: number, detail?: string) {
    super(detail ? `HTTP ${status}: ${detail}` : `HTTP ${status}`);
    this.name = 'HttpStatusError';
    this.status = status;
  }
}

export const NETWORK_FAILURE_TEXT = 'Unable to connect. Check your internet and try again.';

const SENTENCES: Record<Exclude<FailureKind, 'server'>, string> = {
  unreachable: NETWORK_FAILURE_TEXT,
  timeout: 'The server took too long to answer. Try again in a moment.',
  busy: 'Too many requests. Please wait a moment and try again.',
  signedOut: 'You are signed out. Sign in again to continue.',
  unreadable: "The server's reply could not be read. Try again in a moment.",
  diskFull: 'The disk is full. Free up some space and try again.',
  notWritable: "The app's data folder cannot be written to.",
  unknown: 'Something went wrong. Try again in a moment.',
};

export function failureSentence({ kind, status }: Failure): string {
  if (kind !== 'server') return SENTENCES[kind];
  return status
    ? `The server failed (HTTP ${status}). Try again in a moment.`
    : 'The server failed. Try again in a moment.';
}

// The browsers' words for a fetch that got no reply, or lost it half-way (WebKit, Chromium, Firefox).
const FETCH_FAILED =
  /^(Load failed|Failed to fetch|network error|NetworkError when attempting to fetch resource\.?|Network request failed)$/;

// Read in order; the first that matches names the kind.
const MESSAGE_KINDS: ReadonlyArray<readonly [RegExp, FailureKind]> = [
  [/no space left on device|database or disk is full|disk quota exceeded/i, 'diskFull'],
  [/read-only file system|permission denied|operation not permitted/i, 'notWritable'],
  [/^(TypeError|FetchError): /, 'unreachable'],
  [/^AbortError: |timed out|did not answer in time/i, 'timeout'],
  [/^Not signed in$|\(401\)|^Auth session missing/, 'signedOut'],
  [/^Transcription error:? /, 'server'],
  [
    /could not parse|parse_error|json\.exception|unexpected token|is not valid json|reply body larger than/i,
    'unreadable',
  ],
  // A request of the native side's HTTP client that failed on its way ("POST https://…: …").
  [/^(GET|POST|PUT|PATCH|DELETE|HEAD) [a-z][a-z0-9+.-]*:\/\/\S+: /, 'unreachable'],
  [/couldn't connect|could not connect|failed to connect|could not resolve|connection refused/i, 'unreachable'],
];

function kindOfStatus(status: number): FailureKind {
  if (status === 401) return 'signedOut';
  if (status === 408) return 'timeout';
  if (status === 429) return 'busy';
  return 'server';
}

interface ErrorLike {
  name?: unknown;
  message?: unknown;
  status?: unknown;
}

function detailOf(cause: unknown): string {
  if (typeof cause === 'string') return cause;
  if (cause !== null && typeof cause === 'object') {
    const { name, message, status } = cause as ErrorLike;
    const parts = [
      typeof name === 'string' && name !== 'Error' ? `${name}: ` : '',
      typeof message === 'string' ? message : '',
    ];
    if (typeof status === 'number' && status > 0 && !(cause instanceof HttpStatusError))
      parts.push(` (status ${status})`);
    const text = parts.join('');
    if (text) return text;
    try {
      return JSON.stringify(cause);
    } catch {
      return String(cause);
    }
  }
  return String(cause);
}

export function readFailure(cause: unknown): Failure {
  const detail = detailOf(cause);
  const error = cause !== null && typeof cause === 'object' ? (cause as ErrorLike) : {};
  const name = typeof error.name === 'string' ? error.name : '';
  const message = typeof cause === 'string' ? cause : typeof error.message === 'string' ? error.message : '';
  const status = typeof error.status === 'number' && error.status > 0 ? error.status : undefined;

  if (name === 'AbortError' || name === 'TimeoutError') return { kind: 'timeout', detail };
  if (name === 'AuthUnknownError' || name === 'SyntaxError') return { kind: 'unreadable', detail };
  if (name === 'AuthSessionMissingError') return { kind: 'signedOut', detail };
  if (status !== undefined) return { kind: kindOfStatus(status), status, detail };
  if (
    name === 'AuthRetryableFetchError' ||
    (name === 'TypeError' && FETCH_FAILED.test(message)) ||
    FETCH_FAILED.test(message)
  ) {
    return { kind: 'unreachable', detail };
  }
  const transcriptionStatus = /^Transcription error (\d{3})\b/.exec(message);
  if (transcriptionStatus) {
    const code = Number(transcriptionStatus[1]);
    return { kind: kindOfStatus(code), status: code, detail };
  }
  const matched = MESSAGE_KINDS.find(([pattern]) => pattern.test(message));
  return { kind: matched ? matched[1] : 'unknown', detail };
}

/** Logs what failed with its details, and gives the sentence the user reads. */
export function explainFailure(what: string, cause: unknown): string {
  const failure = readFailure(cause);
  console.warn(`${what} failed:`, failure.detail);
  return failureSentence(failure);
}

/** "Could not {action}: " and the sentence, for a failure shown where the user acted. */
export function couldNot(action: string, what: string, cause: unknown): string {
  const sentence = explainFailure(what, cause);
  return `Could not ${action}: ${sentence.charAt(0).toLowerCase()}${sentence.slice(1)}`;
}
