// Invitations in Chromium against the real server: the main window opens one invitation window
// per invitation, the window's Join and Decline, and the room window's Invite popup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, befriend, openWindow, connectUser, ask, created, sql } from './lib.mjs';
import { createRoom } from '../../lib/state.mjs';

let browser;
let site;
let srv;
let users;
let admin;

// An invite-only room of `owner`, made as the user menu makes one (with tia invited): {id, code}.
async function privateRoom(name, owner) {
  const s = await connectUser(srv, owner);
  try {
    const a = await ask(s, 'create-private-room', { name, targetUserId: users.tia.user.id });
    assert.equal(a.success, true, JSON.stringify(a));
    return { id: a.channel.id, code: a.channel.code };
  } finally {
    s.close();
  }
}

// A public room of `owner`, named "Room " + `tag`; answers its code.
const makeRoom = async (tag, owner) => (await createRoom(srv, admin, owner, 'Room ' + tag)).code;

const connected = (page) => until(page, () => window.__zcCore && window.__zcCore.S.socket && window.__zcCore.S.socket.connected,
  undefined, { timeout: 15000 });

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site, admin } = f);
    // pia owns more rooms here than a member may by default.
    srv.setSetting('max_rooms_per_user', '20');
    users = await addUsers(srv, ['pia', 'quin', 'rex', 'sol', 'tia']);
    await befriend(srv, users.pia, users.quin);
    await befriend(srv, users.pia, users.rex);
  },
});

test('the main window opens one invitation window per invitation and reuses a ping window for the same room', async () => {
  const a = (await privateRoom('Room inv-one', users.pia)).id;
  const b = (await privateRoom('Room inv-two', users.pia)).id;
  const one = await makeRoom('ping-one', users.pia);
  const main = await openWindow(browser, site, srv, users.quin, '');
  const pia = await connectUser(srv, users.pia);
  try {
    await connected(main.page);
    const first = await ask(pia, 'invite-to-channel', { targetUserId: users.quin.user.id, channelId: a });
    const second = await ask(pia, 'invite-to-channel', { targetUserId: users.quin.user.id, channelId: b });
    const l1 = 'roominvite-invite-' + first.invitationId;
    const l2 = 'roominvite-invite-' + second.invitationId;
    await until(main.page, ([x, y]) => window.__hostDouble.windows.has(x) && window.__hostDouble.windows.has(y), [l1, l2]);
    const [opts] = await created(main.page, l1);
    assert.equal(opts.title, 'Room Invitation');
    assert.deepEqual([opts.width, opts.height, opts.minWidth, opts.minHeight, opts.resizable, opts.maximizable, opts.decorations],
      [404, 232, 404, 232, false, false, false]);
    const q = new URLSearchParams(opts.url.split('?')[1]);
    assert.deepEqual(Object.fromEntries(q), { popout: 'roominvite', mode: 'invite', channelName: 'Room inv-one',
      inviterUsername: 'pia', invitationId: String(first.invitationId), channelId: String(a) });

    // Two pings for one room: the second brings the first window forward.
    const pingLabel = 'roominvite-ping-' + one;
    await ask(pia, 'join-channel', { code: one });
    assert.equal((await ask(pia, 'room-invite-friend', { targetUserId: users.quin.user.id, channelCode: one })).success, true);
    await until(main.page, (l) => window.__hostDouble.windows.has(l), pingLabel);
    await main.page.evaluate((code) => window.__zcCore.S.socket.listeners('room-invite-received')
      .forEach((fn) => fn({ channelCode: code, channelName: 'Room ping-one', inviterUsername: 'pia' })), one);
    await until(main.page, (l) => window.__hostDouble.ops.some((o) => o.op === 'window.setFocus' && o.args.label === l), pingLabel);
    assert.equal((await created(main.page, pingLabel)).length, 1);
    assert.deepEqual(main.page.errors, []);
  } finally {
    pia.close();
    await main.context.close();
  }
});

