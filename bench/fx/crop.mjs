// The screen crop at 1080p in Chromium: a 1920 x 1080 canvas capture stands in for the screen;
// an area is drawn in the chooser as a user would, then the cropped track runs for 3 s. Prints,
// for the track processor and the canvas fall-back, the work of cropping one frame and the rate
// the cropped track delivers.
import { launchBrowser, serveDist, openPage } from '../../tests/web/lib/harness.mjs';

const browser = await launchBrowser(['--autoplay-policy=no-user-gesture-required']);
const site = await serveDist();

async function run(noProcessor) {
  const { page, context } = await openPage(browser, site.origin, { viewport: { width: 1280, height: 800 } });
  if (noProcessor) await page.evaluate(() => { delete window.MediaStreamTrackProcessor; });
  await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 1920;
    c.height = 1080;
    const g = c.getContext('2d');
    let n = 0;
    const draw = () => {
      n += 1;
      g.fillStyle = `hsl(${n % 360} 60% 40%)`;
      g.fillRect(0, 0, 1920, 1080);
      g.fillStyle = '#fff';
      g.font = '96px sans-serif';
      g.fillText('frame ' + n, 200 + (n % 600), 540);
      requestAnimationFrame(draw);
    };
    draw();
    window.__src = c.captureStream(30);
    window.__p = window.ScreenCrop.choose(window.__src);
  });
  await page.waitForFunction(() => document.querySelector('.zc-crop-frame')?.getBoundingClientRect().width > 100);
  const f = await page.locator('.zc-crop-frame').boundingBox();
  await page.mouse.move(f.x + f.width * 0.1, f.y + f.height * 0.1);
  await page.mouse.down();
  await page.mouse.move(f.x + f.width * 0.5, f.y + f.height * 0.5, { steps: 4 });
  await page.mouse.move(f.x + f.width * 0.8, f.y + f.height * 0.8, { steps: 4 });
  await page.mouse.up();
  await page.keyboard.press('Enter');
  const out = await page.evaluate(async () => {
    const stream = await window.__p;
    const d = window.ScreenCrop.describe(stream);
    const track = stream.getVideoTracks()[0];
    const v = document.createElement('video');
    v.muted = true;
    v.srcObject = stream;
    await v.play();
    let frames = 0;
    const t0 = performance.now();
    await new Promise((resolve) => {
      const tick = () => {
        frames += 1;
        if (performance.now() - t0 < 3000) v.requestVideoFrameCallback(tick);
        else resolve();
      };
      v.requestVideoFrameCallback(tick);
    });
    const fps = frames / ((performance.now() - t0) / 1000);
    // The work of one crop, measured apart from the capture's own pace.
    const r = window.ScreenCrop.geometry.pixelRect(d.area, 1920, 1080);
    let work = 0;
    let readback = 0;
    const N = 60;
    if (d.path === 'processor') {
      const reader = new MediaStreamTrackProcessor({ track: window.__src.getVideoTracks()[0].clone() }).readable.getReader();
      for (let i = 0; i < N; i++) {
        const { value: frame } = await reader.read();
        const a = performance.now();
        const c = new VideoFrame(frame, { visibleRect: { x: r.x, y: r.y, width: r.width, height: r.height }, displayWidth: r.width, displayHeight: r.height });
        work += performance.now() - a;
        c.close();
        frame.close();
      }
      reader.cancel();
    } else {
      const src = document.createElement('video');
      src.muted = true;
      src.srcObject = new MediaStream([window.__src.getVideoTracks()[0].clone()]);
      await src.play();
      const canvas = document.createElement('canvas');
      canvas.width = r.width;
      canvas.height = r.height;
      const g = canvas.getContext('2d');
      // The draw alone is queued to the GPU; a one-pixel read-back waits for it to finish.
      for (let i = 0; i < N; i++) {
        const a = performance.now();
        g.drawImage(src, r.x, r.y, r.width, r.height, 0, 0, r.width, r.height);
        const b = performance.now();
        g.getImageData(0, 0, 1, 1);
        work += b - a;
        readback += performance.now() - a;
        await new Promise((res) => setTimeout(res, 16));
      }
    }
    track.stop();
    return { path: d.path, width: r.width, height: r.height, fps, work: work / N, readback: readback / N };
  });
  await context.close();
  const extra = out.path === 'canvas' ? ` (${out.readback.toFixed(2)} ms until drawn)` : '';
  console.log(`crop 1920x1080 -> ${out.width}x${out.height} (${out.path}): ${out.work.toFixed(2)} ms a frame${extra}, ` +
    `${out.fps.toFixed(1)} fps delivered (source 30 fps)`);
}

try {
  await run(false);
  await run(true);
} finally {
  await browser.close();
  await site.close();
}
