// Room staff and the room window's own controls, with the room and its staff made through the
// product's requests: a Kagawad's menus, a Kagawad's kick, the Tools pages of the community,
// the join and leave lines switch, the room picture and a minimized floating room.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, nextEvent, until, setSetting } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown, sql } from '../rooms/lib.mjs';
import { setRoomAvatar } from '../../lib/state.mjs';

const fx = browserFixture({ users: ['kag_a', 'kag_b', 'tan_a', 'mem_a'] });
let code;

async function room() {
  if (code) return code;
  const admin = await fx.socket('admin');
  const made = await ask(admin, 'create-channel', { name: 'Staff Hall', isPrivate: false, roomCategory: 'general' });
  code = made.channel.code;
  for (const [name, isSenior] of [['kag_a', true], ['kag_b', true], ['tan_a', false]]) {
    const r = await ask(admin, 'room-set-enforcer', { userId: fx.users[name].user.id, channelCode: code, isSenior, remove: false });
    assert.equal(r.success, true, JSON.stringify(r));
  }
  return code;
}

async function enter(name) {
  const s = await fx.socket(name);
  s.events = [];
  s.onAny((event, payload) => s.events.push({ event, payload }));
  await ask(s, 'join-channel', { code });
  await ask(s, 'request-online-users', { code });
  return s;
}

async function popout(name, opts) {
  const { page, context } = await openRoomPopout(fx.browser, fx.site, fx.srv, await fx.signIn(name), code, opts);
  fx.pages.push({ page, context });
  await roomShown(page, code);
  return page;
}

async function menuOn(page, userId) {
  await page.keyboard.press('Escape');
  const row = page.locator(`#room-float-sidebar-users-${code} .user-item[data-user-id="${userId}"]`);
  await row.waitFor();
  await row.click({ button: 'right' });
  await page.waitForSelector('#user-context-menu');
  return page.$$eval('#user-context-menu .user-menu-item', (els) => els.map((e) => e.textContent));
}

async function submenu(page, label) {
  await page.locator('#user-context-menu .user-menu-item', { hasText: new RegExp('^' + label + '$') }).click();
  const sub = page.locator(`.user-menu-sub[data-submenu-of="${label}"]`);
  await sub.waitFor({ state: 'attached' });
  return { texts: (await sub.textContent()).trim(), items: await sub.locator('.user-menu-item').allTextContents() };
}

test('a Kagawad moderates: Room Moderation is offered, Manage Tanod is empty on another Kagawad, and a kick goes through', { skip: fx.skip }, async () => {
  await room();
  const mem = await enter('mem_a');
  await enter('tan_a');
  await enter('kag_b');
  const page = await popout('kag_a');
  const id = (n) => fx.users[n].user.id;

  const onMember = await menuOn(page, id('mem_a'));
  assert.ok(onMember.includes('Room Moderation') && onMember.includes('Manage Tanod'), onMember.join(', '));
  assert.deepEqual((await submenu(page, 'Manage Tanod')).items, ['Make Tanod']);

  await menuOn(page, id('tan_a'));
  assert.deepEqual((await submenu(page, 'Manage Tanod')).items, ['Remove Tanod']);

  await menuOn(page, id('kag_b'));
  assert.deepEqual(await submenu(page, 'Manage Tanod'), { texts: '', items: [] });

  await menuOn(page, id('mem_a'));
  const mod = await submenu(page, 'Room Moderation');
  assert.equal(mod.items[0], 'Kick from Room');
  await page.locator('.user-menu-sub .user-menu-item', { hasText: /^Kick from Room$/ }).click();
  await page.waitForSelector('#native-dialog-input', { state: 'visible' });
  await page.fill('#native-dialog-input', 'noise');
  await page.click('#native-dialog-ok');
  const kicked = await nextEvent(mem, 'room:user_kicked');
  assert.deepEqual([kicked.channelCode, kicked.userId, kicked.reason], [code, id('mem_a'), 'noise']);
  assert.deepEqual(page.errors, []);
});

