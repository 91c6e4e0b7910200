// In the real desktop host: the signed-in main window opens a room pop-out, which gets its
// label, URL and size, and receives the session over the host's event bus. No chat server
// answers here, so the pop-out keeps trying to connect with the handed-over token.
// Run under tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ROOT, freePort } from '../../lib/harness.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false;

let host;
const home = mkdtempSync(join(tmpdir(), 'zc-windows-host-'));
after(async () => {
  await host?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a room pop-out opens with its label and size and gets the session from the main window', { skip, timeout: 120000 }, async () => {
  const { Host, waitFor } = await import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));
  const login = { token: 'handed-over-token-1', user: { id: 1, username: 'admin', displayName: 'Admin' } };
  const nowhere = 'http://127.0.0.1:' + (await freePort());
  host = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: nowhere } }).start();
  const main = await host.page('main', 30000);
  await waitFor(() => main.eval('!!(window.__zcWindows && window.__zcCore && window.__zcSignInShownAt)'), { what: 'main booted', timeout: 20000 });
  // The microphone check after the gate adds its chip to the card; the card is measured after it.
  await waitFor(() => main.eval(`!!document.getElementById('mic-welcome-overlay')`), { what: 'the microphone check' });
  // The main window fits the card of the sign-in screen (within its minimum size, 320 x 400).
  const fit = await main.eval(`(async () => {
    const r = document.querySelector('#auth-screen .auth-card').getBoundingClientRect();
    await __zcWindows.fitMainWindow();
    const s = await HostWindow.getCurrent()._state();
    return { want: [Math.max(320, Math.ceil(r.width)), Math.max(400, Math.ceil(r.height))], got: [s.innerSize.width, s.innerSize.height] };
  })()`);
  assert.deepEqual(fit.got, fit.want);

  await main.eval(`(() => {
    sessionStorage.setItem('lumet_token', ${JSON.stringify(login.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(login.user))});
  })()`);

  const opened = await main.eval(`__zcWindows.openRoomWindow({ code: 'lobby #1', name: 'Lobby' }).then((w) => w && w.label)`);
  assert.equal(opened, 'room-lobby__1');
  const pop = await host.page('room-lobby__1', 30000);
  await waitFor(() => pop.eval(`sessionStorage.getItem('lumet_token') === ${JSON.stringify(login.token)}`), { what: 'session in the pop-out' });
  const info = await pop.eval(`(async () => {
    const s = await HostWindow.getCurrent()._state();
    return { search: location.search, popout: __zcCore.S.isPopout, title: s.title, size: s.innerSize, scale: s.scaleFactor,
      user: JSON.parse(sessionStorage.getItem('lumet_user')).username, decorated: s.decorated };
  })()`);
  assert.equal(info.search, '?popout=room&code=lobby%20%231');
  assert.equal(info.popout, true);
  assert.equal(info.title, 'Lobby');
  assert.equal(info.user, login.user.username);
  assert.equal(info.decorated, false);
  assert.deepEqual(info.size, { width: Math.round(716 * info.scale), height: Math.round(672 * info.scale) });
  await waitFor(() => pop.eval(`!!(__zcCore.S.socket && __zcCore.S.socket.auth.token === ${JSON.stringify(login.token)})`),
    { what: 'the connection carries the handed-over token' });
  assert.equal(await pop.eval('__zcCore.S.user.id'), 1);

  // Opening it again reuses the window; logout's close-all leaves only the main window.
  await main.eval(`__zcWindows.openRoomWindow({ code: 'lobby #1', name: 'Lobby' })`);
  assert.deepEqual(await main.eval(`HostWindow.getAll().then((ws) => ws.map((w) => w.label).sort())`), ['main', 'room-lobby__1']);
  await main.eval('__zcWindows.closeAllPopouts()');
  await waitFor(async () => JSON.stringify(await main.eval(`HostWindow.getAll().then((ws) => ws.map((w) => w.label))`)) === '["main"]',
    { what: 'pop-out closed' });
});
