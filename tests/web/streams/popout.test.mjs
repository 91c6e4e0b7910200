// Stream pop-outs in Chromium against the real server, three users: a camera pop-out gets the
// camera from the room window of the same machine over the host's event bus (the relay), or,
// with no room window there to answer, straight from the camera's owner; a screen pop-out gets
// the screen from the sharer, who sees the viewer counted in the viewers window; closing the
// owner's own camera pop-out turns the camera off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openRoomPopout, roomShown, inVoice } from '../voice/lib.mjs';

const CODE = 'lounge';
const fx = browserFixture({ users: ['mara', 'niko'], browserArgs: mediaArgs(captureFile('silence')) });
const id = (name) => Number(name === 'admin' ? fx.admin.user.id : fx.login(name).user.id);

// The screen picker answers a canvas whose picture keeps changing.
function canvasScreen() {
  navigator.mediaDevices.getDisplayMedia = async () => {
    const c = document.createElement('canvas');
    c.width = 1280;
    c.height = 720;
    const g = c.getContext('2d');
    let n = 0;
    setInterval(() => {
      g.fillStyle = n++ % 2 ? '#204080' : '#802040';
      g.fillRect(0, 0, c.width, c.height);
    }, 50);
    return c.captureStream(15);
  };
}

async function open(name) {
  const login = name === 'admin' ? fx.admin : fx.login(name);
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, login, CODE, { viewport: { width: 1000, height: 700 }, design: 'stage', init: canvasScreen });
  fx.pages.push(w);
  await roomShown(w.page, CODE);
  await inVoice(w.page, CODE);
  return w;
}

// A pop-out page in the context of `w` (the same machine, the same host event bus).
async function popout(w, kind, uid, title) {
  const page = await w.context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(fx.site.origin + '/index.html?popout=' + kind + '&code=' + CODE + '&targetUserId=' + uid + '&title=' + encodeURIComponent(title) +
    '&name=' + encodeURIComponent('<b>x</b>') + '&color=' + encodeURIComponent('red;background:url(x)'));
  return page;
}

const plays = (page) => until(page, () => {
  const v = document.getElementById('stream-popout-video');
  return !!v && v.videoWidth > 0 && !v.paused && document.getElementById('stream-popout-status').style.display === 'none';
}, null, { timeout: 30000 });
const emitted = (page, name) => page.evaluate((n) => window.__emits.filter((e) => e.event === n).length, name);

test('a camera pop-out takes the relay of its own machine, and the owner directly without one', { skip: fx.skip, timeout: 150000 }, async () => {
  const mara = await open('mara');
  const niko = await open('niko');
  await mara.page.click('#room-float-camera-btn-' + CODE);
  await until(niko.page, ([c, u]) => window.getActiveVoice(c).remoteCams.has(u), [CODE, id('mara')]);

  // Beside niko's room window: the relay answers, the server is never asked.
  const viaRelay = await popout(niko, 'cam', id('mara'), "mara's Camera");
  await plays(viaRelay);
  assert.equal(await emitted(viaRelay, 'stream-window-request'), 0);
  assert.equal(await emitted(viaRelay, 'webcam-view-start'), 1);
  // Names and colours from the URL are text and checked colours.
  assert.equal(await viaRelay.textContent('#stream-popout-title'), "mara's Camera");
  assert.equal(await viaRelay.evaluate(() => document.querySelector('#stream-popout-title b')), null);
  assert.equal(await viaRelay.getAttribute('#stream-popout-pin', 'aria-pressed'), 'true');

  // A machine without a room window in voice: nobody answers the relay, the owner does.
  const elsewhere = await open('admin');
  await elsewhere.page.close();
  const direct = await popout(elsewhere, 'cam', id('mara'), "mara's Camera");
  await plays(direct);
  assert.equal(await emitted(direct, 'stream-window-request'), 1);
  assert.ok(await mara.page.evaluate((c) => window.getActiveVoice(c).streamWindows.size, CODE) >= 1);

  // The camera goes off: both pop-outs say so and close.
  await mara.page.click('#room-float-camera-btn-' + CODE);
  await until(direct, () => /ended/.test(document.getElementById('stream-popout-status').textContent), null, { timeout: 15000 });
  for (const p of [viaRelay, direct]) assert.deepEqual(p.errors, []);
  for (const w of [mara, niko, elsewhere]) await w.context.close();
});

test('a screen pop-out gets the sharer\'s screen; the sharer sees the viewer; closing the own pop-out stops the camera', { skip: fx.skip, timeout: 150000 }, async () => {
  const admin = await open('admin');
  const niko = await open('niko');
  await admin.page.click('#room-float-screen-btn-' + CODE);
  await admin.page.click('.zc-crop-whole');
  await until(niko.page, ([c, u]) => window.getActiveVoice(c).screenSharers.has(u), [CODE, id('admin')]);

  const watch = await popout(niko, 'screen', id('admin'), "admin's screen");
  await plays(watch);
  assert.equal(await emitted(watch, 'stream-watch'), 1);

  // The sharer's viewers window lists niko.
  const viewers = await admin.context.newPage();
  await viewers.goto(fx.site.origin + '/index.html?popout=viewers&code=' + CODE);
  await until(viewers, () => [...document.querySelectorAll('#viewers-popout-body .svm-row')].map((r) => r.textContent).join() === 'niko', null, { timeout: 15000 });

  // Closing the pop-out tells the sharer at once.
  await watch.click('#stream-popout-close');
  await until(viewers, () => document.getElementById('viewers-popout-body').textContent === 'No viewers', null, { timeout: 15000 });

  // The own camera pop-out: closing it turns the camera off in the room window.
  await admin.page.click('#room-float-camera-btn-' + CODE);
  await until(admin.page, (c) => window.getActiveVoice(c).isWebcamActive, CODE);
  const own = await popout(admin, 'cam', id('admin'), 'My Camera');
  await plays(own);
  assert.equal(await own.isVisible('#stream-popout-viewers'), true);
  await own.click('#stream-popout-close');
  await until(admin.page, (c) => !window.getActiveVoice(c).isWebcamActive, CODE);
  for (const p of [watch, own]) assert.deepEqual(p.errors, []);
  for (const w of [admin, niko]) await w.context.close();
});

test('in low-end mode a third camera window of other users is refused; one\'s own does not count', { skip: fx.skip, timeout: 60000 }, async () => {
  const w = await open('niko');
  const { page } = w;
  const opened = await page.evaluate(async ([c, me]) => {
    window.__zcCore.S.lowEndActive = true;
    const results = [];
    for (const uid of [me, 901, 902, 903]) results.push(!!(await window.openCameraWindow(c, uid, 'User ' + uid)));
    return results;
  }, [CODE, id('niko')]);
  assert.deepEqual(opened, [true, true, true, false]);
  const notes = await page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));
  assert.equal(notes[0], 'Low-end PC mode: close a camera window to open another (max 2).');
  await w.context.close();
});
