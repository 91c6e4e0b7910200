// Room window controls against the real server: who sees Room Options and Set Room Topic, the
// topic dialog, the text switch and restrictions on the composer, the disabled overlay, and
// the timestamps check mark.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { createRoom, saveRoomSettings, setRoomStaff } from '../../lib/state.mjs';
import { addUsers, openRoomPopout, roomShown, sql, say } from '../rooms/lib.mjs';

let ROOM;
let QUIET;
let browser;
let site;
let srv;
let users;
const ids = {};
const pages = {};

after(async () => {
  for (const p of Object.values(pages)) await p.context.close().catch(() => {});
});
browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['kapc', 'tanc', 'memc']);
    for (const n of Object.keys(users)) ids[n] = Number(users[n].user.id);
    ROOM = (await createRoom(srv, f.admin, users.kapc, 'Control Hall')).code;
    QUIET = (await createRoom(srv, f.admin, users.kapc, 'Quiet Hall')).code;
    await saveRoomSettings(srv, users.kapc, QUIET, { text_enabled: 0, cameras_enabled: 0 });
    for (const code of [ROOM, QUIET]) await setRoomStaff(srv, users.kapc, code, users.tanc);
    for (const n of ['kapc', 'tanc', 'memc']) {
      pages[n] = await openRoomPopout(browser, site, srv, users[n], ROOM);
      await roomShown(pages[n].page, ROOM);
    }
  },
});

const visible = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && e.style.display !== 'none';
}, selector);

test('Room Options and Set Room Topic show by room role', async () => {
  const cases = [['kapc', true, true], ['tanc', false, true], ['memc', false, false]];
  for (const [n, options, topic] of cases) {
    const { page } = pages[n];
    await until(page, (c) => !!document.getElementById('room-float-options-btn-' + c), ROOM);
    assert.equal(await visible(page, '#room-float-options-btn-' + ROOM), options, n + ' options');
    assert.equal(await visible(page, `#room-float-menubar-${ROOM} [data-action="set-topic"]`), topic, n + ' topic');
  }
});

test('the owner sets the topic with Ctrl+Enter and the other windows show it', async () => {
  const { page } = pages.kapc;
  await page.click(`#room-float-menubar-${ROOM} .room-menu[data-menu="rooms"] .room-menu-label`);
  await page.click(`#room-float-menubar-${ROOM} [data-action="set-topic"]`);
  await page.waitForSelector('#room-set-topic-modal');
  await page.fill('#room-set-topic-modal .topic-text', '  Be kind  ');
  await page.press('#room-set-topic-modal .topic-text', 'Control+Enter');
  await until(page, () => !document.getElementById('room-set-topic-modal'));
  await until(pages.memc.page, (c) => /Be kind/.test(document.getElementById('room-float-topic-' + c).textContent), ROOM);
  // A member cannot, whatever the client sends.
  const refused = await pages.memc.page.evaluate((c) => window.__zcCore.S.socket.timeout(5000).emitWithAck('set-channel-topic', { code: c, topic: 'mine' }), ROOM);
  assert.match(refused.error, /owner or a Tanod/);
});

test('with text and cameras off the composer is read-only and the camera button off; lifting restrictions keeps them so', async () => {
  const q = await openRoomPopout(browser, site, srv, users.memc, QUIET);
  try {
    await roomShown(q.page, QUIET);
    const composer = () => q.page.evaluate((c) => {
      const e = document.getElementById('room-float-input-' + c);
      return [e.getAttribute('contenteditable'), e.getAttribute('data-placeholder')];
    }, QUIET);
    await until(q.page, (c) => document.getElementById('room-float-input-' + c).getAttribute('contenteditable') === 'false', QUIET);
    assert.deepEqual(await composer(), ['false', 'Chat has been disabled in this room']);
    const tan = pages.tanc.page;
    const set = (disabled) => tan.evaluate(([c, id, d]) => window.__zcCore.S.socket.timeout(5000).emitWithAck('room-set-user-restriction',
      { userId: id, channelCode: c, type: 'text', disabled: d }), [QUIET, ids.memc, disabled]);
    assert.equal((await set(true)).success, true);
    await until(q.page, (c) => document.getElementById('room-float-input-' + c).getAttribute('data-placeholder') === 'You have been restricted from texting in this room', QUIET);
    assert.equal((await set(false)).success, true);
    await until(q.page, (c) => document.getElementById('room-float-input-' + c).getAttribute('data-placeholder') === 'Chat has been disabled in this room', QUIET);
    assert.deepEqual(await composer(), ['false', 'Chat has been disabled in this room']);
    const camera = () => q.page.$eval('#room-float-camera-btn-' + QUIET, (b) => b.disabled);
    assert.equal(await camera(), true);
    const cam = (disabled) => tan.evaluate(([c, id, d]) => window.__zcCore.S.socket.timeout(5000).emitWithAck('room-set-user-restriction',
      { userId: id, channelCode: c, type: 'camera', disabled: d }), [QUIET, ids.memc, disabled]);
    assert.equal((await cam(true)).success, true);
    assert.equal((await cam(false)).success, true);
    await until(q.page, ([c, id]) => window.__zcCore.S.roomRestrictions[c]?.[id]?.camera === false, [QUIET, ids.memc]);
    assert.equal(await camera(), true);
  } finally {
    await q.context.close();
  }
});

