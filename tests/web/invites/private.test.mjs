// Private rooms started from the user menu of a room window: "+ New Private Room" makes an
// invite-only room of the user's with the member invited, and the new room is then offered under
// "Invite to Private Room" for the next member. Against the real server in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, nextEvent, until } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

const ROOM = 'lounge';
const fx = browserFixture({ users: ['pia_p', 'quin_p', 'rex_p', 'sol_p'] });

async function inRoom(name) {
  const s = await fx.socket(name);
  s.events = [];
  s.onAny((event, payload) => s.events.push({ event, payload }));
  await ask(s, 'join-channel', { code: ROOM });
  await ask(s, 'request-online-users', { code: ROOM });
  return s;
}

async function menuItem(page, userId, path) {
  await page.locator(`#room-float-sidebar-users-${ROOM} .user-item[data-user-id="${userId}"]`).click({ button: 'right' });
  await page.waitForSelector('#user-context-menu');
  await page.locator('#user-context-menu .user-menu-item', { hasText: /^Invite to Private Room$/ }).click();
  const sub = page.locator('.user-menu-sub[data-submenu-of="Invite to Private Room"] .user-menu-item');
  await sub.first().waitFor();
  const labels = await sub.allTextContents();
  if (path) await sub.filter({ hasText: path }).click();
  return labels;
}

test('"+ New Private Room" creates an invite-only room with the member invited; the room is offered for the next invitation', { skip: fx.skip }, async () => {
  const quin = await inRoom('quin_p');
  const rex = await inRoom('rex_p');
  const login = await fx.signIn('pia_p');
  const { page, context } = await openRoomPopout(fx.browser, fx.site, fx.srv, login, ROOM);
  fx.pages.push({ page, context });
  await roomShown(page, ROOM);
  const quinId = fx.users.quin_p.user.id;
  await until(page, (id) => !!document.querySelector(`.user-item[data-user-id="${id}"]`), quinId);

  assert.deepEqual(await menuItem(page, quinId, '+ New Private Room'), ['+ New Private Room']);
  await page.waitForSelector('#native-dialog-input', { state: 'visible' });
  assert.equal(await page.textContent('#native-dialog-title'), 'New Private Room');
  await page.fill('#native-dialog-input', 'Pia’s Den');
  await page.click('#native-dialog-ok');

  const invitation = await nextEvent(quin, 'room-invitation');
  assert.equal(invitation.channelName, 'Pia’s Den');
  assert.equal(invitation.inviterUsername, 'pia_p');
  // Nobody else sees the room in a list.
  const others = await ask(rex, 'get-channels');
  assert.equal(others.channels.some((c) => c.id === invitation.channelId), false);

  const rexId = fx.users.rex_p.user.id;
  await until(page, (id) => window.__zcCore.S.channels.some((c) => c.id === id && c.code_visibility === 'invite_only'), invitation.channelId);
  assert.deepEqual(await menuItem(page, rexId, 'Pia’s Den'), ['Pia’s Den', '+ New Private Room']);
  const second = await nextEvent(rex, 'room-invitation');
  assert.equal(second.channelId, invitation.channelId);

  // Accepting makes quin a member, who finds the room in the list.
  assert.equal((await ask(quin, 'respond-room-invitation', { invitationId: invitation.id, accept: true })).success, true);
  const mine = await ask(quin, 'get-channels');
  assert.equal(mine.channels.find((c) => c.id === invitation.channelId).is_member, 1);
  assert.deepEqual(page.errors, []);
});

test('create-private-room refuses bad requests and creates nothing for them', { skip: fx.skip }, async () => {
  const sol = await fx.socket('sol_p');
  const owned = async () => (await ask(sol, 'get-channels')).channels.filter((c) => !c.is_dm && c.created_by === fx.users.sol_p.user.id).length;
  const before = await owned();
  const cases = [
    [{ name: '', targetUserId: fx.users.pia_p.user.id }, /name/i],
    [{ name: 'x'.repeat(51), targetUserId: fx.users.pia_p.user.id }, /50|long/i],
    [{ name: 'Den' }, 'Choose someone to invite.'],
    [{ name: 'Den', targetUserId: fx.users.sol_p.user.id }, 'You cannot invite yourself.'],
    [{ name: 'Den', targetUserId: 987654 }, 'User not found.'],
  ];
  for (const [payload, error] of cases) {
    const a = await ask(sol, 'create-private-room', payload);
    assert.equal(a.success, false, JSON.stringify(payload));
    if (error instanceof RegExp) assert.match(a.error, error);
    else assert.equal(a.error, error);
  }
  assert.equal(await owned(), before);
});
