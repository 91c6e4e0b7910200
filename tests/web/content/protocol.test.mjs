// The content managers' routes against the real server: uploads are judged by their bytes (an
// SVG with a script, a renamed executable and an oversize file are refused), stored under names
// the server makes, and only holders of manage_emojis (or administrators, for sounds) change
// anything; names in paths never reach the file system; codes with regex characters are plain.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ChatServer, recordingSocket, nextEvent } from '../../lib/server.mjs';

let server;
const tokens = {};
const S = {};
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4e70000000049454e44ae426082', 'hex');
const GIF = Buffer.from('474946383961010001000000002c00000000010001000002003b', 'hex');
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>');
const ELF = Buffer.concat([Buffer.from('7f454c46020101000000000000000000', 'hex'), Buffer.alloc(64)]);
const WAV = Buffer.concat([Buffer.from('RIFF'), Buffer.from([36, 0, 0, 0]), Buffer.from('WAVEfmt '), Buffer.alloc(40)]);

function form(field, files, fields = {}) {
  const f = new FormData();
  for (const [name, bytes, type = 'image/png'] of files) f.append(field, new Blob([bytes], { type }), name);
  for (const [k, v] of Object.entries(fields)) f.append(k, v);
  return f;
}
async function call(method, path, token, body) {
  const headers = { Authorization: 'Bearer ' + token };
  if (body && !(body instanceof FormData)) headers['Content-Type'] = 'application/json';
  const r = await fetch(server.url + path, { method, headers, body: body instanceof FormData ? body : body && JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => ({})) };
}
const emojis = async () => (await call('GET', '/api/emojis', tokens.admin)).body.emojis;

before(async () => {
  server = new ChatServer({ demo: false });
  server.setSetting('max_emoji_kb', '4');
  server.setSetting('max_sound_kb', '16');
  await server.start();
  server.addUser('plain', 'plain-password-1');
  tokens.admin = await server.token();
  tokens.plain = await server.token('plain', 'plain-password-1');
  S.plain = await recordingSocket(server, tokens.plain, 'plain');
});

after(async () => {
  S.plain.close();
  await server.dispose();
});

test('emoji uploads: pictures by their bytes, under server-made names; the rest skipped with a reason', async () => {
  assert.equal((await call('POST', '/api/upload-emojis', tokens.plain, form('emojis', [['a.png', PNG]]))).status, 403);
  assert.deepEqual(await emojis(), []);
  assert.deepEqual(readdirSync(server.uploads).filter((f) => f.startsWith('emoji-')), []);
  const up = await call('POST', '/api/upload-emojis', tokens.admin, form('emojis', [
    ['Smile Big.png', PNG], ['../../etc/passwd.gif', GIF], ['evil.svg', SVG, 'image/svg+xml'], ['cat.png', ELF], ['huge.png', Buffer.concat([PNG, Buffer.alloc(5000)])],
  ]));
  assert.equal(up.status, 200, JSON.stringify(up.body));
  assert.deepEqual(up.body.uploaded, ['smile_big', 'passwd']);
  assert.deepEqual(up.body.errors.map((e) => e.file), ['evil.svg', 'cat.png', 'huge.png']);
  const told = await nextEvent(S.plain, 'emoji-updated');
  assert.deepEqual(told.added, ['smile_big', 'passwd']);
  const list = await emojis();
  for (const e of list) assert.match(e.url, /^\/uploads\/emoji-[0-9a-f]{32}\.(png|gif)$/);
  const stored = readdirSync(server.uploads).filter((f) => f.startsWith('emoji-'));
  assert.equal(stored.length, 2);
  // A second picture of the same name gets its own.
  const again = await call('POST', '/api/upload-emojis', tokens.admin, form('emojis', [['smile big.png', PNG]]));
  assert.deepEqual(again.body.uploaded, ['smile_big_2']);
});

