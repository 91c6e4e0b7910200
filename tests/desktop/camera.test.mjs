// A camera pop-out of the real desktop host shows another user's fake camera: a Chromium client
// in the room turns its camera on, the host's room window receives it over the voice mesh, and
// the host's camera window gets it from that room window over the host's event bus. Run under
// tests/lib/with-x11.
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
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-camera-'));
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

test("a camera window of the host shows a peer's camera, relayed by the host's room window", { skip, timeout: 180000 }, async () => {
  server = new ChatServer();
  await server.start();
  const users = await addUsers(server, ['desk', 'webby']);
  [browser, site] = await Promise.all([launchBrowser(mediaArgs(captureFile('silence'))), serveDist()]);
  const web = await openRoomPopout(browser, site, server, users.webby, CODE, { viewport: { width: 1000, height: 700 } });
  await roomShown(web.page, CODE);
  await until(web.page, (c) => !!window.getActiveVoice(c), CODE, { timeout: 20000 });
  await web.page.click('#room-float-camera-btn-' + CODE);
  await until(web.page, (c) => window.getActiveVoice(c).isWebcamActive, CODE);

  host = await new Host(hostBin, {
    home,
    env: { ZORVCHAT_SERVER_URL: server.url, QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
  }).start();
  const main = await host.page('main', 30000);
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
  const webbyId = Number(users.webby.user.id);
  await waitFor(() => room.eval(`!!(window.getActiveVoice && window.getActiveVoice(${JSON.stringify(CODE)})
    && window.getActiveVoice(${JSON.stringify(CODE)}).remoteCams.has(${webbyId}))`), { timeout: 40000, what: 'the camera received by the host room window' });

  await room.eval(`window.openCameraWindow(${JSON.stringify(CODE)}, ${webbyId}).then(() => true)`);
  const cam = await host.page('cam-' + CODE + '-' + webbyId, 30000);
  const playing = () => cam.eval(`(() => {
    const v = document.getElementById('stream-popout-video');
    return !!v && v.videoWidth > 0 && !v.paused;
  })()`);
  await waitFor(playing, { timeout: 40000, what: 'the camera playing in the host camera window' });
  assert.equal(await cam.eval(`document.getElementById('stream-popout-title').textContent`), "webby's Camera");
  // The status line goes once the picture has a size.
  assert.equal(await cam.eval(`document.getElementById('stream-popout-status').style.display`), 'none');
});
