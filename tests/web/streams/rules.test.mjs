// The pure rules of cameras and screens, in Node: stored qualities, capture constraints, the
// picker's place, the stored stream volumes (no key reaches a prototype) and the view-screen
// button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as V from '../../../web/client/voice/rules.js';
import * as R from '../../../web/client/streams/rules.js';

test('stored qualities as a new engine reads them', () => {
  const screen = [[null, 720], ['720', 720], ['1080', 1080], ['source', 1080], ['0', 1080], ['1440', 1080], ['junk', 1080]];
  for (const [stored, res] of screen) assert.equal(V.readScreenRes(stored), res, String(stored));
  for (const [stored, fps] of [['15', 15], ['60', 60], [null, 30], ['24', 30], ['x', 30]]) assert.equal(V.readScreenFps(stored), fps);
  for (const [stored, res] of [['720', 720], ['480', 480], [null, 480], ['1080', 480]]) assert.equal(V.readCamRes(stored), res);
});

test('capture constraints: low-end mode and 480 give the small camera; the saved device is exact', () => {
  const small = { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 15, max: 20 } };
  assert.deepEqual(V.camConstraints(480, false, ''), small);
  assert.deepEqual(V.camConstraints(720, true, ''), small);
  assert.deepEqual(V.camConstraints(720, false, 'cam-2'),
    { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 24, max: 30 }, deviceId: { exact: 'cam-2' } });
  assert.deepEqual(V.screenVideoConstraints(0, 30), { cursor: 'always', frameRate: { ideal: 30 } });
  assert.deepEqual(V.screenVideoConstraints(1080, 60), { cursor: 'always', frameRate: { ideal: 60 }, height: { ideal: 1080 }, width: { ideal: 1920 } });
  const all = V.screenConstraints(720, 15);
  assert.deepEqual([all.audio, all.selfBrowserSurface, all.surfaceSwitching, all.monitorTypeSurfaces, all.video.width.ideal],
    [true, 'include', 'exclude', 'include', 1280]);
});

test('the Live Screens picker stays 8 px inside the page and drops below a button at the top', () => {
  const page = { width: 800, height: 600 };
  const size = { width: 200, height: 100 };
  assert.deepEqual(R.pickerPosition({ left: 100, top: 400, bottom: 430 }, size, page), { left: 100, top: 294 });
  assert.deepEqual(R.pickerPosition({ left: 700, top: 400, bottom: 430 }, size, page), { left: 592, top: 294 });
  assert.deepEqual(R.pickerPosition({ left: 2, top: 40, bottom: 70 }, size, page), { left: 8, top: 76 });
});

test('stored stream volumes: only user ids, clamped; "__proto__" changes nothing', () => {
  const v = R.parseVolumes('{"__proto__": {"polluted": 1}, "12": 150, "7": -3, "9": "40", "x": 50, "constructor": 5}');
  assert.deepEqual([...v.entries()], [['7', 0], ['9', 40], ['12', 100]]);
  assert.equal({}.polluted, undefined);
  for (const bad of ['', 'not json', '[1,2]', 'null', '5']) assert.equal(R.parseVolumes(bad).size, 0, bad);
});

test('the view-screen button and the camera button', () => {
  assert.deepEqual(R.viewScreenState([]), { hidden: true, count: 0, text: '' });
  assert.equal(R.viewScreenState([{ name: 'Ana' }]).text, "View Ana's screen");
  assert.equal(R.viewScreenState([{ name: 'Ana' }, { name: 'Bo' }]).text, 'Live Screens (2)');
  assert.equal(R.cameraButtonState({ starting: true, on: false }).label, 'Starting…');
  assert.equal(R.cameraButtonState({ starting: false, on: true }).title, 'Turn your camera off');
  const table = [[{ isAdmin: true }, false, true], [{ effectiveLevel: 30 }, false, true], [{ effectiveLevel: 29 }, false, false],
    [{ effectiveLevel: 0 }, true, true], [null, true, false]];
  for (const [user, tier, may] of table) assert.equal(R.canShareScreen(user, tier), may, JSON.stringify(user));
});
