import { shellConfig } from '../../bridge/shell';

// The hosted backend's address, its public key and the confirmation page: build-time settings the
// shell injects before any page script runs (docs/ipc.md). Outside the application they are
// missing; a loopback address that answers nothing keeps the clients constructible there.

const UNREACHABLE = 'http://127.0.0.1:9';

export interface BackendSettings {
  /** Base address without a trailing slash. */
  url: string;
  anonKey: string;
  /** Where the confirmation e-mail and the browser sign-in lead; its path is "/auth/confirmed". */
  confirmUrl: string;
}

export function backendSettings(): BackendSettings {
  const config = shellConfig();
  const url = (config?.backendUrl || UNREACHABLE).replace(/\/+$/, '');
  return {
    url,
    anonKey: config?.backendAnonKey || 'missing-public-key',
    confirmUrl: config?.confirmUrl || `${url}/auth/confirmed`,
  };
}
