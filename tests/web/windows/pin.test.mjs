// The pin button of the pop-outs that keep themselves on top, with the host double: the
// button's state, the host command for the calling window, the re-raise when the focus goes,
// the game windows' own button, and no button without the host. The windows that carry the
// button are not drawn yet, so a bare header stands in for theirs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { windowsHarness } from './lib.mjs';

const h = windowsHarness();

const header = () => {
  document.body.insertAdjacentHTML('beforeend', '<header id="hdr"><span>Music</span>' +
    '<button id="music-popout-pin" class="rfm-panel-close rfm-panel-pin">📌</button><button id="close">✕</button></header>');
};
const state = () => {
  const b = document.getElementById('music-popout-pin');
  return { cls: b.classList.contains('is-pinned'), pressed: b.getAttribute('aria-pressed'), title: b.title, label: b.getAttribute('aria-label') };
};

test('pin, re-raise on focus loss, unpin: the button, the host command and the window flag agree', async () => {
  const ctx = await h.context();
  const page = await h.open(ctx, '/index.html?popout=music&code=self');
  try {
    await until(page, () => !!(window.__zcWindows && window.setupPinButton));
    await page.evaluate(header);
    await page.evaluate(() => window.setupPinButton(document.getElementById('music-popout-pin')));
    assert.deepEqual(await page.evaluate(state), { cls: false, pressed: 'false', title: 'Pin on top', label: 'Pin on top' });

    await page.click('#music-popout-pin');
    assert.deepEqual(await page.evaluate(state), { cls: true, pressed: 'true', title: 'Unpin', label: 'Unpin' });
    await until(page, () => __hostDouble.calls.some((c) => c.name === 'set_window_pinned'));
    assert.deepEqual(await page.evaluate(() => __hostDouble.calls.filter((c) => c.name === 'set_window_pinned')),
      [{ name: 'set_window_pinned', args: { pinned: true }, label: 'music-self' }]);
    assert.equal(await page.evaluate(() => __hostDouble.windows.get('music-self').alwaysOnTop), true);

    // Off and on again (the double records the calls, the window keeps the last value).
    const ops = () => __hostDouble.ops.filter((o) => o.op === 'window.setAlwaysOnTop').length;
    const before = await page.evaluate(ops);
    await page.evaluate(() => __hostDouble.windowEvent('focus-changed', false));
    await until(page, (n) => __hostDouble.ops.filter((o) => o.op === 'window.setAlwaysOnTop').length === n + 2, before);
    assert.equal(await page.evaluate(() => __hostDouble.windows.get('music-self').alwaysOnTop), true);

    await page.click('#music-popout-pin');
    assert.deepEqual(await page.evaluate(state), { cls: false, pressed: 'false', title: 'Pin on top', label: 'Pin on top' });
    await until(page, () => __hostDouble.windows.get('music-self').alwaysOnTop === false);
    // Unpinned, losing the focus leaves the flag alone.
    const after = await page.evaluate(ops);
    await page.evaluate(() => __hostDouble.windowEvent('focus-changed', false));
    assert.equal(await page.evaluate(ops), after);
  } finally {
    await ctx.close();
  }
});

test('the game window adds its button before the close control; a plain browser shows none', async () => {
  const ctx = await h.context();
  const page = await h.open(ctx, '/index.html?popout=ntt&code=R1');
  try {
    await until(page, () => !!window.__zcWindows);
    await page.evaluate(header);
    await page.evaluate(() => window.__zcWindows.addGamePinButton(document.getElementById('hdr'), document.getElementById('close')));
    assert.deepEqual(await page.evaluate(() => Array.from(document.getElementById('hdr').children).map((e) => e.id || e.tagName)),
      ['SPAN', 'music-popout-pin', 'game-popout-pin', 'close']);
    assert.deepEqual(await page.evaluate(() => {
      const b = document.getElementById('game-popout-pin');
      return [b.className, b.title, b.getAttribute('aria-pressed')];
    }), ['room-karaoke-close room-karaoke-pin', 'Pin on top', 'false']);
  } finally {
    await ctx.close();
  }

  const plain = await h.browser.newContext();
  const p = await plain.newPage();
  try {
    await p.goto(h.site.origin + '/index.html?popout=music&code=self');
    await until(p, () => !!(window.__zcWindows && window.setupPinButton));
    await p.evaluate(header);
    assert.equal(await p.evaluate(() => window.setupPinButton(document.getElementById('music-popout-pin'))), null);
    assert.equal(await p.evaluate(() => !!document.getElementById('music-popout-pin')), false);
    assert.equal(await p.evaluate(() => window.__zcWindows.addGamePinButton(document.getElementById('hdr'), null)), null);
  } finally {
    await plain.close();
  }
});
