// Cameras and screens in room windows, in Chromium with a fake camera (a moving picture written
// at test time) against the real server: a camera switched on from the toolbar reaches a user
// who joins the voice later, at the constrained size, and counts in the room, the capture
// errors each say what went wrong, a saved camera that is gone falls back to the default one, a switch lets go of a camera
// that cannot be opened twice before opening the new one, the camera is kept across a
// voice refresh and withdrawn 20 s after a leave on the page clock, and a screen share reaches
// the others only for a user entitled to share.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openRoomPopout, roomShown, inVoice } from '../voice/lib.mjs';

const CODE = 'lounge';

// A 640 x 480 clip whose bright bar moves across the picture, so that every frame differs.
function movingClip() {
  const W = 640;
  const H = 480;
  const frames = 24;
  const parts = [Buffer.from(`YUV4MPEG2 W${W} H${H} F15:1 Ip A1:1 C420jpeg\n`)];
  for (let f = 0; f < frames; f++) {
    const y = Buffer.alloc(W * H, 40);
    const x0 = Math.floor((f * W) / frames);
    for (let row = 0; row < H; row++) y.fill(220, row * W + x0, row * W + Math.min(W, x0 + 40));
    parts.push(Buffer.from('FRAME\n'), y, Buffer.alloc((W * H) / 2, 128));
  }
  const file = join(mkdtempSync(join(tmpdir(), 'zc-cam-')), 'moving.y4m');
  writeFileSync(file, Buffer.concat(parts));
  return file;
}

const fx = browserFixture({
  users: ['mara', 'niko'],
  browserArgs: [...mediaArgs(captureFile('silence')), '--use-file-for-fake-video-capture=' + movingClip()],
});
const id = (name) => Number(name === 'admin' ? fx.admin.user.id : fx.login(name).user.id);

async function open(name, opts = {}) {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login(name), CODE, { viewport: { width: 1000, height: 700 }, design: 'stage', ...opts });
  fx.pages.push(w);
  await roomShown(w.page, CODE);
  await inVoice(w.page, CODE);
  return w;
}

const camButton = '#room-float-camera-btn-' + CODE;
const notices = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));

// Plays the camera `page` receives from `uid` and answers its size once ten frames came.
const receivedCamera = (page, uid) => waitForCamera(page, uid).then(() => page.evaluate(() => [window.__camProbe.videoWidth, window.__camProbe.videoHeight]));
const waitForCamera = (page, uid) => until(page, async ([c, u]) => {
  const v = window.getActiveVoice(c);
  const stream = v && v.remoteCams.get(u);
  if (!stream) return null;
  let video = window.__camProbe;
  if (!video || video.srcObject !== stream) {
    video = document.createElement('video');
    video.muted = true;
    video.srcObject = stream;
    video.frames = 0;
    const count = () => {
      video.frames++;
      video.requestVideoFrameCallback(count);
    };
    video.requestVideoFrameCallback(count);
    await video.play().catch(() => {});
    window.__camProbe = video;
  }
  return video.frames >= 10 && video.videoWidth > 0;
}, [CODE, uid], { timeout: 30000 });

