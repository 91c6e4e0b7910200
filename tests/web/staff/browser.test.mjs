// The staff windows in Chromium against the real server: the audit log finds what the role
// tests do (a role created, given and taken back) by category, search and date;
// the subscriptions window revokes a plan and approves a manual payment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';

const pages = {};
const openStaffWindow = async (f, kind) => {
  const p = await openRoomPopout(f.browser, f.site, f.srv, await f.signIn('admin'), 'self', { viewport: { width: 900, height: 720 }, main: true });
  f.pages.push(p);
  await p.page.goto(f.site.origin + '/index.html?popout=' + kind + '&code=self');
  return p;
};

const fx = browserFixture({
  users: ['stgreeter', 'stpayer'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    // What the role tests do, through the same requests.
    const made = await ask(admin, 'create-role', { name: 'Door Greeter', level: 20, color: '#22aa88', permissions: ['view_history'] });
    assert.equal(made.success, true, JSON.stringify(made));
    const roleId = made.role ? made.role.id : (await ask(admin, 'get-roles', {})).roles.find((r) => r.name === 'Door Greeter').id;
    const target = f.login('stgreeter').user.id;
    for (const ev of ['assign-role', 'revoke-role']) {
      const a = await ask(admin, ev, { userId: target, roleId, channelId: null });
      assert.equal(a.success, true, JSON.stringify(a));
    }
    // A paying user with a colour plan and a manual transfer waiting.
    await fetch(f.srv.url + '/api/admin/wallet/adjust', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + f.admin.token },
      body: JSON.stringify({ userId: f.login('stpayer').user.id, coins: 100 }) });
    const payer = await f.socket('stpayer');
    assert.equal((await ask(payer, 'wallet-buy-subscription', { tier: 'premium', subType: 'user', months: 1 })).success, true);
  },
});

test('the audit log finds the role actions by category, search and date', { skip: fx.skip }, async () => {
  pages.audit = await openStaffWindow(fx, 'auditlogs');
  const { page } = pages.audit;
  await page.waitForSelector('#auditlogs-view .al-row');
  await until(page, () => !document.getElementById('al-figures').hidden);
  assert.match(await page.textContent('#al-figures [data-figure="top"] .n'), /^admin · \d+$/);

  await page.click('#auditlogs-view [data-category="roles"]');
  await until(page, () => document.querySelectorAll('#al-list .al-row').length === 3);
  const actions = await page.$$eval('#al-list .al-row', (els) => els.map((e) => e.dataset.action));
  assert.deepEqual(actions, ['revoke_role', 'assign_role', 'create_role']);
  assert.match(await page.textContent('#al-list .al-row[data-action="assign_role"] .al-who'), /^admin → stgreeter$/);
  assert.equal(await page.textContent('#al-list .al-day'), 'Today');
  assert.equal(await page.textContent('#al-page'), 'Page 1 of 1');

  // Search and a date range of today keep them; a range in the past finds nothing.
  await page.fill('#al-search', 'stgreeter');
  await page.click('#al-apply');
  await until(page, () => document.querySelectorAll('#al-list .al-row').length === 2);
  const today = await page.evaluate(() => new Date().toISOString().slice(0, 10));
  await page.fill('#al-from', today);
  await page.fill('#al-to', today);
  await page.click('#al-apply');
  await until(page, () => document.querySelectorAll('#al-list .al-row').length === 2);
  await page.fill('#al-from', '2001-01-01');
  await page.fill('#al-to', '2001-01-02');
  await page.click('#al-apply');
  await until(page, () => /No entries match the current filters/.test(document.getElementById('al-list').textContent));
  assert.equal(await page.isVisible('#al-pager'), false);
  await page.click('#al-clear');
  await until(page, () => document.querySelectorAll('#al-list .al-row').length === 3);
});

test('the subscriptions window revokes a plan and approves a manual payment', { skip: fx.skip }, async () => {
  // The payer sends a manual transfer while the window is open.
  const made = await fetch(fx.srv.url + '/api/payments/create', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + fx.login('stpayer').token },
    body: JSON.stringify({ packageId: 1, method: 'gcash_manual' }) }).then((r) => r.json());
  pages.subs = await openStaffWindow(fx, 'subscriptions');
  const { page } = pages.subs;
  await page.waitForSelector('#ss-list .ss-row');
  assert.match(await page.textContent('#ss-list .ss-row'), /stpayer.*Premium.*30 days left/);
  assert.equal(await page.textContent('#subscriptions-view .ss-card[data-tab="user"] .n'), '1');

  await page.click('#ss-list .ss-revoke');
  await page.click('#native-dialog-ok');
  await until(page, () => document.getElementById('ss-list').textContent === 'No active subscriptions.');

  await page.click('#subscriptions-view .ss-tabs [data-tab="gcash"]');
  await until(page, () => document.getElementById('ss-list').textContent === 'No GCash payments yet.' || !!document.querySelector('#ss-list .ss-payment'));
  const sent = await fetch(fx.srv.url + '/api/payments/gcash-manual/submit', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + fx.login('stpayer').token },
    body: JSON.stringify({ transactionId: made.transactionId, gcashRef: '1234567890' }) });
  assert.equal(sent.status, 200);
  // The server's notice makes the window ask again; the card offers the review.
  await page.waitForSelector('#ss-list .ss-payment .ss-approve');
  assert.match(await page.textContent('#ss-list .ss-payment'), /TXN 1234567890/);
  assert.equal(await page.textContent('#subscriptions-view .ss-card[data-tab="gcash"] .n'), '1');
  await page.click('#ss-list .ss-approve');
  await page.click('#native-dialog-ok');
  await until(page, () => document.querySelector('#ss-list .ss-status')?.textContent === 'paid');
  assert.equal(await page.locator('#ss-list .ss-approve').count(), 0);
  assert.equal(await page.textContent('#subscriptions-view .ss-card[data-tab="gcash"] .n'), '0');

  await page.click('#subscriptions-view .ss-tabs [data-tab="wallets"]');
  await page.waitForSelector('#ss-list .ss-wallet');
  assert.match(await page.textContent('#ss-list .ss-wallet'), /🥇.*stpayer/);
});
