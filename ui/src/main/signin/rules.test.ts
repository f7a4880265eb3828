// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { authErrorText, failureText, NETWORK_FAILURE_TEXT } from './authErrorText';
import {
  PASSWORD_REQUIREMENTS,
  PERMANENT_ADDRESS_TEXT,
  validateEmail,
  validateName,
  validatePassword,
} from './validation';

afterEach(() => vi.restoreAllMocks());

describe('validateEmail', () => {
  it.each([
    ['', 'Email is required.'],
    ['   ', 'Email is required.'],
    ['  ada@Example.COM  ', null],
    ['ada@example', 'Enter a valid email address.'],
    ['ada@@example.com', 'Enter a valid email address.'],
    ['a da@example.com', 'Enter a valid email address.'],
    ['@example.com', 'Enter a valid email address.'],
    ['ada@.com', 'Enter a valid email address.'],
    ['ada@example.', 'Enter a valid email address.'],
    ['ada@mailinator.com', PERMANENT_ADDRESS_TEXT],
    ['ada@MAILINATOR.com ', PERMANENT_ADDRESS_TEXT],
    ['ada@inbox.mailinator.com', null],
  ])('%j → %j', (email, message) => {
    expect(validateEmail(email)).toBe(message);
  });
});

describe('validatePassword', () => {
  it.each([
    ['', 'Password is required.'],
    ['Ab1', 'Password must be at least 8 characters.'],
    ['abcdefgh', 'Include at least one uppercase letter.'],
    ['ABCDEFGH', 'Include at least one lowercase letter.'],
    ['Abcdefgh', 'Include at least one number.'],
    ['Äbcdefg1', 'Include at least one uppercase letter.'],
    ['Abcdefg1', null],
  ])('%j → %j', (password, message) => {
    expect(validatePassword(password)).toBe(message);
  });

  it('shows each requirement on its own', () => {
    expect(PASSWORD_REQUIREMENTS.map((r) => r.met('abc1'))).toEqual([false, false, true, true]);
  });
});

describe('validateName', () => {
  it.each([
    ['   ', 'Name is required.'],
    [' A ', 'Name must be at least 2 characters.'],
    [` ${'x'.repeat(100)} `, null],
    ['x'.repeat(101), 'Name must be under 100 characters.'],
  ])('%j → %j', (name, message) => {
    expect(validateName(name)).toBe(message);
  });
});

describe('authErrorText', () => {
  it.each([
    ['Invalid login credentials', 'Incorrect email or password. Please try again.'],
    ['Email not confirmed', 'Please verify your email before signing in. Check your inbox for the confirmation link.'],
    [
      'Error: EMAIL RATE LIMIT EXCEEDED for this project',
      'Too many attempts. Please wait a few minutes and try again.',
    ],
    ['Address x@y.z is not allowed. Please use a permanent email address', PERMANENT_ADDRESS_TEXT],
    ['Something odd', 'Something odd.'],
    ['Already ends.', 'Already ends.'],
  ])('%j → %j', (message, text) => {
    expect(authErrorText(message)).toBe(text);
  });

  it.each([
    [
      'a request that never reached the backend',
      { name: 'AuthRetryableFetchError', status: 0, message: 'Failed to fetch' },
      NETWORK_FAILURE_TEXT,
    ],
    [
      'a request cut by its time-out',
      { name: 'AbortError', message: 'signal is aborted without reason' },
      NETWORK_FAILURE_TEXT,
    ],
    [
      'a failed gateway',
      { name: 'AuthRetryableFetchError', status: 502, message: 'Bad Gateway' },
      'The server failed (HTTP 502). Try again in a moment.',
    ],
    [
      'a failed server with a body',
      { name: 'AuthRetryableFetchError', status: 500, message: 'boom' },
      'The server failed (HTTP 500). Try again in a moment.',
    ],
    [
      'a reply that is not JSON',
      { name: 'AuthUnknownError', message: 'Unexpected token < in JSON' },
      "The server's reply could not be read. Try again in a moment.",
    ],
    [
      'a refusal of the backend',
      { name: 'AuthApiError', status: 400, message: 'Invalid login credentials' },
      'Incorrect email or password. Please try again.',
    ],
    [
      'a rate limit',
      { name: 'AuthApiError', status: 429, message: 'Request rate limit reached' },
      'Too many requests. Please wait a moment and try again.',
    ],
    [
      'a failure of the page itself',
      { message: 'Could not open the browser to sign in.' },
      'Could not open the browser to sign in.',
    ],
  ])('reads %s as its kind of failure', (_name, error, text) => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(failureText(error)).toBe(text);
  });
});
