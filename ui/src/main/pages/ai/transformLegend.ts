import type { TransformAction } from '../../../bridge/types';

// The seven transforms as the AI page explains them, with the letters that pick them in the
// overlay's menu and, all but T and C, during a recording.

export interface TransformLegendEntry {
  key: string;
  label: string;
  description: string;
  transform: TransformAction;
}

export const TRANSFORM_LEGEND: readonly TransformLegendEntry[] = [
  { key: 'I', label: 'Improve', description: 'Polish wording, keep meaning', transform: 'improve' },
  { key: 'F', label: 'Formal', description: 'Polish for work', transform: 'formal' },
  { key: 'E', label: 'Email', description: 'Format as email body', transform: 'email' },
  { key: 'G', label: 'Fix grammar', description: 'Light copy edit', transform: 'fix_grammar' },
  { key: 'T', label: 'Translate', description: '89 languages', transform: 'translate' },
  { key: 'R', label: 'Refine prompt', description: 'Turn into a clean AI prompt', transform: 'refine_prompt' },
  { key: 'C', label: 'Custom', description: 'Your own instruction', transform: 'custom' },
];
