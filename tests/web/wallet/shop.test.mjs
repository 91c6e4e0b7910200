// The services shop in Chromium against the real server: tabs, what a wallet can afford,
// durations, the confirmation and a purchase, rooms the user does not manage, and rebuilds.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { haveServer, openPage, until, recordEmits, HOST_DOUBLE } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addPlan } from '../../lib/state.mjs';
import { addUser, api, sql, ledgerMismatches } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, browser, site, admin;
let seq = 0;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    admin = await srv.login();
    await addPlan(srv, admin, { category: 'user', id: 'three', name: 'Three', cost_zc: 3, color: '#111111', sort: 0 });
    await addPlan(srv, admin, { category: 'user', id: 'four', name: 'Four', cost_zc: 4, color: '#222222', sort: 0 });
  },
});

async function freshUser({ balance = 0, coins = 0 } = {}) {
  const name = 'shop_user' + ++seq;
  addUser(srv, name, 'shop-password-1');
  const u = await srv.login(name, 'shop-password-1');
  const adjust = (body) => api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', { userId: u.user.id, ...body });
  if (balance) await adjust({ amount: balance });
  if (coins) await adjust({ coins });
  return u;
}

async function openShop(who, room = '') {
  const bridge = `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;
  const p = await openPage(browser, site.origin, {
    path: '/index.html?popout=services&code=self&room=' + encodeURIComponent(room), bridge, viewport: { width: 860, height: 700 },
    routes: recordEmits,
    local: { zorvchat_server_url: srv.url },
    session: { lumet_token: who.token, lumet_user: JSON.stringify(who.user) },
  });
  await until(p.page, () => window.__zcCore.S.socket?.connected && document.querySelector('#room-services-modal .svc-tier-card') &&
    window.__zcCore.S.serverSettings.services_enabled === 'true');
  // The settings may arrive after the first build; a rebuild then reads them.
  await p.page.evaluate(() => window.refreshServicesModal());
  await until(p.page, () => document.querySelector('#room-services-modal .svc-tier-btn-pay, #room-services-modal .svc-need'));
  return p;
}

afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
});

const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim());
const card = (id) => `#room-services-modal .svc-tier-card[data-tier-id="${id}"]`;

test('tabs, what 150 centavos and 2 coins afford, and prices per duration', { skip }, async () => {
  const u = await freshUser({ balance: 150, coins: 2 });
  const { page, context, errors } = await openShop(u);
  await until(page, () => document.querySelector('.svc-wallet-balance').textContent === '3 ZC');
  assert.deepEqual(await page.$$eval('.svc-type-tab', (els) => els.map((e) => e.dataset.tab)),
    ['user', 'crown', 'giftroom', 'badge', 'id', 'highlight', 'voicerec', 'soundfx', 'gif', 'my']);
  assert.equal(await text(page, card('three') + ' .svc-tier-btn-pay'), '3 ZC');
  assert.equal(await text(page, card('four') + ' .svc-need'), 'Need 4 ZC — Balance: 3 ZC');
  assert.ok(await page.$(card('four') + ' .svc-wallet-cashin-btn'));

  await page.click('.svc-duration-pill[data-months="3"]');
  assert.equal(await text(page, card('basic') + ' .svc-price'), '27 ZC/3mo');
  assert.equal(await page.$eval(card('three') + ' .svc-tier-btn-pay', (b) => [b.disabled, b.title].join('|')), 'true|Need 8 ZC (Balance: 3 ZC)');
  await page.click('.svc-type-tab[data-tab="id"]');
  assert.equal(await page.$eval('.svc-duration-bar', (e) => e.hidden), true);
  assert.equal(await text(page, '.svc-id-card .svc-price'), '100 ZC', 'IDs keep their one-time price');

  // A refresh keeps the tab and the duration.
  await page.click('.svc-type-tab[data-tab="badge"]');
  await page.click('.svc-duration-pill[data-months="6"]');
  await page.evaluate(() => {
    window.__oldShop = document.getElementById('room-services-modal');
    window.refreshServicesModal();
  });
  await until(page, () => document.getElementById('room-services-modal') !== window.__oldShop);
  assert.equal(await page.$eval('.svc-type-tab.active', (e) => e.dataset.tab), 'badge');
  assert.equal(await text(page, '.svc-duration-pill.active'), '6 Months Save 17%');
  assert.match(await text(page, '#room-services-modal .svc-panel .svc-price'), /^25 ZC\/6mo$/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a purchase: the confirmation, Escape refusing, then the shop closing its window on success', { skip }, async () => {
  const u = await freshUser({ coins: 30 });
  const { page, context, errors } = await openShop(u);
  await page.click('.svc-duration-pill[data-months="3"]');
  await page.click(card('basic') + ' .svc-tier-btn-pay');
  await until(page, () => document.getElementById('svc-confirm-modal'));
  assert.equal(await text(page, '#svc-confirm-modal h3'), 'Get Basic?');
  assert.equal(await text(page, '#svc-confirm-modal p'), "You're about to spend 27 ZC for 3 months. This will be deducted from your wallet immediately.");
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('svc-confirm-modal'));
  assert.equal(await text(page, card('basic') + ' .svc-tier-btn-pay'), '27 ZC', 'nothing was bought');

  await page.click(card('basic') + ' .svc-tier-btn-pay');
  await page.click('#svc-confirm-modal [data-answer="yes"]');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
  await until(page, () => window.__zcCore.S._mySubscription?.tier === 'basic' && window.walletTotalCoins() === 3);
  assert.equal(await text(page, '#wallet-receipt-modal .wm-subtitle'), 'Basic Profile Color · 3 Months');
  assert.deepEqual(errors, []);
  await context.close();
});

test('from a room the user does not manage: no Room tab, room crowns need a room of their own', { skip }, async () => {
  const u = await freshUser({ coins: 100 });
  const general = sql(srv, 'SELECT code FROM channels WHERE is_dm = 0 ORDER BY id LIMIT 1');
  const { page, context } = await openShop(u, general);
  assert.equal(await page.$('.svc-type-tab[data-tab="room"]'), null);
  await page.click('.svc-type-tab[data-tab="crown"]');
  await page.click('[data-crown-sub="room"]');
  assert.deepEqual(await page.$$eval('.svc-crown-card button', (els) => els.map((b) => b.textContent)), ['Own a room to apply', 'Own a room to apply']);
  assert.match(await text(page, '.svc-panel'), /Create a room and open Services from within it/);

  // A non-list badge event clears the badges.
  await page.evaluate(() => {
    const s = window.__zcCore.S;
    s._myBadgeSubscriptions = [{ tier: 'star' }];
    for (const fn of s.socket.listeners('my-badge-subscriptions')) fn({ nope: 1 });
  });
  assert.deepEqual(await page.evaluate(() => window.__zcCore.S._myBadgeSubscriptions), []);
  await context.close();
});

test('highlights: the one on show leads, with its preview and a disabled "Showing now"', { skip }, async () => {
  const u = await freshUser({ coins: 50 });
  const { page, context, errors } = await openShop(u);
  const r = await page.evaluate(() => window.__zcCore.S.socket.emitWithAck('wallet-buy-subscription', { tier: 'sunrise', subType: 'highlight', months: 1 }));
  assert.equal(r.success, true);
  await page.evaluate(() => document.getElementById('wallet-receipt-modal')?.remove());
  await until(page, () => window.__zcCore.S._myHighlightSubscription?.tier === 'sunrise');
  await page.click('.svc-type-tab[data-tab="highlight"]');
  await until(page, () => /Now showing Sunrise/.test(document.querySelector('.svc-hl-now')?.textContent || ''));
  assert.match(await text(page, '.svc-hl-now'), /Expires .* · 30 days left|Expires .* · 31 days left/);
  assert.match(await text(page, '.svc-hl-owned'), /1 owned · 1 showing/);
  assert.match(await text(page, '.svc-hl-owned'), /Buy another highlight below to switch between them/);
  assert.equal(await page.$eval('.svc-hl-use', (b) => [b.disabled, b.textContent].join('|')), 'true|✨ Showing now');
  assert.match(await text(page, '.svc-panel .svc-tier-btn-pay'), /^Extend · 8 ZC$/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an owned ID shows as owned, and the server refuses it again without a charge', { skip }, async () => {
  const u = await freshUser({ coins: 250 });
  const { page, context, errors } = await openShop(u);
  await page.click('.svc-type-tab[data-tab="id"]');
  await page.click('.svc-id-card[data-tier-id="vip"] .svc-tier-btn-pay');
  await page.click('#svc-confirm-modal [data-answer="yes"]');
  await until(page, () => window.__zcCore.S._myIdSubscriptions.some((s) => s.tier === 'vip'));
  const sent = await page.evaluate(() => window.__emits.filter((e) => e.event === 'wallet-buy-subscription').map((e) => e.payload));
  assert.equal(sent.length, 1);
  assert.match(sent[0].requestId, /^[0-9a-f-]{32,36}$/, 'every purchase carries its own request id');

  const shop = await openShop(u);
  await shop.page.click('.svc-type-tab[data-tab="id"]');
  assert.equal(await shop.page.$eval('.svc-id-card[data-tier-id="vip"] button', (b) => [b.disabled, b.textContent].join('|')), 'true|✓ Owned');
  assert.equal(await shop.page.$('.svc-id-card[data-tier-id="vip"] .svc-tier-btn-pay'), null);
  const again = await shop.page.evaluate(() => window.__zcCore.S.socket.emitWithAck('wallet-buy-subscription', { tier: 'vip', subType: 'id', months: 1 }));
  assert.deepEqual(again, { success: false, error: 'You already own that ID.' });
  assert.equal(await shop.page.evaluate(() => window.walletTotalCoins()), 150);
  assert.deepEqual(errors, []);
  await shop.context.close();
  await context.close();
});

test('switching plans: the confirmation says the time left is kept, and the new plan runs', { skip }, async () => {
  const u = await freshUser({ coins: 200 });
  const { page, context, errors } = await openShop(u);
  await page.click('.svc-duration-pill[data-months="12"]');
  await page.click(card('basic') + ' .svc-tier-btn-pay');
  await page.click('#svc-confirm-modal [data-answer="yes"]');
  await until(page, () => window.__zcCore.S._mySubscription?.tier === 'basic');
  const shop = await openShop(u);
  await shop.page.click(card('premium') + ' .svc-tier-btn-pay');
  await until(shop.page, () => document.getElementById('svc-confirm-modal'));
  assert.equal(await text(shop.page, '#svc-confirm-modal h3'), 'Upgrade Premium?');
  assert.match(await text(shop.page, '#svc-confirm-modal .svc-confirm-note'),
    /^Premium starts now for 1 month\. Your Basic time \((359|360) days left\) is kept and resumes when Premium ends\.$/);
  await shop.page.click('#svc-confirm-modal [data-answer="yes"]');
  await until(shop.page, () => window.__zcCore.S._mySubscription?.tier === 'premium');
  assert.equal(await shop.page.evaluate(() => window.walletTotalCoins()), 200 - 90 - 25);
  assert.deepEqual(errors, []);
  await shop.context.close();
  await context.close();
});
