#!/usr/bin/env node
// Builds the client script and copies the vendored browser files into dist/.
// The host embeds dist/ as it stands after this step, so every output here must be
// deterministic: same sources, same bytes.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(root, 'dist');
const nm = join(root, 'node_modules');

// The two known servers are build settings; the first is also the default server and must
// match the host's default (ZC_DEFAULT_SERVER_HOST in src/CMakeLists.txt).
const knownServers = (process.env.ZC_KNOWN_SERVERS ||
  'https://chat.zorvchat.example,https://chat2.zorvchat.example')
  .split(',').map((s) => s.trim().replace(/\/+$/, '')).filter(Boolean);
if (knownServers.length !== 2) throw new Error('ZC_KNOWN_SERVERS must name exactly two servers');

// The server's own copy of the socket.io client is only a fall-back; it runs only when its
// bytes match the copy we ship against, unless the build is told another digest.
function sri(path) {
  return 'sha384-' + createHash('sha384').update(readFileSync(path)).digest('base64');
}
const socketIoDir = join(nm, 'socket.io-client', 'dist');
const fallbackIntegrity = process.env.ZC_SOCKETIO_FALLBACK_SRI || sri(join(socketIoDir, 'socket.io.js'));

const copies = [
  [join(socketIoDir, 'socket.io.min.js'), 'js/socket.io.min.js'],
  // Local copies of the two interface fonts: windows have no internet access of their own.
  [join(nm, '@fontsource-variable/inter/files/inter-latin-opsz-normal.woff2'), 'fonts/inter-latin-opsz-normal.woff2'],
  [join(nm, '@fontsource-variable/inter/files/inter-latin-ext-opsz-normal.woff2'), 'fonts/inter-latin-ext-opsz-normal.woff2'],
  [join(nm, '@fontsource/share-tech-mono/files/share-tech-mono-latin-400-normal.woff2'), 'fonts/share-tech-mono-latin-400-normal.woff2'],
];

await build({
  entryPoints: [join(root, 'web/client/main.js')],
  outfile: join(dist, 'js/native.js'),
  bundle: true,
  format: 'iife',
  target: 'chrome102',
  charset: 'utf8',
  legalComments: 'none',
  logLevel: 'warning',
  define: {
    __ZC_KNOWN_SERVERS__: JSON.stringify(knownServers),
    __ZC_SOCKETIO_FALLBACK_SRI__: JSON.stringify(fallbackIntegrity),
  },
});

for (const [from, to] of copies) {
  mkdirSync(dirname(join(dist, to)), { recursive: true });
  copyFileSync(from, join(dist, to));
}
console.log('build-web: dist/js/native.js and ' + copies.length + ' vendored files written');
