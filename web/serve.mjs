#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// serve.mjs - serves the built page (a folder of static files) on this
// machine alone, for trying it and for its tests: the page's workers and
// its WebAssembly module are not allowed from file:// URLs.
//
//   node web/serve.mjs [FOLDER] [--port N]     (default build-web/web/page, port 8000)
//
// Any static file server does as well, so long as it serves .js as
// JavaScript and .wasm as application/wasm.
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};
const LOOPBACK = '127.0.0.1';

function reply(response, status, text) {
  response.writeHead(status, { 'content-type': 'text/plain; charset=utf-8' });
  response.end(`${text}\n`);
}

// The file a request's path names inside root, or null for one outside.
function fileFor(root, url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, 'http://server').pathname);
  } catch {
    return null;
  }
  if (path.endsWith('/')) path += 'index.html';
  const file = normalize(join(root, path));
  return file === root || file.startsWith(root + sep) ? file : null;
}

async function handle(root, request, response) {
  if (request.method !== 'GET' && request.method !== 'HEAD') return reply(response, 405, 'only GET and HEAD');
  const file = fileFor(root, request.url);
  if (file === null) return reply(response, 403, 'outside the folder');
  let facts;
  try {
    facts = await stat(file);
  } catch {
    return reply(response, 404, 'not found');
  }
  if (!facts.isFile()) return reply(response, 404, 'not a file');
  response.writeHead(200, {
    'content-type': TYPES[extname(file)] ?? 'application/octet-stream',
    'content-length': facts.size,
    'cache-control': 'no-cache',
  });
  if (request.method === 'HEAD') return response.end();
  createReadStream(file).pipe(response);
}

// Serves folder on host:port (port 0: any free one); resolves to
// {server, url} once it listens.
export function serve(folder, { port = 0, host = LOOPBACK } = {}) {
  const root = resolve(folder);
  const server = createServer((request, response) => {
    handle(root, request, response).catch(() => reply(response, 500, 'cannot read the file'));
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, host, () => {
      const address = server.address();
      done({ server, url: `http://${host}:${address.port}/` });
    });
  });
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const portAt = args.indexOf('--port');
  const port = portAt >= 0 ? Number(args.splice(portAt, 2)[1]) : 8000;
  const here = fileURLToPath(new URL('.', import.meta.url));
  const folder = args[0] ?? join(here, '..', 'build-web', 'web', 'page');
  const { url } = await serve(folder, { port });
  console.log(`serving ${resolve(folder)} at ${url} (Ctrl-C stops)`);
}