test('a camera from the toolbar reaches the other user at its size and counts in the room', { skip: fx.skip, timeout: 120000 }, async () => {
  const mara = await open('mara');
  await mara.page.click(camButton);
  await until(mara.page, (s) => document.querySelector(s).classList.contains('sharing'), camButton);
  assert.equal(await mara.page.textContent(camButton + ' .room-toolbar-label'), 'Stop Camera');
  assert.equal(await mara.page.getAttribute(camButton, 'title'), 'Turn your camera off');
  // niko joins the voice after the camera went on: mara adds it to the new connection.
  const niko = await open('niko');

  // Captured at the constrained size; received in that shape (the sender's encoder may scale it
  // down while the connection's bandwidth estimate grows).
  const sent = await mara.page.evaluate((c) => window.getActiveVoice(c).webcamStream.getVideoTracks()[0].getSettings(), CODE);
  assert.deepEqual([sent.width, sent.height], [640, 480]);
  const [w, h] = await receivedCamera(niko.page, id('mara'));
  assert.ok(w <= 640 && Math.abs(w / h - 4 / 3) < 0.02, w + 'x' + h);
  await until(niko.page, (c) => document.getElementById('room-float-cam-count-' + c).textContent === '📷 1', CODE);
  assert.equal(await niko.page.evaluate(([c, u]) => window.__zcCore.S.voiceRosters[c].camUsers.includes(u), [CODE, id('mara')]), true);

  // The Tools menu says what the entry does now.
  assert.equal(await mara.page.textContent('#room-float-menubar-' + CODE + ' [data-action="toggle-camera"]'), '📷 Stop Camera');

  await mara.page.click(camButton);
  await until(niko.page, ([c, u]) => !window.getActiveVoice(c).remoteCams.has(u), [CODE, id('mara')]);
  await until(niko.page, (c) => document.getElementById('room-float-cam-count-' + c).style.display === 'none', CODE);
  assert.equal(await mara.page.textContent(camButton + ' .room-toolbar-label'), 'Camera');
  for (const w of [mara, niko]) assert.deepEqual(w.page.errors, []);
  for (const w of [mara, niko]) await w.context.close();
});

// getUserMedia for video fails with the error named in window.__camError, when set.
function failingCamera() {
  const md = navigator.mediaDevices;
  const real = md.getUserMedia.bind(md);
  window.__camAsks = [];
  md.getUserMedia = (c) => {
    if (c && c.video) {
      window.__camAsks.push(c.video.deviceId ? c.video.deviceId.exact : '');
      if (window.__camError) return Promise.reject(new DOMException('test', window.__camError));
      // A camera that cannot be opened twice: busy while another capture of it is live.
      if (window.__singleOpen && window.__lastCam && window.__lastCam.readyState === 'live') {
        return Promise.reject(new DOMException('busy', 'NotReadableError'));
      }
      return real(c).then((st) => {
        window.__lastCam = st.getVideoTracks()[0];
        return st;
      });
    }
    return real(c);
  };
}

