// The tray icon with a real notification area (trayer) on the display: left click brings
// the main window back; "Quit" in its menu asks, tells every window, and ends the process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, waitFor, delay } from './cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const binary = join(build, 'tests/desktop/zorvchat-test-host');
const sh = (cmd) => execFileSync('sh', ['-c', cmd]).toString().trim();
const home = mkdtempSync(join(tmpdir(), 'zc-tray-'));
let tray;
let host;

before(async () => {
  tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '64',
    '--heighttype', 'pixel', '--height', '32', '--expand', 'false'], { stdio: 'ignore' });
  await waitFor(() => sh('xdotool search --class trayer || true'), { what: 'notification area' });
  host = await new Host(binary, { home }).start();
});

after(async () => {
  if (host) await host.stop();
  if (tray) tray.kill();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// The icon is the host's only mapped window until the main window is shown.
async function iconCentre() {
  return waitFor(() => {
    for (const id of sh(`xdotool search --all --onlyvisible --pid ${host.proc.pid} || true`).split('\n')) {
      if (!id) continue;
      const geo = sh(`xdotool getwindowgeometry --shell ${id}`);
      const v = Object.fromEntries(geo.split('\n').map((l) => l.split('=')));
      if (Number(v.WIDTH) <= 48 && Number(v.HEIGHT) <= 48)
        return { x: Number(v.X) + Number(v.WIDTH) / 2, y: Number(v.Y) + Number(v.HEIGHT) / 2 };
    }
    return null;
  }, { what: 'tray icon' });
}

const state = (p) => p.eval(`HostWindow.getCurrent()._state()`);

test('a left click on the tray icon restores, focuses and unpins the main window', async () => {
  const main = await host.page('main');
  assert.ok(!host.output.includes('no notification area'));
  const icon = await iconCentre();
  await main.eval(`hostBridge.invoke('show_main_window')`);
  await waitFor(async () => (await state(main)).visible, { what: 'shown' });
  await main.eval(`HostWindow.getCurrent().setAlwaysOnTop(true).then(() => HostWindow.getCurrent().minimize())`);
  await waitFor(async () => (await state(main)).minimized, { what: 'minimized' });
  // With a tray, hiding really hides.
  await main.eval(`HostWindow.getCurrent().hide()`);
  await waitFor(async () => !(await state(main)).visible, { what: 'hidden' });
  sh(`xdotool mousemove ${icon.x} ${icon.y} click 1`);
  const s = await waitFor(async () => {
    const st = await state(main);
    return st.visible && !st.minimized && st;
  }, { what: 'restored' });
  assert.equal(s.alwaysOnTop, false);
});

test('with a tray, a second copy runs beside the first on slot 1 with its own data folder', async () => {
  const main = await host.page('main');
  const second = await new Host(binary, { home }).start();
  try {
    const main2 = await second.page('main');
    assert.equal(await main2.eval('hostBridge.label'), 'main');
    assert.ok(existsSync(join(home, 'data/com.zorvchat.native/secondary-session-1')));
    assert.equal(second.proc.exitCode, null);
    assert.equal(await main.eval(`hostBridge.invoke('is_app_store')`), false);
  } finally {
    await second.stop();
  }
});

test('Quit in the tray menu, confirmed, sends quit-requested and ends the process in 3 s', async () => {
  const main = await host.page('main');
  const icon = await iconCentre();
  sh(`xdotool mousemove ${icon.x} ${icon.y} click 3`);
  await delay(500);
  // The menu holds "Open ZorvChat" then "Quit".
  sh('xdotool key Down Down Return');
  const dialog = await waitFor(() => sh(`xdotool search --name '^Quit ZorvChat$' || true`).split('\n')[0], {
    what: 'quit dialog',
  });
  const confirmedAt = Date.now();
  sh(`xdotool windowactivate --sync ${dialog} key Return`);
  await waitFor(async () => (await main.eval(`window.__received.some((e) => e.event === 'quit-requested')`)), {
    what: 'quit-requested',
  });
  // The test page does not quit by itself: the watchdog ends the process.
  const { code } = await host.exited;
  const elapsed = Date.now() - confirmedAt;
  assert.equal(code, 0);
  assert.ok(elapsed >= 2500, `ended after ${elapsed} ms`);
});
