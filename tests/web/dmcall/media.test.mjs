// The call's media and view in Chromium against the real server: a busy camera joins with the
// camera off, an administrator's testing mode sends the simulated camera, the settings panel
// with the blur switch (the segmentation model is not shipped: everything is blurred), and the
// self view dragged to a corner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callFixture, startCall, waitState, viewText, until, friendsOnce } from './lib.mjs';

const fx = callFixture(['ann', 'ben']);
const opts = { skip: fx.skip, timeout: 120000 };
const friends = friendsOnce(fx, [['ann', 'ben'], ['admin', 'ben']]);

// The camera answers as if another program held it; the microphone still works.
function busyCamera() {
  const md = navigator.mediaDevices;
  const real = md.getUserMedia.bind(md);
  md.getUserMedia = (c) => (c && c.video ? Promise.reject(new DOMException('in use', 'NotReadableError')) : real(c));
}

// Neither device can be opened.
function busyDevices() {
  navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('in use', 'NotReadableError'));
}

const noteIn = (page, code, text) => until(page, ([c, t]) => Array.from(document.querySelectorAll('#dm-float-messages-' + c + ' .dm-call-note')).some((n) => n.textContent === t), [code, text]);

test('a busy camera: the call goes on with the camera off, and the partner sees the placeholder', opts, async () => {
  await friends();
  const { caller, callee, dm, code } = await startCall(fx, 'ann', 'ben', { answer: true, callerInit: busyCamera });
  await noteIn(dm.page, code, '📷 Camera is in use by another app — joining with camera off');
  assert.equal(await viewText(caller, 'dmcall-status'), 'Camera is off');
  assert.equal(await caller.getAttribute('.dmcall-cam', 'title'), 'Turn on camera (V)');
  await until(callee, () => window.__zcCore.S.dmCall.call.remoteCam === false);
  assert.equal(await callee.evaluate(() => document.querySelector('.dmcall-placeholder').hidden), false);
  assert.equal(await callee.evaluate(() => document.getElementById('dmcall-popout-view').classList.contains('video-on')), false);
  await caller.click('.dmcall-end');
  await waitState(callee, 'none');
});

test('with neither device the call still connects, muted and without a picture; an administrator may fall back to the simulated ones', opts, async () => {
  await friends();
  const first = await startCall(fx, 'ann', 'ben', { answer: true, callerInit: busyDevices });
  await noteIn(first.dm.page, first.code, '🎙️ Microphone unavailable — you are muted');
  await noteIn(first.dm.page, first.code, '📷 Camera is in use by another app — joining with camera off');
  assert.equal(await viewText(first.caller, 'dmcall-status'), 'Camera is off · Muted');
  assert.equal(await first.caller.getAttribute('.dmcall-mic', 'title'), 'Unmute microphone (M)');
  await until(first.callee, () => window.__zcCore.S.dmCall.call.remoteMic === false);
  await first.caller.click('.dmcall-end');
  await waitState(first.callee, 'none');

  const admin = await startCall(fx, 'admin', 'ben', { answer: true, callerInit: busyDevices, callerLocal: { lumet_dm_call_testdev: 'fallback' } });
  await noteIn(admin.dm.page, admin.code, '🎙️ Microphone busy — using a simulated mic (testing mode)');
  await noteIn(admin.dm.page, admin.code, '📷 Camera is in use by another app — using a simulated camera (testing mode)');
  assert.equal(await admin.caller.evaluate(() => window.__zcCore.S.dmCall.call.testPattern), true);
  await until(admin.callee, () => document.getElementById('dmcall-popout-view').classList.contains('video-on'), undefined, { timeout: 20000 });
  await admin.caller.click('.dmcall-end');
  await waitState(admin.callee, 'none');
});

test("an administrator's testing mode sends the simulated camera; the panel, the blur switch and the self view", opts, async () => {
  await friends();
  const { caller, callee } = await startCall(fx, 'admin', 'ben', { answer: true, callerLocal: { lumet_dm_call_testdev: 'always' } });
  assert.equal(await caller.evaluate(() => window.__zcCore.S.dmCall.call.testPattern), true);
  await until(callee, () => document.getElementById('dmcall-popout-view').classList.contains('video-on'), undefined, { timeout: 20000 });

  // The settings panel: the administrator's testing select and the engine's version; Escape closes it.
  await caller.click('.dmcall-settings');
  assert.equal(await caller.evaluate(() => document.querySelector('.dmcall-panel').hidden), false);
  assert.equal(await caller.inputValue('.dmcall-select-test'), 'always');
  assert.equal(await caller.textContent('.dmcall-version'), 'Call engine v2.3.3');
  await caller.keyboard.press('Escape');
  assert.equal(await caller.evaluate(() => document.querySelector('.dmcall-panel').hidden), true);

  // Ben turns the blur on from his panel: his real (fake) camera goes through the pipeline, and
  // without the model everything is blurred; the administrator still gets pictures.
  await callee.click('.dmcall-settings');
  assert.equal(await callee.evaluate(() => !!document.querySelector('.dmcall-select-test')), false);
  assert.equal(await callee.textContent('.dmcall-panel .dmcall-toggle-sub'), 'Keeps you sharp, softens your room');
  await callee.click('.dmcall-panel .dmcall-toggle input');
  assert.equal(await callee.evaluate(() => localStorage.getItem('lumet_dm_cam_blur')), '1');
  await until(callee, () => document.querySelector('.dmcall-panel .dmcall-toggle-sub').textContent === 'AI unavailable — blurring everything', undefined, { timeout: 30000 });
  assert.equal(await callee.evaluate(() => window.__zcCore.S.dmCall.call.blurKind), 'ai');
  const frames = () => caller.evaluate(() => document.querySelector('.dmcall-remote-video').getVideoPlaybackQuality().totalVideoFrames);
  const before = await frames();
  await until(caller, (n) => document.querySelector('.dmcall-remote-video').getVideoPlaybackQuality().totalVideoFrames > n + 10, before, { timeout: 15000 });

  // The self view, dragged towards the top left, snaps there and stays there.
  await callee.click('.dmcall-panel-close');
  const box = await callee.locator('.dmcall-self').boundingBox();
  await callee.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await callee.mouse.down();
  const stage = await callee.locator('.dmcall-stage').boundingBox();
  await callee.mouse.move(stage.x + 60, stage.y + 40, { steps: 5 });
  await callee.mouse.up();
  assert.equal(await callee.evaluate(() => localStorage.getItem('lumet_dm_call_pip')), 'tl');
  assert.equal(await callee.evaluate(() => document.querySelector('.dmcall-self').classList.contains('corner-tl')), true);
  await caller.click('.dmcall-end');
  await waitState(callee, 'none');
});
