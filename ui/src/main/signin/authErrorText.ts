import { failureSentence, NETWORK_FAILURE_TEXT, readFailure } from '../../shared/failureWords';

// The texts the user reads for the hosted backend's error messages.

export { NETWORK_FAILURE_TEXT };

const TABLE: ReadonlyArray<readonly [key: string, text: string]> = [
  ['Invalid login credentials', 'Incorrect email or password. Please try again.'],
  ['invalid login credentials', 'Incorrect email or password. Please try again.'],
  ['Email not confirmed', 'Please verify your email before signing in. Check your inbox for the confirmation link.'],
  ['User already registered', 'An account with this email already exists. Try signing in instead.'],
  ['Signup requires a valid password', 'Please enter a valid password.'],
  ['Password should be at least 6 characters', 'Password must be at least 8 characters.'],
  ['User not found', 'No account found with this email.'],
  ['Email rate limit exceeded', 'Too many attempts. Please wait a few minutes and try again.'],
  [
    'For security purposes, you can only request this once every 60 seconds',
    'Please wait 60 seconds before trying again.',
  ],
  ['Request rate limit reached', 'Too many requests. Please wait a moment and try again.'],
  ['captcha_failed', 'Captcha verification failed. Please try again.'],
  ['captcha protection', 'Captcha verification required. Please complete the challenge and try again.'],
  ['Please pass the captcha challenge', 'Please complete the captcha challenge to continue.'],
  [
    'is not allowed. Please use a permanent email address',
    "Please use a permanent email address. Temporary or disposable email providers aren't supported.",
  ],
  [
    'Database error saving new user',
    "Signup couldn't be completed. If you're using a temporary or disposable email address, please try a permanent one.",
  ],
];

export function authErrorText(message: string): string {
  const exact = TABLE.find(([key]) => key === message);
  if (exact) return exact[1];
  const lower = message.toLowerCase();
  const contained = TABLE.find(([key]) => lower.includes(key.toLowerCase()));
  if (contained) return contained[1];
  return message.endsWith('.') ? message : `${message}.`;
}

/**
 * The text for a failed account request. The backend's refusals (a wrong password, an address
 * already taken, too many attempts) read as the table says; a request that never reached it, a
 * server that failed or a reply that could not be read reads as that kind of failure, whatever
 * the body said, and the body goes to the log.
 */
export function failureText(error: { message: string; name?: string; status?: number }): string {
  const failure = readFailure(error);
  const failed =
    failure.kind === 'unreachable' ||
    failure.kind === 'timeout' ||
    failure.kind === 'unreadable' ||
    (failure.kind === 'server' && (failure.status ?? 500) >= 500);
  if (!failed) return authErrorText(error.message);
  console.warn('account request failed:', failure.detail);
  // A request that got no answer in time reads like one that never got through.
  return failure.kind === 'timeout' ? NETWORK_FAILURE_TEXT : failureSentence(failure);
}
