#!/usr/bin/env node
// Cameras on loopback, in Chromium against the real server: the CPU time the sending window's
// renderer spends while its 720p camera goes to 1, 3 and 6 other users in the room's voice (one
// encoder per connection), as a share of one core over a measured window.
//   node bench/streams/sender-cpu.mjs [--seconds 10]
import { ChatServer, launchBrowser, serveDist, until, addUsers } from '../../tests/web/lib/harness.mjs';
import { openRoomPopout, roomShown } from '../../tests/web/rooms/lib.mjs';
import { captureFile, mediaArgs } from '../../tests/web/voice/lib.mjs';

const opt = { seconds: 10 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const CODE = 'lounge';
const COUNTS = [1, 3, 6];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const srv = new ChatServer();
await srv.start();
const names = ['sender', ...Array.from({ length: 6 }, (_, i) => 'viewer' + i)];
const users = await addUsers(srv, names);
const args = mediaArgs(captureFile('silence'));
// The sender alone in its browser, so that its renderer is a process of its own.
const [senderBrowser, viewerBrowser, site] = await Promise.all([launchBrowser(args), launchBrowser(args), serveDist()]);
const open = async (browser, login) => {
  const w = await openRoomPopout(browser, site, srv, login, CODE, { viewport: { width: 900, height: 600 },
    init: () => localStorage.setItem('lumet_cam_res', '720') });
  await roomShown(w.page, CODE);
  await until(w.page, (c) => !!window.getActiveVoice(c), CODE, { timeout: 20000 });
  return w;
};
const sender = await open(senderBrowser, users.sender);
const cdp = await sender.context.newCDPSession(sender.page);
await cdp.send('Performance.enable');
const cpuTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ProcessTime').value;
await sender.page.evaluate((c) => window.toggleCamera(c), CODE);
await until(sender.page, (c) => window.getActiveVoice(c).isWebcamActive, CODE);
const senderId = Number(users.sender.user.id);

const viewers = [];
for (const n of COUNTS) {
  while (viewers.length < n) viewers.push(await open(viewerBrowser, users['viewer' + viewers.length]));
  for (const v of viewers) await until(v.page, ([c, u]) => window.getActiveVoice(c).remoteCams.has(u), [CODE, senderId], { timeout: 30000 });
  await sleep(3000);
  const t0 = await cpuTime();
  const w0 = Date.now();
  await sleep(opt.seconds * 1000);
  const share = ((await cpuTime()) - t0) / ((Date.now() - w0) / 1000);
  const sent = await sender.page.evaluate(async (c) => {
    let frames = 0;
    for (const peer of window.getActiveVoice(c).peers.values()) {
      const stats = await peer.connection.getStats();
      stats.forEach((s) => { if (s.type === 'outbound-rtp' && s.kind === 'video') frames = Math.max(frames, s.frameHeight || 0); });
    }
    return frames;
  }, CODE);
  console.log(`sender CPU with ${n} viewer${n > 1 ? 's' : ''} at 720p: ${(share * 100).toFixed(1)}% of one core (largest sent frame height ${sent})`);
}
await Promise.all([senderBrowser.close(), viewerBrowser.close()]);
await srv.dispose();
process.exit(0);
