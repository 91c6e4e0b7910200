// The wallet window in Chromium against the real server: balances refreshed by the server's
// events, a checkout top-up through the test checkout, the custom amount's field hints,
// GCash Direct with staff approval, the history list, and the macOS form.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { haveServer, openPage, until, HOST_DOUBLE } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUser, api, checkoutForm, ledgerMismatches } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, browser, site, admin;
let seq = 0;

browserFixture({
  env: { ZC_PAYMENTS_TEST_CHECKOUT: '1' },
  setup: async (f) => {
    ({ srv, browser, site } = f);
    admin = await srv.login();
  },
});
afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
});

async function freshUser() {
  const name = 'walb_user' + ++seq;
  addUser(srv, name, 'wallet-password-1');
  return srv.login(name, 'wallet-password-1');
}

const adjust = (body) => api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', body);
const MAC = "Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });\n";

// The wallet window of one signed-in user, in a context of its own.
async function openWallet(who, { mac = false } = {}) {
  const bridge = (mac ? MAC : '') + `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;
  const p = await openPage(browser, site.origin, {
    path: '/index.html?popout=wallet&code=self', bridge, viewport: { width: 440, height: 660 },
    local: { zorvchat_server_url: srv.url },
    session: { lumet_token: who.token, lumet_user: JSON.stringify(who.user) },
  });
  await until(p.page, () => window.__zcCore.S.socket?.connected && document.getElementById('wallet-cashin-modal'));
  return p;
}

const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim());
const entries = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));

test('balance: 250 centavos and 3 coins read 5 ZC, and server credits refresh it', { skip }, async () => {
  const u = await freshUser();
  await adjust({ userId: u.user.id, amount: 250 });
  await adjust({ userId: u.user.id, coins: 3 });
  const { page, context, errors } = await openWallet(u);
  await until(page, () => document.getElementById('wm-balance').textContent === '5 ZC');
  assert.equal(await page.evaluate(() => window.walletTotalCoins()), 5);
  assert.equal(await page.evaluate(() => document.title), 'ZC Coins');

  await adjust({ userId: u.user.id, amount: 1000 });
  await until(page, () => document.getElementById('wm-balance').textContent === '15 ZC');
  await adjust({ userId: u.user.id, coins: 2 });
  await until(page, () => document.getElementById('wm-balance').textContent === '17 ZC');
  const msgs = await entries(page);
  assert.ok(msgs.includes('🪙 +10 ZC Coins added to your wallet!'), msgs.join('|'));
  assert.ok(msgs.includes('🪙 +2 ZC Coins credited to your account!'), msgs.join('|'));

  // History lists the ledger newest first with signs, colours and running totals.
  await page.click('.wm-tab[data-tab="history"]');
  await until(page, () => document.querySelectorAll('.wm-history-row').length === 4);
  const rows = await page.$$eval('.wm-history-row', (els) => els.map((e) => [
    e.querySelector('.wm-h-amount').textContent, e.querySelector('.wm-h-amount').style.color, e.querySelector('.wm-h-bal').textContent]));
  assert.deepEqual(rows[0], ['+2 ZC', 'rgb(34, 197, 94)', '17 ZC']);
  assert.deepEqual(rows[3], ['+2 ZC', 'rgb(34, 197, 94)', '2 ZC']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a card top-up: price per method, checkout in the system browser, then paid', { skip }, async () => {
  const u = await freshUser();
  const { page, context, errors } = await openWallet(u);
  await until(page, () => document.querySelectorAll('.wm-pkg').length === 5);
  assert.deepEqual(await page.$$eval('.wm-method:not([hidden])', (els) => els.map((e) => e.dataset.method)),
    ['gcash', 'gcash_manual', 'paymongo', 'paypal', 'paddle']);
  assert.equal(await page.$eval('#wm-pay', (b) => b.disabled), true);
  assert.equal(await text(page, '#wm-pay'), 'Select a package & method');
  // A method click before a package counts for nothing.
  assert.equal(await page.$eval('.wm-method[data-method="paymongo"]', (b) => b.disabled), true);

  await page.click('.wm-pkg[data-index="1"]');
  assert.equal(await text(page, '.wm-method[data-method="paymongo"] .wm-method-price'), '₱110');
  assert.equal(await text(page, '.wm-method[data-method="gcash"] .wm-method-price'), '₱100');
  await page.click('.wm-method[data-method="paymongo"]');
  assert.equal(await text(page, '#wm-pay'), 'Pay ₱110 with Card');
  assert.match(await text(page, '#wm-summary'), /You pay₱110You receive100 ZCSecure checkout via Card/);

  await page.click('#wm-pay');
  await until(page, () => document.getElementById('wallet-pending-modal'));
  assert.equal(await text(page, '#wallet-pending-modal [data-role=title]'), 'Waiting for payment…');
  assert.equal(await page.$('#wallet-cashin-modal'), null);
  const opened = await page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'opener.openUrl').map((o) => o.args.url));
  assert.equal(opened.length, 1);
  const tx = new URL(opened[0]).searchParams.get('tx');

  assert.equal((await checkoutForm(srv, tx, 'pay')).status, 200);
  await until(page, () => window.walletTotalCoins() === 100);
  await until(page, () => document.querySelector('#wallet-pending-modal [data-role=title]').textContent === 'Payment successful!',
    undefined, { timeout: 15000 });
  assert.equal(await text(page, '#wallet-pending-modal [data-role=text]'), '100 ZC has been added to your wallet.');
  assert.equal(await page.$('#wallet-pending-modal [data-role=open]'), null, 'the open and copy buttons go');
  assert.equal(await page.$('#wallet-pending-modal [data-role=spinner]'), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('the custom amount: field hints, paying only for a valid whole-peso amount', { skip }, async () => {
  const u = await freshUser();
  const { page, context } = await openWallet(u);
  await until(page, () => document.querySelector('.wm-pkg-custom'));
  await page.click('.wm-pkg-custom');
  const hint = () => page.$eval('#wm-custom-hint', (e) => [e.textContent, e.classList.contains('danger')]);
  assert.deepEqual(await hint(), ['Enter ₱50 or more (whole pesos)', false]);
  assert.equal(await page.$eval('.wm-method[data-method="gcash"]', (b) => b.disabled), true, 'no amount, no method');
  await page.fill('#wm-custom-amount', '75');
  assert.deepEqual(await hint(), ['→ 75 ZC', false]);
  await page.click('.wm-method[data-method="gcash"]');
  assert.equal(await text(page, '#wm-pay'), 'Pay ₱75 with GCash');
  for (const bad of ['1.5', '49']) {
    await page.fill('#wm-custom-amount', bad);
    assert.deepEqual(await hint(), ['Amount must be ₱50 or more (whole pesos)', true], bad);
    assert.equal(await page.$eval('#wm-pay', (b) => b.disabled), true, bad);
  }
  await page.fill('#wm-custom-amount', '');
  assert.deepEqual(await hint(), ['Enter ₱50 or more (whole pesos)', false]);
  await page.fill('#wm-custom-amount', '75');
  assert.equal(await text(page, '#wm-pay'), 'Pay ₱75 with GCash', 'the chosen method stays');
  await page.click('#wm-pay');
  await until(page, () => document.getElementById('wallet-pending-modal'));
  const url = await page.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'opener.openUrl').args.url);
  const tx = new URL(url).searchParams.get('tx');
  const status = await api(srv, u.token, 'GET', '/api/payments/status?id=' + tx);
  assert.equal(status.body.status, 'pending');
  await context.close();
});

test('GCash Direct: instructions, the reference check, then staff approval credits', { skip }, async () => {
  const u = await freshUser();
  const { page, context, errors } = await openWallet(u);
  await until(page, () => document.querySelectorAll('.wm-pkg').length === 5);
  await page.click('.wm-pkg[data-index="0"]');
  await page.click('.wm-method[data-method="gcash_manual"]');
  assert.equal(await text(page, '#wm-pay'), 'Continue — ₱50');
  assert.match(await text(page, '#wm-summary'), /Send to our GCash Direct — verified by an admin/);
  await page.click('#wm-pay');
  await until(page, () => document.getElementById('wallet-gcashdirect-modal'));
  const dialog = await text(page, '#wallet-gcashdirect-modal');
  assert.match(dialog, /Open GCash and send exactly₱50/);
  assert.match(dialog, /0917 555 0100 · ZorvChat Demo/);
  assert.match(dialog, /Your 50 ZC is credited on approval\./);

  await page.fill('.wm-ref-input', ' 12 ');
  await page.click('#wallet-gcashdirect-modal [data-role=submit]');
  assert.equal(await text(page, '#wallet-gcashdirect-modal [data-role=error]'), 'Enter your GCash transaction number.');
  await page.fill('.wm-ref-input', '9876543210');
  await page.click('#wallet-gcashdirect-modal [data-role=submit]');
  await until(page, () => document.getElementById('wallet-pending-modal'));
  assert.equal(await text(page, '#wallet-pending-modal [data-role=title]'), 'Waiting for verification…');
  assert.equal(await page.$('#wallet-pending-modal [data-role=open]'), null, 'no payment page for a transfer');

  const queue = (await api(srv, admin.token, 'GET', '/api/admin/payments')).body.payments;
  const mine = queue.find((p) => p.username === u.user.username);
  assert.equal(mine.userRef, '9876543210');
  assert.equal((await api(srv, admin.token, 'POST', '/api/admin/payments/approve', { transactionId: mine.transactionId })).status, 200);
  await until(page, () => window.walletTotalCoins() === 50);
  await until(page, () => document.querySelector('#wallet-pending-modal [data-role=title]').textContent === 'Payment successful!',
    undefined, { timeout: 15000 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('on macOS the wallet opens on History and offers no top-up', { skip }, async () => {
  const u = await freshUser();
  const { page, context } = await openWallet(u, { mac: true });
  await until(page, () => document.querySelector('#wm-history-list .wm-empty')?.textContent === 'No transactions yet.');
  assert.equal(await page.$('.wm-tab[data-tab="topup"]'), null);
  assert.equal(await page.$('#wm-topup'), null);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('zc-no-topup')), true);
  await context.close();
});

// Runs the page's handlers of a server event, as the socket would.
const serverEvent = (page, name, payload) =>
  page.evaluate(([n, p]) => { for (const fn of window.__zcCore.S.socket.listeners(n)) fn(p); }, [name, payload]);

test('pushed events: the purchase receipt, and a refused purchase reopening the top-up', { skip }, async () => {
  const u = await freshUser();
  const { page, context, errors } = await openWallet(u);
  // The answer to the connect-time balance request must land before the injected events.
  await page.evaluate(() => window.__zcCore.S.socket.emitWithAck('get-wallet-history'));
  await serverEvent(page, 'wallet-purchase-success', {
    balance: 1999, coins: 4, tier: 'gold', subType: 'crown', months: 12, cost: 45099, expiresAt: '2027-03-05T12:00:00Z', ref: 'R-1<b>',
  });
  await until(page, () => document.getElementById('wallet-receipt-modal'));
  assert.equal(await page.evaluate(() => window.walletTotalCoins()), 23);
  assert.equal(await text(page, '#wallet-receipt-modal .wm-subtitle'), 'Gold Crown · 1 Year');
  const rows = await page.$$eval('#wallet-receipt-modal .wm-row', (els) => els.map((e) => e.querySelector('span').textContent));
  assert.deepEqual(rows, ['Amount Paid', 'Active Until', 'New Balance', 'Reference #']);
  const receipt = await text(page, '#wallet-receipt-modal');
  assert.match(receipt, /Amount Paid450 ZC/);
  assert.match(receipt, /New Balance19 ZC/, 'the topped-up part only');
  assert.equal(await text(page, '.wm-receipt-ref'), 'R-1<b>', 'shown as text');
  await page.click('#wallet-receipt-modal [data-role=ok]');

  await page.evaluate(() => document.getElementById('wallet-cashin-modal')?.remove());
  await serverEvent(page, 'wallet-insufficient', { cost: 1550, costZC: 16 });
  assert.ok((await entries(page)).includes('Insufficient balance (need 16 ZC). Top up first!'));
  await until(page, () => document.getElementById('wallet-cashin-modal'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('a status that never answers ends in "Still processing" after the hundredth poll', { skip }, async () => {
  const u = await freshUser();
  const { page, context } = await openWallet(u);
  let polls = 0;
  await context.route('**/api/payments/status*', (route) => {
    polls++;
    return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"down"}' });
  });
  await page.clock.install();
  await page.evaluate(() => window.showPaymentPending('https://pay.example/x', { mode: 'checkout', transactionId: 'tx_none' }));
  const title = () => page.$eval('#wallet-pending-modal [data-role=title]', (e) => e.textContent);
  // A step fires a waiting poll timer; a step taken before the last answer arrived fires
  // nothing and the next one catches up, so only the count of polls matters.
  let steps = 0;
  while ((await title()) !== 'Still processing' && steps++ < 2000) await page.clock.runFor(3000);
  assert.equal(await title(), 'Still processing');
  assert.equal(polls, 100);
  assert.equal(await text(page, '#wallet-pending-modal [data-role=text]'), 'Your wallet will update automatically when the payment clears.');
  await page.clock.runFor(30000);
  assert.equal(polls, 100, 'polling stopped');
  await context.close();
});

test('the home wallet chip shows the balance, follows credits and opens the wallet window', { skip }, async () => {
  const u = await freshUser();
  await adjust({ userId: u.user.id, coins: 7 });
  const bridge = `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;
  const { page, context } = await openPage(browser, site.origin, {
    bridge, local: { zorvchat_server_url: srv.url, zc_mic_welcome_done: '1' },
    session: { lumet_token: u.token, lumet_user: JSON.stringify(u.user) },
  });
  await until(page, () => document.querySelector('#home-wallet-btn .svc-wallet-balance')?.textContent === '7 ZC');
  await adjust({ userId: u.user.id, coins: 5 });
  await until(page, () => document.querySelector('#home-wallet-btn .svc-wallet-balance').textContent === '12 ZC');
  await page.click('#home-wallet-btn');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'wallet-self'));
  await context.close();
});
