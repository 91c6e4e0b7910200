// A room window of the real desktop host joins the room's voice against the real chat server,
// and its peer connection to a Chromium client in the same room reaches "connected", with the
// Chromium user's microphone heard in the host's window. Run under tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ChatServer, haveServer, launchBrowser, serveDist, addUsers, until } from '../web/lib/harness.mjs';
import { openRoomPopout, roomShown } from '../web/rooms/lib.mjs';
import { captureFile, mediaArgs } from '../web/voice/lib.mjs';
import { Host, waitFor } from './cdp.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false;
const CODE = 'lounge';
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-voice-'));
let host;
let server;
let browser;
let site;
after(async () => {
  await host?.stop();
  await browser?.close();
  await site?.close();
  await server?.dispose();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a room window of the host joins voice and connects to a browser client that holds the mic', { skip, timeout: 180000 }, async () => {
  server = new ChatServer();
  await server.start();
  const users = await addUsers(server, ['desk', 'webby']);
  [browser, site] = await Promise.all([launchBrowser(mediaArgs(captureFile('tone'))), serveDist()]);
  const web = await openRoomPopout(browser, site, server, users.webby, CODE, { viewport: { width: 1000, height: 700 } });
  await roomShown(web.page, CODE);
  await until(web.page, (c) => !!window.getActiveVoice(c), CODE, { timeout: 20000 });
  await web.page.click('#room-float-sb-lock-' + CODE);
  await until(web.page, (c) => window.getActiveVoice(c)._micConfirmed, CODE);

  host = await new Host(hostBin, {
    home,
    env: { ZORVCHAT_SERVER_URL: server.url, QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
  }).start();
  const main = await host.page('main', 30000);
  // The session the sign-in card would keep, restored by a reload as after any page reload.
  await main.eval(`(() => {
    localStorage.setItem('zc_mic_welcome_done', '1');
    sessionStorage.setItem('lumet_token', ${JSON.stringify(users.desk.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(users.desk.user))});
    location.reload();
    return true;
  })()`).catch(() => {});
  await waitFor(() => main.eval(`!!(window.__zcCore && __zcCore.S.socket && __zcCore.S.socket.connected
    && __zcCore.S.channels.some((c) => c.code === ${JSON.stringify(CODE)}))`), { timeout: 30000, what: 'main window signed in' });
  await main.eval(`window.openRoomWindow(__zcCore.S.channels.find((c) => c.code === ${JSON.stringify(CODE)})).then(() => true)`);
  const room = await host.page('room-' + CODE, 30000);
  await waitFor(() => room.eval(`!!(window.getActiveVoice && window.getActiveVoice(${JSON.stringify(CODE)}))`),
    { timeout: 30000, what: 'the host window in voice' });
  const webbyId = Number(users.webby.user.id);
  const state = () => room.eval(`(() => {
    const v = window.getActiveVoice(${JSON.stringify(CODE)});
    const p = v && v.peers.get(${webbyId});
    return p ? p.connection.connectionState : 'none';
  })()`);
  await waitFor(async () => (await state()) === 'connected', { timeout: 30000, what: 'connected (last: ' + (await state()) + ')' });
  assert.equal(await room.eval(`window.getActiveVoice(${JSON.stringify(CODE)}).micOwnerId`), webbyId);
  await waitFor(() => room.eval(`window.getActiveVoice(${JSON.stringify(CODE)}).receivedLevelOf(${webbyId}) > 20`),
    { timeout: 20000, what: 'the owner heard in the host window' });
  // The browser side sees the host's user in voice with a connected peer as well.
  const deskId = Number(users.desk.user.id);
  await until(web.page, ([c, u]) => window.getActiveVoice(c).peers.get(u)?.connection.connectionState === 'connected', [CODE, deskId]);
});