test('emoji size, code and category; codes are plain text; names in paths never touch files', async () => {
  const cases = [
    ['PUT', '/api/emojis/smile_big/size', { size: 'xl' }, 200],
    ['PUT', '/api/emojis/smile_big/size', { size: 'huge' }, 400],
    ['PUT', '/api/emojis/smile_big/code', { code: '=.*+?(' }, 200],
    ['PUT', '/api/emojis/passwd/code', { code: '=.*+?(' }, 409],
    ['PUT', '/api/emojis/passwd/code', { code: 'has space' }, 400],
    ['PUT', '/api/emojis/passwd/code', { code: 'x'.repeat(21) }, 400],
    // Emoticon codes end in ">" ("=8->"); the client escapes every code it shows.
    ['PUT', '/api/emojis/passwd/code', { code: '=8->' }, 200],
    ['PUT', '/api/emojis/passwd/code', { code: '<b>' }, 400],
    ['PUT', '/api/emojis/smile_big/category', { category: 'nope' }, 400],
    ['PUT', '/api/emojis/' + encodeURIComponent('../../etc') + '/size', { size: 'm' }, 404],
    ['DELETE', '/api/emojis/' + encodeURIComponent('%'), undefined, 404],
  ];
  for (const [method, path, body, status] of cases) assert.equal((await call(method, path, tokens.admin, body)).status, status, method + ' ' + path);
  assert.equal((await call('PUT', '/api/emojis/smile_big/size', tokens.plain, { size: 's' })).status, 403);
  const smile = (await emojis()).find((e) => e.name === 'smile_big');
  assert.deepEqual([smile.size, smile.code], ['xl', '=.*+?(']);
  // Deleting removes the row and its stored file, and nothing else.
  const file = join(server.uploads, (await emojis()).find((e) => e.name === 'passwd').url.slice('/uploads/'.length));
  assert.equal(existsSync(file), true);
  assert.equal((await call('DELETE', '/api/emojis/passwd', tokens.admin)).status, 200);
  assert.equal(existsSync(file), false);
  assert.deepEqual((await emojis()).map((e) => e.name), ['smile_big', 'smile_big_2']);
});

test('emoji categories by key: rename, icon, order; deleting moves its emojis to Others', async () => {
  const made = await call('POST', '/api/emoji-categories', tokens.admin, { name: 'Cats & Dogs' });
  assert.equal(made.status, 200);
  const key = made.body.key;
  assert.equal((await call('PUT', '/api/emojis/smile_big/category', tokens.admin, { category: key })).status, 200);
  for (const [body, status] of [[{ name: 'Pets' }, 200], [{ icon_code: ':smile_big:' }, 200], [{ sort_order: 3 }, 200], [{ sort_order: -1 }, 400], [{ name: '' }, 400], [{}, 400]])
    assert.equal((await call('PUT', '/api/emoji-categories/' + encodeURIComponent(key), tokens.admin, body)).status, status, JSON.stringify(body));
  assert.equal((await call('PUT', '/api/emoji-categories/' + encodeURIComponent(key), tokens.plain, { name: 'x' })).status, 403);
  const cat = (await call('GET', '/api/emoji-categories', tokens.admin)).body.categories.find((c) => c.key === key);
  assert.deepEqual([cat.name, cat.icon, cat.sort_order], ['Pets', ':smile_big:', 3]);
  assert.equal((await call('DELETE', '/api/emoji-categories/' + encodeURIComponent(key), tokens.admin)).status, 200);
  assert.equal((await emojis()).find((e) => e.name === 'smile_big').category, undefined);
  assert.equal((await call('DELETE', '/api/emoji-categories/' + encodeURIComponent(key), tokens.admin)).status, 404);
});

