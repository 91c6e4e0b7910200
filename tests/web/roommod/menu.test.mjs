// The user menu and moderation dialogs in room pop-outs against the real server: the entries a
// plain member, a Tanod and the room owner get, a kick closing the kicked user's window, staff
// changes reaching other windows, and private nicknames.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { createRoom, setRoomStaff } from '../../lib/state.mjs';
import { addUsers, openRoomPopout, roomShown, sql } from '../rooms/lib.mjs';

let ROOM;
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
    users = await addUsers(srv, ['kapa', 'tana', 'mema', 'tgta']);
    for (const n of Object.keys(users)) ids[n] = Number(users[n].user.id);
    ROOM = (await createRoom(srv, f.admin, users.kapa, 'Mod Hall')).code;
    await setRoomStaff(srv, users.kapa, ROOM, users.tana);
    for (const n of ['kapa', 'tana', 'mema', 'tgta']) {
      pages[n] = await openRoomPopout(browser, site, srv, users[n], ROOM);
      await roomShown(pages[n].page, ROOM);
    }
    for (const n of Object.keys(pages)) {
      await until(pages[n].page, (c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item').length === 4, ROOM);
    }
  },
});

// Right-clicks the member row of `name` and answers the menu's top-level labels.
async function menuOn(page, name) {
  const row = page.locator(`#room-float-sidebar-users-${ROOM} .user-item`, { has: page.locator('.member-name', { hasText: new RegExp('^' + name + '$') }) });
  await row.click({ button: 'right' });
  await page.waitForSelector('#user-context-menu');
  return page.$$eval('#user-context-menu .user-menu-item', (els) => els.map((e) => e.textContent));
}

async function submenu(page, label) {
  await page.locator('#user-context-menu .user-menu-item', { hasText: new RegExp('^' + label + '$') }).click();
  const sub = page.locator(`.user-menu-sub[data-submenu-of="${label}"]`);
  await sub.waitFor();
  return sub.locator('.user-menu-item').allTextContents();
}

async function closeMenu(page) {
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('user-context-menu') && !document.querySelector('.user-menu-sub'));
}

test('the menu offers moderation by room role: none to a member, moderation to a Tanod, both to the owner', async () => {
  const gifts = await pages.mema.page.evaluate(() => window.__zcCore.S.serverSettings.services_enabled === 'true');
  const common = ['View Profile', 'Direct Message', 'Whisper', 'Add Friend', 'Block User', 'Ignore User', '🚩 Report User',
    ...(gifts ? ['Send a Gift'] : []), 'Invite to Private Room'];
  const moderation = ['Kick from Room', 'Ban from Room', 'Disable in Room', 'Disable Voice', 'Disable Text', 'Disable Camera'];
  const cases = [
    ['mema', [], null, null],
    ['tana', ['Room Moderation'], moderation, null],
    ['kapa', ['Room Moderation', 'Manage Tanod'], moderation, ['Make Kagawad', 'Make Tanod']],
  ];
  for (const [viewer, extra, mod, tanod] of cases) {
    const { page } = pages[viewer];
    const labels = await menuOn(page, 'tgta');
    assert.deepEqual(labels, [...common, ...extra], viewer);
    if (mod) assert.deepEqual(await submenu(page, 'Room Moderation'), mod, viewer);
    if (tanod) assert.deepEqual(await submenu(page, 'Manage Tanod'), tanod, viewer);
    await closeMenu(page);
  }
  // On oneself: no whisper, no friendship, no moderation.
  const self = await menuOn(pages.kapa.page, 'kapa');
  assert.deepEqual(self, ['View Profile', 'Direct Message']);
  await closeMenu(pages.kapa.page);
  // The Tanod may not act on the owner: the server refuses and says why.
  const refused = await pages.tana.page.evaluate((p) => window.__zcCore.S.socket.timeout(5000).emitWithAck('room-kick-user', p),
    { userId: ids.kapa, channelCode: ROOM, reason: '' });
  assert.match(refused.error, /owner/);
});

