// Remote control between two room pop-outs in Chromium against the real chat server: the request
// from the user menu, the target's consent card, the picture (a canvas stream stands in for the
// screen) and the input the target's host receives, Stop, a capture refused after the consent,
// a decline by the countdown and the controller's connect time-out (page clocks).
import { test, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture, setSetting, pauseSoon, runClock } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown } from '../rooms/lib.mjs';

const ROOM = 'lounge';
let users;
const open = [];
after(async () => {
  for (const w of open) await w.context.close().catch(() => {});
});
// The page clocks run half a minute ahead of the server's: its pings must not be missed for it.
const fx = browserFixture({
  browserArgs: ['--disable-features=WebRtcHideLocalIpsWithMdns', '--autoplay-policy=no-user-gesture-required'],
  serverArgs: ['--ping-timeout', '120000'],
  setup: async (f) => {
    setSetting(f.srv, 'remote_control_enabled', 'true');
    users = await addUsers(f.srv, ['ctl', 'tgt']);
  },
});

// The screen capture of the target's page: a moving canvas, a refusal, or a capture that never
// answers, as window.__capture says.
function stubCapture() {
  window.__capture = 'canvas';
  navigator.mediaDevices.getDisplayMedia = async (constraints) => {
    window.__captureAsked = constraints;
    if (window.__capture === 'refuse') throw new DOMException('Permission denied', 'NotAllowedError');
    if (window.__capture === 'hang') return new Promise(() => {});
    const c = document.createElement('canvas');
    c.width = 640;
    c.height = 360;
    const g = c.getContext('2d');
    let n = 0;
    setInterval(() => {
      g.fillStyle = `hsl(${(n += 25) % 360}, 80%, 50%)`;
      g.fillRect(0, 0, 640, 360);
    }, 40);
    return c.captureStream(25);
  };
}

async function openPair({ clock = null } = {}) {
  const ctl = await openRoomPopout(fx.browser, fx.site, fx.srv, users.ctl, ROOM, { viewport: { width: 900, height: 650 }, clock: clock === 'ctl' });
  const tgt = await openRoomPopout(fx.browser, fx.site, fx.srv, users.tgt, ROOM, { init: stubCapture, clock: clock === 'tgt' });
  open.push(ctl, tgt);
  await Promise.all([roomShown(ctl.page, ROOM), roomShown(tgt.page, ROOM)]);
  // The target's host opens input at the consent and reports the screen it shares.
  await tgt.page.evaluate(() => {
    window.__hostDouble.commands.begin_remote_input = () => ({ x: 100, y: 50, width: 1920, height: 1080 });
  });
  return { ctl: ctl.page, tgt: tgt.page };
}

afterEach(async () => {
  for (const w of open.splice(0)) await w.context.close().catch(() => {});
});
const notices = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));
const calls = (page, name) => page.evaluate((n) => window.__hostDouble.calls.filter((c) => c.name === n).map((c) => c.args), name);

// The controller asks from the target's entry in the member list.
async function ask(ctl) {
  const row = ctl.locator(`#room-float-sidebar-users-${ROOM} .user-item`, { has: ctl.locator('.member-name', { hasText: /^tgt$/ }) });
  await row.click({ button: 'right' });
  await ctl.locator('#user-context-menu .user-menu-item', { hasText: /^Request Remote Control$/ }).click();
}

const consent = (tgt) => tgt.locator(`#room-float-messages-${ROOM} .rc-consent`);

