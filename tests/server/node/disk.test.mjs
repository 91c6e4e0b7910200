// What one user may keep on the server's disk, and a disk that fills up: the server refuses new
// uploads while the disk is low, answers "Server error" when the database cannot write, and
// works again once space is freed.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, openSync, writeSync, closeSync, rmSync, rmdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ChatServer, recordingSocket, nextEvent, ask } from '../../lib/server.mjs';

function upload(server, token, bytes, path = '/api/upload-file') {
  const form = new FormData();
  form.append(path === '/api/upload' ? 'image' : 'file', new Blob([Buffer.alloc(bytes, 7)], { type: 'application/octet-stream' }), 'data.bin');
  return fetch(server.url + path, { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
}

describe('quotas', () => {
  let server;
  let alice;
  let bob;
  let aliceToken;
  let bobId;
  before(async () => {
    server = await new ChatServer().start();
    server.addUser('quota1', 'quota1-password');
    bobId = server.addUser('quota2', 'quota2-password');
    for (const [k, v] of [['preference_keys_max', '3'], ['preference_bytes_max', '2048'], ['upload_quota_mb_per_day', '1'],
      ['whisper_quota', '2'], ['min_free_disk_mb', '0']]) server.setSetting(k, v);
    aliceToken = await server.token('quota1', 'quota1-password');
    alice = await recordingSocket(server, aliceToken, 'alice');
    bob = await recordingSocket(server, await server.token('quota2', 'quota2-password'), 'bob');
  });
  after(async () => {
    alice?.close();
    bob?.close();
    await server.dispose();
  });

  test('preferences: a number of keys and of bytes per user; changing a kept key is always allowed', async () => {
    const set = (key, value) => ask(alice, 'set-preference', { key, value });
    const cases = [
      ['one', 'a', true],
      ['two', 'b', true],
      ['three', 'c', true],
      ['four', 'd', false, /Too many preferences/],
      ['one', 'x'.repeat(1500), true],
      ['two', 'y'.repeat(600), false, /too large/],
      ['two', 'y'.repeat(500), true],
    ];
    for (const [key, value, ok, error] of cases) {
      const r = await set(key, value);
      assert.equal(r.success, ok, `${key} ${value.length}: ${JSON.stringify(r)}`);
      if (error) assert.match(r.error, error);
    }
    const { preferences } = await ask(alice, 'get-preferences');
    assert.deepEqual(Object.keys(preferences).sort(), ['one', 'three', 'two']);
    assert.equal(preferences.two.length, 500);
  });

  test('uploads: bytes per user and day, counted before the body is stored', async () => {
    // Refused uploads give their bytes back: one refused for its bytes (no picture), one for its
    // size. Counted, either would leave no room for the 1000 KB below.
    const notPicture = await upload(server, aliceToken, 900 * 1024, '/api/upload');
    assert.equal(notPicture.status, 400, await notPicture.text());
    server.setSetting('max_upload_mb', '0.5');
    try {
      assert.equal((await upload(server, aliceToken, 700 * 1024)).status, 413);
    } finally {
      server.setSetting('max_upload_mb', '25');
    }
    assert.equal((await upload(server, aliceToken, 1000 * 1024)).status, 200);
    // The refused body is read and dropped, so that the client sees the answer, not a reset.
    const over = await upload(server, aliceToken, 600 * 1024);
    assert.equal(over.status, 429);
    assert.match((await over.json()).error, /today's upload limit/);
    // Another user's day is their own.
    assert.equal((await upload(server, await server.token('quota2', 'quota2-password'), 1000 * 1024)).status, 200);
  });

  test('whispers: a user keeps a number of them; deleting one makes room', async () => {
    for (const s of [alice, bob]) {
      await ask(s, 'join-channel', { code: 'lounge' });
      assert.equal((await ask(s, 'request-online-users', { code: 'lounge' })).success, true);
    }
    const whisper = () => ask(alice, 'whisper-message', { code: 'lounge', targetUserId: bobId, content: 'psst' });
    const first = await whisper();
    assert.equal(first.success, true, JSON.stringify(first));
    assert.equal((await whisper()).success, true);
    const refused = await whisper();
    assert.equal(refused.success, false);
    assert.match(refused.error, /too many whispers/);
    assert.equal((await ask(alice, 'delete-whisper', { code: 'lounge', messageId: first.id, targetUserId: bobId })).success, true);
    assert.equal((await whisper()).success, true);
  });
});

// A small file system of its own for the database and the uploads: tmpfs when this process may
// mount (root, as in CI), else the test is skipped with the reason.
function smallDisk(mb) {
  const dir = mkdtempSync(join(tmpdir(), 'zc-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${mb}m`, 'tmpfs', dir], { stdio: 'pipe' });
  } catch (e) {
    rmdirSync(dir);
    return { skip: 'cannot mount a tmpfs here: ' + String(e.stderr || e.message).trim() };
  }
  return { dir, release: () => { execFileSync('umount', ['-l', dir]); rmdirSync(dir); } };
}

// Writes zeros into `file` until the file system is full.
function fill(file) {
  const fd = openSync(file, 'w');
  const chunk = Buffer.alloc(64 * 1024);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (e) {
    if (e.code !== 'ENOSPC') throw e;
  } finally {
    closeSync(fd);
  }
}

describe('a full disk', () => {
  const disk = smallDisk(24);
  test('the process lives, requests get "Server error", and all works again once space is freed', { skip: disk.skip }, async () => {
    const server = new ChatServer({ demo: false, dir: disk.dir });
    try {
      server.addUser('carol', 'carol-password');
      server.setSetting('min_free_disk_mb', '4');
      server.setSetting('preference_bytes_max', '100000000');
      server.setSetting('preference_keys_max', '100000');
      server.setSetting('rate_limit_preferences', '100000/60');
      await server.start();
      const token = await server.token('carol', 'carol-password');
      const s = await recordingSocket(server, token, 'carol');
      const filler = join(disk.dir, 'filler');
      fill(filler);

      // The guard refuses a new upload while the disk is low, before storing any of it.
      const low = await upload(server, token, 1024 * 1024);
      assert.equal(low.status, 507);
      assert.match((await low.json()).error, /low on disk space/);

      // Writes go on until the database cannot grow: each is answered, the last with the error.
      let answer;
      let writes = 0;
      do {
        answer = await ask(s, 'set-preference', { key: 'k' + writes, value: 'v'.repeat(60000) });
        writes++;
      } while (answer.success && writes < 2000);
      assert.deepEqual(answer, { success: false, error: 'Server error' }, `after ${writes} writes`);
      const signIn = await server.signIn('carol', 'carol-password');
      assert.equal(signIn.status, 500);
      assert.equal(signIn.body.error, 'Server error');
      assert.equal(server.proc.exitCode, null);
      assert.equal((await ask(s, 'ping-check')).success, true);

      rmSync(filler);
      assert.equal((await ask(s, 'set-preference', { key: 'after', value: 'fine' })).success, true);
      assert.equal((await server.signIn('carol', 'carol-password')).status, 200);
      assert.equal((await upload(server, token, 40 * 1024)).status, 200);
      s.close();
    } finally {
      await server.stop();
      disk.release?.();
    }
  });
});
