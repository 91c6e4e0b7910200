// The colour studio's picker in Chromium against the real server: the square, the hue slider and
// the gradient stops make the colour that is saved, and another user's room window paints the
// name with it; "Make readable" gives a colour the server takes and that reads on both preview
// backgrounds; a refused colour says why; the eyedropper is offered only where the page has one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { api } from '../wallet/lib.mjs';

const fx = browserFixture({ users: ['nia', 'oto', 'pam'] });
const { skip } = fx;
const id = (name) => Number(fx.users[name].user.id);
const D = '#color-studio-overlay ';
const CLASSIC = ['#FF0000', '#FF7F00', '#FFFF00', '#00FF00', '#0000FF', '#4B0082', '#9400D3'];

// WCAG contrast, written out here so that the page's own maths is not what checks it.
function lum(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
const sig = (n, animated) => '#' + [112 + ((n & 0xffff) >> 12), ((n >> 6) & 63) + (animated ? 64 : 0), 192 + (n & 63)]
  .map((v) => v.toString(16).toUpperCase().padStart(2, '0')).join('');
const rgb = (hex) => 'rgb(' + [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ') + ')';

let ROOM, watcher;

async function studio({ eyeDropper = 'none', who = 'nia' } = {}) {
  const { page } = await fx.open(who, {
    path: '/index.html?popout=services&code=self',
    viewport: { width: 760, height: 900 },
    routes: (ctx) => ctx.addInitScript((mode) => {
      // Headless Chromium cannot pick from the screen: a stand-in answers with a fixed colour.
      if (mode === 'none') delete window.EyeDropper;
      else window.EyeDropper = class { open() { return Promise.resolve({ sRGBHex: mode }); } };
    }, eyeDropper),
  });
  await page.waitForSelector('.nc-open-studio', { timeout: 15000 });
  await page.click('.nc-open-studio');
  await page.waitForSelector(D + '.cs-save');
  return page;
}
const hexOf = (page) => page.inputValue(D + '.cs-hex');

async function saved(page, pattern) {
  await page.click(D + '.cs-save');
  await until(page, (re) => new RegExp(re).test(document.querySelector('#color-studio-overlay .cs-status')?.textContent || '')
    || !document.getElementById('color-studio-overlay'), pattern.source);
}

test('setup: a name colour plan, a room and a watcher in it', { skip }, async () => {
  await api(fx.srv, fx.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: id('nia'), coins: 200 });
  const nia = await fx.socket('nia');
  assert.equal((await ask(nia, 'wallet-buy-subscription', { tier: 'spectrum', subType: 'namecolor', months: 1 })).success, true);
  ROOM = (await ask(await fx.socket('admin'), 'create-channel', { name: 'Paint Shop' })).channel.code;
  await ask(nia, 'join-channel', { code: ROOM });
  await ask(nia, 'request-online-users', { code: ROOM });
  watcher = (await fx.open('oto', { path: '/index.html?popout=room&code=' + ROOM, viewport: { width: 900, height: 700 } })).page;
  await until(watcher, (c) => window.__zcCore?.S.roomModalStates[c]?.visible, ROOM, { timeout: 15000 });
});

const niaName = () => '#room-float-modal-' + ROOM + ' .user-item[data-user-id="' + id('nia') + '"] .member-name';
// The name as the watcher's member list paints it: its inline colour, in either form a browser writes.
const paintSeen = (hex) => until(watcher, ([sel, c, r]) => {
  const style = (document.querySelector(sel)?.getAttribute('style') || '').toUpperCase();
  return style.includes(c) || style.includes(r.toUpperCase());
}, [niaName(), hex, rgb(hex)], { timeout: 15000 });

test('the square and the hue slider make the colour; Make readable gives one the server takes and others see', { skip }, async () => {
  const page = await studio();
  assert.equal(await page.isVisible(D + '.cs-eyedropper'), false, 'no eyedropper where the page has none');
  const box = await page.locator(D + '.cs-sv').boundingBox();
  // The pointer: the middle of the square is half saturation, half brightness.
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  assert.equal(await page.getAttribute(D + '.cs-sv', 'aria-valuetext'), 'Saturation 50%, brightness 50%');
  await page.focus(D + '.cs-sv');
  for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+ArrowRight');
  for (let i = 0; i < 6; i++) await page.keyboard.press('Shift+ArrowUp');
  await page.focus(D + '.cs-hue');
  await page.keyboard.press('End');
  assert.equal(await page.getAttribute(D + '.cs-hue', 'aria-label'), 'Hue');
  assert.equal(await hexOf(page), '#FF0004', 'full saturation and brightness at hue 359');
  await page.focus(D + '.cs-sv');
  for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await hexOf(page), '#CC0003', 'ten steps of 0.02 down');
  for (let i = 0; i < 5; i++) await page.keyboard.press('Shift+ArrowLeft');
  assert.equal(await hexOf(page), '#CC6668', 'five steps of 0.1 to the left');
  assert.equal(await page.getAttribute(D + '.cs-sv', 'aria-valuetext'), 'Saturation 50%, brightness 80%');
  // Light on the chat background: said so, still allowed, and "Make readable" is offered.
  assert.match(await page.textContent(D + '.cs-warn-text'), /^Light color/);
  assert.match(await page.textContent(D + '.cs-preview-label'), /^2\.\d:1 Light$/);
  // The shading covers the top of the square, where the light colours are.
  const shaded = await page.$eval(D + '.cs-sv-shade', (c) => [c.getContext('2d').getImageData(100, 2, 1, 1).data[3], c.getContext('2d').getImageData(100, 98, 1, 1).data[3]]);
  assert.deepEqual([shaded[0] > 0, shaded[1]], [true, 0]);

  await page.click(D + '.cs-make-readable');
  const fixed = await hexOf(page);
  assert.notEqual(fixed, '#CC6668');
  for (const bg of ['#D4D0CA', '#E1DFDC']) assert.ok(ratio(fixed, bg) >= 3, fixed + ' on ' + bg);
  assert.equal(await page.textContent(D + '.cs-warn-text'), '✓ Readable on the chat background');
  assert.equal(await page.isVisible(D + '.cs-make-readable'), false);
  await saved(page, /everyone sees your new color/);
  await paintSeen(fixed);
});

