// The same page inside the real desktop host: it boots, takes its server from the host,
// shows the main window with the sign-in screen's place, and connects once a token exists.
// Run under tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ROOT, ChatServer, haveServer } from '../lib/harness.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false;

let host, server;
const home = mkdtempSync(join(tmpdir(), 'zc-web-host-'));
after(async () => {
  await host?.stop();
  await server?.dispose();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('the page boots in the real host and connects', { skip, timeout: 90000 }, async () => {
  const { Host, waitFor } = await import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));
  server = new ChatServer();
  await server.start();
  const login = await server.login();
  host = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: server.url } }).start();
  const main = await host.page('main', 30000);

  await waitFor(() => main.eval('!!(window.__zcCore && window.__zcSignInShownAt)'), { what: 'sign-in screen', timeout: 20000 });
  const boot = await main.eval(`(async () => {
    await __zcCore.ready.serverReady;
    const w = await HostWindow.getByLabel('main');
    return {
      origin: location.origin, apiBase: __zcCore.S.apiBase, popout: __zcCore.S.isPopout,
      authShown: !document.getElementById('auth-screen').hidden, title: document.title,
      scripts: [...document.scripts].filter((s) => s.src).length,
    };
  })()`);
  assert.deepEqual(boot, { origin: 'zorvchat://app', apiBase: server.url, popout: false, authShown: true,
    title: 'ZorvChat — Sign In', scripts: 30 });
  await waitFor(() => main.eval(`HostWindow.getByLabel('main').then((w) => w._state()).then((s) => s.visible)`),
    { what: 'main window shown by the page' });

  await main.eval(`(() => {
    sessionStorage.setItem('lumet_token', ${JSON.stringify(login.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(login.user))});
    __zcCore.enterHome(JSON.parse(sessionStorage.getItem('lumet_user')));
  })()`);
  await waitFor(() => main.eval('!!(__zcCore.S.socket && __zcCore.S.socket.connected)'), { what: 'socket connected' });
  await waitFor(() => main.eval('__zcCore.S.notifications.length > 0'), { what: 'notifications routed' });
  const live = await main.eval(`({
    title: document.getElementById('home-conn').title,
    macs: Array.isArray(__zcCore.S.socket.auth.macAddresses),
    badge: document.getElementById('home-notif-badge').textContent,
  })`);
  assert.deepEqual(live, { title: 'Connected — live', macs: true, badge: '1' });
});
