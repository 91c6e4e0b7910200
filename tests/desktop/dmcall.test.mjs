// A DM call between a Chromium user and a user of the real desktop host, against the real chat
// server: the host's main window rings and has the host open the call window, which answers;
// both see the other's camera, the host's user turns the blur on (without the model it blurs
// everything), and the call window closes itself after the caller hangs up. Run under
// tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ChatServer, haveServer, launchBrowser, serveDist, addUsers, connectClient, until } from '../web/lib/harness.mjs';
import { captureFile, mediaArgs } from '../web/voice/lib.mjs';
import { openWindow, waitState } from '../web/dmcall/lib.mjs';
import { Host, waitFor, signInMainWindow, click } from './cdp.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11' : false;
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-dmcall-'));
let host;
let server;
let browser;
let site;
const sockets = [];
after(async () => {
  await host?.stop();
  await browser?.close();
  await site?.close();
  for (const s of sockets) s.close();
  await server?.dispose();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a browser user calls a host user: the host opens the call window, it answers, both see each other, and it closes after the hang-up', { skip, timeout: 180000 }, async () => {
  server = new ChatServer();
  await server.start();
  const users = await addUsers(server, ['desk', 'webby']);
  const ask = (s, e, p) => s.timeout(5000).emitWithAck(e, p);
  const [w, d] = [await connectClient(server, users.webby.token, 'w'), await connectClient(server, users.desk.token, 'd')];
  sockets.push(w, d);
  await ask(w, 'send-friend-request', { targetUserId: users.desk.user.id });
  await ask(d, 'friend-request-action', { requesterId: users.webby.user.id, action: 'accept' });
  const code = (await ask(w, 'start-dm', { targetUserId: users.desk.user.id })).code;
  [browser, site] = await Promise.all([launchBrowser(mediaArgs(captureFile('tone'))), serveDist()]);

  host = await new Host(hostBin, {
    home,
    env: { ZORVCHAT_SERVER_URL: server.url, QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
  }).start();
  const main = await host.page('main', 30000);
  await signInMainWindow(main, users.desk);
  await waitFor(() => main.eval('!!__zcCore.S.dmCall'), { timeout: 10000, what: 'the call object' });

  const fx = { srv: server, browser, site, pages: [] };
  const caller = await openWindow(fx, users.webby, '/index.html?popout=dmcall&code=' + code + '&name=desk&start=1');
  await waitState(caller.page, 'outgoing');
  const call = await host.page('dmcall-' + code, 30000);
  const state = () => call.eval('(() => { const c = __zcCore.S.dmCall && __zcCore.S.dmCall.call; return c ? c.state : "none"; })()');
  await waitFor(async () => (await state()) === 'incoming', { timeout: 30000, what: 'the host call window ringing' });
  assert.equal(await call.eval('document.querySelector(".dmcall-name").textContent'), 'webby');
  // The user answers with a real click of the pointer.
  await click(call, '.dmcall-accept');
  await waitFor(async () => (await state()) === 'active', { timeout: 30000, what: 'the host call active (last: ' + (await state()) + ')' });
  await waitState(caller.page, 'active');
  await waitFor(() => call.eval('document.getElementById("dmcall-popout-view").classList.contains("video-on")'),
    { timeout: 30000, what: "the browser user's camera in the host window" });
  await until(caller.page, () => document.getElementById('dmcall-popout-view').classList.contains('video-on'), undefined, { timeout: 30000 });

  // Blur in the host's Chromium: the pipeline takes over the sent camera, and pictures still arrive.
  await call.eval('(__zcCore.S.dmCall.setEffect("blur", true), true)');
  await waitFor(() => call.eval('__zcCore.S.dmCall.blurNote() === "AI unavailable — blurring everything"'),
    { timeout: 30000, what: 'the blur fall-back in the host' });
  const frames = () => caller.page.evaluate(() => document.querySelector('.dmcall-remote-video').getVideoPlaybackQuality().totalVideoFrames);
  const before = await frames();
  await until(caller.page, (n) => document.querySelector('.dmcall-remote-video').getVideoPlaybackQuality().totalVideoFrames > n + 10, before, { timeout: 20000 });

  await caller.page.click('.dmcall-end');
  await waitFor(async () => !(await host.targets()).some((t) => /popout=dmcall/.test(t.url)), { timeout: 20000, what: 'the host call window closed' });
  await caller.context.close();
});