test('the custom gradient: stops chosen, recoloured and moved are the stops everyone sees', { skip }, async () => {
  const page = await studio({ eyeDropper: '#2f9e44' });
  await page.click(D + '.cs-grad[data-value="custom"]');
  assert.equal(await page.getAttribute(D + '.cs-grad[data-value="custom"]', 'aria-pressed'), 'true');
  // Stop 3 (yellow) darkened on the square with the keyboard.
  await page.click(D + '.cs-stop[data-stop="2"]');
  await page.focus(D + '.cs-sv');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  // Stop 5 typed in, then moved one place to the left.
  await page.click(D + '.cs-stop[data-stop="4"]');
  await page.fill(D + '.cs-hex', '123456');
  await page.click(D + '.cs-stop-left');
  // Stop 7 from the eyedropper.
  await page.click(D + '.cs-stop[data-stop="6"]');
  await page.click(D + '.cs-eyedropper');
  await until(page, () => document.querySelector('#color-studio-overlay .cs-hex').value === '#2F9E44');
  const want = [CLASSIC[0], CLASSIC[1], '#E6E600', '#123456', CLASSIC[3], CLASSIC[5], '#2F9E44'];
  assert.equal(await page.textContent(D + '.cs-warn-text'), '✓ Gradient — your 7 colors');
  assert.equal(await page.getAttribute(D + '.cs-stop[data-stop="3"]', 'aria-pressed'), 'false');
  await saved(page, /your 7 colors are live/);
  // The plan animates: the name is painted with Nia's animated signature, drawn as her stops.
  const paint = sig(id('nia'), true);
  await paintSeen(paint);
  await until(watcher, ([sel, c, stops]) => {
    const sheet = document.getElementById('zc-name-gradients')?.textContent || '';
    const el = document.querySelector(sel);
    return sheet.includes(c) && sheet.includes(stops) && el && getComputedStyle(el).backgroundImage.includes('linear-gradient');
  }, [niaName(), paint, want.join(',')]);
  // The name moves even in performance mode, and an idle window pauses it.
  await watcher.evaluate(() => document.documentElement.classList.add('perf-mode'));
  assert.equal(await watcher.$eval(niaName(), (e) => getComputedStyle(e).animationName), 'zc-rainbow-name');
  await watcher.evaluate(() => document.documentElement.classList.add('zc-idle'));
  assert.equal(await watcher.$eval(niaName(), (e) => getComputedStyle(e).animationPlayState), 'paused');
  await watcher.evaluate(() => document.documentElement.classList.remove('zc-idle'));
});

test('a refused colour keeps the dialog open and says why', { skip }, async () => {
  const page = await studio();
  // The saved gradient opens for editing; pressed again, "Custom" gives way to a plain colour.
  assert.equal(await page.getAttribute(D + '.cs-grad[data-value="custom"]', 'aria-pressed'), 'true');
  await page.click(D + '.cs-grad[data-value="custom"]');
  await page.fill(D + '.cs-hex', sig(id('nia'), false));
  await page.click(D + '.cs-save');
  await until(page, () => /reserved/.test(document.querySelector('#color-studio-overlay .cs-status').textContent));
  assert.equal(await page.isEnabled(D + '.cs-save'), true, 'another try is possible');
  assert.match(await page.getAttribute(D + '.cs-status', 'class'), /cs-error/);
});

test('a palette plan offers its palette only: no square, no gradients, other colours not taken', { skip }, async () => {
  await api(fx.srv, fx.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: id('pam'), coins: 200 });
  assert.equal((await ask(await fx.socket('pam'), 'wallet-buy-subscription', { tier: 'palette', subType: 'namecolor', months: 1 })).success, true);
  const page = await studio({ who: 'pam' });
  assert.match(await page.textContent(D + '.cs-sub'), /curated palette/);
  assert.deepEqual(await page.$$eval(D + '.cs-sv, ' + D + '.cs-gradients, ' + D + '.cs-make-readable:not([hidden])', (e) => e.length), 0);
  await page.fill(D + '.cs-hex', '#123457');
  assert.equal(await page.isEnabled(D + '.cs-save'), false, 'a colour outside the palette is not taken');
  const first = await page.getAttribute(D + '.cs-quick .cs-swatch', 'data-color');
  await page.click(D + '.cs-quick .cs-swatch');
  assert.equal(await hexOf(page), first.toUpperCase());
  await saved(page, /everyone sees your new color/);
});
