// The user menu's Admin Tools in Chromium against the real server: an administrator renames a
// member (display name and login name), adds coins (shown as done only on the server's ok) and
// revokes a colour with two clicks, each from a right-click on the member in a room window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask, passwordOf } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

let code;
const pages = {};
const fx = browserFixture({
  users: ['atarget'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const made = await ask(admin, 'create-channel', { name: 'Admin Desk', isPrivate: false, roomCategory: 'general' });
    assert.equal(made.success, true, JSON.stringify(made));
    code = made.channel.code;
    // The target holds a colour bought the ordinary way, and a highlight.
    const t = await f.socket('atarget');
    await fetch(f.srv.url + '/api/admin/wallet/adjust', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + f.admin.token },
      body: JSON.stringify({ userId: f.login('atarget').user.id, coins: 200 }) });
    for (const [tier, subType] of [['mythic', 'user'], ['sunrise', 'highlight']]) {
      const bought = await ask(t, 'wallet-buy-subscription', { tier, subType, months: 1 });
      assert.equal(bought.success, true, JSON.stringify(bought));
    }
    for (const name of ['admin', 'atarget']) {
      pages[name] = await openRoomPopout(f.browser, f.site, f.srv, name === 'admin' ? f.admin : await f.signIn(name), code);
      f.pages.push(pages[name]);
      await roomShown(pages[name].page, code);
    }
    await until(pages.admin.page, (c) => document.querySelectorAll('#room-float-sidebar-users-' + c + ' .user-item').length === 2, code);
  },
});

// Right-click the member in the admin's room window and pick an Admin Tools entry.
async function adminTool(label, name = 'atarget') {
  const { page } = pages.admin;
  const row = page.locator(`#room-float-sidebar-users-${code} .user-item`, { has: page.locator('.member-name', { hasText: name }) });
  await row.click({ button: 'right' });
  await page.locator('#user-context-menu [data-submenu="Admin Tools"]').click();
  await page.locator('.user-menu-sub[data-submenu-of="Admin Tools"] .user-menu-item', { hasText: new RegExp('^' + label + '$') }).click();
}

test('Change Display Name from Admin Tools reaches every window', { skip: fx.skip }, async () => {
  const { page } = pages.admin;
  const id = fx.login('atarget').user.id;
  await adminTool('Change Display Name');
  await page.fill('#native-dialog-input', 'Shy');
  await page.click('#native-dialog-ok');
  // Too short: nothing is sent, so the name stays.
  await adminTool('Change Display Name');
  await page.fill('#native-dialog-input', 'Target Person');
  await page.click('#native-dialog-ok');
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Display name changed to Target Person.'));
  assert.ok(!(await page.evaluate(() => window.__zcCore.S.notifications.some((n) => /Shy/.test(n.message)))));
  const admin = await fx.socket('admin');
  const profile = (await ask(admin, 'get-user-profile', { userId: id, silent: true })).profile;
  assert.equal(profile.displayName, 'Target Person');
  await until(pages.atarget.page, () => window.__zcCore.S.user.displayName === 'Target Person');

});

test('Add Currency rounds the amount and closes only on the server\'s ok', { skip: fx.skip }, async () => {
  const { page } = pages.admin;
  const s = await fx.socket(fx.login('atarget'));
  const before = (await ask(s, 'get-wallet-balance')).coins;
  await adminTool('Add Currency', 'Target Person');
  await page.waitForSelector('#add-currency-dialog');
  await page.fill('#add-currency-dialog .acd-amount', '0.4');
  await page.click('#add-currency-dialog .acd-ok');
  assert.equal(await page.isVisible('#add-currency-dialog'), true);
  // More than the server takes at once: refused, the dialog stays with the server's text.
  await page.fill('#add-currency-dialog .acd-amount', '999999999');
  await page.click('#add-currency-dialog .acd-ok');
  await until(page, () => document.querySelector('#add-currency-dialog .acd-error')?.textContent !== '');
  assert.equal(await page.textContent('#add-currency-dialog .acd-ok'), 'Add Currency');
  await page.fill('#add-currency-dialog .acd-amount', '2.6');
  await page.click('#add-currency-dialog .acd-ok');
  await page.waitForSelector('#add-currency-dialog', { state: 'detached' });
  assert.ok(await page.evaluate(() => window.__zcCore.S.notifications.some((n) => n.message === 'Added 3 ZC to Target Person.')));
  assert.equal((await ask(s, 'get-wallet-balance')).coins, before + 3);
});

test('Revoke Color lists the colours, arms on the first click and revokes on the second', { skip: fx.skip }, async () => {
  const { page } = pages.admin;
  await adminTool('Revoke Color', 'Target Person');
  await page.waitForSelector('#revoke-color-dialog .rcd-row');
  const rows = await page.$$eval('#revoke-color-dialog .rcd-row b', (els) => els.map((e) => e.textContent));
  assert.deepEqual(rows, ['Mythic — Name Color', 'Sunrise — Message Highlight (showing)']);
  assert.equal(await page.textContent('#revoke-color-dialog .rcd-all'), 'Revoke All (2)');
  const first = page.locator('#revoke-color-dialog .rcd-revoke').first();
  await first.click();
  assert.equal(await first.textContent(), 'Confirm');
  await first.click();
  await until(page, () => document.querySelector('#revoke-color-dialog .rcd-status').textContent === 'Name color revoked.');
  assert.deepEqual(await page.$$eval('#revoke-color-dialog .rcd-row b', (els) => els.map((e) => e.textContent)), ['Sunrise — Message Highlight (showing)']);
  // Every window drops the name colour at once, the target's own too.
  await until(pages.atarget.page, () => !window.__zcCore.S.user.subColor);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#revoke-color-dialog', { state: 'detached' });
});

test('Edit Username from Admin Tools needs the caller\'s password and signs the member in under the new name', { skip: fx.skip }, async () => {
  const { page } = pages.admin;
  await adminTool('Edit Username', 'Target Person');
  await page.waitForSelector('#elu-dialog');
  assert.equal(await page.inputValue('#elu-dialog .elu-name'), 'atarget');
  await page.fill('#elu-dialog .elu-name', 'a-new-login');
  await page.fill('#elu-dialog .elu-pass', 'wrong password');
  await page.click('#elu-dialog .elu-ok');
  await until(page, () => document.querySelector('#elu-dialog .elu-error').textContent !== '');
  assert.equal(await page.inputValue('#elu-dialog .elu-pass'), '');
  await page.fill('#elu-dialog .elu-pass', fx.srv.password);
  await page.click('#elu-dialog .elu-ok');
  await page.waitForSelector('#elu-dialog', { state: 'detached' });
  assert.equal((await fx.srv.signIn('a-new-login', passwordOf('atarget'))).status, 200);
});