test('Tools opens the raffle-hat page the server names, and says so when the bingo caller has none', { skip: fx.skip }, async () => {
  await room();
  setSetting(fx.srv, 'raffle_hat_url', 'https://raffle.example.test/hat');
  const page = await popout('tan_a');
  await until(page, () => window.__zcCore.S.serverSettings.raffle_hat_url === 'https://raffle.example.test/hat');
  const pick = async (action) => {
    await page.click(`#room-float-menubar-${code} .room-menu[data-menu="tools"] .room-menu-label`);
    await page.click(`#room-float-menubar-${code} [data-action="${action}"]`);
  };
  assert.deepEqual(await page.$$eval(`#room-float-menubar-${code} .room-menu[data-menu="tools"] .room-menu-item`, (els) => els.map((e) => e.textContent.trim()).slice(-2)),
    ['🎩 Raffle Hat', '🎱 Bingo Caller']);
  await pick('open-raffle-hat');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl' && o.args.url === 'https://raffle.example.test/hat'));
  await pick('open-bingo-caller');
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Bingo Caller is not set up on this server.'));
});

test('View › Show Join/Leave Messages hides and shows the lines; the header picture opens the lightbox', { skip: fx.skip }, async () => {
  await room();
  // The room picture, as the Room Options window uploads it.
  const up = { url: await setRoomAvatar(fx.srv, fx.admin, code) };
  await enter('tan_a');
  const page = await popout('kag_b');
  const line = page.locator(`#room-float-messages-${code} .join-leave-msg`).first();
  await line.waitFor();
  const toggle = async () => {
    await page.click(`#room-float-menubar-${code} .room-menu[data-menu="view"] .room-menu-label`);
    await page.click(`#room-float-menubar-${code} [data-action="toggle-join-leave"]`);
  };
  await toggle();
  assert.equal(await line.isVisible(), false);
  assert.equal(await page.evaluate((c) => localStorage.getItem('lumet_joinleave_' + c), code), '0');
  await toggle();
  assert.equal(await line.isVisible(), true);

  await page.click(`#room-float-icon-${code} img`);
  await until(page, (u) => document.getElementById('image-lightbox')?.style.display === 'flex' && document.getElementById('lightbox-img').src.endsWith(u), up.url);
});

test('a minimized floating room shows only its header', { skip: fx.skip }, async () => {
  await room();
  const login = await fx.signIn('tan_a');
  const { page, context } = await openRoomPopout(fx.browser, fx.site, fx.srv, login, null, { main: true, viewport: { width: 1200, height: 800 } });
  fx.pages.push({ page, context });
  await until(page, (c) => window.__zcCore.S.socket?.connected && window.__zcCore.S.channels.some((ch) => ch.code === c), code, { timeout: 15000 });
  await page.evaluate((c) => window.__zcRooms.openRoomByCode(c), code);
  await roomShown(page, code);
  assert.equal(await page.isVisible(`#room-float-toolbar-${code}`), true);
  await page.click(`#room-float-min-btn-${code}`);
  assert.deepEqual(await Promise.all([`#room-float-toolbar-${code}`, `#room-float-menubar-${code}`, `#room-float-content-${code}`]
    .map((sel) => page.isVisible(sel))), [false, false, false]);
  await page.click(`#room-float-min-btn-${code}`);
  assert.equal(await page.isVisible(`#room-float-toolbar-${code}`), true);
});

test('a room type change redraws the header of an open room window', { skip: fx.skip }, async () => {
  await room();
  const page = await popout('kag_a');
  const badge = () => page.$eval(`#room-float-cat-${code}`, (el) => [el.textContent, el.title]);
  assert.deepEqual(await badge(), ['G', 'General Room']);
  const admin = await fx.socket('admin');
  assert.equal((await ask(admin, 'set-room-type', { channelCode: code, type: 'adult' })).success, true);
  await until(page, (c) => document.getElementById('room-float-cat-' + c).textContent === '18', code);
  assert.deepEqual(await badge(), ['18', '18+ Room']);
  assert.equal((await ask(admin, 'set-room-type', { channelCode: code, type: 'general' })).success, true);
  await until(page, (c) => document.getElementById('room-float-cat-' + c).textContent === 'G', code);
});
