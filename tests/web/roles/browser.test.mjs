// Roles in Chromium against the real server: the administrator hands out a role in the
// assignment centre, and the target's open windows offer the role's menu entries at once,
// without a reload; the role manager creates a role through its form.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

let code;
const pages = {};
const fx = browserFixture({
  users: ['rtarget', 'rother'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const made = await ask(admin, 'create-channel', { name: 'Role Hall', isPrivate: false, roomCategory: 'general' });
    assert.equal(made.success, true, JSON.stringify(made));
    code = made.channel.code;
    for (const name of ['admin', 'rtarget', 'rother']) {
      pages[name] = await openRoomPopout(f.browser, f.site, f.srv, f.login(name), code);
      f.pages.push(pages[name]);
      await roomShown(pages[name].page, code);
    }
    pages.targetMain = await openRoomPopout(f.browser, f.site, f.srv, await f.signIn('rtarget'), code, { main: true });
    f.pages.push(pages.targetMain);
    await until(pages.targetMain.page, () => window.__zcCore?.S.socket?.connected, undefined, { timeout: 15000 });
    for (const name of ['admin', 'rtarget', 'rother'])
      await until(pages[name].page, (c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item').length === 3, code);
  },
});

async function menuOn(page, name) {
  const row = page.locator(`#room-float-sidebar-users-${code} .user-item`, { has: page.locator('.member-name', { hasText: new RegExp('^' + name + '$') }) });
  await row.click({ button: 'right' });
  await page.waitForSelector('#user-context-menu');
  const labels = await page.$$eval('#user-context-menu .user-menu-item', (els) => els.map((e) => e.textContent));
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('user-context-menu'));
  return labels;
}

test('a role given in the assignment centre opens its menu entries in the target\'s open windows', { skip: fx.skip }, async () => {
  const target = pages.rtarget.page;
  const before = await menuOn(target, 'rother');
  assert.ok(!before.includes('Room Moderation') && !before.includes('Admin Tools'), before.join(', '));

  const { page } = pages.admin;
  const targetId = fx.login('rtarget').user.id;
  await page.evaluate(() => window.openRoleAssignCenter());
  await page.locator(`#rac-users [data-user-id="${targetId}"]`).click();
  await page.locator('#rac-channels [data-scope="server"]').click();
  await page.selectOption('#rac-role', { label: '● Moderator — Lv.50' });
  assert.equal(await page.inputValue('#rac-level'), '50');
  // Protected permissions stay for administrators to switch; this caller is one.
  assert.equal(await page.isDisabled('#rac-config [data-perm="manage_roles"]'), false);
  await page.click('#rac-save');
  await page.waitForSelector('#role-assign-center-modal', { state: 'detached' });

  for (const p of [target, pages.targetMain.page]) await until(p, () => window.__zcCore.S.user.effectiveLevel === 50);
  const after = await menuOn(target, 'rother');
  assert.ok(after.includes('Room Moderation') && after.includes('Admin Tools'), after.join(', '));
  const stored = JSON.parse(await pages.targetMain.page.evaluate(() => sessionStorage.getItem('lumet_user')));
  assert.deepEqual(stored.roles.map((r) => r.name), ['Moderator']);

  // Taking the role back closes the entries again, still without a reload.
  await page.evaluate((id) => window.openRoleAssignCenter(id), targetId);
  await page.locator('#rac-channels [data-scope="server"]').click();
  assert.match(await page.textContent('#rac-current'), /Moderator — Lv\.50/);
  await page.selectOption('#rac-role', '');
  await page.click('#rac-save');
  await until(target, () => window.__zcCore.S.user.effectiveLevel === 0);
  const again = await menuOn(target, 'rother');
  assert.ok(!again.includes('Room Moderation'), again.join(', '));
});

test('the assignment centre shows only the users and roles below a non-administrator', { skip: fx.skip }, async () => {
  // rother becomes a level-50 moderator with promote_user in the room; rtarget stays plain.
  const admin = await fx.socket('admin');
  const roles = (await ask(admin, 'get-roles', {})).roles;
  const senior = roles.find((r) => r.name === 'Senior Moderator');
  const room = (await ask(admin, 'get-role-assignment-data', { channelId: null })).channels.find((c) => c.name === 'Role Hall');
  const given = await ask(admin, 'assign-role', { userId: fx.login('rother').user.id, roleId: senior.id, channelId: room.id, customLevel: 50, customPerms: null });
  assert.equal(given.success, true, JSON.stringify(given));

  const { page } = pages.rother;
  await page.evaluate(() => window.openRoleAssignCenter());
  await page.waitForSelector('#rac-users [data-user-id]');
  const listed = await page.$$eval('#rac-users [data-user-id]', (els) => els.map((e) => Number(e.dataset.userId)));
  assert.deepEqual(listed, [fx.login('rtarget').user.id]);
  await page.locator('#rac-users [data-user-id]').click();
  // No server-wide scope for a non-administrator: only the shared room.
  assert.deepEqual(await page.$$eval('#rac-channels [data-scope]', (els) => els.map((e) => e.dataset.scope)), [String(room.id)]);
  await page.locator('#rac-channels [data-scope]').click();
  const offered = await page.$$eval('#rac-role option', (els) => els.map((e) => e.textContent));
  assert.ok(offered.every((t) => t === '-- No Role --' || Number(t.match(/Lv\.(\d+)/)[1]) < 50), offered.join(', '));
  await page.selectOption('#rac-role', { label: '● Helper — Lv.25' });
  assert.equal(await page.isDisabled('#rac-config [data-perm="manage_roles"]'), true);
  assert.equal(await page.isDisabled('#rac-config [data-perm="view_history"]'), false);
  assert.equal(await page.getAttribute('#rac-level', 'max'), '49');
  await page.click('#rac-cancel');
  await page.waitForSelector('#role-assign-center-modal', { state: 'detached' });
});

test('the role manager creates a role from its form', { skip: fx.skip }, async () => {
  const { page } = pages.admin;
  await page.evaluate(() => window.openRoleManager());
  await page.waitForSelector('#role-list .roles-item');
  await page.click('#role-new');
  await page.fill('#role-name', '   ');
  await page.click('#role-save');
  assert.equal(await page.textContent('#role-status'), 'Name is required.');
  await page.fill('#role-name', 'Greeter');
  await page.fill('#role-level', '');
  await page.check('#role-form [data-perm="view_history"]');
  await page.click('#role-save');
  await until(page, () => Array.from(document.querySelectorAll('#role-list .roles-item')).some((e) => e.textContent.includes('Greeter') && e.textContent.includes('lv.25')));
  await page.click('#role-modal-close');
  const admin = await fx.socket('admin');
  const made = (await ask(admin, 'get-roles', {})).roles.find((r) => r.name === 'Greeter');
  assert.deepEqual(made.permissions, ['view_history']);
});
