// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { authErrorText, failureText, NETWORK_FAILURE_TEXT } from './authErrorText';
import { PASSWORD_REQUIREMENTS, PERMANENT_ADDRESS_TEXT, validateEmail, validateName, validatePassword } from './validation';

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
    ['Error: EMAIL RATE LIMIT EXCEEDED for this project', 'Too many attempts. Please wait a few minutes and try again.'],
    ['Address x@y.z is not allowed. Please use a permanent email address', PERMANENT_ADDRESS_TEXT],
    ['Something odd', 'Something odd.'],
    ['Already ends.', 'Already ends.'],
  ])('%j → %j', (message, text) => {
    expect(authErrorText(message)).toBe(text);
  });

  it('reads a request that never reached the backend as a network failure', () => {
    expect(failureText({ name: 'AuthRetryableFetchError', status: 0, message: 'Failed to fetch' })).toBe(NETWORK_FAILURE_TEXT);
    expect(failureText({ name: 'AuthRetryableFetchError', status: 503, message: 'Service Unavailable' })).toBe(
      'Service Unavailable.',
    );
  });
});
