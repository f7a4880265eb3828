import { DISPOSABLE_DOMAINS } from './disposableDomains';

// The input rules of the sign-in forms. Each gives the first failing check's message, or null.

export const PERMANENT_ADDRESS_TEXT =
  "Please use a permanent email address. Temporary or disposable email providers aren't supported.";

// One at sign, no white space, something before it, and after it a dot with text on both sides.
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function validateEmail(typed: string): string | null {
  const email = typed.trim();
  if (email === '') return 'Email is required.';
  if (!EMAIL_FORM.test(email)) return 'Enter a valid email address.';
  const domain = email
    .slice(email.lastIndexOf('@') + 1)
    .trim()
    .toLowerCase();
  if (DISPOSABLE_DOMAINS.has(domain)) return PERMANENT_ADDRESS_TEXT;
  return null;
}

export interface PasswordRequirement {
  label: string;
  met(password: string): boolean;
}

/** Shown under the sign-up password, each checked on its own. ASCII classes only. */
export const PASSWORD_REQUIREMENTS: readonly PasswordRequirement[] = [
  { label: 'At least 8 characters', met: (p) => p.length >= 8 },
  { label: 'One uppercase letter', met: (p) => /[A-Z]/.test(p) },
  { label: 'One lowercase letter', met: (p) => /[a-z]/.test(p) },
  { label: 'One number', met: (p) => /[0-9]/.test(p) },
];

export function validatePassword(password: string): string | null {
  if (password === '') return 'Password is required.';
  if (password.length < 8) return 'Password must be at least 8 characters.';
  if (!/[A-Z]/.test(password)) return 'Include at least one uppercase letter.';
  if (!/[a-z]/.test(password)) return 'Include at least one lowercase letter.';
  if (!/[0-9]/.test(password)) return 'Include at least one number.';
  return null;
}

export function validateName(typed: string): string | null {
  const name = typed.trim();
  if (name === '') return 'Name is required.';
  if (name.length < 2) return 'Name must be at least 2 characters.';
  if (name.length > 100) return 'Name must be under 100 characters.';
  return null;
}