test('joining from an invitation window accepts it, opens the room window and tells the inviter', async () => {
  const { id, code } = await privateRoom('Room inv-join', users.pia);
  const pia = await connectUser(srv, users.pia);
  const sent = await ask(pia, 'invite-to-channel', { targetUserId: users.rex.user.id, channelId: id });
  const search = '?popout=roominvite&mode=invite&channelName=' + encodeURIComponent('Room <b>inv</b>') +
    '&inviterUsername=pia&invitationId=' + sent.invitationId + '&channelId=' + id;
  const win = await openWindow(browser, site, srv, users.rex, search, { viewport: { width: 404, height: 232 } });
  try {
    await until(win.page, () => !!document.getElementById('room-invite-join'));
    assert.equal(await win.page.title(), 'Room Invitation');
    assert.equal((await win.page.textContent('.room-invite-text')).trim(), 'pia invited you to join their private room');
    assert.equal(await win.page.textContent('.room-invite-room-name'), 'Room <b>inv</b>', 'the room name is shown as text');
    await connected(win.page);
    await win.page.click('#room-invite-join');
    assert.equal(await win.page.textContent('#room-invite-join'), 'Opening…');
    assert.equal(await win.page.isDisabled('#room-invite-decline'), true);
    await until(win.page, (label) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === label), 'room-' + code);
    await until(win.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
    const answered = await win.page.evaluate(() => window.__emits.filter((e) => e.event === 'respond-room-invitation').map((e) => e.payload));
    assert.deepEqual(answered, [{ invitationId: sent.invitationId, accept: true }]);
    assert.equal(sql(srv, `SELECT COUNT(*) FROM channel_members WHERE channel_id = ${id} AND user_id = ${users.rex.user.id}`), '1');
    await new Promise((resolve) => {
      const seen = () => pia.events.some((e) => e.event === 'room-invitation-response' && e.payload.accepted);
      if (seen()) return resolve();
      pia.on('room-invitation-response', resolve);
    });
  } finally {
    pia.close();
    await win.context.close();
  }
});

test('declining a ping only closes the window; Join joins the pinged room first', async () => {
  const code = await makeRoom('ping-join', users.pia);
  const search = '?popout=roominvite&mode=ping&channelName=Lobby&inviterUsername=pia&code=' + code;
  const decline = await openWindow(browser, site, srv, users.sol, search, { viewport: { width: 404, height: 232 } });
  const join = await openWindow(browser, site, srv, users.sol, search, { viewport: { width: 404, height: 232 } });
  try {
    await until(decline.page, () => !!document.getElementById('room-invite-decline'));
    assert.equal((await decline.page.textContent('.room-invite-text')).trim(), 'pia wants you to join their room');
    await connected(decline.page);
    await decline.page.click('#room-invite-decline');
    await until(decline.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
    const sentEvents = await decline.page.evaluate(() => window.__emits.map((e) => e.event));
    assert.ok(!sentEvents.includes('respond-room-invitation') && !sentEvents.includes('join-channel'), sentEvents.join());

    await connected(join.page);
    await join.page.click('#room-invite-join');
    await until(join.page, (l) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === l), 'room-' + code);
    const events = await join.page.evaluate(() => window.__emits.map((e) => e.event));
    assert.ok(events.includes('join-channel'), events.join());
  } finally {
    await decline.context.close();
    await join.context.close();
  }
});

test('the Invite popup lists online friends only, pings one, and closes on an outside click', async () => {
  const code = await makeRoom('pop-room', users.pia);
  const quin = await connectUser(srv, users.quin);
  const room = await openWindow(browser, site, srv, users.pia, '?popout=room&code=' + code);
  const lonely = await openWindow(browser, site, srv, users.sol, '?popout=room&code=' + code);
  try {
    await until(room.page, (c) => window.__zcCore.S.roomModalStates[c] && window.__zcCore.S.roomModalStates[c].visible &&
      window.__zcCore.S.onlineUserIds.size > 0 && window.__zcCore.S.friends.length === 2, code, { timeout: 15000 });
    await room.page.click('#room-float-invite-btn-' + code);
    await room.page.waitForSelector('#room-invite-popup');
    assert.equal(await room.page.textContent('#room-invite-popup .room-invite-head'), 'Invite Friends to Room');
    assert.deepEqual(await room.page.$$eval('.room-invite-name', (els) => els.map((e) => e.textContent)), ['quin'],
      'rex is a friend but offline');
    await room.page.click('.room-invite-send');
    const btn = room.page.locator('.room-invite-send');
    assert.equal(await btn.textContent(), 'Sent ✓');
    assert.equal(await btn.isDisabled(), true);
    assert.match(await btn.getAttribute('class'), /\bsent\b/);
    await new Promise((resolve) => {
      if (quin.events.some((e) => e.event === 'room-invite-received')) return resolve();
      quin.on('room-invite-received', resolve);
    });
    assert.deepEqual(quin.events.find((e) => e.event === 'room-invite-received').payload,
      { channelCode: code, channelName: 'Room pop-room', inviterUsername: 'pia' });
    await room.page.mouse.click(5, 590);
    await until(room.page, () => !document.getElementById('room-invite-popup'));

    await until(lonely.page, (c) => window.__zcCore.S.roomModalStates[c] && window.__zcCore.S.roomModalStates[c].visible,
      code, { timeout: 15000 });
    await lonely.page.click('#room-float-invite-btn-' + code);
    await lonely.page.waitForSelector('#room-invite-popup');
    assert.equal(await lonely.page.textContent('#room-invite-popup .room-invite-head'), 'Invite Friends');
    assert.equal(await lonely.page.textContent('#room-invite-popup .room-invite-empty'), 'No online friends to invite');
    assert.equal(await lonely.page.locator('.room-invite-row').count(), 0);
  } finally {
    quin.close();
    await room.context.close();
    await lonely.context.close();
  }
});
