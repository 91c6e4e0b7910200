// Remote control end to end: a Chromium room pop-out controls a room window of the real desktop
// host on loopback. The target accepts with a real click; the controller sees the host's real
// screen; its pointer moves and key presses are read back from the X server (the pointer's
// position, the key events an xev window got); its Stop ends the host's input session.
// Run under tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from '../web/lib/harness.mjs';
import { waitFor, delay, xdo } from './cdp.mjs';
import { skipReason, remotePair, startSession, pictureSpot } from './remote-pair.mjs';

const home = mkdtempSync(join(tmpdir(), 'zc-remote-control-'));
let pair;
let xev;
after(async () => {
  xev?.kill();
  await pair?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const pointer = () => {
  const m = xdo('getmouselocation').match(/x:(\d+) y:(\d+)/);
  return [Number(m[1]), Number(m[2])];
};

test('a controller in a browser moves the pointer and types on the host desktop until it stops', { skip: skipReason(), timeout: 150000 }, async () => {
  pair = await remotePair(home);
  await startSession(pair);
  const page = pair.ctl.page;
  // The picture is the host's whole X screen.
  const spot = await pictureSpot(page, 0.25, 0.5);
  assert.deepEqual([spot.width, spot.height], [1280, 800]);

  for (const [fx, fy, want] of [[0.25, 0.5, [320, 400]], [0.75, 0.25, [960, 200]]]) {
    const at = await pictureSpot(page, fx, fy);
    await page.mouse.move(at.x, at.y);
    // The page's pointer is in whole CSS pixels, a little over one pixel of the screen here.
    const near = () => pointer().every((v, i) => Math.abs(v - want[i]) <= 1);
    await waitFor(near, { what: `the pointer at ${want} (now ${pointer()})` });
  }

  // Keys go to what has the focus on the host's desktop: an xev window here.
  xev = spawn('stdbuf', ['-oL', 'xev', '-name', 'zc-typed', '-event', 'keyboard'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let seen = '';
  xev.stdout.on('data', (d) => (seen += d));
  const win = await waitFor(() => { try { return xdo('search', '--name', '^zc-typed$').split('\n')[0]; } catch { return null; } }, { what: 'xev window' });
  xdo('windowactivate', '--sync', win);
  await delay(200);
  seen = '';
  await page.focus('#remote-control-modal video');
  await page.keyboard.press('z');
  await page.keyboard.press('Enter');
  const keys = () => [...seen.matchAll(/(KeyPress|KeyRelease) event[\s\S]*?keysym 0x[0-9a-f]+, (\w+)\)/g)].map((m) => m[1] + ' ' + m[2]);
  await waitFor(() => keys().length >= 4, { what: 'the typed keys (seen: ' + keys() + ')' });
  assert.deepEqual(keys(), ['KeyPress z', 'KeyRelease z', 'KeyPress Return', 'KeyRelease Return']);

  // The controller's Stop: the target's banner goes and its host injects nothing more.
  await page.locator('#remote-control-modal .rc-stop').click();
  await waitFor(() => pair.room.eval(`!document.getElementById('remote-control-banner')`), { what: 'the banner gone' });
  await waitFor(() => pair.room.eval(`__zcCore.S.notifications.some((n) => n.message === 'Remote control session ended')`), { what: 'the end noted' });
  const refused = await pair.room.eval(`hostBridge.invoke('inject_input_event', { event: { kind: 'move', x: 5, y: 5 } })
    .then(() => 'injected', (e) => String(e))`);
  assert.equal(refused, 'No remote control session is open in this window');
  assert.notDeepEqual(pointer(), [5, 5]);
  await until(page, () => !document.getElementById('remote-control-modal'));
});