test('a restriction from the menu reaches every window and flips the entry', async () => {
  const { page } = pages.tana;
  await menuOn(page, 'mema');
  await submenu(page, 'Room Moderation');
  await page.locator('.user-menu-sub .user-menu-item', { hasText: 'Disable Text' }).click();
  for (const n of ['tana', 'mema', 'kapa']) {
    await until(pages[n].page, ([c, id]) => ((window.__zcCore.S.roomRestrictions[c] || {})[id] || {}).text === true, [ROOM, ids.mema]);
  }
  await menuOn(page, 'mema');
  const items = await submenu(page, 'Room Moderation');
  assert.ok(items.includes('Re-enable Text') && !items.includes('Disable Text'), items.join(', '));
  await page.locator('.user-menu-sub .user-menu-item', { hasText: 'Re-enable Text' }).click();
  await until(pages.mema.page, ([c, id]) => window.__zcCore.S.roomRestrictions[c][id].text === false, [ROOM, ids.mema]);
});

test('the owner makes a Tanod and every window gets the new staff list', async () => {
  const { page } = pages.kapa;
  await menuOn(page, 'mema');
  await submenu(page, 'Manage Tanod');
  await page.locator('.user-menu-sub .user-menu-item', { hasText: /^Make Tanod$/ }).click();
  for (const n of ['kapa', 'tgta', 'mema']) {
    await until(pages[n].page, ([c, id]) => (window.__zcCore.S.roomEnforcers[c] || []).includes(id), [ROOM, ids.mema]);
  }
  await menuOn(page, 'mema');
  assert.deepEqual(await submenu(page, 'Manage Tanod'), ['Promote to Kagawad', 'Remove Tanod']);
  await page.locator('.user-menu-sub .user-menu-item', { hasText: 'Remove Tanod' }).click();
  await until(pages.tgta.page, ([c, id]) => !(window.__zcCore.S.roomEnforcers[c] || []).includes(id), [ROOM, ids.mema]);
});

test('a private nickname shows in the sidebar, and an empty answer removes it', async () => {
  const { page } = pages.mema;
  const setNick = async (answer) => {
    const done = page.evaluate(([id]) => window.editLocalNickname(id, 'tgta'), [ids.tgta]);
    await page.waitForSelector('#native-dialog-input', { state: 'visible' });
    await page.fill('#native-dialog-input', answer);
    await page.click('#native-dialog-ok');
    await done;
  };
  await setNick('Buddy');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lumet_nicknames'))), { [ids.tgta]: 'Buddy' });
  await until(page, (c) => Array.from(document.querySelectorAll('#room-float-sidebar-users-' + c + ' .member-name'))
    .some((e) => e.textContent === 'Buddy'), ROOM);
  await setNick('');
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lumet_nicknames'))), {});
  await until(page, (c) => !Array.from(document.querySelectorAll('#room-float-sidebar-users-' + c + ' .member-name'))
    .some((e) => e.textContent === 'Buddy'), ROOM);
});

