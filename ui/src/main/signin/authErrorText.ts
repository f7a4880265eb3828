// The texts the user reads for the hosted backend's error messages.

export const NETWORK_FAILURE_TEXT = 'Unable to connect. Check your internet and try again.';

const TABLE: ReadonlyArray<readonly [key: string, text: string]> = [
  ['Invalid login credentials', 'Incorrect email or password. Please try again.'],
  ['invalid login credentials', 'Incorrect email or password. Please try again.'],
  ['Email not confirmed', 'Please verify your email before signing in. Check your inbox for the confirmation link.'],
  ['User already registered', 'An account with this email already exists. Try signing in instead.'],
  ['Signup requires a valid password', 'Please enter a valid password.'],
  ['Password should be at least 6 characters', 'Password must be at least 8 characters.'],
  ['User not found', 'No account found with this email.'],
  ['Email rate limit exceeded', 'Too many attempts. Please wait a few minutes and try again.'],
  ['For security purposes, you can only request this once every 60 seconds', 'Please wait 60 seconds before trying again.'],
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
 * The text for a failed account request. The client library reports a request that never reached
 * the backend as a returned error without a status; it reads like a thrown network failure.
 */
export function failureText(error: { message: string; name?: string; status?: number }): string {
  if (error.name === 'AuthRetryableFetchError' && !error.status) return NETWORK_FAILURE_TEXT;
  return authErrorText(error.message);
}
