// One room pop-out's message list and member sidebar fed with small fixtures: live messages
// that beat the history, catch-up merges and reloads, announcement cards, the sidebar's
// order, badges and type-ahead.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, listTexts } from './lib.mjs';

const CODE = 'general';
let browser;
let site;
let srv;
let pop;
let me;

after(async () => {
  await pop?.context.close();
});
browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    const users = await addUsers(srv, ['pia']);
    me = users.pia.user;
    pop = await openRoomPopout(browser, site, srv, users.pia, CODE);
    await roomShown(pop.page, CODE);
  },
});

const T0 = Date.parse('2026-03-01T10:00:00Z');
const msg = (id, minutes, content = 'm' + id) => ({
  id, user_id: 9000 + id, username: 'u' + id, content, created_at: new Date(T0 + minutes * 60000).toISOString(), reactions: [],
});

test('history, live and catch-up messages keep id order', async () => {
  const page = pop.page;
  await page.evaluate(({ code, a, b, c, live }) => {
    const st = __zcRooms.getRoomModalState(code);
    st.pendingHistory = true;
    __zcRooms.appendRoomMessage(live, code); // a live message that beat the history
    __zcRooms.onMessageHistory({ channelCode: code, messages: [a, b, c] });
  }, { code: CODE, a: msg(900001, 1), b: msg(900003, 2), c: msg(900005, 3), live: msg(900007, 4, 'live one') });
  let texts = (await listTexts(page, CODE)).filter((t) => !t.startsWith('--'));
  assert.deepEqual(texts, ['m900001', 'm900003', 'm900005', 'live one']);

  // A catch-up page: a known id is dropped, an older one goes to its id place.
  await page.evaluate(({ code, dup, older, newer }) => {
    const st = __zcRooms.getRoomModalState(code);
    st.pendingCatchup = true;
    __zcRooms.onMessageHistory({ channelCode: code, messages: [dup, older, newer] });
  }, { code: CODE, dup: msg(900003, 2), older: msg(900004, 2), newer: msg(900009, 5) });
  texts = (await listTexts(page, CODE)).filter((t) => !t.startsWith('--'));
  assert.deepEqual(texts, ['m900001', 'm900003', 'm900004', 'm900005', 'live one', 'm900009']);
  assert.equal(await page.evaluate((c) => __zcCore.S.roomModalStates[c].newestMsgId, CODE), 900009);

  // A catch-up of 100 or more reloads the whole history instead of merging.
  const before = await page.evaluate(() => window.__emits.length);
  await page.evaluate((code) => {
    const st = __zcRooms.getRoomModalState(code);
    st.pendingCatchup = true;
    const many = Array.from({ length: 100 }, (_, i) => ({ id: 910000 + i, user_id: 1, username: 'x', content: 'bulk', created_at: new Date().toISOString() }));
    __zcRooms.onMessageHistory({ channelCode: code, messages: many });
  }, CODE);
  const sent = await page.evaluate((n) => window.__emits.slice(n), before);
  assert.deepEqual(sent.filter((e) => e.event === 'get-messages').map((e) => e.payload), [{ code: CODE }]);
  assert.equal((await listTexts(page, CODE)).filter((t) => t === 'bulk').length, 0);
  await until(page, (c) => !__zcCore.S.roomModalStates[c].pendingHistory, CODE);
});

test('announcement cards stand among the history by time; an untimed card holds them all back', async () => {
  const page = pop.page;
  const render = (extra) => page.evaluate(({ code, msgs, t1, extra }) => {
    if (!extra) __zcRooms.showAnnouncementCard(code, { id: 71, content: 'timed card', senderName: 'Boss', createdAt: t1 });
    else for (const a of extra) __zcRooms.showAnnouncementCard(code, a);
    __zcRooms.showAnnouncementCard(code, { id: 71, content: 'duplicate' });
    __zcRooms.getRoomModalState(code).pendingHistory = true;
    __zcRooms.onMessageHistory({ channelCode: code, messages: msgs });
    return Array.from(document.querySelectorAll('#room-float-messages-' + code + ' > :not(.room-float-date-sep)')).map((e) =>
      (e.classList.contains('room-admin-announcement') ? 'card:' + e.dataset.announcementId : e.dataset.msgId));
  }, { code: CODE, msgs: [msg(920001, 1), msg(920002, 3)], t1: new Date(T0 + 2 * 60000).toISOString(), extra });
  assert.deepEqual(await render(null), ['920001', 'card:71', '920002']);
  const card = page.locator('#room-float-messages-general .room-admin-announcement', { hasText: 'timed card' });
  assert.match(await card.textContent(), /Announcement\s+from Boss\s+\d\d:\d\d/);

  const order = await render([{ id: 72, content: 'untimed card' },
    { id: 73, content: '<img src=x onerror=alert(1)>', senderName: '<b>x</b>', bannerUrl: '/uploads/../etc/passwd.png' }]);
  assert.deepEqual(order.slice(0, 2), ['920001', '920002']);
  assert.deepEqual(order.slice(2).sort(), ['card:71', 'card:72', 'card:73']);
  const hostile = page.locator('.room-admin-announcement[data-announcement-id="73"]');
  assert.equal(await hostile.locator('img').count(), 0, 'no banner outside the uploads and no markup from content');
  assert.match(await hostile.textContent(), /from <b>x<\/b>/);
});

