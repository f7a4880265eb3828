// The page-test harness: serve the built pages, start Debian's Chromium, open the application's
// windows against a fake native side, script its replies and events, and look at what the pages
// sent. See fakeShell.ts for the fake itself.
export { browserHome, launchChromium, CHROMIUM_ARGS, CHROMIUM_PATH } from './browser';
export { startStaticServer, DIST_DIR, PAGE_POLICY, type StaticServer } from './server';
export {
  APP_COMMANDS,
  ARTEFACTS_DIR,
  DEFAULT_SETTINGS,
  FakeDesktop,
  FakeShellWindow,
  SHELL_OPERATIONS,
  type Args,
  type CommandHandler,
  type Deferred,
  type DesktopOptions,
  type OpenOptions,
  type RecordedCall,
} from './fakeShell';
export { clickThenLeave, consoleLines, overlayRootBox, pointerAway, untilHidden, untilVisible } from './pageChecks';
export {
  authError,
  makeAccount,
  newAddress,
  PASSWORD,
  resumeSession,
  sessionStorageKey,
  startHostedBackend,
  type HostedBackend,
  type ScriptedReply,
  type SentMail,
  type TestAccount,
} from './hostedBackend';