test('the controller drives the target through its picture until the target stops', { timeout: 60000 }, async () => {
  const { ctl, tgt } = await openPair();
  // The card as it first appears: its countdown runs on the real clock from then on.
  await tgt.evaluate(() => new MutationObserver((changes, seen) => {
    const card = document.querySelector('.rc-consent');
    if (!card) return;
    window.__consentShown = card.textContent;
    seen.disconnect();
  }).observe(document.body, { childList: true, subtree: true }));
  await ask(ctl);
  const card = ctl.locator(`#room-float-messages-${ROOM} .remote-control-inline-card`);
  await until(ctl, (c) => /Requesting remote control from tgt/.test(document.querySelector('#room-float-messages-' + c + ' .remote-control-inline-card')?.textContent || ''), ROOM);
  // A second request while one is open sends nothing.
  await ask(ctl);
  await until(ctl, () => window.__zcCore.S.notifications.some((n) => n.message === 'A remote control request is already pending'));

  await consent(tgt).waitFor();
  assert.match(await tgt.evaluate(() => window.__consentShown), /ctl wants to control your screen.*until you stop it\.Auto-declining in 30s/);
  await consent(tgt).locator('.rc-accept').click();
  assert.equal(await consent(tgt).count(), 0);
  await until(tgt, () => !!window.__captureAsked);
  assert.deepEqual(await tgt.evaluate(() => window.__captureAsked), { video: { cursor: 'always' }, audio: false });
  assert.equal((await calls(tgt, 'begin_remote_input')).length, 1);
  await until(tgt, () => /Being controlled by ctl/.test(document.getElementById('remote-control-banner')?.textContent || ''));
  assert.match(await card.textContent(), /tgt accepted — connecting…/);

  // Frames reach the controller's modal; the status line goes.
  await until(ctl, () => { const v = document.querySelector('#remote-control-modal video'); return v && v.videoWidth === 640; }, undefined, { timeout: 20000 });
  assert.equal(await ctl.locator('#remote-control-modal .rc-title').textContent(), 'Controlling tgt’s screen');
  assert.equal(await ctl.locator('#remote-control-modal .rc-status').isHidden(), true);

  // The middle of the picture is the middle of the screen the target shares, at its offset.
  const box = await ctl.locator('#remote-control-modal video').boundingBox();
  await ctl.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await until(tgt, () => window.__hostDouble.calls.some((c) => c.name === 'inject_input_event' && c.args.event.kind === 'move'));
  const moves = (await calls(tgt, 'inject_input_event')).filter((a) => a.event.kind === 'move');
  assert.deepEqual(moves.at(-1).event, { kind: 'move', x: 100 + 960, y: 50 + 540 });
  // A quarter across the picture (the window's edges are its resize handles).
  await ctl.mouse.click(box.x + box.width / 4, box.y + box.height / 2);
  await ctl.keyboard.press('a');
  await ctl.mouse.wheel(0, 120);
  await until(tgt, () => window.__hostDouble.calls.filter((c) => c.name === 'inject_input_event' && /down|up|key|wheel/.test(c.args.event.kind)).length >= 5);
  const rest = (await calls(tgt, 'inject_input_event')).map((a) => a.event).filter((e) => e.kind !== 'move');
  assert.deepEqual(rest, [
    { kind: 'down', x: 100 + 480, y: 50 + 540, button: 'left' },
    { kind: 'up', x: 100 + 480, y: 50 + 540, button: 'left' },
    { kind: 'keydown', key: 'a' },
    { kind: 'keyup', key: 'a' },
    { kind: 'wheel', deltaY: 120 },
  ]);

  // The target's Stop ends it on both sides, and the host's input with it.
  await tgt.locator('#remote-control-banner .rc-stop').click();
  await until(ctl, () => !document.getElementById('remote-control-modal'));
  assert.ok((await notices(ctl)).includes('tgt ended the remote control session'));
  assert.equal(await tgt.locator('#remote-control-banner').count(), 0);
  assert.equal((await calls(tgt, 'end_remote_input')).length, 1);
});

test('a capture refused after the consent ends the session on both sides', { timeout: 60000 }, async () => {
  const { ctl, tgt } = await openPair();
  await tgt.evaluate(() => { window.__capture = 'refuse'; });
  await ask(ctl);
  await consent(tgt).locator('.rc-accept').click();
  await until(tgt, () => window.__zcCore.S.notifications.some((n) => n.message === 'Screen capture was not granted — remote control canceled'));
  await until(ctl, () => window.__zcCore.S.notifications.some((n) => n.message === 'tgt ended the remote control session'));
  await until(ctl, () => !document.getElementById('remote-control-modal'));
  assert.equal(await tgt.locator('#remote-control-banner').count(), 0);
  assert.equal((await calls(tgt, 'end_remote_input')).length, 1);
  // Both may start again.
  await tgt.evaluate(() => { window.__capture = 'canvas'; });
  await ask(ctl);
  await consent(tgt).locator('.rc-decline').click();
  await until(ctl, () => window.__zcCore.S.notifications.some((n) => n.message === 'tgt declined the remote control request'));
});

test('an unanswered card declines by itself when its countdown ends', { timeout: 60000 }, async () => {
  const { ctl, tgt } = await openPair({ clock: 'tgt' });
  // Held still, so that only the test moves the countdown on.
  await pauseSoon(tgt);
  await ask(ctl);
  await consent(tgt).waitFor();
  await runClock(tgt, 29000);
  assert.match(await consent(tgt).locator('.rc-count').textContent(), /^Auto-declining in 1s$/);
  await runClock(tgt, 1000);
  assert.equal(await consent(tgt).count(), 0);
  await until(ctl, () => window.__zcCore.S.notifications.some((n) => n.message === 'tgt declined the remote control request'));
  assert.match(await ctl.locator(`#room-float-messages-${ROOM} .remote-control-inline-card`).textContent(), /^tgt declined$/);
  assert.equal((await calls(tgt, 'begin_remote_input')).length, 0);
});

test('the controller stops waiting for a picture that never comes, and tells the target', { timeout: 60000 }, async () => {
  const { ctl, tgt } = await openPair({ clock: 'ctl' });
  await tgt.evaluate(() => { window.__capture = 'hang'; });
  await ask(ctl);
  await consent(tgt).locator('.rc-accept').click();
  await ctl.locator('#remote-control-modal').waitFor();
  assert.equal(await ctl.locator('#remote-control-modal .rc-status').textContent(), 'Connecting…');
  await runClock(ctl, 30000);
  await until(ctl, () => !document.getElementById('remote-control-modal'));
  assert.ok((await notices(ctl)).includes('Could not connect to tgt'));
  await until(tgt, () => window.__zcCore.S.notifications.some((n) => n.message === 'Remote control session ended'));
  await until(tgt, () => window.__hostDouble.calls.some((c) => c.name === 'end_remote_input'));
});
