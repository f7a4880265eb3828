import {
  BookText,
  CircleHelp,
  History,
  Mic,
  Replace,
  Settings,
  ShieldCheck,
  Sparkles,
  User,
  type LucideIcon,
} from 'lucide-react';

// The sidebar's links, in order. The pages themselves are registered in ../pages.

export interface NavItem {
  path: string;
  label: string;
  icon: LucideIcon;
}

export const NAVIGATION: readonly NavItem[] = [
  { path: '/general', label: 'General', icon: Settings },
  { path: '/transcription', label: 'Transcription', icon: Mic },
  { path: '/offline', label: 'Offline', icon: ShieldCheck },
  { path: '/ai', label: 'AI', icon: Sparkles },
  { path: '/vocabulary', label: 'Vocabulary', icon: BookText },
  { path: '/snippets', label: 'Snippets', icon: Replace },
  { path: '/history', label: 'History', icon: History },
  { path: '/profile', label: 'Profile', icon: User },
  { path: '/help', label: 'Help', icon: CircleHelp },
];
