// The recording studio on the real server: only members with studio access list, upload and
// play clips; uploads are told by their bytes, sized by the plan and kept to the plan's number;
// clips are never reachable through the public uploads folder; only the owner deletes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer, recordingSocket, ask } from '../../lib/server.mjs';
import { addUser, api } from '../wallet/lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin, singer, listener, outsider;
const sockets = [];

// The first bytes of the containers MediaRecorder writes, padded to a small clip.
const WEBM = Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84]), Buffer.from('webm'), Buffer.alloc(2000, 7)]);
const OGG = Buffer.concat([Buffer.from('OggS'), Buffer.alloc(2000, 1)]);
const MP4 = Buffer.concat([Buffer.from([0, 0, 0, 0x20]), Buffer.from('ftypisom'), Buffer.alloc(2000, 2)]);
const MKV = Buffer.concat([Buffer.from([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x82, 0x88]), Buffer.from('matroska'), Buffer.alloc(200, 0)]);

async function user(name, voicePlan) {
  addUser(srv, name, name + '-password-1');
  const u = await srv.login(name, name + '-password-1');
  if (voicePlan) {
    await api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: Number(u.user.id), coins: 50 });
    const s = await recordingSocket(srv, u.token, name);
    sockets.push(s);
    assert.equal((await ask(s, 'wallet-buy-subscription', { tier: 'studio', subType: 'voicerec', months: 1 })).success, true);
  }
  return u;
}

async function upload(u, bytes, { durationMs = 4000, title = 'Take', field = 'clip' } = {}) {
  const form = new FormData();
  form.append(field, new Blob([bytes]), 'clip.webm');
  form.append('durationMs', String(durationMs));
  form.append('title', title);
  const r = await fetch(srv.url + '/api/studio/recordings', { method: 'POST', headers: { Authorization: 'Bearer ' + u.token }, body: form });
  return { status: r.status, body: await r.json() };
}

before(async () => {
  if (skip) return;
  srv = new ChatServer();
  await srv.start();
  admin = await srv.login();
  singer = await user('singer', true);
  listener = await user('listener', true);
  outsider = await user('outsider', false);
});
after(async () => {
  for (const s of sockets) s.close();
  await srv?.dispose();
});

test('without studio access the server refuses the list, uploads and clips', { skip }, async () => {
  const me = await api(srv, outsider.token, 'GET', '/api/studio/me');
  assert.equal(me.body.access, false);
  const list = await api(srv, outsider.token, 'GET', '/api/studio/recordings');
  assert.equal(list.status, 403);
  assert.match(list.body.error, /Voice plan/);
  assert.equal((await upload(outsider, WEBM)).status, 403);
  const mine = await upload(singer, WEBM);
  assert.equal(mine.status, 200, JSON.stringify(mine.body));
  const file = await fetch(srv.url + '/api/studio/recordings/' + mine.body.id + '/file', { headers: { Authorization: 'Bearer ' + outsider.token } });
  assert.equal(file.status, 403);
  assert.equal((await api(srv, singer.token, 'DELETE', '/api/studio/recordings/' + mine.body.id)).status, 200);
});

test('clips are told by their bytes and bounded by the plan; another member lists and plays them', { skip }, async () => {
  for (const [bytes, opts, status, why] of [
    [Buffer.from('<html><script>alert(1)</script></html>'.repeat(10)), {}, 400, /Only recordings/],
    [MKV, {}, 400, /Only recordings/],
    [WEBM, { durationMs: 91 * 1000 + 1 }, 400, /up to 90 s/],
    [WEBM, { durationMs: 'soon' }, 400, /up to 90 s/],
    [WEBM, { title: 'x'.repeat(81) }, 400, /80 characters/],
    [Buffer.concat([WEBM, Buffer.alloc(90 * 40 * 1024 + 64 * 1024)]), {}, 413, /larger than a 90 s/],
    [WEBM, { field: 'file' }, 400, /No clip/],
  ]) {
    const r = await upload(singer, bytes, opts);
    assert.equal(r.status, status, JSON.stringify([opts, r.body]));
    assert.match(r.body.error, why);
  }
  const ids = [];
  for (const [bytes, type] of [[WEBM, 'audio/webm'], [OGG, 'audio/ogg'], [MP4, 'audio/mp4']]) {
    const r = await upload(singer, bytes, { title: 'Duet ' + type });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    ids.push([r.body.id, type, bytes]);
  }
  const list = await api(srv, listener.token, 'GET', '/api/studio/recordings');
  assert.deepEqual([list.body.clipSeconds, list.body.keep, list.body.mine], [90, 10, 0]);
  assert.deepEqual(list.body.recordings.map((r) => [r.title, r.username, r.mine, r.durationMs]),
    [['Duet audio/mp4', 'singer', false, 4000], ['Duet audio/ogg', 'singer', false, 4000], ['Duet audio/webm', 'singer', false, 4000]]);
  for (const [id, type, bytes] of ids) {
    const f = await fetch(srv.url + '/api/studio/recordings/' + id + '/file', { headers: { Authorization: 'Bearer ' + listener.token } });
    assert.equal(f.headers.get('content-type'), type);
    assert.deepEqual(Buffer.from(await f.arrayBuffer()), bytes);
  }
  // Stored under a server-made name that the public uploads folder does not serve.
  const name = (await import('../lib/harness.mjs')).sql(srv, 'SELECT file FROM studio_recordings WHERE id = ' + ids[0][0]);
  assert.match(name, /^[0-9a-f]{32}\.webm$/);
  assert.equal((await fetch(srv.url + '/uploads/studio/' + name)).status, 404);
  assert.equal((await fetch(srv.url + '/uploads/' + name)).status, 404);
  // Only the owner deletes; the listener's try changes nothing.
  assert.equal((await api(srv, listener.token, 'DELETE', '/api/studio/recordings/' + ids[0][0])).status, 403);
  assert.equal((await api(srv, singer.token, 'DELETE', '/api/studio/recordings/' + ids[0][0])).status, 200);
  assert.equal((await api(srv, singer.token, 'GET', '/api/studio/recordings')).body.mine, 2);
});

test('past the plan\'s number of recordings an upload is refused and nothing is deleted', { skip }, async () => {
  const have = (await api(srv, singer.token, 'GET', '/api/studio/recordings')).body.mine;
  for (let i = have; i < 10; i++) assert.equal((await upload(singer, WEBM, { title: 'Take ' + i })).status, 200);
  const r = await upload(singer, WEBM, { title: 'One too many' });
  assert.equal(r.status, 409);
  assert.equal(r.body.error, 'You can keep up to 10 recordings. Delete one to record another.');
  const list = (await api(srv, singer.token, 'GET', '/api/studio/recordings')).body;
  assert.equal(list.mine, 10);
  assert.equal(list.recordings.some((x) => x.title === 'One too many'), false);
});
