// The page's log. Pages log to the web view's console only, in short lines led by a lower-case
// phrase and a colon; the shell copies those lines to its standard output when it runs for
// automation, which is where tests and bug reports read them.

/** Logs a failure with what caused it and, when known, where it happened. */
export function logError(phrase: string, cause: unknown, where?: string): void {
  if (where) console.error(`${phrase}:`, cause, where);
  else console.error(`${phrase}:`, cause);
}
