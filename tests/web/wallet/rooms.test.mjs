// Room colours and crowns through the shop in Chromium against the real server: the owner buys
// them in the services window of the room, the room browser shows and ranks them, and another
// user's gift waits behind what the owner paid for. Every wallet equals its ledger after each test.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, openSignedIn, until } from '../../lib/browser.mjs';
import { api, connect, ledgerMismatches } from './lib.mjs';

const fx = browserFixture({
  users: ['rc_viewer'],
  setup: async (f) => {
    for (const [who, coins] of [[f.admin, 500], [f.users.rc_viewer, 100]]) {
      await api(f.srv, f.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: who.user.id, coins });
    }
  },
});
const { skip } = fx;
afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(fx.srv), '', 'every wallet equals its ledger');
});

async function open(who, query, routes = null) {
  const { page } = await openSignedIn(fx, who, { path: '/index.html?' + query, host: true, routes, viewport: { width: 860, height: 700 } });
  await until(page, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.channels.length > 0);
  return page;
}

async function openShop(who, room) {
  const page = await open(who, 'popout=services&code=self&room=' + encodeURIComponent(room));
  await until(page, () => window.__zcCore.S.serverSettings.services_enabled === 'true' && document.querySelector('#room-services-modal .svc-tier-card'));
  await page.evaluate(() => window.refreshServicesModal());
  await until(page, () => document.querySelector('#room-services-modal .svc-tier-btn-pay'));
  return page;
}

// Presses a pay button, answers the confirmation and waits for the receipt of that tier.
async function pay(page, selector, { gift = false } = {}) {
  await page.click(selector);
  await page.waitForSelector('#svc-confirm-modal');
  const note = await page.$eval('#svc-confirm-modal', (m) => m.querySelector('.svc-confirm-note')?.textContent || '');
  await page.click('#svc-confirm-modal [data-answer="yes"]');
  if (gift) await until(page, () => /gifted to/.test(document.getElementById('svc-gift-status')?.textContent || ''));
  else await until(page, () => document.getElementById('wallet-receipt-modal'));
  await page.evaluate(() => document.getElementById('wallet-receipt-modal')?.remove());
  return note;
}

test('the owner colours and crowns a room in its shop; the browser shows and ranks it; a gift waits behind it', { skip }, async () => {
  const [admin, viewer] = [fx.admin, fx.users.rc_viewer];
  const sock = await connect(fx.srv, admin.token, 'rc-admin');
  const made = [];
  for (const name of ['Court Alpha', 'Court Beta']) {
    const r = await sock.emitWithAck('create-channel', { name, isPrivate: false, roomCategory: 'general' });
    made.push(r.channel.code);
  }
  sock.disconnect();
  const [alpha, beta] = made;

  const shop = await openShop(admin, beta);
  await shop.click('.svc-type-tab[data-tab="room"]');
  await pay(shop, '.svc-tier-card[data-tier-id="glow"] .svc-tier-btn-pay');
  await shop.click('.svc-type-tab[data-tab="crown"]');
  await shop.click('[data-crown-sub="room"]');
  await pay(shop, '.svc-crown-card[data-tier-id="gold"] .svc-tier-btn-pay');

  // The rooms window's catalogue answers only once its list is drawn: the crowns come with it.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const rooms = await open(viewer, 'popout=rooms&code=self', (ctx) => ctx.route('**/api/services', async (route) => {
    await held;
    await route.continue();
  }));
  await rooms.fill('#home-room-search', 'court');
  await until(rooms, () => document.querySelectorAll('#home-room-list .room-list-item').length === 2);
  release();
  await until(rooms, (c) => document.querySelector(`#home-room-list .room-list-item[data-code="${c}"] .room-crown`), beta);
  assert.deepEqual(await rooms.$$eval('#home-room-list .room-list-item', (els) => els.map((e) => e.dataset.code)), [beta, alpha],
    'the crowned room is listed first');
  const row = `#home-room-list .room-list-item[data-code="${beta}"]`;
  assert.equal(await rooms.$eval(row, (e) => [e.classList.contains('room-sub-active'), e.style.getPropertyValue('--room-color')].join('|')), 'true|#22C55E');
  assert.equal(await rooms.getAttribute(row + ' .room-crown', 'title'), 'Gold Crown Crown');
  assert.equal(await rooms.$(`#home-room-list .room-list-item[data-code="${alpha}"] .room-crown`), null);

  const gifts = await openShop(viewer, '');
  await gifts.click('.svc-type-tab[data-tab="giftroom"]');
  await gifts.selectOption('#svc-gift-room', beta);
  assert.equal(await gifts.textContent('#svc-gift-hint'), 'Current color: Glow · Current crown: Gold Crown');
  await gifts.click('[data-gift-sub="crown"]');
  await gifts.selectOption('#svc-gift-room', beta);
  const note = await pay(gifts, '.svc-giftroom-btn[data-tier="silver"]', { gift: true });
  // The shop draws itself anew as balances and plans change: the gift's line stays.
  await gifts.evaluate(() => {
    window.__drawn = document.getElementById('svc-gift-status');
    window.refreshServicesModal();
  });
  await until(gifts, () => document.getElementById('svc-gift-status') !== window.__drawn);
  assert.match(await gifts.textContent('#svc-gift-status'), /gifted to Court Beta/);
  assert.equal(note, 'Silver Crown starts when Gold Crown ends, and then runs for 1 month. Gold Crown keeps all of its time.');
  const listed = (await api(fx.srv, viewer.token, 'GET', '/api/channels')).body.find((c) => c.code === beta);
  assert.deepEqual([listed.owner_sub_tier, listed.owner_crown_tier], ['glow', 'gold'], 'the gift replaced nothing');
  assert.equal(await gifts.evaluate(() => window.walletTotalCoins()), 85);
});
