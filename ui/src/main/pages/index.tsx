import type { ComponentType } from 'react';
import { AiPage } from './ai/AiPage';
import { GeneralPage } from './general/GeneralPage';
import { HelpPage } from './help/HelpPage';
import { HistoryPage } from './history/HistoryPage';
import { OfflinePage } from './offline/OfflinePage';
import { ProfilePage } from './profile/ProfilePage';
import { SnippetsPage } from './snippets/SnippetsPage';
import { TranscriptionPage } from './transcription/TranscriptionPage';
import { VocabularyPage } from './vocabulary/VocabularyPage';

// The page shown at each path of the sidebar.

export const PAGES: Readonly<Record<string, ComponentType>> = {
  '/general': GeneralPage,
  '/transcription': TranscriptionPage,
  '/offline': OfflinePage,
  '/ai': AiPage,
  '/vocabulary': VocabularyPage,
  '/snippets': SnippetsPage,
  '/history': HistoryPage,
  '/profile': ProfilePage,
  '/help': HelpPage,
};
