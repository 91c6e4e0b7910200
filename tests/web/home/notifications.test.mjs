// The bell of the main window against the real server: what other users and the staff do
// (a mention, a friend request, an invitation, a wallet credit) reaches it live, is kept for
// the next sign-in, and an entry leads to its room.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, addUsers, connectClient } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';

let browser, site, srv, users, admin;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['wren', 'xavi', 'yuki']);
    admin = await srv.login();
  },
});

const ask = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);

const rows = (page) => page.$$eval('#notification-list .nc-item', (els) => els.map((e) => ({
  icon: e.querySelector('.nc-icon').className.replace('nc-icon ', ''),
  title: e.querySelector('.nc-item-title').textContent,
  message: e.querySelector('.nc-item-message').textContent,
  unread: e.classList.contains('unread'),
})));

test('a mention, a friend request, an invitation and a credit reach the bell as they happen', async () => {
  const wren = users.wren.user;
  const xavi = await connectClient(srv, users.xavi.token, 'xavi');
  const yuki = await connectClient(srv, users.yuki.token, 'yuki');
  const staff = await connectClient(srv, admin.token, 'admin');
  const w = await openRoomPopout(browser, site, srv, users.wren, null, { main: true, viewport: { width: 420, height: 700 } });
  try {
    // wren belongs to the lounge; a mention elsewhere, or by name inside a word, says nothing.
    const ws = await connectClient(srv, users.wren.token, 'wren');
    assert.equal((await ask(ws, 'join-channel', { code: 'lounge' })).success, true);
    ws.close();
    await until(w.page, () => window.__zcCore.S.socket && window.__zcCore.S.socket.connected
      && document.getElementById('home-notif-btn').offsetParent !== null);
    for (const s of [xavi, yuki]) assert.equal((await ask(s, 'join-channel', { code: 'lounge' })).success, true);
    assert.equal((await ask(yuki, 'send-message', { code: 'lounge', content: 'mail me at yuki@wrenfield or @wrenny' })).success, true);
    assert.equal((await ask(xavi, 'send-message', { code: 'lounge', content: 'hey [b]@WREN[/b], look   at\nthis' })).success, true);
    assert.equal((await ask(xavi, 'send-friend-request', { targetUserId: wren.id })).success, true);
    const rooms = (await ask(staff, 'get-channels')).channels;
    const hall = rooms.find((c) => c.code === 'music-hall');
    const lounge = rooms.find((c) => c.code === 'lounge');
    assert.equal((await ask(staff, 'invite-to-channel', { targetUserId: wren.id, channelId: hall.id })).success, true);
    const credit = await fetch(srv.url + '/api/admin/wallet/adjust', {
      method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + admin.token },
      body: JSON.stringify({ userId: wren.id, coins: 5, description: 'Welcome gift' }),
    });
    assert.equal(credit.status, 200);

    // The server's entries stand beside the window's own notes of the same events.
    const fromServer = () => window.__zcCore.S.notifications.filter((n) => !n.local).length;
    await until(w.page, () => window.__zcCore.S.notifications.filter((n) => !n.local).length === 4);
    const unread = await w.page.evaluate(() => window.__zcCore.S.unreadNotificationCount);
    assert.equal(await w.page.textContent('#home-notif-badge'), String(unread));
    await w.page.click('#home-notif-btn');
    await until(w.page, fromServer);
    assert.deepEqual((await rows(w.page)).filter((r) => r.icon !== 'nc-icon-system'), [
      { icon: 'nc-icon-transaction', title: 'Coins received', message: 'Welcome gift (+5 ZC)', unread: true },
      { icon: 'nc-icon-invite', title: 'Room invitation', message: 'admin invited you to #' + hall.name + '.', unread: true },
      { icon: 'nc-icon-friend', title: 'Friend request', message: 'xavi sent you a friend request.', unread: true },
      { icon: 'nc-icon-mention', title: 'xavi mentioned you in #' + lounge.name, message: 'hey @WREN, look at this', unread: true },
    ]);

    // The mention leads to its room.
    await w.page.click('#notification-list .nc-item:has(.nc-icon-mention)');
    await until(w.page, () => window.__zcCore.S.roomModalStates.lounge && window.__zcCore.S.roomModalStates.lounge.visible);
    assert.equal(await w.page.textContent('#home-notif-badge'), String(unread - 1));

    // A staff debit larger than the wallet is refused and leaves no entry behind.
    const refused = await fetch(srv.url + '/api/admin/wallet/adjust', {
      method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + admin.token },
      body: JSON.stringify({ userId: wren.id, amount: -100000 }),
    });
    assert.equal(refused.status, 400);
    // The next sign-in finds the same entries, the mention read.
    await w.page.reload();
    await until(w.page, () => window.__zcCore.S.socket && window.__zcCore.S.socket.connected
      && document.getElementById('home-notif-badge').textContent === '3');
    assert.deepEqual(await w.page.evaluate(() => window.__zcCore.S.notifications.map((n) => [n.type, !!n.readAt])),
      [['transaction', false], ['channel_invite', false], ['friend_request', false], ['mention', true]]);
    assert.deepEqual(w.page.errors, []);
  } finally {
    for (const s of [xavi, yuki, staff]) s.close();
    await w.context.close();
  }
});

test('an entry sounds once: in the window with the bell, not in every open window of the user', async () => {
  const main = await openRoomPopout(browser, site, srv, users.yuki, null, { main: true });
  const pop = { page: await main.context.newPage() };
  try {
    await pop.page.goto(site.origin + '/index.html?popout=connections&code=self');
    for (const p of [main.page, pop.page]) {
      await until(p, () => window.__zcCore && window.__zcCore.S.socket && window.__zcCore.S.socket.connected);
      await p.evaluate(() => {
        window.__sounds = [];
        window.__zcCore.setHook('playNotifySound', (sound) => window.__sounds.push(sound));
      });
    }
    const xavi = await connectClient(srv, users.xavi.token, 'xavi-2');
    assert.equal((await ask(xavi, 'send-friend-request', { targetUserId: users.yuki.user.id })).success, true);
    xavi.close();
    for (const p of [main.page, pop.page]) await until(p, () => window.__zcCore.S.notifications.some((n) => n.type === 'friend_request'));
    assert.deepEqual(await main.page.evaluate(() => window.__sounds), ['message']);
    assert.deepEqual(await pop.page.evaluate(() => window.__sounds), []);
  } finally {
    await main.context.close();
  }
});
