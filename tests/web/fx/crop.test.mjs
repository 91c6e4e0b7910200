// Sharing an area of the screen, in Chromium: the chooser drawn with the mouse, the cropped
// track's frames at the chosen size through the track processor and through the canvas
// fall-back, cancelling, and changing the area while sharing. A fake camera stands in for the
// captured screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';
import { openPage } from '../lib/harness.mjs';
import { mediaArgs } from './lib.mjs';

const fx = browserFixture({ server: false, browserArgs: mediaArgs });

async function page(noProcessor = false) {
  const p = await openPage(fx.browser, fx.site.origin, { viewport: { width: 1000, height: 700 } });
  fx.pages.push(p);
  if (noProcessor) await p.page.evaluate(() => { delete window.MediaStreamTrackProcessor; });
  await p.page.evaluate(async () => {
    window.__src = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } });
  });
  return p.page;
}

// Opens the chooser over `expr` (a page expression answering a promise) and waits for its preview.
async function openChooser(pg, expr) {
  await pg.evaluate((e) => {
    window.__result = null;
    window.__error = null;
    // eslint-disable-next-line no-eval
    (0, eval)(e).then((r) => { window.__result = r; }, (err) => { window.__error = err.name + ': ' + err.message; });
  }, expr);
  await until(pg, () => {
    const v = document.querySelector('.zc-crop-frame video');
    return v && v.videoWidth > 0 && document.querySelector('.zc-crop-frame').getBoundingClientRect().width > 100;
  });
  return pg.locator('.zc-crop-frame').boundingBox();
}

async function drawBox(pg, frame, [x0, y0], [x1, y1]) {
  await pg.mouse.move(frame.x + frame.width * x0, frame.y + frame.height * y0);
  await pg.mouse.down();
  await pg.mouse.move(frame.x + frame.width * (x0 + x1) / 2, frame.y + frame.height * (y0 + y1) / 2, { steps: 3 });
  await pg.mouse.move(frame.x + frame.width * x1, frame.y + frame.height * y1, { steps: 3 });
  await pg.mouse.up();
}

// The size of the frames a stream's video track delivers, as a video element shows them.
const frameSize = (pg, expr) => pg.evaluate(async (e) => {
  // eslint-disable-next-line no-eval
  const stream = (0, eval)(e);
  const v = document.createElement('video');
  v.muted = true;
  v.srcObject = stream;
  await v.play();
  const t0 = performance.now();
  while ((!v.videoWidth || v.readyState < 2) && performance.now() - t0 < 5000) await new Promise((r) => setTimeout(r, 20));
  // A new area arrives with the next frames: wait for the size to settle.
  let last = '';
  for (let i = 0; i < 10; i++) {
    await new Promise((r) => setTimeout(r, 60));
    const now = v.videoWidth + 'x' + v.videoHeight;
    if (now === last) break;
    last = now;
  }
  const size = { width: v.videoWidth, height: v.videoHeight };
  v.srcObject = null;
  return size;
}, expr);

const expectedSize = (pg, expr) => pg.evaluate((e) => {
  // eslint-disable-next-line no-eval
  const d = window.ScreenCrop.describe((0, eval)(e));
  const r = window.ScreenCrop.geometry.pixelRect(d.area, 1280, 720);
  return { path: d.path, width: r.width, height: r.height, settings: (0, eval)(e).getVideoTracks()[0].getSettings() };
}, expr);

