// The colour studio's colour maths, run from its script in Node: signatures, gradient values,
// the readable limit, "Make readable" and "Surprise me", and the gradient map's fixed entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const window = {};
vm.runInNewContext(readFileSync(new URL('../../../dist/js/color-studio.js', import.meta.url), 'utf8'), { window });
const C = window.ZCColorStudio;
const G = window.ZCNameGradients;

test('signatures and gradient values', () => {
  for (const [id, animated, want] of [[1, false, '#7000C1'], [1, true, '#7040C1'], [4161, false, '#7101C1'], [65536 + 1, false, '#7000C1']]) {
    assert.equal(C.signatureColor(id, animated), want, id + ' ' + animated);
  }
  assert.equal(C.gradientStops('GRADIENT:#111111,#222222,#333333'), null);
  assert.deepEqual([...C.gradientStops('GRADIENT:#aaaaaa, #bbbbbb,#cccccc ,#dddddd,#eeeeee,#ffffff,#000000')],
    ['#AAAAAA', '#BBBBBB', '#CCCCCC', '#DDDDDD', '#EEEEEE', '#FFFFFF', '#000000']);
  G.set('#8B00FA', ['#000000', '#000000', '#000000', '#000000', '#000000', '#000000', '#000000']);
  assert.equal(G.map['#8B00FA'][0], '#FF0000', 'the classic rainbow stays');
});

test('"Make readable" keeps hue and saturation and lands just inside the limit, never on a reserved colour', () => {
  let checked = 0;
  for (let h = 0; h < 360; h += 15) {
    for (const s of [0, 0.2, 0.45, 0.7, 1]) {
      const light = C.hsvToHex(h, s, 1);
      const fixed = C.makeReadable(light);
      assert.ok(C.readable(fixed) && !C.reservedColor(fixed), light + ' -> ' + fixed);
      if (C.readable(light)) {
        if (!C.reservedColor(light)) assert.equal(fixed, light, 'a readable colour is left alone');
        continue;
      }
      checked++;
      const before = C.hexToHsv(light), after = C.hexToHsv(fixed);
      if (s > 0) assert.ok(Math.abs(after.h - before.h) < 3 && Math.abs(after.s - before.s) < 0.03, light + ' -> ' + fixed);
      assert.ok(after.v > C.readableLimit(before.h, before.s) - 0.05, 'not darker than it needs to be: ' + fixed);
    }
  }
  assert.ok(checked > 50);
  // Lavender-blue whose darkening passes through the reserved signature range.
  for (const c of ['#9C9CFF', '#A0A0FF', '#B0B0FF']) assert.equal(C.reservedColor(C.makeReadable(c)), false, c);
  assert.equal(C.readableLimit(240, 1), 1, 'pure blue reads at full brightness');
  assert.equal(C.reservedColor('#7A40D0'), true);
  assert.equal(C.reservedColor('#6F40D0'), false);
});

test('"Surprise me" gives readable colours that the server takes', () => {
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  for (let i = 0; i < 300; i++) {
    const c = C.surpriseColor(random);
    assert.ok(/^#[0-9A-F]{6}$/.test(c) && C.readable(c) && !C.reservedColor(c), c);
    const v = C.hexToHsv(c);
    assert.ok(v.s > 0.5 && v.s < 0.97, c);
  }
});
