import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';

// Serves the built pages on the loopback interface the way the shell's page server does: files
// by path, "/" and unknown paths answered with index.html, and HTML pages under the application's
// content-security policy (without the script hashes the shell adds), so a page that needs an
// inline script, eval or a foreign origin fails here as it would in the application.

export const PAGE_POLICY = [
  "default-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "connect-src 'self' http://127.0.0.1:*",
].join('; ');

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.json': 'application/json',
};

export interface StaticServer {
  /** Base URL without a trailing slash, such as http://127.0.0.1:41234 */
  url: string;
  close(): Promise<void>;
}

export const DIST_DIR = fileURLToPath(new URL('../../dist', import.meta.url));

export async function startStaticServer(root: string = DIST_DIR): Promise<StaticServer> {
  const base = resolve(root);
  await stat(join(base, 'index.html')).catch(() => {
    throw new Error(`no built pages in ${base}: run \`npm run build\` in ui/ first`);
  });

  async function fileFor(urlPath: string): Promise<string> {
    const decoded = decodeURIComponent(urlPath.split('?')[0] ?? '/');
    const candidate = normalize(join(base, decoded));
    if (candidate !== base && !candidate.startsWith(base + sep)) return join(base, 'index.html');
    const info = await stat(candidate).catch(() => null);
    if (info?.isFile()) return candidate;
    return join(base, 'index.html');
  }

  const server: Server = createServer((req, res) => {
    fileFor(req.url ?? '/')
      .then(async (path) => {
        const body = await readFile(path);
        const type = TYPES[extname(path)] ?? 'application/octet-stream';
        const headers: Record<string, string> = { 'content-type': type, 'cache-control': 'no-store' };
        if (type.startsWith('text/html')) headers['content-security-policy'] = PAGE_POLICY;
        res.writeHead(200, headers);
        res.end(body);
      })
      .catch(() => {
        res.writeHead(500);
        res.end();
      });
  });

  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise<void>((done) => {
        server.closeAllConnections();
        server.close(() => done());
      }),
  };
}
