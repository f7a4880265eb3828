import { invoke } from './shell';
import { subscribeEvent, type Unsubscribe } from './events';

// Deep links with the application's URL scheme, loaded on demand by the main window.

/** The URLs the application was opened with, or null. */
export const getCurrent = () => invoke<string[] | null>('plugin:deep-link|get_current');

/** Calls the handler with the URLs of each later opening. */
export const onOpenUrl = (handler: (urls: string[]) => void): Unsubscribe =>
  subscribeEvent<string[]>('deep-link://new-url', handler);
