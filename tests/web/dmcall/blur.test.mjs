// The background blur of the call camera in Chromium: with a stand-in segmenter the person stays
// sharp and the room is blurred, frame after frame; when segmentation cannot load or throws, the
// whole picture is blurred; and the real loader checks and loads our own copy of the library,
// then stops at the model, which this build does not ship.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture } from '../../lib/browser.mjs';
import { openPage, until } from '../lib/harness.mjs';

const fx = browserFixture({ server: false });
const opts = { skip: fx.skip, timeout: 90000 };

// In the page: a moving high-contrast test card as the camera, the pipeline over it, and a probe
// that reads the sent picture back and measures how sharp its left and right halves are.
async function pipelineIn(page, loader) {
  await page.evaluate((loaderKind) => {
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 360;
    const g = canvas.getContext('2d');
    let t = 0;
    setInterval(() => {
      t++;
      for (let x = 0; x < 640; x += 8) {
        g.fillStyle = (x / 8) % 2 ? '#fff' : '#000';
        g.fillRect(x, 0, 8, 360);
      }
      // A grey bar that crosses the picture, so that every frame differs from the one before.
      g.fillStyle = '#888';
      g.fillRect((t * 9) % 640, 0, 48, 360);
    }, 33);
    const input = canvas.captureStream(30).getVideoTracks()[0];
    window.__stamps = [];
    window.__notes = [];
    const person = { width: 32, height: 18, data: new Float32Array(32 * 18).map((_, i) => (i % 32 < 16 ? 1 : 0)) };
    const loaders = {
      stub: async () => ({ segment: (src, ts) => { window.__stamps.push(ts); return person; } }),
      missing: async () => { throw new Error('library not found'); },
      throws: async () => ({ segment: () => { throw new Error('bad frame'); } }),
      real: null,
    };
    window.DmCall.blur.setSegmenterLoader(loaders[loaderKind]);
    const pipe = window.DmCall.blur.pipeline(input, (n) => window.__notes.push(n));
    window.__pipe = pipe;
    const video = document.createElement('video');
    video.muted = true;
    video.srcObject = new MediaStream([pipe.track]);
    video.play();
    const probe = document.createElement('canvas');
    probe.width = 640;
    probe.height = 360;
    const pg = probe.getContext('2d', { willReadFrequently: true });
    // Mean brightness change between neighbouring pixels of one row, per half.
    window.__sharpness = () => {
      if (!video.videoWidth) return null;
      pg.drawImage(video, 0, 0, 640, 360);
      const row = pg.getImageData(0, 180, 640, 1).data;
      const half = (from, to) => {
        let sum = 0;
        for (let x = from + 1; x < to; x++) sum += Math.abs(row[x * 4] - row[(x - 1) * 4]);
        return sum / (to - from);
      };
      return { left: half(8, 312), right: half(328, 632), sample: Array.from(row).join(',') };
    };
  }, loader);
}

const sharpness = (page) => page.evaluate(() => window.__sharpness());

async function settled(page, note) {
  await until(page, (n) => window.__notes.includes(n), note, { timeout: 30000 });
  // A few frames after the note, so that the picture read back is one made after it.
  await page.waitForTimeout(400);
  await until(page, () => window.__sharpness() !== null);
}

test('with a segmenter the person half stays sharp, the room half is blurred, and the frames keep changing', opts, async () => {
  const { page } = await openPage(fx.browser, fx.site.origin, { path: '/index.html' });
  fx.pages.push({ context: page.context(), page });
  await pipelineIn(page, 'stub');
  await settled(page, 'On — on-device AI');
  assert.equal(await page.evaluate(() => window.__pipe.note()), 'On — on-device AI');
  const first = await sharpness(page);
  assert.ok(first.left > 20 * first.right, JSON.stringify({ left: first.left, right: first.right }));
  await page.waitForTimeout(300);
  const second = await sharpness(page);
  assert.notEqual(second.sample, first.sample, 'the sent picture did not change');
  // Segmentation runs on every second frame, with time stamps that only grow.
  const stamps = await page.evaluate(() => window.__stamps);
  assert.ok(stamps.length > 3);
  assert.ok(stamps.every((s, i) => i === 0 || s > stamps[i - 1]));
  await page.evaluate(() => window.__pipe.stop());
});

test('when segmentation cannot load, or throws on a frame, the whole picture is blurred', opts, async () => {
  for (const kind of ['missing', 'throws']) {
    const { page } = await openPage(fx.browser, fx.site.origin, { path: '/index.html' });
    fx.pages.push({ context: page.context(), page });
    await pipelineIn(page, kind);
    await settled(page, 'AI unavailable — blurring everything');
    const s = await sharpness(page);
    assert.ok(s.left < 20 && s.right < 20, kind + ' ' + JSON.stringify({ left: s.left, right: s.right }));
    await page.waitForTimeout(300);
    assert.notEqual((await sharpness(page)).sample, s.sample, kind + ': the sent picture did not change');
  }
});

test('the real loader checks and loads our copy of the library and its wasm, then stops at the missing model', opts, async () => {
  const { page } = await openPage(fx.browser, fx.site.origin, { path: '/index.html' });
  fx.pages.push({ context: page.context(), page });
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await pipelineIn(page, 'real');
  await settled(page, 'AI unavailable — blurring everything');
  assert.ok(warnings.some((w) => w.includes('segmentation unavailable') && w.includes('selfie_segmenter_float16.tflite: 404')), warnings.join('\n'));
  for (const f of ['digests.json', 'vision_bundle.mjs', 'vision_wasm_internal.js', 'vision_wasm_internal.wasm']) {
    assert.ok(requests.includes('/js/vendor/mediapipe/' + f), f + ' was not loaded from our own files');
  }
  assert.ok(requests.every((p) => !/^\/\/|cdn|jsdelivr|googleapis/.test(p)));
});