for (const [name, noProcessor, path] of [['track processor', false, 'processor'], ['canvas fall-back', true, 'canvas']]) {
  test(`a drawn box is shared at its size (${name}), and changing it keeps the same track`, { skip: fx.skip }, async () => {
    const pg = await page(noProcessor);
    const frame = await openChooser(pg, 'ScreenCrop.choose(window.__src)');
    assert.equal(await pg.textContent('.zc-crop-primary'), 'Share Selected Area');
    assert.equal(await pg.locator('.zc-crop-primary').isDisabled(), true, 'no box yet');
    await drawBox(pg, frame, [0.25, 0.25], [0.75, 0.6]);
    const label = await pg.textContent('.zc-crop-size');
    assert.match(label, /^\d+×\d+$/);
    const [lw, lh] = label.split('×').map(Number);
    assert.ok(Math.abs(lw - 640) < 8 && Math.abs(lh - 252) < 8, 'label ' + label);
    await pg.keyboard.press('Enter');
    await until(pg, () => window.__result || window.__error);
    assert.equal(await pg.evaluate(() => window.__error), null);
    assert.equal(await pg.evaluate(() => window.ScreenCrop.isCropped(window.__result)), true);
    await pg.evaluate(() => { window.__shared = window.__result; window.__track = window.__result.getVideoTracks()[0]; });
    const want = await expectedSize(pg, 'window.__shared');
    assert.equal(want.path, path);
    assert.deepEqual(await frameSize(pg, 'window.__shared'), { width: want.width, height: want.height });
    assert.equal(want.settings.width, want.width);
    assert.equal(want.settings.height, want.height);
    assert.ok(Math.abs(want.width - lw) <= 2 && Math.abs(want.height - lh) <= 2, 'the label shows the shared size');

    // A new box on the same share: the area changes in place.
    const again = await openChooser(pg, 'ScreenCrop.reselect(window.__shared)');
    assert.equal(await pg.textContent('.zc-crop-title'), 'Change the shared area');
    assert.equal(await pg.textContent('.zc-crop-primary'), 'Use This Area');
    assert.equal(await pg.locator('.zc-crop-box').isVisible(), true, 'the current area is shown');
    await drawBox(pg, again, [0.05, 0.1], [0.3, 0.9]);
    await pg.click('.zc-crop-primary');
    await until(pg, () => window.__result !== null || window.__error);
    assert.equal(await pg.evaluate(() => window.__result), true);
    assert.equal(await pg.evaluate(() => window.__shared.getVideoTracks()[0] === window.__track), true);
    const moved = await expectedSize(pg, 'window.__shared');
    assert.notDeepEqual([moved.width, moved.height], [want.width, want.height]);
    assert.deepEqual(await frameSize(pg, 'window.__shared'), { width: moved.width, height: moved.height });

    // Stopping the cropped track stops the capture under it.
    await pg.evaluate(() => window.__track.stop());
    assert.equal(await pg.evaluate(() => window.__src.getVideoTracks()[0].readyState), 'ended');
  });
}

test('cancelling stops the capture and shares nothing; the whole surface shares the stream itself', { skip: fx.skip }, async () => {
  const pg = await page();
  const frame = await openChooser(pg, 'ScreenCrop.choose(window.__src)');
  await drawBox(pg, frame, [0.1, 0.1], [0.5, 0.5]);
  await pg.keyboard.press('Escape');
  await until(pg, () => window.__error);
  assert.equal(await pg.evaluate(() => window.__error), 'AbortError: Screen area selection cancelled');
  assert.equal(await pg.evaluate(() => window.__src.getTracks().every((t) => t.readyState === 'ended')), true);
  assert.equal(await pg.locator('.zc-crop').count(), 0);

  await pg.evaluate(async () => {
    window.__src = await navigator.mediaDevices.getUserMedia({ video: { width: 1280, height: 720 } });
  });
  await openChooser(pg, 'ScreenCrop.choose(window.__src)');
  assert.equal(await pg.textContent('.zc-crop-whole'), 'Share Full Screen');
  await pg.click('.zc-crop-whole');
  await until(pg, () => window.__result);
  assert.equal(await pg.evaluate(() => window.__result === window.__src), true);

  // The uncropped share gets a new, cropped stream when an area is chosen; the old one runs on.
  const frame2 = await openChooser(pg, 'ScreenCrop.reselect(window.__src)');
  assert.equal(await pg.locator('.zc-crop-box').isVisible(), false, 'no box on an uncropped share');
  await drawBox(pg, frame2, [0.5, 0.5], [0.9, 0.9]);
  await pg.keyboard.press('Enter');
  await until(pg, () => window.__result instanceof MediaStream && window.__result !== window.__src);
  const res = await pg.evaluate(() => ({
    cropped: window.ScreenCrop.isCropped(window.__result),
    newTrack: window.__result.getVideoTracks()[0] !== window.__src.getVideoTracks()[0],
    oldLive: window.__src.getVideoTracks()[0].readyState,
  }));
  assert.deepEqual(res, { cropped: true, newTrack: true, oldLive: 'live' });

  // A click without a drag draws nothing, so Enter shares nothing; cancelling answers nothing.
  const frame3 = await openChooser(pg, 'ScreenCrop.reselect(window.__src)');
  await pg.mouse.click(frame3.x + 50, frame3.y + 50);
  assert.equal(await pg.locator('.zc-crop-box').isVisible(), false);
  await pg.keyboard.press('Enter');
  assert.equal(await pg.locator('.zc-crop').count(), 1);
  await pg.click('.zc-crop-cancel');
  await until(pg, () => window.__result === null);
});
