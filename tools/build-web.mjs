#!/usr/bin/env node
// Builds the client script and copies the vendored browser files into dist/.
// The host embeds dist/ as it stands after this step, so every output here must be
// deterministic: same sources, same bytes.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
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
  // The flag glyphs, and the four chat fonts under the names the client's built-in font list
  // uses (free fonts of the same kinds; FONT-LICENSES.txt names each).
  [join(nm, 'country-flag-emoji-polyfill/dist/TwemojiCountryFlags.woff2'), 'fonts/TwemojiCountryFlags.woff2'],
  [join(nm, '@expo-google-fonts/great-vibes/400Regular/GreatVibes_400Regular.ttf'), 'fonts/GreatVibes-Regular.ttf'],
  [join(nm, '@expo-google-fonts/alex-brush/400Regular/AlexBrush_400Regular.ttf'), 'fonts/Priestacy.otf'],
  [join(nm, '@expo-google-fonts/rye/400Regular/Rye_400Regular.ttf'), 'fonts/RusticRoadway.otf'],
  [join(nm, '@expo-google-fonts/patrick-hand/400Regular/PatrickHand_400Regular.ttf'), 'fonts/segoepr.ttf'],
];

// The person segmentation of the DM calls' background blur: the pinned library and its wasm,
// served from our own files, with their digests beside them for the page to check.
const mediapipeDir = join(nm, '@mediapipe/tasks-vision');
const mediapipeFiles = [['vision_bundle.mjs', ''], ['vision_wasm_internal.js', 'wasm/'], ['vision_wasm_internal.wasm', 'wasm/']];
for (const [name, sub] of mediapipeFiles) copies.push([join(mediapipeDir, sub + name), 'js/vendor/mediapipe/' + name]);

// The colour emoji font, Debian's Noto Color Emoji (installed by scripts/setup): its bitmap
// colour glyphs are what this Chromium draws, where the packages on npm carry only SVG or
// COLRv1 colour glyphs, which it leaves blank.
const emojiFont = '/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf';
if (!existsSync(emojiFont)) throw new Error(emojiFont + ' is missing: run scripts/setup (Debian package fonts-noto-color-emoji)');
copies.push([emojiFont, 'fonts/NotoColorEmoji.ttf']);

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
const digests = {};
for (const [name, sub] of mediapipeFiles) {
  digests[name] = 'sha256-' + createHash('sha256').update(readFileSync(join(mediapipeDir, sub + name))).digest('base64');
}
writeFileSync(join(dist, 'js/vendor/mediapipe/digests.json'), JSON.stringify(digests, null, 2) + '\n');
console.log('build-web: dist/js/native.js and ' + copies.length + ' vendored files written');