test('sounds: administrators upload audio by its bytes, size-limited, named safely; deletion by name', async () => {
  assert.equal((await call('POST', '/api/upload-sound', tokens.plain, form('sound', [['a.wav', WAV, 'audio/wav']]))).status, 403);
  const cases = [
    [[['tone.mp3', SVG, 'audio/mpeg']], {}, 400],
    [[['tone.wav', ELF, 'audio/wav']], {}, 400],
    [[['tone.wav', Buffer.concat([WAV, Buffer.alloc(20 * 1024)]), 'audio/wav']], {}, 413],
    [[['tone.wav', WAV, 'audio/wav']], { name: '../../evil' }, 400],
    [[['door bell.wav', WAV, 'audio/wav']], {}, 200],
    [[['x.wav', WAV, 'audio/wav']], { name: 'door bell' }, 409],
  ];
  for (const [files, fields, status] of cases) {
    const r = await call('POST', '/api/upload-sound', tokens.admin, form('sound', files, fields));
    assert.equal(r.status, status, JSON.stringify([files[0][0], fields, r.body]));
  }
  const list = (await call('GET', '/api/sounds', tokens.plain)).body.sounds;
  assert.deepEqual(list.map((s) => s.name), ['door bell']);
  assert.match(list[0].url, /^\/uploads\/sound-[0-9a-f]{32}\.wav$/);
  assert.equal((await call('DELETE', '/api/sounds/' + encodeURIComponent('door bell'), tokens.plain)).status, 403);
  assert.equal((await call('DELETE', '/api/sounds/' + encodeURIComponent('door bell'), tokens.admin)).status, 200);
  assert.equal(existsSync(join(server.uploads, list[0].url.slice('/uploads/'.length))), false);
});

test('fonts: the built-in four, uploads judged by their bytes, labels safe for CSS, built-ins kept', async () => {
  const TTF = Buffer.concat([Buffer.from('00010000', 'hex'), Buffer.alloc(60)]);
  const WOFF2 = Buffer.concat([Buffer.from('wOF2'), Buffer.alloc(60)]);
  const listed = async (token = tokens.admin, all = true) => (await call('GET', '/api/fonts' + (all ? '?all=1' : ''), token)).body.fonts;
  assert.deepEqual((await listed()).map((f) => [f.key, f.is_system]), [['vibes', true], ['priestacy', true], ['rustic', true], ['segoe', true]]);
  assert.equal((await call('POST', '/api/upload-font', tokens.plain, form('font', [['a.ttf', TTF, 'font/ttf']], { label: 'A' }))).status, 403);
  const cases = [
    [['evil.woff2', SVG, 'font/woff2'], { label: 'Evil' }, 400],
    [['setup.ttf', ELF, 'font/ttf'], { label: 'Setup' }, 400],
    [['big.ttf', Buffer.concat([TTF, Buffer.alloc(5 * 1024 * 1024)]), 'font/ttf'], { label: 'Big' }, 413],
    [['x.ttf', TTF, 'font/ttf'], { label: "x'); } body { color: red" }, 400],
    [['x.ttf', TTF, 'font/ttf'], { label: 'Ok', fallback: 'fantasy; x' }, 400],
    [['my_cool-font.woff2', WOFF2, 'font/woff2'], { label: 'My Cool Font', fallback: 'serif' }, 200],
  ];
  for (const [file, fields, status] of cases) {
    const r = await call('POST', '/api/upload-font', tokens.admin, form('font', [file], fields));
    assert.equal(r.status, status, JSON.stringify([file[0], fields, r.body]));
  }
  const mine = (await listed()).find((f) => f.key === 'my-cool-font');
  assert.deepEqual([mine.family, mine.fallback, mine.format, mine.is_system], ['zc-font-my-cool-font', 'serif', 'woff2', false]);
  assert.match(mine.src_url, /^\/uploads\/font-[0-9a-f]{32}\.woff2$/);
  assert.equal((await call('PUT', '/api/fonts/my-cool-font', tokens.admin, { enabled: false })).status, 200);
  assert.ok(!(await listed(tokens.plain, false)).some((f) => f.key === 'my-cool-font'));
  // Only administrators see the disabled ones.
  assert.ok(!(await listed(tokens.plain, true)).some((f) => f.key === 'my-cool-font'));
  assert.equal((await call('DELETE', '/api/fonts/vibes', tokens.admin)).status, 400);
  assert.equal((await call('DELETE', '/api/fonts/my-cool-font', tokens.admin)).status, 200);
  assert.equal(existsSync(join(server.uploads, mine.src_url.slice('/uploads/'.length))), false);
});
