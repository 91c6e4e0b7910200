// Start-up figures of the real host under X11: process start to the main window's first
// painted frame, a pop-out window's creation to its first painted frame, and the resident
// memory of the host with its web-engine processes while only the main window is open.
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, Page, waitFor } from '../../tests/desktop/cdp.mjs';

const root = process.env.ZC_ROOT || new URL('../..', import.meta.url).pathname;
const binary = process.env.ZC_HOST_BIN || join(process.env.ZC_BUILD || join(root, 'build'), 'src/zorvchat');
const runs = Number(process.env.ZC_BENCH_RUNS || 5);

// Resolves with Date.now() at the second animation frame after the page became visible.
const paintedAt = `new Promise((resolve) => {
  const frame = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(Date.now())));
  if (document.visibilityState === 'visible') frame();
  else document.addEventListener('visibilitychange', function on() {
    if (document.visibilityState !== 'visible') return;
    document.removeEventListener('visibilitychange', on);
    frame();
  });
})`;

// Resident and proportional set sizes in KiB (PSS shares each shared page out among the
// processes that map it, so the sum over the tree is not inflated by the shared engine).
function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text) || [0, 0])[1]);
    return { rss: field('Rss'), pss: field('Pss'), anon: field('Pss_Anon') };
  } catch {
    return { rss: 0, pss: 0, anon: 0 };
  }
}

function descendants(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) || []));
  return all;
}

async function once() {
  const home = mkdtempSync(join(tmpdir(), 'zc-bench-'));
  const h = new Host(binary, { home });
  const spawnedAt = Date.now();
  await h.start();
  try {
    const main = await h.page('main', 30000);
    // The front end shows its window once its first screen is laid out, which without a
    // reachable server can take its probe time-out; ask at once, as a page that is ready would.
    const painted = main.eval(paintedAt);
    await main.eval(`hostBridge.invoke('show_main_window')`);
    const mainPaint = (await painted) - spawnedAt;
    await new Promise((r) => setTimeout(r, 1500)); // let start-up work settle before measuring memory
    const pids = descendants(h.proc.pid);
    const mem = pids.map(memoryKiB);
    const rss = mem.reduce((sum, m) => sum + m.rss, 0) / 1024;
    const pss = mem.reduce((sum, m) => sum + m.pss, 0) / 1024;
    const anon = mem.reduce((sum, m) => sum + m.anon, 0) / 1024;

    const t0 = await main.eval(`(() => { const t = Date.now();
      new HostWindow('room-BENCH', { url: 'index.html?popout=room&code=BENCH', width: 716, height: 672, center: true });
      return t; })()`);
    const pop = await h.page('room-BENCH', 20000);
    const popPaint = (await pop.eval(paintedAt)) - t0;
    return { mainPaint, popPaint, rss, pss, anon, processes: pids.length };
  } finally {
    await h.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = [];
for (let i = 0; i < runs; i++) results.push(await once());
const fmt = (ms) => `${(ms / 1000).toFixed(3)} s`;
console.log(`host: ${binary}`);
console.log(`runs: ${runs}`);
console.log(`main window first paint (process start -> frame): median ${fmt(median(results.map((r) => r.mainPaint)))}, ` +
  `min ${fmt(Math.min(...results.map((r) => r.mainPaint)))}  [aim 1.0 s]`);
console.log(`pop-out first paint (create -> frame): median ${fmt(median(results.map((r) => r.popPaint)))}, ` +
  `min ${fmt(Math.min(...results.map((r) => r.popPaint)))}  [aim 0.4 s]`);
console.log(`memory, main window alone: PSS median ${median(results.map((r) => r.pss)).toFixed(1)} MiB, ` +
  `of it private/anonymous ${median(results.map((r) => r.anon)).toFixed(1)} MiB, ` +
  `RSS sum ${median(results.map((r) => r.rss)).toFixed(1)} MiB, ` +
  `in ${median(results.map((r) => r.processes))} processes  [aim 200 MB]`);
