#!/usr/bin/env node
// Cameras on loopback, in Chromium against the real server: the time from a camera switched on
// in one room window to the first frame of it played at the other user's window (both pages
// share this machine's clock).
//   node bench/streams/first-frame.mjs [--runs 5]
import { ChatServer, launchBrowser, serveDist, until, addUsers } from '../../tests/web/lib/harness.mjs';
import { openRoomPopout, roomShown } from '../../tests/web/rooms/lib.mjs';
import { captureFile, mediaArgs } from '../../tests/web/voice/lib.mjs';

const opt = { runs: 5 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const CODE = 'lounge';

const srv = new ChatServer();
await srv.start();
const users = await addUsers(srv, ['sender', 'watcher']);
const [browser, site] = await Promise.all([launchBrowser(mediaArgs(captureFile('silence'))), serveDist()]);
const open = async (login) => {
  const w = await openRoomPopout(browser, site, srv, login, CODE, { viewport: { width: 1000, height: 700 } });
  await roomShown(w.page, CODE);
  await until(w.page, (c) => !!window.getActiveVoice(c), CODE, { timeout: 20000 });
  return w;
};
const sender = await open(users.sender);
const watcher = await open(users.watcher);
const senderId = Number(users.sender.user.id);

const times = [];
for (let i = 0; i < opt.runs; i++) {
  // The watcher plays the camera as soon as its engine shows it and notes its first frame.
  await watcher.page.evaluate(([c, uid]) => {
    window.__firstFrame = null;
    const v = window.getActiveVoice(c);
    const prev = v.onWebcamStream;
    v.onWebcamStream = (u, stream) => {
      if (prev) prev(u, stream);
      if (u !== uid || !stream) return;
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = stream;
      video.requestVideoFrameCallback(() => { if (window.__firstFrame === null) window.__firstFrame = Date.now(); });
      video.play().catch(() => {});
    };
  }, [CODE, senderId]);
  const t0 = await sender.page.evaluate((c) => { const t = Date.now(); window.toggleCamera(c); return t; }, CODE);
  await until(watcher.page, () => window.__firstFrame !== null, null, { timeout: 20000 });
  times.push((await watcher.page.evaluate(() => window.__firstFrame)) - t0);
  await sender.page.evaluate((c) => window.toggleCamera(c), CODE);
  await until(watcher.page, ([c, uid]) => !window.getActiveVoice(c).remoteCams.has(uid), [CODE, senderId]);
}
console.log(`camera start to first frame at a peer (480 lines, loopback): median ${median(times)} ms, min ${Math.min(...times)}, max ${Math.max(...times)} (${times.length} runs)`);
await browser.close();
await srv.dispose();
process.exit(0);
