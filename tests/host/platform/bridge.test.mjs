// The platform commands in the real host, through the page bridge; and grant_media_permissions:
// after the grant, a page of our origin opens the microphone (Chromium's fake capture device)
// without any prompt.
import { test, before, after } from 'node:test';
import { createServer } from 'node:http';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host } from '../../desktop/cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const realHost = join(build, 'src/zorvchat');
const home = mkdtempSync(join(tmpdir(), 'zc-bridge-'));
let host;
let remote;

// A third-party page that tries the microphone as soon as it loads inside our page.
before(async () => {
  remote = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><script>
      navigator.mediaDevices.getUserMedia({audio: true})
        .then(() => parent.postMessage('live', '*'), (e) => parent.postMessage(String(e.name), '*'));
    </script>`);
  });
  await new Promise((r) => remote.listen(0, '127.0.0.1', r));
});

after(async () => {
  if (host) await host.stop();
  remote.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const skip = !existsSync(realHost) && 'zorvchat not built';

async function mainPage() {
  if (!host) {
    host = await new Host(realHost, {
      home,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
    }).start();
  }
  return host.page('main', 30000);
}

const invoke = (page, name, args = {}) =>
  page.eval(`hostBridge.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
    .then((value) => ({value}), (error) => ({error: String(error)}))`);

test('the platform commands answer through the bridge', { skip }, async () => {
  const main = await mainPage();
  const cases = [
    ['accessibility_trusted', {}, { value: true }],
    ['open_accessibility_settings', {}, { value: null }],
    ['acquire_login_lock', { username: 'Bridge.User' }, { value: true }],
    ['acquire_login_lock', { username: 'bridgeuser' }, { value: false }],
    ['acquire_login_lock', { username: '!!!' }, { error: 'Invalid username' }],
    ['release_login_lock', {}, { value: null }],
    ['inject_input_event', { event: ['move', 1, 2, null, null] }, { error: 'invalid length 5, expected 6 fields' }],
    ['inject_input_event', { event: { kind: 'click' } }, { error: 'No remote control session is open in this window' }],
    ['begin_remote_input', {}, { error: 'Remote control starts only from your click on Accept in this window' }],
    ['end_remote_input', {}, { value: null }],
    ['save_image_to_downloads', { url: 'ftp://example.com/a.png' }, { error: 'Unsupported image URL' }],
    ['download_and_install_update', { url: 'ftp://example.com/setup' }, { error: 'Invalid update URL' }],
  ];
  for (const [name, args, expected] of cases) {
    assert.deepEqual(await invoke(main, name, args), expected, `${name} ${JSON.stringify(args)}`);
  }
});

test('Save Image trusts the chat server chosen on the sign-in screen, even on loopback, and no other local address', { skip }, async () => {
  const png = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5f5f2a60000000049454e44ae426082', 'hex');
  const serve = () => createServer((req, res) => res.writeHead(200, { 'content-type': 'image/png' }).end(png));
  const [chosen, other] = [serve(), serve()];
  await Promise.all([chosen, other].map((s) => new Promise((r) => s.listen(0, '127.0.0.1', r))));
  const at = (s) => `http://127.0.0.1:${s.address().port}`;
  try {
    const main = await mainPage();
    const save = (base) => invoke(main, 'save_image_to_downloads', { url: base + '/uploads/chat.png' });
    assert.match((await save(at(chosen))).error, /loopback or local network/, 'before the server change');
    // What the sign-in screen's server change stores.
    await main.eval(`localStorage.setItem('zorvchat_server_url', ${JSON.stringify(at(chosen))})`);
    const saved = await save(at(chosen));
    assert.ok(saved.value && existsSync(saved.value), JSON.stringify(saved));
    assert.match((await save(at(other))).error, /loopback or local network/);
  } finally {
    chosen.close();
    other.close();
  }
});

test('a page of our origin gets a live microphone track after the grant', { skip }, async () => {
  const main = await mainPage();
  assert.equal(await main.eval('location.origin'), 'zorvchat://app');

  // Another origin is refused outright.
  const refused = await main.eval(
    `hostBridge.invoke('grant_media_permissions', {origin: 'https://evil.example'}).then(() => 'granted', (e) => String(e))`,
  );
  assert.match(refused, /only granted to ZorvChat's own pages/);

  assert.equal(await main.eval(`hostBridge.invoke('grant_media_permissions', {origin: location.origin})`), true);
  const track = await main.eval(`navigator.mediaDevices.getUserMedia({audio: true}).then((s) => {
      const t = s.getAudioTracks()[0];
      const state = {kind: t.kind, readyState: t.readyState};
      s.getTracks().forEach((x) => x.stop());
      return state;
    }, (e) => ({error: String(e)}))`);
  assert.deepEqual(track, { kind: 'audio', readyState: 'live' });

  // A third-party frame inside the granted page gets nothing, even when the page allows it.
  const framed = await main.eval(`new Promise((resolve) => {
      addEventListener('message', (e) => resolve(e.data), {once: true});
      const f = document.createElement('iframe');
      f.allow = 'microphone';
      f.src = 'http://127.0.0.1:${remote.address().port}/';
      document.body.appendChild(f);
      setTimeout(() => resolve('no answer'), 10000);
    })`);
  assert.equal(framed, 'NotAllowedError');
});
