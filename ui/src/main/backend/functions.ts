import { HttpStatusError } from '../../shared/failureWords';
import { backend } from './clients';

// Calls of the hosted backend's functions from the pages, with the signed-in user's token.

export interface FunctionReply {
  ok: boolean;
  status: number;
  /** The reply's JSON object; an empty or non-object body reads as an empty object. */
  body: Record<string, unknown>;
}

function parseBody(text: string): Record<string, unknown> {
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

/** POSTs to "/functions/v1/<name>"; rejects only when no reply comes. */
export async function postFunction(name: string, accessToken: string, body?: unknown): Promise<FunctionReply> {
  const headers: Record<string, string> = { Authorization: `Bearer ${accessToken}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const reply = await fetch(`${backend.url}/functions/v1/${name}`, {
    method: 'POST',
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { ok: reply.status >= 200 && reply.status <= 299, status: reply.status, body: parseBody(await reply.text()) };
}

/** The message of an error reply: a text `error`, or the `message` of an `error` object. */
export function replyError(body: Record<string, unknown>): string | undefined {
  const error = body.error;
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return undefined;
}

/**
 * POSTs and resolves with the reply's body once it has succeeded. An error status rejects with an
 * HttpStatusError that carries the body's message (for the log); no reply rejects as fetch does.
 */
export async function callFunction(
  name: string,
  accessToken: string,
  body?: unknown,
): Promise<Record<string, unknown>> {
  const reply = await postFunction(name, accessToken, body);
  if (!reply.ok) throw new HttpStatusError(reply.status, replyError(reply.body));
  return reply.body;
}
