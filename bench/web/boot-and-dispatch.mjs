#!/usr/bin/env node
// Prints the time from navigation to the sign-in screen laid out (Chromium, and the real
// host when it is built and a display exists) and the cost of dispatching 10,000 server
// events through the real socket.io client object (median per event over batches of 100).
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, serveDist, BUILD, ROOT } from '../../tests/web/lib/harness.mjs';

const RUNS = 15;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (ms) => ms.toFixed(1) + ' ms';

const browser = await launchBrowser();
const site = await serveDist();
const boots = [];
for (let i = 0; i < RUNS; i++) {
  const page = await browser.newPage({ viewport: { width: 384, height: 488 } });
  await page.goto(site.origin + '/index.html');
  await page.waitForFunction(() => window.__zcSignInShownAt);
  boots.push(await page.evaluate(() => window.__zcSignInShownAt));
  if (i === 0) console.log('first load timings:', JSON.stringify(await page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return { responseEnd: Math.round(n.responseEnd), domInteractive: Math.round(n.domInteractive), dcl: Math.round(n.domContentLoadedEventEnd) };
  })));
  await page.close();
}
console.log(`chromium: navigation to sign-in laid out: median ${fmt(median(boots))}, min ${fmt(Math.min(...boots))}, max ${fmt(Math.max(...boots))} (${RUNS} loads)`);

const page = await browser.newPage();
await page.goto(site.origin + '/index.html');
await page.waitForFunction(() => window.__zcSignInShownAt);
await page.addScriptTag({ url: '/js/socket.io.min.js' });
const perEventUs = await page.evaluate(() => {
  const core = window.__zcCore;
  document.getElementById('home-screen').hidden = false;
  const socket = window.io('http://127.0.0.1:9', { autoConnect: false });
  core.installDispatcher(socket);
  socket.connected = true;
  const events = [
    ['server-setting-changed', { key: 'emoji_size', value: '24' }],
    ['toast', { message: 'Saved', type: 'success' }],
    ['error-msg', 'Kicked somebody'],
    ['notification:new', { id: 1, type: 'system', title: 't', message: 'm', createdAt: new Date().toISOString() }],
    ['session-info', { status: 'online' }],
    ['notification:count'],
    ['user-sub-updated', { userId: 99, subColor: '#abc' }],
    ['no-such-event', {}],
  ];
  const batch = 100;
  const times = [];
  let k = 0;
  for (let b = 0; b < 100; b++) {
    const t0 = performance.now();
    for (let i = 0; i < batch; i++) {
      const [ev, payload] = events[k++ % events.length];
      socket.onpacket({ type: 2, nsp: '/', data: payload === undefined ? [ev] : [ev, payload] });
    }
    times.push(((performance.now() - t0) * 1000) / batch);
  }
  times.sort((a, b) => a - b);
  return times[50];
});
console.log(`chromium: dispatch of 10,000 server events: median ${perEventUs.toFixed(2)} µs per event`);
await browser.close();
await site.close();

const hostBin = join(BUILD, 'src', 'zorvchat');
if (!existsSync(hostBin) || !process.env.DISPLAY) {
  console.log('host: skipped (needs build/src/zorvchat and an X display: run under tests/lib/with-x11)');
} else {
  const { Host, waitFor } = await import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));
  const hostBoots = [];
  for (let i = 0; i < 5; i++) {
    const home = mkdtempSync(join(tmpdir(), 'zc-bench-host-'));
    const host = await new Host(hostBin, { home }).start();
    try {
      const main = await host.page('main', 30000);
      hostBoots.push(await waitFor(() => main.eval('window.__zcSignInShownAt || 0'), { what: 'sign-in screen' }));
    } finally {
      await host.stop();
      rmSync(home, { recursive: true, force: true });
    }
  }
  console.log(`host: navigation to sign-in laid out: median ${fmt(median(hostBoots))} (${hostBoots.length} starts)`);
}