test('a disabled user gets the overlay, and re-enabling removes it', async () => {
  const tan = pages.tanc.page;
  const send = (payload) => tan.evaluate((p) => window.__zcCore.S.socket.timeout(5000).emitWithAck('room-disable-user', p), payload);
  assert.equal((await send({ userId: ids.memc, channelCode: ROOM, reason: 'pause' })).success, true);
  await pages.memc.page.waitForSelector(`#room-float-modal-${ROOM} .room-disabled-overlay`);
  assert.match(await pages.memc.page.textContent('.room-disabled-overlay'), /You have been disabled in this room/);
  assert.equal(await pages.kapc.page.$('.room-disabled-overlay'), null);
  assert.equal((await send({ userId: ids.memc, channelCode: ROOM, remove: true })).success, true);
  await pages.memc.page.waitForSelector('.room-disabled-overlay', { state: 'detached' });
});

test('View › Show Timestamps flips the check mark, the message times and the stored choice', async () => {
  const { page } = pages.kapc;
  await say(page, ROOM, 'what time is it');
  await page.waitForSelector(`#room-float-messages-${ROOM} .message .message-time`, { state: 'attached' });
  const before = await page.evaluate((c) => window.__zcCore.S.roomModalStates[c].showTimestamps, ROOM);
  await page.click(`#room-float-menubar-${ROOM} .room-menu[data-menu="view"] .room-menu-label`);
  await page.click(`#room-float-menubar-${ROOM} [data-action="toggle-timestamps"]`);
  const item = `#room-float-menubar-${ROOM} [data-action="toggle-timestamps"]`;
  assert.equal(await page.getAttribute(item, 'aria-checked'), String(!before));
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_show_timestamps')), before ? '0' : '1');
  const times = await page.$$eval(`#room-float-messages-${ROOM} .message-time`, (ts) => ts.map((t) => t.style.display !== 'none'));
  assert.ok(times.length > 0, 'the list has message times');
  assert.ok(times.every((v) => v === !before), JSON.stringify(times));
  assert.equal(await page.evaluate((c) => document.querySelector('#room-float-menubar-' + c + ' .room-menu.open'), ROOM), null);
});

test('Set as Default Settings stores the display defaults, drops per-room Trivia keys and tells the server', async () => {
  const { page } = pages.tanc;
  await page.evaluate(() => {
    localStorage.setItem('lumet_trivia_otherroom', '0');
    localStorage.setItem('lumet_rt_default_old', 'x');
  });
  await page.click(`#room-float-menubar-${ROOM} .room-menu[data-menu="rooms"] .room-menu-label`);
  await page.click(`#room-float-menubar-${ROOM} [data-action="set-default-settings"]`);
  const stored = await page.evaluate(() => ({
    def: JSON.parse(localStorage.getItem('lumet_rt_default')),
    keys: Object.keys(localStorage).filter((k) => k.startsWith('lumet_trivia_') || k.startsWith('lumet_rt_default_')),
  }));
  assert.deepEqual(stored.keys, []);
  assert.equal(stored.def.showTrivia, true);
  assert.equal(typeof stored.def.showTimestamps, 'boolean');
  assert.deepEqual(Object.keys(stored.def).slice(0, 6), ['size', 'color', 'font', 'bold', 'italic', 'underline']);
  const sent = await page.evaluate(() => window.__emits.filter((e) => e.event === 'set-preference').map((e) => e.payload));
  assert.equal(sent.length, 1);
  assert.equal(sent[0].key, 'default_room_settings');
  assert.deepEqual(JSON.parse(sent[0].value), stored.def);
  assert.ok(await page.evaluate(() => window.__zcCore.S.notifications.some((n) => n.message === 'Saved as your default room settings')));
});