test('member sidebar: fixed order, owner badge, rows kept while unchanged, the mic owner on stage', async () => {
  const page = pop.page;
  const result = await page.evaluate(({ code, myId }) => {
    const S = __zcCore.S;
    const owner = S.channels.find((c) => c.code === code).created_by;
    S.voiceRosters[code] = { queue: [{ userId: 302 }], camUsers: [303] };
    S.roomOnlineUsers[code] = [
      { id: myId, username: 'pia', joinOrder: 5 },
      { id: owner, username: 'admin', joinOrder: 1 },
      { id: 301, username: 'zed', joinOrder: 2, online: false },
      { id: 302, username: 'queued', joinOrder: 9 },
      { id: 303, username: 'cammy', joinOrder: 3 },
    ];
    __zcRooms.renderMemberSidebar(code);
    const list = document.getElementById('room-float-sidebar-users-' + code);
    const names = (root) => Array.from(root.querySelectorAll('.user-item .member-name')).map((e) => e.textContent);
    const first = list.querySelector('.user-item[data-user-id="' + myId + '"]');
    first.__marker = true;
    __zcRooms.renderMemberSidebar(code);
    const kept = list.querySelector('.user-item[data-user-id="' + myId + '"]').__marker === true;
    return {
      all: names(list),
      sticky: names(list.querySelector('.room-queue-sticky')),
      camGroup: names(list.querySelector('.room-cam-group')),
      ownerBadge: list.querySelector('.user-item[data-user-id="' + owner + '"] .room-role-badge')?.title,
      offline: list.querySelector('.user-item[data-user-id="301"]').classList.contains('offline'),
      count: document.getElementById('room-float-user-count-' + code).textContent,
      ownGift: !!first.querySelector('.member-gift-btn'),
      kept,
    };
  }, { code: CODE, myId: me.id });
  assert.deepEqual(result.all, ['queued', 'cammy', 'admin', 'zed', 'pia']);
  assert.deepEqual(result.sticky, ['queued', 'cammy']);
  assert.deepEqual(result.camGroup, ['cammy']);
  assert.equal(result.ownerBadge, 'Kapitan');
  assert.equal(result.offline, true);
  assert.equal(result.count, '4');
  assert.equal(result.ownGift, false);
  assert.equal(result.kept, true);

  const stage = await page.evaluate(({ code, myId }) => {
    const S = __zcCore.S;
    S.voiceRosters[code] = { micOwnerId: myId, queue: [], camUsers: [] };
    S.roomOnlineUsers[code] = [{ id: myId, username: 'pia', joinOrder: 1 }];
    __zcRooms.renderMemberSidebar(code);
    return [document.getElementById('room-float-sidebar-users-' + code).textContent,
      document.getElementById('room-float-user-count-' + code).textContent];
  }, { code: CODE, myId: me.id });
  assert.deepEqual(stage, ['No one here', '1']);
});

test('type-ahead: a repeated letter cycles, another letter narrows, a pause starts over', async () => {
  const page = pop.page;
  await page.evaluate((code) => {
    const S = __zcCore.S;
    S.voiceRosters[code] = { queue: [], camUsers: [] };
    S.roomOnlineUsers[code] = ['anna', 'abel', 'bob', 'alex'].map((n, i) => ({ id: 400 + i, username: n, joinOrder: i }));
    __zcRooms.renderMemberSidebar(code);
  }, CODE);
  const selected = () => page.evaluate(() => document.querySelector('.kbd-nav-selected .member-name')?.textContent);
  // A real key from the page body goes through the page-wide handler.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('a');
  assert.equal(await selected(), 'anna');
  const steps = await page.evaluate((code) => {
    const t = Date.now();
    const out = [];
    for (const [key, at] of [['a', t + 100], ['a', t + 200], ['a', t + 300], ['b', t + 1500], ['a', t + 3000], ['l', t + 3100]]) {
      __zcRooms.typeAhead(code, key, at);
      out.push(document.querySelector('.kbd-nav-selected .member-name').textContent);
    }
    return out;
  }, CODE);
  assert.deepEqual(steps, ['abel', 'alex', 'anna', 'bob', 'anna', 'alex']);
});

test('room codes that name Object members reach no per-room map', async () => {
  const polluted = await pop.page.evaluate(() => {
    const S = __zcCore.S;
    for (const code of ['__proto__', 'constructor', 'toString']) {
      __zcRooms.onMessageHistory({ channelCode: code, enforcers: [1], settings: { x: 1 }, messages: [] });
      for (const fn of S.socket.listeners('online-users')) fn({ channelCode: code, users: [{ id: 1 }] });
      __zcRooms.getRoomModalState(code).visible = true;
      __zcRooms.openRoomByCode(code);
    }
    return [({}).visible, ({}).x, Object.getPrototypeOf(S.roomEnforcers) === Object.prototype,
      Object.getPrototypeOf(S.roomOnlineUsers) === Object.prototype, typeof S.roomModalStates.toString];
  });
  assert.deepEqual(polluted, [undefined, undefined, true, true, 'function']);
});
