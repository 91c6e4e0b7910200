#!/usr/bin/env node
// DM calls on loopback, in Chromium against the real server:
// - set-up: the caller's call window sends "dm-call-invite"; the callee's call window answers as
//   soon as it rings; the time until the caller's page shows the first frame of the callee's
//   camera (fake device);
// - blur: the time to make one 640x360 frame on the fall-back path (segmentation unavailable,
//   the whole picture blurred), and with a stand-in mask for comparison, read back each frame so
//   that the drawing is really done.
//   node bench/dmcall/calls.mjs [--runs 5] [--frames 300]
import { ChatServer, launchBrowser, serveDist, until, addUsers, connectClient } from '../../tests/web/lib/harness.mjs';
import { openWindow, waitState } from '../../tests/web/dmcall/lib.mjs';
import { mediaArgs, captureFile } from '../../tests/web/voice/lib.mjs';

const opt = { runs: 5, frames: 300 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const pct = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (xs, unit = 'ms', digits = 0) => (xs.length
  ? `median ${pct(xs, 0.5).toFixed(digits)} ${unit}, p95 ${pct(xs, 0.95).toFixed(digits)}, min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)} (${xs.length})`
  : 'none');

const srv = new ChatServer();
await srv.start();
const users = await addUsers(srv, ['caller', 'callee']);
const [browser, site] = await Promise.all([launchBrowser(mediaArgs(captureFile('tone'))), serveDist()]);
const fx = { srv, browser, site, pages: [] };
const ask = (s, e, p) => s.timeout(5000).emitWithAck(e, p);
const a = await connectClient(srv, users.caller.token, 'bench-a');
const b = await connectClient(srv, users.callee.token, 'bench-b');
await ask(a, 'send-friend-request', { targetUserId: users.callee.user.id });
await ask(b, 'friend-request-action', { requesterId: users.caller.user.id, action: 'accept' });
const code = (await ask(a, 'start-dm', { targetUserId: users.callee.user.id })).code;

// 1. Set-up time.
const setups = [];
for (let run = 0; run < opt.runs; run++) {
  const callee = await openWindow(fx, users.callee, '/index.html?popout=dmcall&code=' + code + '&name=caller');
  await until(callee.page, () => window.__zcCore.S.socket && window.__zcCore.S.socket.connected, undefined, { timeout: 15000 });
  await callee.page.evaluate(() => setInterval(() => {
    const c = window.__zcCore.S.dmCall.call;
    if (c && c.state === 'incoming') window.__zcCore.S.dmCall.accept();
  }, 5));
  const caller = await openWindow(fx, users.caller, '/index.html?popout=dmcall&code=' + code + '&name=callee&start=1', {});
  await until(caller.page, () => !!(window.__zcCore && window.__zcCore.S.socket), undefined, { timeout: 15000 });
  // The invite's moment, taken where the page sends it, and the first frame the stage's video shows.
  await caller.page.evaluate(() => {
    const s = window.__zcCore.S.socket;
    const emit = s.emit.bind(s);
    s.emit = (event, ...rest) => {
      if (event === 'dm-call-invite' && !window.__inviteAt) window.__inviteAt = performance.now();
      return emit(event, ...rest);
    };
    const poll = () => {
      const v = document.querySelector('.dmcall-remote-video');
      if (v && v.videoWidth > 0 && window.__inviteAt) window.__frameAt = performance.now();
      else requestAnimationFrame(poll);
    };
    poll();
  });
  await until(caller.page, () => !!window.__frameAt, undefined, { timeout: 30000 }).catch(() => {});
  const t = await caller.page.evaluate(() => (window.__frameAt && window.__inviteAt ? window.__frameAt - window.__inviteAt : null));
  if (t !== null) setups.push(t);
  await caller.page.evaluate(() => window.__zcCore.S.dmCall.hangup());
  await waitState(callee.page, 'none').catch(() => {});
  for (const p of [caller, callee]) await p.context.close();
}
console.log('dm call set-up, invite to first remote frame (loopback): ' + fmt(setups));

// 2. Blur frame time at 640x360.
const ctx = await browser.newContext();
const page = await ctx.newPage();
await page.goto(site.origin + '/index.html');
await page.waitForFunction(() => !!window.DmCall);
const frameTimes = (kind) => page.evaluate(async ([kind, frames]) => {
  const src = document.createElement('canvas');
  src.width = 640;
  src.height = 360;
  const g = src.getContext('2d');
  const track = src.captureStream(30).getVideoTracks()[0];
  const mask = { width: 256, height: 144, data: new Float32Array(256 * 144).map((_, i) => (i % 256 > 64 && i % 256 < 192 ? 1 : 0)) };
  window.DmCall.blur.setSegmenterLoader(kind === 'fallback' ? async () => { throw new Error('unavailable'); } : async () => ({ segment: () => mask }));
  const notes = [];
  const pipe = window.DmCall.blur.pipeline(track, (n) => notes.push(n));
  while (!notes.length) await new Promise((r) => setTimeout(r, 10));
  const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  const times = [];
  for (let i = 0; i < frames; i++) {
    g.fillStyle = `hsl(${i % 360},60%,50%)`;
    g.fillRect(0, 0, 640, 360);
    g.fillStyle = '#fff';
    g.fillRect((i * 7) % 600, 100, 40, 160);
    const t0 = performance.now();
    pipe.compose(src, 640, 360, t0);
    // Reading one pixel of the result waits until the frame is really drawn.
    probe.drawImage(pipe.canvas, 0, 0, 1, 1);
    probe.getImageData(0, 0, 1, 1);
    times.push(performance.now() - t0);
  }
  pipe.stop();
  return { times, note: notes[notes.length - 1] };
}, [kind, opt.frames]);
for (const kind of ['fallback', 'mask']) {
  const r = await frameTimes(kind);
  console.log(`blur frame 640x360, ${kind === 'fallback' ? 'fall-back (' + r.note + ')' : 'stand-in mask (' + r.note + ')'}: ${fmt(r.times.slice(10), 'ms', 2)}`);
}

await ctx.close();
a.close();
b.close();
await browser.close();
await site.close();
await srv.dispose();
