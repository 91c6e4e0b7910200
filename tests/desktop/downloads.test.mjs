// A download of the real desktop host: the settings window's "Download My Data" lands in the
// user's Downloads folder under a free name, and the page reports success only once the host
// says the file is written. Run under tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ChatServer, haveServer, addUsers } from '../web/lib/harness.mjs';
import { Host, waitFor } from './cdp.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false;
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-downloads-'));
let host;
let server;
after(async () => {
  await host?.stop();
  await server?.dispose();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('the settings window\'s data download is written into Downloads, twice under two names', { skip, timeout: 120000 }, async () => {
  server = new ChatServer();
  await server.start();
  const users = await addUsers(server, ['dana']);
  host = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: server.url } }).start();
  const main = await host.page('main', 30000);
  await main.eval(`(() => {
    localStorage.setItem('zc_mic_welcome_done', '1');
    sessionStorage.setItem('lumet_token', ${JSON.stringify(users.dana.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(users.dana.user))});
    location.reload();
    return true;
  })()`).catch(() => {});
  await waitFor(() => main.eval('!!(window.__zcCore && __zcCore.S.socket && __zcCore.S.socket.connected)'), { timeout: 30000, what: 'main window signed in' });
  await main.eval('Promise.resolve(window.openSettings()).then(() => true)');
  const settings = await host.page('settings-self', 30000);
  await waitFor(() => settings.eval(`!!document.querySelector('#native-settings-modal .settings-nav-item.active')
    && !!(__zcCore.S.socket && __zcCore.S.socket.connected)`), { timeout: 30000, what: 'settings window drawn' });
  await settings.eval(`document.querySelector('#settings-nav .settings-nav-item[data-page="account"]').click(), true`);
  const saved = () => settings.eval(`__zcCore.S.notifications.filter((n) => n.message === 'Your data was saved to your Downloads folder.').length`);
  const folder = join(home, 'Downloads');
  const name = 'zorvchat-data-' + users.dana.user.id;
  for (const [n, file] of [[1, name + '.json'], [2, name + ' (1).json']]) {
    await settings.eval(`document.getElementById('settings-download-data').click(), true`);
    await waitFor(async () => (await saved()) === n, { timeout: 30000, what: 'download ' + n + ' reported' });
    // Reported only after the host wrote the whole file.
    const data = JSON.parse(readFileSync(join(folder, file), 'utf8'));
    assert.equal(data.account.username, 'dana');
  }
  assert.deepEqual(readdirSync(folder).sort(), [name + ' (1).json', name + '.json']);
});
