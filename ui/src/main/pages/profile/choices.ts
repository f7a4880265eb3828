import type { Choice } from '../../onboarding/choices';

// What the Profile page offers for the role and the main use case. The onboarding asks the same
// questions with other labels and one more role (designer), which this page does not offer.

export const PROFILE_ROLES: readonly Choice[] = [
  { value: 'writer', label: 'Writer' },
  { value: 'developer', label: 'Developer' },
  { value: 'business', label: 'Business' },
  { value: 'student', label: 'Student' },
  { value: 'creator', label: 'Content creator' },
  { value: 'other', label: 'Other' },
];

export { USE_CASES as PROFILE_USE_CASES } from '../../onboarding/choices';
