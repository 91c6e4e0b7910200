// The stage design of room windows in Chromium against the real server: a room pop-out is
// arranged as a desk however narrow, switching to the studio design puts every moved node back,
// and the member filter keeps working when the list is redrawn.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from './lib.mjs';

const CODE = 'lounge';
const fx = browserFixture({ users: ['sela', 'timo', 'ugo'] });

// Where each element of the window stands: its parent's id (or class) and its place there.
const layout = (c) => Array.from(document.querySelectorAll('#room-float-modal-' + c + ' [id]'))
  .map((e) => e.id + '<' + (e.parentNode.id || e.parentNode.className) + ':' + Array.prototype.indexOf.call(e.parentNode.children, e));

test('stage design: a narrow pop-out is a desk, studio puts every node back, the filter survives a redraw', { skip: fx.skip, timeout: 60000 }, async () => {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login('sela'), CODE, { viewport: { width: 600, height: 640 }, design: 'stage' });
  fx.pages.push(w);
  const { page } = w;
  await roomShown(page, CODE);
  await until(page, (c) => document.getElementById('room-float-modal-' + c).classList.contains('rs-stage-on'), CODE);
  const placed = await page.evaluate((c) => {
    const $ = (id) => document.getElementById(id + '-' + c);
    return {
      voice: !!$('room-float-voice').closest('.rs-stage'),
      panel: !!$('room-float-mic-panel').closest('.rs-stage'),
      options: !!$('room-float-options-btn').closest('.rs-rail-cmds'),
      invite: !!$('room-float-invite-btn').closest('.rs-rail-cmds'),
      icon: !!$('room-float-icon').closest('.rs-rail-head'),
      phone: $('room-float-modal').classList.contains('rs-phone'),
      search: document.querySelector('#room-float-modal-' + c + ' .rs-search').placeholder,
    };
  }, CODE);
  assert.deepEqual(placed, { voice: true, panel: true, options: true, invite: true, icon: true, phone: false, search: 'Find someone' });

  await page.evaluate(() => window.applyRoomDesign('studio'));
  await until(page, (c) => !document.getElementById('room-float-modal-' + c).classList.contains('rs-stage-on'), CODE);
  const studio = await page.evaluate(layout, CODE);
  const home = await page.evaluate((c) => {
    const $ = (id) => document.getElementById(id + '-' + c);
    return [$('room-float-voice').parentNode.id, $('room-float-options-btn').parentNode.id, $('room-float-icon').parentNode.id,
      $('room-float-icon').nextElementSibling.id];
  }, CODE);
  assert.deepEqual(home, ['room-float-sidebar-' + CODE, 'room-float-menubar-' + CODE, 'room-float-header-' + CODE, 'room-float-cat-' + CODE]);
  await page.evaluate(() => window.applyRoomDesign('stage'));
  await until(page, (c) => document.getElementById('room-float-modal-' + c).classList.contains('rs-stage-on'), CODE);
  await page.evaluate(() => window.applyRoomDesign('studio'));
  await until(page, (c) => !document.getElementById('room-float-modal-' + c).classList.contains('rs-stage-on'), CODE);
  assert.deepEqual(await page.evaluate(layout, CODE), studio, 'the second round trip ends where the first did');
  await page.evaluate(() => window.applyRoomDesign('stage'));
  await until(page, (c) => document.getElementById('room-float-modal-' + c).classList.contains('rs-stage-on'), CODE);

  // The filter hides who does not match, also in rows drawn after a newcomer arrived.
  const t = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login('timo'), CODE);
  fx.pages.push(t);
  await roomShown(t.page, CODE);
  await until(page, (c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item').length >= 2, CODE);
  await page.fill('#room-float-modal-' + CODE + ' .rs-search', 'TIM');
  const visible = (c) => Array.from(document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item'))
    .filter((r) => !r.classList.contains('rs-filtered')).map((r) => r.querySelector('.member-name').textContent);
  assert.deepEqual(await page.evaluate(visible, CODE), ['timo']);
  const u = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login('ugo'), CODE);
  fx.pages.push(u);
  await roomShown(u.page, CODE);
  await until(page, (c) => Array.from(document.querySelectorAll('#room-float-sidebar-users-' + c + ' .member-name')).some((n) => n.textContent === 'ugo'), CODE);
  await until(page, (c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item:not(.rs-filtered)').length === 1, CODE);
  assert.deepEqual(await page.evaluate(visible, CODE), ['timo']);
  await page.press('#room-float-modal-' + CODE + ' .rs-search', 'Escape');
  assert.equal(await page.evaluate((c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .rs-filtered').length, CODE), 0);
  assert.deepEqual(w.page.errors, []);
});