test('a kick from the dialog closes the kicked user\'s room window and tells the reason', async () => {
  const { page } = pages.tana;
  await menuOn(page, 'tgta');
  await submenu(page, 'Room Moderation');
  await page.locator('.user-menu-sub .user-menu-item', { hasText: 'Kick from Room' }).click();
  await page.waitForSelector('#native-dialog-input', { state: 'visible' });
  assert.equal(await page.textContent('#native-dialog-title'), '🚪 Kick from Room');
  assert.equal(await page.textContent('#native-dialog-text'), 'User: tgta — reason is optional.');
  await page.fill('#native-dialog-input', 'be nice');
  await page.click('#native-dialog-ok');
  const kicked = pages.tgta.page;
  await until(kicked, () => window.__emits.some((e) => e.event === 'leave-room-modal'));
  await until(kicked, () => /Reason: be nice/.test((document.getElementById('room-access-denied-modal') || {}).textContent || ''));
  await until(kicked, () => window.__hostDouble.ops.some((o) => o.op === 'window.destroy'));
  // The others' sidebars drop the kicked user.
  await until(pages.kapa.page, (c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item').length === 3, ROOM);
});

// A 1×1 PNG.
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cfc0f01f0005000201e2217bc40000000049454e44ae426082', 'hex');

test('a user report from the menu carries the details, the room and an uploaded screenshot', async () => {
  const { page } = pages.kapa;
  await menuOn(page, 'mema');
  await page.locator('#user-context-menu .user-menu-item', { hasText: '🚩 Report User' }).click();
  await page.waitForSelector('#report-dialog');
  assert.equal(await page.textContent('#report-dialog .report-title'), '🚩 Report mema');
  assert.deepEqual(await page.$$eval('#report-dialog .report-category option', (os) => os.map((o) => o.value)),
    ['harassment', 'spam', 'inappropriate', 'impersonation', 'other']);
  // Empty details send nothing and keep the dialog.
  await page.click('#report-dialog .report-submit');
  assert.ok(await page.$('#report-dialog'));
  await page.setInputFiles('#report-dialog .report-file', [
    { name: 'shot.png', mimeType: 'image/png', buffer: PNG },
    { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') },
  ]);
  await page.waitForSelector('#report-dialog .report-shot img');
  assert.ok(await page.evaluate(() => window.__zcCore.S.notifications.some((n) => n.message === 'Only images allowed (png, jpg, gif, webp)')));
  await page.selectOption('#report-dialog .report-category', 'spam');
  await page.fill('#report-dialog .report-details', '  posts ads  ');
  await page.click('#report-dialog .report-submit');
  await until(page, () => !document.getElementById('report-dialog'));
  const row = () => sql(srv, `SELECT type || '|' || category || '|' || reason || '|' || target_user_id || '|' || channel_code || '|' || evidence FROM reports`);
  // The report goes without an answer: wait for its row.
  for (let i = 0; i < 200 && !row(); i++) await new Promise((r) => setTimeout(r, 50));
  const [type, category, reason, target, channel, evidence] = row().split('|');
  assert.deepEqual([type, category, reason, Number(target), channel], ['user', 'spam', 'posts ads', ids.mema, ROOM]);
  assert.match(JSON.parse(evidence)[0], /^\/uploads\/report-[0-9a-f]{32}\.png$/);
});

test('an administrator\'s Admin Tools: a display name under 5 characters sends nothing; Edit Username checks as you type', async () => {
  const admin = await srv.login();
  const a = await openRoomPopout(browser, site, srv, admin, ROOM);
  pages.admin = a;
  const { page } = a;
  await roomShown(page, ROOM);
  await until(page, (c) => Array.from(document.querySelectorAll('#room-float-sidebar-users-' + c + ' .member-name')).some((e) => e.textContent === 'mema'), ROOM);
  await menuOn(page, 'mema');
  assert.deepEqual(await submenu(page, 'Admin Tools'),
    ['Set Nickname', 'Change Display Name', 'Edit Username', 'Add Currency', 'Revoke Color', 'Transfer Admin']);
  await closeMenu(page);
  const renames = () => page.evaluate(() => window.__emits.filter((e) => e.event === 'admin-rename-user').map((e) => e.payload));
  for (const answer of ['abcd', 'abcde']) {
    await menuOn(page, 'mema');
    await submenu(page, 'Admin Tools');
    await page.locator('.user-menu-sub .user-menu-item', { hasText: 'Change Display Name' }).click();
    await page.waitForSelector('#native-dialog-input', { state: 'visible' });
    assert.equal(await page.inputValue('#native-dialog-input'), 'mema');
    await page.fill('#native-dialog-input', answer);
    await page.click('#native-dialog-ok');
  }
  await until(page, () => window.__emits.some((e) => e.event === 'admin-rename-user'));
  assert.deepEqual(await renames(), [{ userId: ids.mema, displayName: 'abcde' }]);
  // The server's rename reaches the member list of the open room window.
  await until(page, (c) => Array.from(document.querySelectorAll('#room-float-sidebar-users-' + c + ' .member-name')).some((e) => e.textContent === 'abcde'), ROOM);

  await menuOn(page, 'abcde');
  await submenu(page, 'Admin Tools');
  await page.locator('.user-menu-sub .user-menu-item', { hasText: 'Edit Username' }).click();
  await page.waitForSelector('#elu-dialog');
  assert.equal(await page.inputValue('#elu-dialog .elu-name'), 'mema');
  assert.equal(await page.textContent('#elu-dialog .elu-hint'), "That's already their username");
  await page.fill('#elu-dialog .elu-name', 'mema the second');
  assert.equal(await page.textContent('#elu-dialog .elu-hint'), 'Looks good');
  await page.press('#elu-dialog .elu-name', 'Enter');
  assert.equal(await page.textContent('#elu-dialog .elu-error'), 'Password is required.');
  assert.ok(!(await page.evaluate(() => window.__emits.some((e) => e.event === 'admin-rename-username'))));
  await page.click('#elu-dialog .elu-cancel');
  assert.equal(await page.$('#elu-dialog'), null);
});
