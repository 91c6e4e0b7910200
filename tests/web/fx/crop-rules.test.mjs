// The geometry of the screen-area chooser and of cropped frames, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageScript } from './lib.mjs';

const G = pageScript('screen-crop.js').ScreenCrop.geometry;
const near = (a, b) => Object.keys(b).forEach((k) => assert.ok(Math.abs(a[k] - b[k]) < 1e-9, `${k}: ${a[k]} vs ${b[k]}`));

test('the area in source pixels: even sizes of at least 2, even origins, always inside the picture', () => {
  const cases = [
    // area, source size, expected rectangle
    [{ x: 0, y: 0, w: 1, h: 1 }, [1920, 1080], { x: 0, y: 0, width: 1920, height: 1080 }],
    [{ x: 0.25, y: 0.25, w: 0.5, h: 0.5 }, [1920, 1080], { x: 480, y: 270, width: 960, height: 540 }],
    [{ x: 0.1, y: 0.1, w: 0.3333, h: 0.3333 }, [1920, 1080], { x: 192, y: 108, width: 640, height: 360 }],
    // Odd pixel positions and sizes round to even ones.
    [{ x: 0.5, y: 0.5, w: 0.25, h: 0.25 }, [1366, 767], { x: 684, y: 384, width: 342, height: 192 }],
    // A box that would run past the edge is pulled back, and stays even.
    [{ x: 0.999, y: 0.999, w: 0.5, h: 0.5 }, [1920, 1080], { x: 960, y: 540, width: 960, height: 540 }],
    [{ x: 0.9, y: 0, w: 0.2, h: 1 }, [1281, 721], { x: 1024, y: 0, width: 256, height: 720 }],
    // Nothing is smaller than 2 pixels.
    [{ x: 0.5, y: 0.5, w: 0, h: 0.0001 }, [640, 480], { x: 320, y: 240, width: 2, height: 2 }],
  ];
  for (const [area, [w, h], want] of cases) {
    const r = G.pixelRect(area, w, h);
    assert.deepEqual({ ...r }, want, JSON.stringify(area) + ' on ' + w + 'x' + h);
    for (const v of [r.x, r.y, r.width, r.height]) assert.equal(v % 2, 0);
    assert.ok(r.x + r.width <= w && r.y + r.height <= h);
  }
});

test('the whole picture: anything within 0.001 of it', () => {
  const cases = [
    [{ x: 0, y: 0, w: 1, h: 1 }, true],
    [{ x: 0.0009, y: 0.0005, w: 0.9995, h: 1.0008 }, true],
    [{ x: 0.002, y: 0, w: 0.998, h: 1 }, false],
    [{ x: 0, y: 0, w: 0.99, h: 1 }, false],
    [null, true],
  ];
  for (const [a, whole] of cases) assert.equal(G.isWhole(a), whole, JSON.stringify(a));
});

test('drawing, moving and resizing the box keep it inside the picture and above the minimum', () => {
  const min = G.minSize(1920, 1080, true);
  near(min, { w: 64 / 1920, h: 64 / 1080 });
  near(G.minSize(0, 0, false), { w: 0.05, h: 0.05 });
  near(G.minSize(1920, 1080, false), { w: 0.05, h: 0.05 });
  // Two corners in either order, clamped to the picture.
  near(G.boxFromPoints({ x: 0.8, y: 0.9 }, { x: 0.2, y: 1.4 }), { x: 0.2, y: 0.9, w: 0.6, h: 0.1 });
  const box = { x: 0.2, y: 0.2, w: 0.4, h: 0.3 };
  near(G.moveBox(box, 0.5, -0.5), { x: 0.6, y: 0, w: 0.4, h: 0.3 });
  near(G.moveBox(box, -1, 1), { x: 0, y: 0.7, w: 0.4, h: 0.3 });
  const cases = [
    ['se', 0.1, 0.1, { x: 0.2, y: 0.2, w: 0.5, h: 0.4 }],
    ['nw', -0.5, -0.5, { x: 0, y: 0, w: 0.6, h: 0.5 }],
    ['e', 5, 0, { x: 0.2, y: 0.2, w: 0.8, h: 0.3 }],
    ['n', 0, 0.1, { x: 0.2, y: 0.3, w: 0.4, h: 0.2 }],
    // Pulled past the opposite side, a side stops at the minimum.
    ['w', 0.9, 0, { x: 0.6 - min.w, y: 0.2, w: min.w, h: 0.3 }],
    ['s', 0, -0.9, { x: 0.2, y: 0.2, w: 0.4, h: min.h }],
  ];
  for (const [h, dx, dy, want] of cases) near(G.resizeBox(box, h, dx, dy, min), want);
  // A small drawn box grows around its centre; at an edge it stays inside.
  near(G.enlargeToMin({ x: 0.5, y: 0.5, w: 0.01, h: 0.2 }, { w: 0.05, h: 0.05 }), { x: 0.48, y: 0.5, w: 0.05, h: 0.2 });
  near(G.enlargeToMin({ x: 0.99, y: 0, w: 0.01, h: 0.01 }, { w: 0.05, h: 0.05 }), { x: 0.95, y: 0, w: 0.05, h: 0.05 });
});

test('the preview fits the stage with its aspect; the canvas fall-back\'s rate and timer', () => {
  near(G.fitRect(1920, 1080, 800, 600), { left: 0, top: 75, width: 800, height: 450 });
  near(G.fitRect(1080, 1920, 800, 600), { left: 231.25, top: 0, width: 337.5, height: 600 });
  const rates = [[undefined, 30, 33], [0, 30, 33], [NaN, 30, 33], [2, 5, 200], [24, 24, 42], [60, 60, 17], [144, 60, 17], [29.97, 30, 33]];
  for (const [fps, want, ms] of rates) {
    assert.equal(G.canvasFps(fps), want, 'fps ' + fps);
    assert.equal(G.timerInterval(fps), ms, 'interval ' + fps);
  }
  assert.deepEqual(['monitor', 'window', 'browser', undefined].map(G.surfaceLabel), ['Full Screen', 'Whole Window', 'Whole Tab', 'Full Screen']);
});
