import { invoke } from './shell';

// The shell's application information, loaded on demand by the main window.

export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
