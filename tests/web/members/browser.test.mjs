// The All Members window in Chromium against the real server: a moderator bans from the window
// and every open members window follows live; the banned user's window is signed out; the rows
// offer only what the caller's rank allows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';

const pages = {};
const openMembers = async (f, name) => {
  const login = name === 'admin' ? f.admin : f.login(name);
  const p = await openRoomPopout(f.browser, f.site, f.srv, login, 'self', { viewport: { width: 860, height: 720 }, main: true });
  f.pages.push(p);
  await p.page.goto(f.site.origin + '/index.html?popout=members&code=self');
  await p.page.waitForSelector('#members-list .member-row', { timeout: 15000 });
  return p;
};
const row = (page, id) => page.locator(`#members-list .member-row[data-member-id="${id}"]`);

const fx = browserFixture({
  users: ['mmod', 'mtarget', 'mpeer'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const moderator = (await ask(admin, 'get-roles', {})).roles.find((r) => r.name === 'Moderator');
    const given = await ask(admin, 'assign-role', { userId: f.login('mmod').user.id, roleId: moderator.id, channelId: null });
    assert.equal(given.success, true, JSON.stringify(given));
    f.users.mmod = await f.signIn('mmod');
    pages.mod = await openMembers(f, 'mmod');
    pages.admin = await openMembers(f, 'admin');
    pages.target = await f.home('mtarget');
  },
});

test('a ban from the members window reaches every open members window and signs the user out', { skip: fx.skip }, async () => {
  const targetId = fx.login('mtarget').user.id;
  const { page } = pages.mod;
  // The moderator's own row has no actions; an administrator's row offers no ban.
  assert.equal(await row(page, fx.login('mmod').user.id).locator('[data-action]').count(), 0);
  assert.equal(await row(page, fx.admin.user.id).locator('[data-action="ban"]').count(), 0);
  assert.deepEqual(await row(page, targetId).locator('[data-action]').evaluateAll((els) => els.map((e) => e.dataset.action)),
    ['dm', 'nickname', 'add', 'remove', 'ban']);

  assert.ok(await pages.target.page.evaluate(() => sessionStorage.getItem('lumet_token') && window.__zcCore.S.user
    && document.getElementById('auth-screen').hidden), 'the user to ban is signed in');
  await row(page, targetId).locator('[data-action="ban"]').click();
  await page.fill('#admin-action-reason', 'flooding');
  await page.click('#admin-action-confirm');
  for (const p of [page, pages.admin.page]) {
    await until(p, (id) => document.querySelector(`#members-list .member-row[data-member-id="${id}"]`)?.classList.contains('banned'), targetId);
    assert.equal(await p.textContent('#members-modal [data-stat="banned"] .n'), '1');
  }
  // Signed out: the session is gone from the window and the sign-in screen is back.
  await until(pages.target.page, () => !sessionStorage.getItem('lumet_token') && !window.__zcCore.S.user
    && !document.getElementById('auth-screen').hidden);

  // The filter and the search follow the new state.
  await pages.admin.page.click('#members-modal [data-filter="banned"]');
  assert.deepEqual(await pages.admin.page.$$eval('#members-list .member-row', (els) => els.map((e) => Number(e.dataset.memberId))), [targetId]);
  await pages.admin.page.click('#members-modal [data-filter="all"]');
  await pages.admin.page.fill('#members-search', 'mpe');
  await until(pages.admin.page, () => document.querySelectorAll('#members-list .member-row').length === 1);

  // Unban from the administrator's window.
  await pages.admin.page.fill('#members-search', '');
  await until(pages.admin.page, () => document.querySelectorAll('#members-list .member-row').length > 1);
  await row(pages.admin.page, targetId).locator('[data-action="unban"]').click();
  await until(page, (id) => !document.querySelector(`#members-list .member-row[data-member-id="${id}"]`)?.classList.contains('banned'), targetId);
});

test('the member profile opens from a row and closes on Escape', { skip: fx.skip }, async () => {
  const peer = fx.login('mpeer').user.id;
  const { page } = pages.admin;
  await row(page, peer).locator('.mm-name').click();
  await page.waitForSelector('#member-profile-overlay .mm-current');
  assert.match(await page.textContent('#member-profile-overlay'), /@mpeer/);
  assert.match(await page.textContent('#member-profile-overlay .mm-details'), /User ID #\d+/);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#member-profile-overlay', { state: 'detached' });
});

test('account dialogs: a wrong password keeps Transfer Admin open; a coin correction previews and applies', { skip: fx.skip }, async () => {
  const peer = fx.login('mpeer').user.id;
  const { page } = pages.admin;
  await page.evaluate((id) => window.openTransferAdminDialog(id, 'mpeer'), peer);
  await page.fill('#transfer-admin-password', 'not-my-password');
  await page.click('#transfer-admin-confirm');
  await until(page, () => document.getElementById('transfer-admin-error').textContent === 'Your password is not correct.');
  assert.equal(await page.inputValue('#transfer-admin-password'), '');
  // A click on the backdrop closes it.
  await page.locator('#transfer-admin-modal').click({ position: { x: 40, y: 300 } });
  await page.waitForSelector('#transfer-admin-modal', { state: 'detached' });

  await page.evaluate((id) => window.openEditBalanceDialog(id, 'mpeer', 300), peer);
  await page.fill('#edit-balance-amount', '-500');
  assert.equal(await page.textContent('#edit-balance-preview'), 'New balance: 0 ZC');
  await page.fill('#edit-balance-amount', '12');
  await page.click('#edit-balance-apply');
  await page.waitForSelector('#edit-balance-modal', { state: 'detached' });
  const peerSocket = await fx.socket(await fx.signIn('mpeer'));
  assert.equal((await ask(peerSocket, 'get-wallet-balance')).coins, 12);
});

test('create account: the name is checked as typed, Create waits for it, and the server\'s answer closes the dialog', { skip: fx.skip }, async () => {
  const { page } = pages.admin;
  await page.evaluate(() => window.openCreateAccountDialog());
  await page.fill('#ca-password', 'long-enough-1');
  await page.fill('#ca-username', 'mpeer');
  await until(page, () => document.getElementById('ca-username-hint').textContent === 'This username is already taken.');
  assert.equal(await page.isDisabled('#ca-create'), true);
  await page.fill('#ca-username', 'Zoë ✨');
  await until(page, () => document.getElementById('ca-username-hint').textContent === 'Username is available.');
  await page.click('#ca-create');
  await page.waitForSelector('#create-account-modal', { state: 'detached' });
  assert.ok(await page.evaluate(() => window.__zcCore.S.notifications.some((n) => n.message === 'Account created.')));
  assert.equal((await fx.srv.signIn('Zoë ✨', 'long-enough-1')).status, 200);
});

test('Edit Username from a member row renames the member in the open list', { skip: fx.skip }, async () => {
  const peer = fx.login('mpeer').user.id;
  const { page } = pages.admin;
  await row(page, peer).locator('[data-action="username"]').click();
  await page.waitForSelector('#elu-dialog');
  await page.fill('#elu-dialog .elu-name', 'mpeer-renamed');
  await page.fill('#elu-dialog .elu-pass', fx.srv.password);
  await page.click('#elu-dialog .elu-ok');
  await page.waitForSelector('#elu-dialog', { state: 'detached' });
  await until(page, (id) => document.querySelector(`#members-list .member-row[data-member-id="${id}"] .mm-name`)?.textContent === 'mpeer-renamed', peer);
});
