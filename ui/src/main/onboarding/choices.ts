// The answers of the last onboarding step.

export interface Choice {
  value: string;
  label: string;
}

export const ROLES: readonly Choice[] = [
  { value: 'writer', label: 'Writer / Blogger' },
  { value: 'developer', label: 'Developer' },
  { value: 'designer', label: 'Designer' },
  { value: 'business', label: 'Business / Sales' },
  { value: 'student', label: 'Student / Researcher' },
  { value: 'creator', label: 'Content Creator' },
  { value: 'other', label: 'Other' },
];

export const USE_CASES: readonly Choice[] = [
  { value: 'emails', label: 'Emails & messages' },
  { value: 'documents', label: 'Documents & notes' },
  { value: 'code', label: 'Code & technical' },
  { value: 'social', label: 'Social media' },
  { value: 'accessibility', label: 'Accessibility' },
  { value: 'general', label: 'A bit of everything' },
];
