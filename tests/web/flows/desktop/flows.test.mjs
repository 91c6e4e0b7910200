// The flows inside the real desktop host: the gate's update call answered by the host's own
// updater, and a quit that ends the process after the server session. Run under
// tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ROOT, ChatServer, haveServer } from '../../lib/harness.mjs';
import { setServerSettings } from '../lib.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false;

const cleanups = [];
after(async () => {
  for (const fn of cleanups.reverse()) await fn();
});

const cdp = () => import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));

async function startServer(settings = {}) {
  const server = new ChatServer();
  cleanups.push(() => server.dispose());
  setServerSettings(server, settings);
  await server.start();
  return server;
}

async function startHost(server) {
  const { Host } = await cdp();
  const home = mkdtempSync(join(tmpdir(), 'zc-flows-host-'));
  const host = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: server.url } }).start();
  cleanups.push(async () => {
    await host.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  return host;
}

const exitOf = (host) => Promise.race([host.exited, new Promise((r) => setTimeout(() => r('still running'), 15000))]);

test('below the minimum the host refuses a plain-http installer, the gate says why, Quit ends the process',
  { skip, timeout: 90000 }, async () => {
    const { waitFor } = await cdp();
    const server = await startServer({ native_min_version: '99.0', native_download_url: 'http://127.0.0.1:9/ZorvChat.exe' });
    const host = await startHost(server);
    const main = await host.page('main', 30000);
    await waitFor(() => main.eval(`!!document.querySelector('#update-gate-status.error')`), { what: 'update failure', timeout: 20000 });
    const got = await main.eval(`({
      status: document.getElementById('update-gate-status').textContent,
      title: document.getElementById('update-gate-title').textContent,
      buttons: [...document.querySelectorAll('#update-gate-actions button')].map((b) => b.textContent + (b.disabled ? '!' : '')),
      signIn: !document.getElementById('auth-screen').hidden,
    })`);
    assert.deepEqual(got, {
      status: 'Update failed: Updates are only downloaded over https. Please try again.',
      title: 'Update Required',
      buttons: ['Update Now', 'Quit'],
      signIn: false,
    });
    // The page goes with the process, so the click is not awaited.
    main.eval(`document.getElementById('update-gate-quit-btn').click()`).catch(() => {});
    assert.deepEqual(await exitOf(host), { code: 0, signal: null });
  });

test('quitting a signed-in window ends the server session and then the process', { skip, timeout: 90000 }, async () => {
  const { waitFor } = await cdp();
  const server = await startServer();
  const login = await server.login();
  const host = await startHost(server);
  const main = await host.page('main', 30000);
  await waitFor(() => main.eval('!!(window.__zcCore && window.__zcSignInShownAt)'), { what: 'sign-in screen', timeout: 20000 });
  await main.eval(`(() => {
    sessionStorage.setItem('lumet_token', ${JSON.stringify(login.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(login.user))});
    __zcCore.enterHome(JSON.parse(sessionStorage.getItem('lumet_user')));
  })()`);
  await waitFor(() => main.eval('!!(__zcCore.S.socket && __zcCore.S.socket.connected)'), { what: 'socket connected' });
  main.eval('window.quitApp()').catch(() => {});
  assert.deepEqual(await exitOf(host), { code: 0, signal: null });
  const r = await fetch(server.url + '/api/auth/logout', { method: 'POST', headers: { Authorization: 'Bearer ' + login.token } });
  assert.equal(r.status, 401, 'the server session ended before the process');
});
