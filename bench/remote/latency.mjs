#!/usr/bin/env node
// Remote control on loopback: a Chromium room pop-out controls a room window of the real
// desktop host under Xvfb (the pair of tests/desktop/remote-pair.mjs). For each pointer move
// over the picture: the time its message left the controller's data channel, against the time
// the X server's MotionNotify for it reached an xev window under the target point (both clocks
// are this machine's). Run through bench/remote/run, which provides the X display.
//   bench/remote/run [--moves 60]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor, delay, xdo } from '../../tests/desktop/cdp.mjs';
import { skipReason, remotePair, startSession, pictureSpot } from '../../tests/desktop/remote-pair.mjs';

const opt = { moves: 60 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const why = skipReason();
if (why) {
  console.error('remote bench: ' + why);
  process.exit(1);
}
const now = () => performance.timeOrigin + performance.now();
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

const home = mkdtempSync(join(tmpdir(), 'zc-remote-bench-'));
const pair = await remotePair(home);
let pad;
try {
  await startSession(pair);
  const page = pair.ctl.page;
  // A window under the points the moves land on, reporting each motion as it arrives.
  pad = spawn('stdbuf', ['-oL', 'xev', '-name', 'zc-pad', '-geometry', '500x300+400+250', '-event', 'mouse'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const motions = [];
  let buf = '';
  pad.stdout.on('data', (d) => {
    const at = now();
    buf += d;
    let m;
    const re = /MotionNotify event[\s\S]*?root:\((-?\d+),(-?\d+)\)/g;
    let last = 0;
    while ((m = re.exec(buf))) {
      motions.push({ x: Number(m[1]), y: Number(m[2]), at });
      last = re.lastIndex;
    }
    buf = buf.slice(last);
  });
  const win = await waitFor(() => { try { return xdo('search', '--name', '^zc-pad$').split('\n')[0]; } catch { return null; } }, { what: 'the pad window' });
  xdo('windowactivate', '--sync', win);
  await delay(300);

  const latencies = [];
  for (let i = 0; i < opt.moves; i++) {
    // Screen points inside the pad, each a few pixels from the last.
    const target = [450 + (i % 2) * 200 + (i % 5) * 7, 300 + (i % 3) * 60];
    const spot = await pictureSpot(page, target[0] / 1280, target[1] / 800);
    const sentBefore = await page.evaluate(() => window.__sent.length);
    const seenBefore = motions.length;
    await page.mouse.move(spot.x, spot.y);
    const hit = await waitFor(() => motions.slice(seenBefore).find((m) => Math.abs(m.x - target[0]) <= 1 && Math.abs(m.y - target[1]) <= 1),
      { timeout: 5000, interval: 2, what: `motion at ${target}` }).catch(() => null);
    const sent = await page.evaluate((n) => window.__sent.slice(n).find((s) => s.data.includes('"move"')), sentBefore);
    if (hit && sent) latencies.push(hit.at - sent.at);
  }
  const fmt = (v) => v.toFixed(1) + ' ms';
  console.log(`remote-control input latency (data-channel message to X MotionNotify, ${latencies.length}/${opt.moves} moves):`);
  if (latencies.length) {
    console.log(`  median ${fmt(pct(latencies, 0.5))}, p90 ${fmt(pct(latencies, 0.9))}, min ${fmt(Math.min(...latencies))}, max ${fmt(Math.max(...latencies))} (aim: under 30 ms)`);
  }
} finally {
  pad?.kill();
  await pair.close();
  rmSync(home, { recursive: true, force: true });
}
