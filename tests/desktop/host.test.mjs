// The real host under X11, driven over the DevTools protocol. Most cases run the host
// over the test pages (zorvchat-test-host), which never show their window themselves;
// the last one starts the real zorvchat with the real front end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Host, Page, waitFor } from './cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const testHost = join(build, 'tests/desktop/zorvchat-test-host');
const realHost = join(build, 'src/zorvchat');
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-home-'));
const started = [];

async function start(binary = testHost, opts = {}) {
  const h = await new Host(binary, { home, ...opts }).start();
  started.push(h);
  return h;
}

// A remote web server on loopback for the windows that show outside pages.
let web;
let webUrl;
before(async () => {
  web = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end('<!doctype html><title>remote</title><p>remote page</p>');
  });
  await new Promise((r) => web.listen(0, '127.0.0.1', r));
  webUrl = `http://127.0.0.1:${web.address().port}`;
});

after(async () => {
  for (const h of started) await h.stop();
  web.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const state = (p, label) =>
  p.eval(`HostWindow.getByLabel(${JSON.stringify(label)}).then((w) => w && w._state())`);

test('main window starts hidden at 384 x 488 and show_main_window shows it', async () => {
  const h = await start();
  const main = await h.page('main');
  const s = await state(main, 'main');
  assert.equal(s.visible, false);
  assert.deepEqual(s.innerSize, { width: 384, height: 488 });
  assert.equal(s.resizable, false);
  assert.equal(s.maximizable, false);
  assert.equal(s.decorated, false);
  assert.equal(await main.eval('hostBridge.invoke("show_main_window")'), null);
  const shown = await waitFor(async () => (await state(main, 'main')).visible && (await state(main, 'main')), {
    what: 'main window visible',
  });
  // Centred on the 1280 x 800 screen (openbox may add nothing: no decorations).
  assert.ok(Math.abs(shown.outerPosition.x - (1280 - 384) / 2) <= 2, JSON.stringify(shown.outerPosition));
  // Without a notification area, hiding the main window minimizes it instead, so that it
  // can always be brought back.
  await main.eval('HostWindow.getCurrent().hide()');
  await waitFor(async () => (await state(main, 'main')).minimized, { what: 'main minimized' });
  assert.equal((await state(main, 'main')).visible, true);
  await main.eval(`hostBridge.invoke('show_main_window')`);
  await waitFor(async () => !(await state(main, 'main')).minimized, { what: 'main restored' });
  // Not maximizable: the request is ignored.
  await main.eval('HostWindow.getCurrent().maximize()');
  assert.equal((await state(main, 'main')).maximized, false);
  // Not resizable by the user, but the page may fit it; never below the minimum size.
  await main.eval('HostWindow.getCurrent().setSize({width: 200, height: 200})');
  assert.deepEqual((await state(main, 'main')).innerSize, { width: 320, height: 400 });
});

test('without a tray, a copy started while one runs brings that window forward and ends', async () => {
  const first = started[0];
  const main = await first.page('main');
  await main.eval('HostWindow.getCurrent().minimize()');
  await waitFor(async () => (await state(main, 'main')).minimized, { what: 'main minimized' });
  const second = await start();
  const { code } = await second.exited;
  assert.equal(code, 0);
  assert.match(second.output, /brought the running copy's window forward/);
  const s = await waitFor(async () => {
    const st = await state(main, 'main');
    return st.visible && !st.minimized && st;
  }, { what: 'first copy restored' });
  assert.equal(s.alwaysOnTop, false);
  assert.ok(!existsSync(join(home, 'data/com.zorvchat.native/secondary-session-1')));
});

test('the fail-safe shows a main window the page never showed after 12 s', async () => {
  const h = await start(testHost, { home: mkdtempSync(join(tmpdir(), 'zc-failsafe-')) });
  const main = await h.page('main');
  assert.equal((await state(main, 'main')).visible, false);
  const t0 = Date.now();
  await waitFor(async () => (await state(main, 'main')).visible, { timeout: 16000, interval: 250, what: 'fail-safe' });
  const elapsed = Date.now() - (h.startedAt || t0);
  assert.ok(elapsed >= 11000, `shown after ${elapsed} ms`);
  await h.stop();
});

test('commands answer through the bridge with the shell errors', async () => {
  const h = started[0];
  const main = await h.page('main');
  const results = await main.eval(`Promise.all([
    hostBridge.invoke('is_app_store'),
    hostBridge.invoke('IS_APP_STORE').catch((e) => 'rejected: ' + e),
    hostBridge.invoke('is_app_store ').catch((e) => 'rejected: ' + e),
    hostBridge.invoke('set_low_end_pref', { pref: 7 }).catch((e) => 'rejected: ' + e),
    hostBridge.invoke('set_low_end_pref', { pref: 'ON' }).catch((e) => 'rejected: ' + e),
    hostBridge.invoke('low_end_info'),
    hostBridge.invoke('create_secondary_window', { options: { label: 'x' } }).catch((e) => 'rejected: ' + e),
    hostBridge.invoke('default_server_url'),
    hostBridge.openUrl('file:///etc/passwd').catch((e) => 'rejected: ' + e),
  ])`);
  assert.equal(results[0], false);
  assert.equal(results[1], 'rejected: command IS_APP_STORE not found');
  assert.equal(results[2], 'rejected: command is_app_store  not found');
  assert.match(results[3], /^rejected: invalid args `pref` for command `set_low_end_pref`/);
  assert.equal(results[4], 'rejected: invalid pref');
  assert.deepEqual(Object.keys(results[5]), ['active', 'pref', 'detected', 'launchActive', 'ramMb', 'cores']);
  assert.equal(results[6], 'rejected: create_secondary_window: not a secondary macOS instance');
  assert.match(results[7], /^https:\/\/|^http:\/\/127\.0\.0\.1/);
  assert.match(results[8], /^rejected: not allowed to open url/);
});

test('events reach every window; emitTo reaches one; pinned state per window', async () => {
  const h = started[0];
  const main = await h.page('main');
  await main.eval(`new HostWindow('room-ABC', { url: 'index.html?popout=room&code=ABC', title: 'Room ABC', width: 400, height: 300 }).created.then(() => true)`);
  const room = await h.page('room-ABC');
  await waitFor(() => room.eval('Array.isArray(window.__received)'), { what: 'room page ready' });
  await main.eval(`hostEvents.emit('test-event', { n: 1 })`);
  await room.eval(`hostEvents.emitTo('main', 'test-event', { n: 2 })`);
  await waitFor(async () => (await main.eval('window.__received.length')) === 2, { what: 'main events' });
  const inMain = await main.eval('window.__received');
  const inRoom = await waitFor(async () => {
    const r = await room.eval('window.__received');
    return r.length ? r : null;
  });
  assert.deepEqual(inRoom, [{ event: 'test-event', payload: { n: 1 }, source: 'main' }]);
  assert.deepEqual(inMain[1], { event: 'test-event', payload: { n: 2 }, source: 'room-ABC' });

  // The room window may minimize itself; its pin applies to itself.
  await room.eval(`hostBridge.invoke('set_window_pinned', { pinned: true })`);
  assert.equal((await state(main, 'room-ABC')).alwaysOnTop, true);
  assert.equal((await state(main, 'main')).alwaysOnTop, false);
  // The window manager sees it too.
  const roomId = execFileSync('xdotool', ['search', '--name', '^Room ABC$']).toString().trim().split('\n')[0];
  await waitFor(() => execFileSync('xprop', ['-id', roomId, '_NET_WM_STATE']).toString().includes('_NET_WM_STATE_ABOVE'),
    { what: 'above state' });
  await room.eval('HostWindow.getCurrent().minimize()');
  await waitFor(async () => (await state(main, 'room-ABC')).minimized, { what: 'room minimized' });
  // A close request goes to the page first; its handler may keep the window.
  await room.eval(`window.__closes = 0; HostWindow.getCurrent().onCloseRequested((e) => {
    window.__closes += 1; if (window.__closes === 1) e.preventDefault(); }).then(() => true)`);
  await main.eval(`HostWindow.getByLabel('room-ABC').then((w) => w.close())`);
  await waitFor(() => room.eval('window.__closes === 1'), { what: 'close request handled' });
  assert.ok(await state(main, 'room-ABC'), 'kept open by its handler');
  const labels = await main.eval('HostWindow.getAll().then((ws) => ws.map((w) => w.label).sort())');
  assert.deepEqual(labels, ['main', 'room-ABC']);
  await main.eval(`HostWindow.getByLabel('room-ABC').then((w) => w.destroy())`);
  await waitFor(async () => (await main.eval('HostWindow.getAll()')).length === 1, { what: 'room destroyed' });
});

test('a window outside the capability set can call nothing; remote pages get no bridge', async () => {
  const h = started[0];
  const main = await h.page('main');
  await main.eval(`new HostWindow('ytwatch-ABC-1', { url: 'index.html', width: 300, height: 200 }).created`);
  const yt = await h.page('ytwatch-ABC-1');
  const answers = await yt.eval(`Promise.all([
    hostBridge.invoke('is_app_store').catch((e) => 'rejected: ' + e),
    hostEvents.emit('test-event', {}).catch((e) => 'rejected: ' + e),
    HostWindow.getCurrent().minimize().catch((e) => 'rejected: ' + e),
  ])`);
  for (const a of answers) assert.match(String(a), /^rejected: .*not allowed/);

  await main.eval(`new HostWindow('ytwatch-REMOTE-2', { url: ${JSON.stringify(webUrl + '/watch')}, width: 300, height: 200 }).created`);
  const remote = await waitFor(async () => (await h.targets()).find((t) => t.url.startsWith(webUrl)), { what: 'remote page' });
  const rp = await new Page(remote).open();
  assert.equal(await rp.eval(`typeof window.hostBridge + ' ' + typeof window.qt`), 'undefined undefined');
  rp.close();

  // A page of another origin inside one of ours (a player frame) gets no transport either.
  await main.eval(`new Promise((res) => { const f = document.createElement('iframe');
    f.src = ${JSON.stringify(webUrl + '/frame')}; f.onload = () => res(true); document.body.appendChild(f); })`);
  const contexts = [];
  main.ws.on('message', (d) => {
    const m = JSON.parse(d.toString());
    if (m.method === 'Runtime.executionContextCreated') contexts.push(m.params.context);
  });
  await main.send('Runtime.enable');
  const { frameTree } = await main.send('Page.getFrameTree');
  const frameId = frameTree.childFrames[0].frame.id;
  const ctx = await waitFor(() => contexts.find((c) => c.auxData && c.auxData.frameId === frameId && c.auxData.isDefault));
  const inFrame = await main.send('Runtime.evaluate', {
    expression: 'typeof qt + " " + typeof hostBridge',
    contextId: ctx.id,
    returnByValue: true,
  });
  assert.equal(inFrame.result.value, 'undefined undefined');

  // A local window never navigates away from our origin.
  await main.eval(`location.href = ${JSON.stringify(webUrl + '/away')}; true`);
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await main.eval('location.origin'), 'zorvchat://app');
});

// Answers the quit dialog with a key press once it is on screen.
async function answerQuitDialog(key) {
  const id = await waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', '^Quit ZorvChat$']).toString().trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: 'quit dialog' });
  execFileSync('xdotool', ['windowactivate', '--sync', id, 'key', key]);
}

test('confirm_quit asks with the native dialog and answers the button', async () => {
  const h = started[0];
  const main = await h.page('main');
  await main.eval(`window.__answer = hostBridge.invoke('confirm_quit'); true`);
  await answerQuitDialog('Escape');
  assert.equal(await main.eval('window.__answer'), false);
  await main.eval(`window.__answer = hostBridge.invoke('confirm_quit'); true`);
  await answerQuitDialog('Return');
  assert.equal(await main.eval('window.__answer'), true);
  // Only an answer: the host keeps running.
  assert.equal(await main.eval(`hostBridge.invoke('is_app_store')`), false);
});

test('quit_app ends the process with exit code 0 after storage is flushed', async () => {
  const own = mkdtempSync(join(tmpdir(), 'zc-quit-'));
  const h = await start(testHost, { home: own });
  const main = await h.page('main');
  await main.eval(`localStorage.setItem('zc_quit_probe', 'kept'); true`);
  await main.eval(`setTimeout(() => hostBridge.invoke('quit_app'), 0); true`);
  const { code } = await h.exited;
  assert.equal(code, 0);
  // The next copy on the same slot reads what the first one stored.
  const h2 = await start(testHost, { home: own });
  const main2 = await h2.page('main');
  assert.equal(await main2.eval(`localStorage.getItem('zc_quit_probe')`), 'kept');
});

test('low-end preference "on" at start: low-end switches for the engine and launchActive', async () => {
  const own = mkdtempSync(join(tmpdir(), 'zc-lowend-'));
  mkdirSync(join(own, 'config/com.zorvchat.native'), { recursive: true });
  writeFileSync(join(own, 'config/com.zorvchat.native/low-end-mode.txt'), 'on\n');
  const h = await start(testHost, { home: own });
  const main = await h.page('main');
  const info = await main.eval(`hostBridge.invoke('low_end_info')`);
  assert.equal(info.active, true);
  assert.equal(info.launchActive, true);
  // The engine reports the switches it started with.
  assert.match(h.output, /enable-low-end-device-mode/);
  assert.match(h.output, /renderer-process-limit 3/);
  assert.doesNotMatch(h.output, /auto-accept-camera-and-microphone-capture/);
  // A change while running shows at once in active, never in launchActive.
  await main.eval(`hostBridge.invoke('set_low_end_pref', { pref: 'off' })`);
  const later = await main.eval(`hostBridge.invoke('low_end_info')`);
  assert.equal(later.active, false);
  assert.equal(later.launchActive, true);
});

test('our own windows capture without a prompt, a remote page never does', async () => {
  const own = mkdtempSync(join(tmpdir(), 'zc-media-'));
  const h = await start(testHost, { home: own, env: { QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' } });
  const main = await h.page('main');
  const ask = `navigator.mediaDevices.getUserMedia({ audio: true, video: true })
    .then((s) => { s.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name)`;
  assert.equal(await main.eval(ask), 'granted');
  // A window opened later by the page gets the same, before anyone asks the host.
  await main.eval(`new HostWindow('room-MEDIA', { url: 'index.html?popout=room&code=MEDIA', width: 300, height: 200 }).created`);
  const room = await h.page('room-MEDIA');
  assert.equal(await room.eval(ask), 'granted');
  const grant = await room.eval(`hostBridge.invoke('grant_media_permissions', { origin: location.origin })
    .catch((e) => 'rejected: ' + e)`);
  if (typeof grant === 'string' && /not found/.test(grant)) return; // built without the platform commands
  assert.equal(grant, true);

  await main.eval(`new HostWindow('ytwatch-MEDIA-1', { url: ${JSON.stringify(webUrl + '/watch')}, width: 300, height: 200 }).created`);
  const remote = await waitFor(async () => (await h.targets()).find((t) => t.url.startsWith(webUrl + '/watch')), { what: 'remote page' });
  const rp = await new Page(remote).open();
  await waitFor(() => rp.eval(`location.href.startsWith(${JSON.stringify(webUrl)}) && document.readyState === 'complete'`),
    { what: 'remote page loaded' });
  assert.equal(await rp.eval(ask), 'NotAllowedError');
  rp.close();
});

// Takes the screen in the page and answers what arrived: the track's size and the first
// frame's, or the error's name.
const takeScreen = `navigator.mediaDevices.getDisplayMedia({ video: { cursor: 'always' }, audio: false })
  .then(async (s) => {
    const t = s.getVideoTracks()[0];
    const v = document.createElement('video');
    v.muted = true;
    v.srcObject = s;
    await v.play();
    while (!v.videoWidth) await new Promise((r) => setTimeout(r, 50));
    const seen = { kind: t.kind, width: t.getSettings().width, frame: v.videoWidth + 'x' + v.videoHeight };
    s.getTracks().forEach((x) => x.stop());
    return seen;
  }, (e) => e.name)`;

test('our own page takes the screen without a picker; another origin never does', { skip: !existsSync(realHost) && 'zorvchat not built' }, async () => {
  const h = await start(realHost, { home: mkdtempSync(join(tmpdir(), 'zc-screen-')) });
  const main = await h.page('main', 30000);
  // The whole X screen (with-x11's 1280 x 800), with frames.
  assert.deepEqual(await main.eval(takeScreen), { kind: 'video', width: 1280, frame: '1280x800' });

  // A frame of another origin inside our page, even one allowed to ask.
  await main.eval(`new Promise((res) => { const f = document.createElement('iframe');
    f.allow = 'display-capture'; f.src = ${JSON.stringify(webUrl + '/frame')};
    f.onload = () => res(true); document.body.appendChild(f); })`);
  const contexts = [];
  main.ws.on('message', (d) => {
    const m = JSON.parse(d.toString());
    if (m.method === 'Runtime.executionContextCreated') contexts.push(m.params.context);
  });
  await main.send('Runtime.enable');
  const { frameTree } = await main.send('Page.getFrameTree');
  const frameId = frameTree.childFrames[0].frame.id;
  const ctx = await waitFor(() => contexts.find((c) => c.auxData && c.auxData.frameId === frameId && c.auxData.isDefault));
  const inFrame = await main.send('Runtime.evaluate', { expression: takeScreen, contextId: ctx.id, awaitPromise: true, returnByValue: true });
  assert.equal(inFrame.result.value, 'NotAllowedError');

  // A remote window.
  await main.eval(`new HostWindow('ytwatch-SCREEN-1', { url: ${JSON.stringify(webUrl + '/watch')}, width: 300, height: 200 }).created`);
  const remote = await waitFor(async () => (await h.targets()).find((t) => t.url.startsWith(webUrl + '/watch')), { what: 'remote page' });
  const rp = await new Page(remote).open();
  await waitFor(() => rp.eval(`document.readyState === 'complete'`), { what: 'remote page loaded' });
  assert.equal(await rp.eval(takeScreen), 'NotAllowedError');
  rp.close();
});

test('the real host serves the front end with the bridge', { skip: !existsSync(realHost) && 'zorvchat not built' }, async () => {
  const h = await start(realHost, { home: mkdtempSync(join(tmpdir(), 'zc-real-')) });
  const main = await h.page('main', 30000);
  assert.equal(await main.eval('location.href'), 'zorvchat://app/index.html');
  assert.equal(await main.eval('hostBridge.version'), '4.7.1');
  assert.equal(await main.eval(`hostBridge.invoke('is_app_store')`), false);
  const scripts = await main.eval(`[...document.scripts].filter((s) => s.src).length`);
  assert.ok(scripts > 0);
});
