// How a room pop-out opens, is refused and closes: joining or not, private rooms, the
// open-room limit, kicks and the Invisible status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture, ask } from '../../lib/browser.mjs';
import { banFromRoom, createRoom, must } from '../../lib/state.mjs';
import { addUsers, openRoomPopout, roomShown, sql, setSetting } from './lib.mjs';

let browser;
let site;
let srv;
let users;

const fx = browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['quin', 'rafa', 'sage', 'tess']);
    users.admin = await srv.login();
  },
});

const sentEvents = (page) => page.evaluate(() => window.__emits.map((e) => e.event));
const closedByHost = (page) => until(page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close' || o.op === 'window.destroy'));

test('a non-member joins a public room first; a member goes straight to the entry check', async () => {
  const first = await openRoomPopout(browser, site, srv, users.quin, 'lounge');
  try {
    await roomShown(first.page, 'lounge');
    const events = await sentEvents(first.page);
    assert.ok(events.indexOf('join-channel') >= 0 && events.indexOf('join-channel') < events.indexOf('request-online-users'));
    assert.deepEqual(events.filter((e) => ['get-messages', 'get-active-announcements', 'request-voice-users'].includes(e)),
      ['get-messages', 'get-active-announcements', 'request-voice-users']);
  } finally {
    await first.context.close();
  }
  const again = await openRoomPopout(browser, site, srv, users.quin, 'lounge');
  try {
    await roomShown(again.page, 'lounge');
    assert.ok(!(await sentEvents(again.page)).includes('join-channel'));
    // Asking to open a shown room only raises it.
    const n = await again.page.evaluate(() => window.__emits.length);
    await again.page.evaluate(() => __zcRooms.openRoomByCode('lounge'));
    assert.equal(await again.page.evaluate(() => window.__emits.length), n);
  } finally {
    await again.context.close();
  }
});

test('a private room the user does not belong to closes the window without any request', async () => {
  const hideout = (await must(srv, users.sage, 'create-private-room', { name: 'Hideout', targetUserId: users.tess.user.id })).channel.code;
  const p = await openRoomPopout(browser, site, srv, users.admin, hideout);
  try {
    await closedByHost(p.page);
    const events = await sentEvents(p.page);
    assert.ok(events.includes('get-channels'));
    for (const e of ['join-channel', 'request-online-users', 'get-messages']) assert.ok(!events.includes(e), e);
  } finally {
    await p.context.close();
  }
});

test('over the open-room limit the dialog offers to switch rooms; Cancel closes the pop-out', async () => {
  setSetting(srv, 'room_open_limit', '1');
  const a = await openRoomPopout(browser, site, srv, users.rafa, 'general');
  const b = await openRoomPopout(browser, site, srv, users.rafa, 'lounge');
  try {
    await roomShown(a.page, 'general');
    await b.page.waitForSelector('#room-limit-modal', { timeout: 15000 });
    const text = await b.page.textContent('#room-limit-modal');
    assert.match(text, /Room Limit Reached/);
    assert.match(text, /You need to close # General in order to open # Lounge\./);
    assert.equal(await b.page.locator('#room-limit-modal button', { hasText: 'Close & Open' }).count(), 1);
    assert.equal(await b.page.evaluate(() => __zcCore.S.roomModalStates.lounge?.visible ?? false), false);
    await b.page.click('#room-limit-modal .room-limit-dismiss');
    await closedByHost(b.page);
  } finally {
    setSetting(srv, 'room_open_limit', '10');
    await a.context.close();
    await b.context.close();
  }
});

test('a kick of someone else changes nothing; a kick of this user leaves and explains', async () => {
  const p = await openRoomPopout(browser, site, srv, users.sage, 'lounge');
  try {
    await roomShown(p.page, 'lounge');
    const fire = (payload) => p.page.evaluate((pl) => {
      for (const fn of __zcCore.S.socket.listeners('room:user_kicked')) fn(pl);
    }, payload);
    await fire({ channelCode: 'lounge', userId: 424242, reason: 'not you' });
    assert.equal(await p.page.locator('#room-access-denied-modal').count(), 0);
    assert.equal(await p.page.evaluate(() => __zcCore.S.roomModalStates.lounge.visible), true);

    await fire({ channelCode: 'lounge', userId: users.sage.user.id, reason: '<i>spam</i>' });
    await p.page.waitForSelector('#room-access-denied-modal');
    const text = await p.page.textContent('#room-access-denied-modal');
    assert.match(text, /You have been kicked from this room\./);
    assert.match(text, /# Lounge/);
    assert.match(text, /Reason: <i>spam<\/i>/);
    await until(p.page, () => window.__emits.some((e) => e.event === 'leave-room-modal'));
    await closedByHost(p.page);
  } finally {
    await p.context.close();
  }
});

test('an Invisible user gets the notice instead of the room; OK closes the pop-out', async () => {
  await ask(await fx.socket(users.tess), 'set-status', { status: 'invisible' });
  const p = await openRoomPopout(browser, site, srv, users.tess, 'lounge', { user: { ...users.tess.user, status: 'invisible' } });
  try {
    await p.page.waitForSelector('#room-access-denied-modal', { timeout: 15000 });
    assert.match(await p.page.textContent('#room-access-denied-modal'), /You can't be in rooms while your status is Invisible\./);
    const events = await sentEvents(p.page);
    assert.ok(!events.includes('join-channel') && !events.includes('request-online-users'));
    await p.page.click('#room-access-denied-modal .room-modal-ok');
    await closedByHost(p.page);
  } finally {
    await p.context.close();
  }
});

test('in the main window rooms float; six closed rooms stay cached and a seventh drops the oldest', async () => {
  const side = [null];
  for (let i = 1; i <= 7; i++) side.push((await createRoom(srv, users.admin, users.admin, 'Side ' + i)).code);
  const m = await openRoomPopout(browser, site, srv, users.quin, null, { main: true, viewport: { width: 1200, height: 800 } });
  try {
    await until(m.page, (code) => __zcCore.S.socket?.connected && __zcCore.S.channels.some((c) => c.code === code), side[7], { timeout: 15000 });
    const openAndClose = async (code) => {
      await m.page.evaluate((c) => __zcRooms.openRoomByCode(c), code);
      await roomShown(m.page, code);
      assert.equal(await m.page.evaluate((c) => document.getElementById('room-float-modal-' + c).classList.contains('standalone'), code), false);
      await m.page.click('#room-float-close-btn-' + code);
      await until(m.page, (c) => document.getElementById('room-float-modal-' + c)?.style.display !== 'flex', code);
    };
    for (let i = 1; i <= 6; i++) await openAndClose(side[i]);
    assert.deepEqual(await m.page.evaluate(() => __zcCore.S.closedRoomOrder), side.slice(1, 7));
    // Reopening a cached room shows its kept element again.
    const two = side[2];
    await m.page.evaluate((c) => { document.getElementById('room-float-modal-' + c).__kept = true; }, two);
    await m.page.evaluate((c) => __zcRooms.openRoomByCode(c), two);
    await roomShown(m.page, two);
    assert.equal(await m.page.evaluate((c) => document.getElementById('room-float-modal-' + c).__kept, two), true);
    // Minimized, a second open only restores it, without any join traffic.
    await m.page.click('#room-float-min-btn-' + two);
    assert.equal(await m.page.evaluate((c) => document.getElementById('room-float-modal-' + c).classList.contains('room-float-minimized'), two), true);
    assert.equal(await m.page.isVisible('#room-float-content-' + two), false);
    const sentBefore = await m.page.evaluate(() => window.__emits.length);
    await m.page.evaluate((c) => __zcRooms.openRoomByCode(c), two);
    assert.deepEqual(await m.page.evaluate((c) => [__zcCore.S.roomModalStates[c].minimized,
      document.getElementById('room-float-modal-' + c).classList.contains('room-float-minimized')], two), [false, false]);
    const sent = await m.page.evaluate((n) => window.__emits.slice(n).map((e) => e.event), sentBefore);
    assert.ok(!sent.includes('join-channel') && !sent.includes('request-online-users'), sent.join());
    await m.page.click('#room-float-close-btn-' + two);
    await openAndClose(side[7]);
    const state = await m.page.evaluate((c) => ({
      order: __zcCore.S.closedRoomOrder,
      gone: !document.getElementById('room-float-modal-' + c) && !__zcCore.S.roomModalStates[c],
    }), side[1]);
    assert.deepEqual(state.order, [3, 4, 5, 6, 2, 7].map((i) => side[i]));
    assert.equal(state.gone, true);
    assert.deepEqual(m.page.errors, []);
  } finally {
    await m.context.close();
  }
});

test('a join the server never confirms gives up after 8 seconds and closes the pop-out', async () => {
  await banFromRoom(srv, users.admin, 'music-hall', users.quin);
  // Banned users do not see the room; a stale list entry makes the client try anyway.
  const p = await openRoomPopout(browser, site, srv, users.quin, 'music-hall', { clock: true });
  try {
    // The window's own request for its room is answered (with nothing) before this round trip.
    await until(p.page, () => __zcCore.S.socket?.connected && window.__emits.some((e) => e.event === 'get-channels'), null, { timeout: 15000 });
    await p.page.evaluate(() => __zcCore.S.socket.timeout(5000).emitWithAck('ping-check'));
    assert.deepEqual(await p.page.evaluate(() => __zcCore.S.channels), []);
    await p.page.evaluate(() => {
      __zcCore.S.channels.push({ id: 999, code: 'music-hall', name: 'Music Hall', is_member: 0 });
      __zcRooms.openRoomByCode('music-hall');
    });
    await until(p.page, () => window.__emits.some((e) => e.event === 'join-channel'));
    await p.page.clock.fastForward(7000);
    assert.equal(await p.page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.close')), false);
    await p.page.clock.fastForward(1500);
    await closedByHost(p.page);
    assert.equal(await p.page.evaluate(() => __zcCore.S.roomModalStates['music-hall']?.visible ?? false), false);
  } finally {
    await p.context.close();
  }
});

test('the typing line hides 3 seconds after the latest notice', async () => {
  const p = await openRoomPopout(browser, site, srv, users.rafa, 'lounge', { clock: true });
  try {
    await roomShown(p.page, 'lounge');
    const notice = (name) => p.page.evaluate((n) => {
      for (const fn of __zcCore.S.socket.listeners('user-typing')) fn({ channelCode: 'lounge', username: n, userId: 777 });
    }, name);
    const line = () => p.page.evaluate(() => {
      const el = document.getElementById('room-float-typing-lounge');
      return el.style.display === 'none' ? '' : el.textContent;
    });
    await notice('<b>vee</b>');
    assert.equal(await line(), '<b>vee</b> is typing…');
    await p.page.clock.fastForward(2500);
    await notice('wes');
    await p.page.clock.fastForward(2500);
    assert.equal(await line(), 'wes is typing…');
    await p.page.clock.fastForward(600);
    assert.equal(await line(), '');
  } finally {
    await p.context.close();
  }
});
