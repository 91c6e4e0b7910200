// Two users of one room on loopback for remote control: the controller in a Chromium room
// pop-out, the target in a room window of the real desktop host under Xvfb, both against the real
// chat server. The controller asks from the user menu; the target accepts with a real click.
// Used by the desktop test and the benchmark. Needs an X display (tests/lib/with-x11).
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { BUILD, ChatServer, haveServer, launchBrowser, serveDist, addUsers, setSetting, until } from '../web/lib/harness.mjs';
import { openRoomPopout, roomShown } from '../web/rooms/lib.mjs';
import { Host, waitFor, click } from './cdp.mjs';

export const CODE = 'lounge';
const hostBin = join(BUILD, 'src', 'zorvchat');
export const skipReason = () => (!existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false);

// Loopback candidates as addresses, not mDNS names, on both sides.
const LOOPBACK_ICE = '--disable-features=WebRtcHideLocalIpsWithMdns';

// Every message the controller's page sends on a data channel, with the time it left
// (milliseconds since the epoch, the clock Node reads too).
function recordSends() {
  window.__sent = [];
  const send = RTCDataChannel.prototype.send;
  RTCDataChannel.prototype.send = function (data) {
    window.__sent.push({ at: performance.timeOrigin + performance.now(), data: String(data) });
    return send.call(this, data);
  };
}

export async function remotePair(home) {
  const server = await new ChatServer().start();
  setSetting(server, 'remote_control_enabled', 'true');
  const users = await addUsers(server, ['ctl', 'desk']);
  const [browser, site] = await Promise.all([launchBrowser([LOOPBACK_ICE, '--autoplay-policy=no-user-gesture-required']), serveDist()]);
  const pair = { server, browser, site, users, host: null, ctl: null, room: null };
  pair.close = async () => {
    await pair.host?.stop();
    await pair.ctl?.context.close().catch(() => {});
    await browser.close();
    await site.close();
    await server.dispose();
  };
  pair.ctl = await openRoomPopout(browser, site, server, users.ctl, CODE, { viewport: { width: 1000, height: 700 }, init: recordSends });
  await roomShown(pair.ctl.page, CODE);

  pair.host = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: server.url, QTWEBENGINE_CHROMIUM_FLAGS: LOOPBACK_ICE } }).start();
  const main = await pair.host.page('main', 30000);
  // The session the sign-in card would keep, restored by a reload as after any page reload.
  await main.eval(`(() => {
    localStorage.setItem('zc_mic_welcome_done', '1');
    sessionStorage.setItem('lumet_token', ${JSON.stringify(users.desk.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(users.desk.user))});
    location.reload();
    return true;
  })()`).catch(() => {});
  await waitFor(() => main.eval(`!!(window.__zcCore && __zcCore.S.socket && __zcCore.S.socket.connected
    && __zcCore.S.serverSettings.remote_control_enabled === 'true'
    && __zcCore.S.channels.some((c) => c.code === ${JSON.stringify(CODE)}))`), { timeout: 30000, what: 'the host signed in' });
  await main.eval(`window.openRoomWindow(__zcCore.S.channels.find((c) => c.code === ${JSON.stringify(CODE)})).then(() => true)`);
  pair.room = await pair.host.page('room-' + CODE, 30000);
  await waitFor(() => pair.room.eval(`!!(__zcCore.S.roomModalStates[${JSON.stringify(CODE)}] || {}).visible`), { timeout: 30000, what: 'the host room window' });
  return pair;
}

// The controller asks from the target's row in the member list; the target accepts with a
// real click; resolves once the controller shows the target's screen.
export async function startSession(pair) {
  const page = pair.ctl.page;
  const row = page.locator(`#room-float-sidebar-users-${CODE} .user-item`, { has: page.locator('.member-name', { hasText: /^desk$/ }) });
  await row.click({ button: 'right' });
  await page.locator('#user-context-menu .user-menu-item', { hasText: /^Request Remote Control$/ }).click();
  const accept = `#room-float-messages-${CODE} .rc-accept`;
  await waitFor(() => pair.room.eval(`!!document.querySelector(${JSON.stringify(accept)})`), { what: 'the consent card' });
  await click(pair.room, accept);
  await until(page, () => { const v = document.querySelector('#remote-control-modal video'); return !!v && v.videoWidth > 0; }, undefined, { timeout: 30000 });
  await waitFor(() => pair.room.eval(`!!document.getElementById('remote-control-banner')`), { what: 'the banner' });
}

// Where the controller's pointer must be to stand on fractions (fx, fy) of the shared picture,
// which is fitted into the video element and centred.
export function pictureSpot(page, fx, fy) {
  return page.evaluate(([fx, fy]) => {
    const v = document.querySelector('#remote-control-modal video');
    const r = v.getBoundingClientRect();
    const scale = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
    const w = v.videoWidth * scale;
    const h = v.videoHeight * scale;
    return { x: r.left + (r.width - w) / 2 + fx * w, y: r.top + (r.height - h) / 2 + fy * h, width: v.videoWidth, height: v.videoHeight };
  }, [fx, fy]);
}