test('each capture error says what went wrong; a saved camera that is gone falls back; a switch lets a single-open camera go first', { skip: fx.skip, timeout: 90000 }, async () => {
  const w = await open('mara', { init: failingCamera });
  const { page } = w;
  const table = [
    ['NotAllowedError', /^Camera access is blocked\. Allow camera access for this app in your system's privacy settings/],
    ['NotFoundError', /^No camera was found on this computer\.$/],
    ['OverconstrainedError', /^No camera was found on this computer\.$/],
    ['NotReadableError', /^Your camera is busy\. Close other apps using it, then try again\.$/],
    ['AbortError', /^Couldn’t start your camera\.$/],
  ];
  for (const [name, text] of table) {
    await page.evaluate((n) => { window.__camError = n; }, name);
    const before = (await notices(page)).length;
    await page.click(camButton);
    await until(page, (n) => window.__zcCore.S.notifications.length > n, before);
    assert.match((await notices(page))[0], text, name);
    assert.equal(await page.evaluate((c) => window.getActiveVoice(c).isWebcamActive, CODE), false);
    assert.equal(await page.textContent(camButton + ' .room-toolbar-label'), 'Camera');
  }

  await page.evaluate(() => {
    window.__camError = null;
    window.__camAsks.length = 0;
    localStorage.setItem('lumet_cam_device', 'unplugged-camera');
  });
  await page.click(camButton);
  await until(page, (c) => window.getActiveVoice(c).isWebcamActive, CODE);
  assert.deepEqual(await page.evaluate(() => window.__camAsks), ['unplugged-camera', '']);
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_cam_device')), null);

  // Switching to a camera that is busy while the old one runs: the old one lets go first.
  const swap = await page.evaluate(async (c) => {
    const v = window.getActiveVoice(c);
    const old = v.webcamStream.getVideoTracks()[0];
    window.__singleOpen = true;
    window.__camAsks.length = 0;
    const ok = await v.switchCamDevice('');
    return [ok, old.readyState, v.webcamStream.getVideoTracks()[0].readyState, v.isWebcamActive, window.__camAsks.length];
  }, CODE);
  assert.deepEqual(swap, [true, 'ended', 'live', true, 2]);
  assert.deepEqual(page.errors, []);
  await w.context.close();
});

test('a refresh keeps the same camera; a leave without a re-join withdraws it after 20 s', { skip: fx.skip, timeout: 120000 }, async () => {
  const mara = await open('mara', { clock: true });
  const niko = await open('niko');
  await mara.page.click(camButton);
  await until(niko.page, ([c, u]) => window.getActiveVoice(c).webcamUsers.has(u), [CODE, id('mara')]);
  const streamId = () => mara.page.evaluate((c) => window.getActiveVoice(c).webcamStream.id, CODE);
  const before = await streamId();

  const refreshed = mara.page.evaluate((c) => window.refreshVoice(c, { keepCamera: true }).then((v) => !!v), CODE);
  await mara.page.clock.fastForward(400);
  assert.equal(await refreshed, true);
  assert.equal(await streamId(), before);
  await receivedCamera(niko.page, id('mara'));
  assert.equal(await niko.page.evaluate(([c, u]) => window.getActiveVoice(c).webcamUsers.has(u), [CODE, id('mara')]), true);

  await mara.page.evaluate((c) => window.leaveRoomVoice(c, { keepCamera: true }), CODE);
  await mara.page.clock.fastForward(19000);
  assert.equal(await mara.page.evaluate(() => window.__lumetKeptCam.stream.getVideoTracks()[0].readyState), 'live');
  assert.equal(await niko.page.evaluate(([c, u]) => window.getActiveVoice(c).webcamUsers.has(u), [CODE, id('mara')]), true);
  await mara.page.clock.fastForward(1500);
  await until(niko.page, ([c, u]) => !window.getActiveVoice(c).webcamUsers.has(u), [CODE, id('mara')]);
  assert.equal(await mara.page.evaluate(() => window.__lumetKeptCam), null);
  for (const w of [mara, niko]) assert.deepEqual(w.page.errors, []);
  for (const w of [mara, niko]) await w.context.close();
});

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

test('a screen share reaches the others for an entitled user only', { skip: fx.skip, timeout: 90000 }, async () => {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.admin, CODE, { viewport: { width: 1000, height: 700 }, design: 'stage', init: canvasScreen });
  fx.pages.push(w);
  await roomShown(w.page, CODE);
  await inVoice(w.page, CODE);
  const niko = await open('niko', { init: canvasScreen });

  // niko may not share: asking does nothing, not even the picker.
  await niko.page.evaluate((c) => window.toggleScreenShare(c), CODE);
  assert.equal(await niko.page.evaluate(() => !!document.querySelector('.zc-crop')), false);
  assert.equal(await niko.page.evaluate((c) => window.getActiveVoice(c).isScreenSharing, CODE), false);

  // The area chooser opens on the picked surface; its whole-surface button shares all of it.
  const screenButton = '#room-float-screen-btn-' + CODE;
  await w.page.click(screenButton);
  await w.page.click('.zc-crop-whole');
  await until(w.page, (s) => document.querySelector(s).classList.contains('sharing'), screenButton);
  await until(niko.page, ([c, u]) => {
    const s = window.getActiveVoice(c).remoteScreens.get(u);
    return !!s && s.getVideoTracks()[0].readyState === 'live';
  }, [CODE, id('admin')], { timeout: 30000 });
  const button = '#room-float-view-screen-btn-' + CODE;
  await until(niko.page, (s) => document.querySelector(s).style.display !== 'none', button);
  assert.equal(await niko.page.getAttribute(button, 'data-screen-count'), '1');
  assert.equal(await niko.page.textContent(button + ' .room-view-screen-label'), "View admin's screen");

  await w.page.click(screenButton);
  await until(niko.page, (s) => document.querySelector(s).style.display === 'none', button);
  for (const p of [w, niko]) assert.deepEqual(p.page.errors, []);
  for (const p of [w, niko]) await p.context.close();
});
