// Input injection as a session held by the host, in the real host under Xvfb: nothing reaches
// the desktop without a session, a session opens only right after the user's own click in the
// window that asks, and it ends (letting go of every held key and button) on Stop, on the
// window's close or reload, and at quit. What was injected is read back from the X server: the
// pointer's position and the events an xev window received. Run under tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, waitFor, delay, xdo } from './cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const testHost = join(build, 'tests/desktop/zorvchat-test-host');
const skip = !existsSync(testHost) ? 'zorvchat-test-host not built' : !process.env.DISPLAY && 'no X display';
const home = mkdtempSync(join(tmpdir(), 'zc-remote-input-'));
let host;
let xev;
after(async () => {
  xev?.kill();
  await host?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const invoke = (page, name, args = {}) =>
  page.eval(`hostBridge.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})
    .then((value) => ({value}), (error) => ({error: String(error)}))`);
const inject = (page, event) => invoke(page, 'inject_input_event', { event });
const pointer = () => {
  const m = xdo('getmouselocation').match(/x:(\d+) y:(\d+)/);
  return [Number(m[1]), Number(m[2])];
};
// A real click of the user (through the X server) inside the window of `page`.
async function clickIn(page) {
  const { x, y } = JSON.parse(await page.eval('JSON.stringify({ x: screenX, y: screenY })'));
  xdo('mousemove', x + 40, y + 40, 'click', 1);
  await delay(150);
}
const NO_SESSION = { error: 'No remote control session is open in this window' };
// The session answers the desktop a capture shows, in the pixels the input takes (with-x11's screen).
const OPENED = { value: { x: 0, y: 0, width: 1280, height: 800 } };
const NEEDS_CLICK = { error: 'Remote control starts only from your click on Accept in this window' };

async function shownWindow(page) {
  await invoke(page, 'show_main_window');
  await waitFor(() => page.eval('document.visibilityState === "visible"'), { what: 'window shown' });
}

test('without a session nothing is injected, and a page alone cannot open one', { skip, timeout: 60000 }, async () => {
  host = await new Host(testHost, { home }).start();
  const main = await host.page('main');
  await shownWindow(main);
  xdo('mousemove', 300, 300);
  assert.deepEqual(await inject(main, { kind: 'move', x: 10, y: 20 }), NO_SESSION);
  assert.deepEqual(await inject(main, { kind: 'keydown', key: 'a' }), NO_SESSION);
  assert.deepEqual(pointer(), [300, 300]);
  // The argument is still checked first.
  assert.deepEqual(await inject(main, ['move', 1, 2, null, null]), { error: 'invalid length 5, expected 6 fields' });

  assert.deepEqual(await invoke(main, 'begin_remote_input'), NEEDS_CLICK);
  // Clicks a script makes are the page's own, not the user's.
  await main.eval(`(() => { const b = document.createElement('button'); b.id = 'accept'; document.body.appendChild(b);
    b.click(); b.dispatchEvent(new MouseEvent('click', { bubbles: true })); return true; })()`);
  assert.deepEqual(await invoke(main, 'begin_remote_input'), NEEDS_CLICK);
  assert.deepEqual(await inject(main, { kind: 'move', x: 10, y: 20 }), NO_SESSION);
  assert.deepEqual(pointer(), [300, 300]);
});

test('a session opened by a click injects pointer and keys until its Stop releases what is held', { skip, timeout: 60000 }, async () => {
  const main = await host.page('main');
  await clickIn(main);
  assert.deepEqual(await invoke(main, 'begin_remote_input'), OPENED);
  // One click opens one session only.
  assert.deepEqual(await invoke(main, 'end_remote_input'), { value: null });
  assert.deepEqual(await invoke(main, 'begin_remote_input'), NEEDS_CLICK);
  await clickIn(main);
  assert.deepEqual(await invoke(main, 'begin_remote_input'), OPENED);

  assert.deepEqual(await inject(main, { kind: 'move', x: 123, y: 234 }), { value: null });
  assert.deepEqual(pointer(), [123, 234]);

  // Keys go to whatever has the focus on the desktop: here an xev window, which reports them.
  xev = spawn('xev', ['-name', 'zc-keys', '-event', 'keyboard'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let seen = '';
  xev.stdout.on('data', (d) => (seen += d));
  const win = await waitFor(() => { try { return xdo('search', '--name', '^zc-keys$').split('\n')[0]; } catch { return null; } }, { what: 'xev window' });
  xdo('windowactivate', '--sync', win);
  await delay(200);
  seen = '';
  assert.deepEqual(await inject(main, { kind: 'keydown', key: 'a' }), { value: null });
  assert.deepEqual(await inject(main, { kind: 'keyup', key: 'a' }), { value: null });
  assert.deepEqual(await inject(main, { kind: 'keydown', key: 'Shift' }), { value: null });
  const events = () => [...seen.matchAll(/(KeyPress|KeyRelease) event[\s\S]*?keysym 0x[0-9a-f]+, (\w+)\)/g)].map((m) => m[1] + ' ' + m[2]);
  await waitFor(() => events().length >= 3, { what: 'key events (seen: ' + events() + ')' });
  assert.deepEqual(events(), ['KeyPress a', 'KeyRelease a', 'KeyPress Shift_L']);
  // Stop: the held Shift is let go, and nothing more gets through.
  assert.deepEqual(await invoke(main, 'end_remote_input'), { value: null });
  await waitFor(() => events().length >= 4, { what: 'the release at the end (seen: ' + events() + ')' });
  assert.deepEqual(events().slice(3), ['KeyRelease Shift_L']);
  assert.deepEqual(await inject(main, { kind: 'keydown', key: 'b' }), NO_SESSION);
  assert.deepEqual(await inject(main, { kind: 'move', x: 5, y: 5 }), NO_SESSION);
  assert.deepEqual(pointer(), [123, 234]);
  await delay(200);
  assert.equal(events().length, 4);
  xev.kill();
  xev = null;
});

test('one window at a time; its close or reload ends the session', { skip, timeout: 60000 }, async () => {
  const main = await host.page('main');
  await main.eval(`new HostWindow('room-RC', { url: 'index.html', width: 300, height: 200, x: 900, y: 100 }).created.then(() => true)`);
  const room = await host.page('room-RC');
  await waitFor(() => room.eval('document.visibilityState === "visible"'), { what: 'room window shown' });

  await clickIn(room);
  assert.deepEqual(await invoke(room, 'begin_remote_input'), OPENED);
  assert.deepEqual(await inject(main, { kind: 'move', x: 50, y: 60 }), NO_SESSION, 'only the window that holds the session');
  // Clicks while a session is live do not count: the controller's own clicks arrive the same way.
  await clickIn(main);
  assert.deepEqual(await invoke(main, 'begin_remote_input'), { error: 'Another window is already being controlled' });
  assert.deepEqual(await inject(room, { kind: 'move', x: 50, y: 60 }), { value: null });
  assert.deepEqual(pointer(), [50, 60]);

  // The window closes: the session goes with it, and the click in main made during it is spent.
  await main.eval(`HostWindow.getByLabel('room-RC').then((w) => w.destroy()).then(() => true)`);
  await waitFor(async () => !(await main.eval(`HostWindow.getByLabel('room-RC').then((w) => !!w)`)), { what: 'room closed' });
  assert.deepEqual(await invoke(main, 'begin_remote_input'), NEEDS_CLICK);

  // A reload ends it too.
  await clickIn(main);
  assert.deepEqual(await invoke(main, 'begin_remote_input'), OPENED);
  await main.eval('location.reload(); true').catch(() => {});
  await waitFor(() => main.eval('!!window.hostBridge && document.readyState === "complete"'), { what: 'reloaded' });
  const before = pointer();
  assert.deepEqual(await inject(main, { kind: 'move', x: 70, y: 80 }), NO_SESSION);
  assert.deepEqual(pointer(), before);
});

test('quitting the host lets go of the keys and buttons a session holds', { skip, timeout: 60000 }, async () => {
  const ownHome = mkdtempSync(join(tmpdir(), 'zc-remote-quit-'));
  const own = await new Host(testHost, { home: ownHome }).start();
  try {
    const main = await own.page('main');
    await shownWindow(main);
    await clickIn(main);
    assert.deepEqual(await invoke(main, 'begin_remote_input'), OPENED);
    const watch = spawn('stdbuf', ['-oL', 'xev', '-name', 'zc-held', '-geometry', '300x200+700+450', '-event', 'keyboard', '-event', 'button'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    let seen = '';
    watch.stdout.on('data', (d) => (seen += d));
    try {
      const win = await waitFor(() => { try { return xdo('search', '--name', '^zc-held$').split('\n')[0]; } catch { return null; } }, { what: 'xev window' });
      xdo('windowactivate', '--sync', win);
      await delay(200);
      const geo = xdo('getwindowgeometry', win).match(/Position: (\d+),(\d+)/);
      seen = '';
      // Shift and the left button held down over the xev window, then the host quits.
      assert.deepEqual(await inject(main, { kind: 'keydown', key: 'Shift' }), { value: null });
      assert.deepEqual(await inject(main, { kind: 'down', x: Number(geo[1]) + 50, y: Number(geo[2]) + 50 }), { value: null });
      const held = () => [...seen.matchAll(/(KeyPress|KeyRelease|ButtonPress|ButtonRelease) event[\s\S]*?(?:keysym 0x[0-9a-f]+, (\w+)\)|button (\d+))/g)]
        .map((m) => m[1] + ' ' + (m[2] || m[3]));
      await waitFor(() => held().length >= 2, { what: 'the presses (seen: ' + held() + ')' });
      await main.eval(`setTimeout(() => hostBridge.invoke('quit_app'), 0); true`);
      await own.exited;
      await waitFor(() => held().length >= 4, { what: 'the releases at quit (seen: ' + held() + ')' });
      assert.deepEqual(held().slice(2).sort(), ['ButtonRelease 1', 'KeyRelease Shift_L']);
    } finally {
      watch.kill();
    }
  } finally {
    await own.stop();
    rmSync(ownHome, { recursive: true, force: true });
  }
});
