// A user's picture, its shape, colour and status text reach every place other users see them:
// room messages and online lists, whispers, replies, DM partners, friend lists and requests,
// presence and search. The look is set through the user's own requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, nextEvent, until } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

const fx = browserFixture({ users: ['ava', 'bob_c', 'cyd'] });
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5f5f2a60000000049454e44ae426082', 'hex');

async function recorded(who) {
  const s = await fx.socket(who);
  s.events = [];
  s.onAny((event, payload) => s.events.push({ event, payload }));
  return s;
}

// Ava's look, set as the profile and shop windows set it.
async function dressAva() {
  const ava = fx.users.ava;
  const form = new FormData();
  form.append('avatar', new Blob([PNG], { type: 'image/png' }), 'me.png');
  const up = await (await fetch(fx.srv.url + '/api/upload-avatar', { method: 'POST', headers: { Authorization: 'Bearer ' + ava.token }, body: form })).json();
  assert.match(up.url, /^\/uploads\//);
  const s = await fx.socket('ava');
  assert.equal((await ask(s, 'set-avatar-shape', { shape: 'hex' })).success, true);
  assert.equal((await ask(s, 'set-status', { status: 'online', statusText: 'tuning the piano' })).success, true);
  await fetch(fx.srv.url + '/api/admin/wallet/adjust', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + fx.admin.token },
    body: JSON.stringify({ userId: ava.user.id, coins: 100 }) });
  const bought = await ask(s, 'wallet-buy-subscription', { tier: 'mythic', subType: 'user', months: 1 });
  assert.equal(bought.success, true, JSON.stringify(bought));
  const me = (await ask(s, 'get-user-profile', { userId: ava.user.id, silent: true })).profile;
  assert.match(me.subColor, /^#[0-9a-f]{6}$/i);
  return { avatar: up.url, shape: 'hex', color: me.subColor, s };
}

test('every list and message that names a user carries their picture, shape, colour and status text', { skip: fx.skip }, async () => {
  const look = await dressAva();
  const avaId = fx.users.ava.user.id;
  const boId = fx.users.bob_c.user.id;
  await fx.befriend('ava', 'bob_c');
  const bo = await recorded('bob_c');
  const ava = look.s;
  const checks = [];
  const expectLook = (where, rec, { avatar = 'avatar', shape = 'avatarShape', color = 'subColor' } = {}) => {
    checks.push(where);
    assert.equal(rec[avatar], look.avatar, where + ': picture');
    if (shape) assert.equal(rec[shape], look.shape, where + ': shape');
    if (color) assert.equal(rec[color], look.color, where + ': colour');
  };

  bo.emit('get-friends');
  const friends = await nextEvent(bo, 'friends-list');
  const entry = friends.friends.find((f) => f.friend_id === avaId);
  expectLook('friends list', entry);
  assert.equal(entry.statusText, 'tuning the piano');

  const found = await ask(bo, 'search-users', { query: 'ava' });
  expectLook('search', (found.users || []).find((u) => u.id === avaId));

  await ask(ava, 'start-dm', { targetUserId: boId });
  const opened = await nextEvent(bo, 'dm-opened');
  expectLook('DM partner', opened.dm_target);
  assert.equal(opened.dm_target.statusText, 'tuning the piano');

  for (const s of [ava, bo]) {
    await ask(s, 'join-channel', { code: 'lounge' });
    await ask(s, 'request-online-users', { code: 'lounge' });
  }
  const online = await ask(bo, 'request-online-users', { code: 'lounge' });
  expectLook('room online list', online.users.find((u) => u.id === avaId));

  const sent = await ask(ava, 'send-message', { code: 'lounge', content: 'hello from ava' });
  const live = await nextEvent(bo, 'new-message', { where: (p) => p.message.id === sent.id });
  expectLook('live room message', live.message, { shape: 'avatar_shape' });
  assert.equal(live.message.role.color, '');
  await ask(bo, 'send-message', { code: 'lounge', content: 'hi ava', replyTo: sent.id });
  bo.emit('get-messages', { code: 'lounge' });
  const history = await nextEvent(bo, 'message-history', { where: (p) => p.channelCode === 'lounge' });
  const old = history.messages.find((m) => m.id === sent.id);
  expectLook('history message', old, { shape: 'avatar_shape' });
  const reply = history.messages.find((m) => m.replyContext && m.replyContext.id === sent.id);
  assert.equal(reply.replyContext.subColor, look.color, 'reply banner colour');

  await ask(ava, 'whisper-message', { code: 'lounge', targetUserId: boId, content: 'psst' });
  const whisper = await nextEvent(bo, 'whisper-message');
  expectLook('whisper', whisper.message || whisper, { shape: 'avatar_shape' });

  // Presence: ava's last window closes and another opens.
  for (const s of fx.sockets.filter((x) => x.auth && x.auth.token === fx.users.ava.token)) s.disconnect();
  await nextEvent(bo, 'friend:presence', { where: (p) => p.userId === avaId && p.online === false });
  await recorded('ava');
  expectLook('presence', await nextEvent(bo, 'friend:presence', { where: (p) => p.userId === avaId && p.online }), { color: null });
  assert.equal(checks.length, 8);
});

test('a room window draws the author\'s picture in its shape on messages and in the member list', { skip: fx.skip }, async () => {
  const cy = fx.users.cyd;
  const form = new FormData();
  form.append('avatar', new Blob([PNG], { type: 'image/png' }), 'cy.png');
  const up = await (await fetch(fx.srv.url + '/api/upload-avatar', { method: 'POST', headers: { Authorization: 'Bearer ' + cy.token }, body: form })).json();
  const s = await fx.socket('cyd');
  await ask(s, 'set-avatar-shape', { shape: 'diamond' });
  await ask(s, 'join-channel', { code: 'music-hall' });
  await ask(s, 'request-online-users', { code: 'music-hall' });
  await ask(s, 'send-message', { code: 'music-hall', content: 'picture check' });

  const bo = await fx.signIn('bob_c');
  const { page, context } = await openRoomPopout(fx.browser, fx.site, fx.srv, bo, 'music-hall');
  fx.pages.push({ page, context });
  await roomShown(page, 'music-hall');
  const msg = page.locator('#room-float-messages-music-hall .message', { hasText: 'picture check' });
  await msg.waitFor();
  const img = msg.locator('img.message-avatar-img');
  assert.equal(await img.getAttribute('class'), 'message-avatar message-avatar-img avatar-diamond');
  assert.ok((await img.getAttribute('src')).endsWith(up.url));
  await until(page, (u) => !!document.querySelector(`#room-float-sidebar-users-music-hall .user-item[data-user-id="${u}"] img`), cy.user.id);
  const row = await page.$eval(`#room-float-sidebar-users-music-hall .user-item[data-user-id="${cy.user.id}"] img`, (el) => el.getAttribute('src'));
  assert.ok(row.endsWith(up.url));
});
