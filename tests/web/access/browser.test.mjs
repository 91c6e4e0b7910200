// What plans and the staff open, in Chromium against the real server, with nothing reloaded: the
// sound card follows the staff's mode switch in an open room window; the studio's buttons come
// with a Voice plan bought in the shop and go when the staff revoke it; the room's games come
// with the room's plan; a screen is shared on the user tier a name colour plan includes, and
// refused by the server without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, openSignedIn, until, ask } from '../../lib/browser.mjs';
import { api, ledgerMismatches } from '../wallet/lib.mjs';
import { captureFile, mediaArgs, openRoomPopout, roomShown, inVoice } from '../voice/lib.mjs';

const LOUNGE = 'lounge';
const fx = browserFixture({ users: ['sofi', 'stan', 'olga', 'pete', 'ivy', 'walt'], browserArgs: mediaArgs(captureFile('silence')) });
const { skip } = fx;
const id = (name) => Number(fx.login(name).user.id);

async function credit(name, coins) {
  const r = await api(fx.srv, fx.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: id(name), coins });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}
async function buy(name, payload) {
  const s = await fx.socket(name);
  const r = await ask(s, 'wallet-buy-subscription', { months: 1, ...payload });
  assert.equal(r.success, true, JSON.stringify(r));
}
function ledgerOk() {
  assert.equal(ledgerMismatches(fx.srv), '', 'every wallet equals its ledger');
}

// The screen picker answers a canvas.
function canvasScreen() {
  navigator.mediaDevices.getDisplayMedia = async () => {
    const c = document.createElement('canvas');
    c.width = 640;
    c.height = 360;
    c.getContext('2d').fillRect(0, 0, 640, 360);
    return c.captureStream(5);
  };
}

async function room(name, code, { voice = false } = {}) {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login(name), code,
    { viewport: { width: 1000, height: 700 }, design: voice ? 'stage' : 'studio', init: canvasScreen });
  fx.pages.push(w);
  await roomShown(w.page, code);
  if (voice) await inVoice(w.page, code);
  return w.page;
}

const shown = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return !!e && getComputedStyle(e).display !== 'none';
}, selector);

test('the sound card follows the staff\'s mode in an open room window', { skip, timeout: 90000 }, async () => {
  const page = await room('sofi', LOUNGE, { voice: true });
  const fxButton = '#room-float-modal-' + LOUNGE + ' .sc-fx-btn';
  await until(page, (s) => document.querySelector(s)?.textContent === '🔒 FX', fxButton, { timeout: 15000 });
  const staff = await fx.socket('admin');
  const mode = async (value) => assert.equal((await ask(staff, 'update-server-setting', { key: 'soundfx_mode', value })).success, true);

  await mode('hidden');
  await until(page, (s) => !document.querySelector(s) && window.SoundCard.hidden(), fxButton);
  await mode('everyone');
  await until(page, (s) => document.querySelector(s)?.textContent === '🎚️ FX' && !window.SoundCard.locked(), fxButton);
  await mode('subscription');
  await until(page, (s) => document.querySelector(s)?.textContent === '🔒 FX', fxButton);
  // Only the staff switch it.
  const own = await fx.socket('sofi');
  assert.match((await ask(own, 'update-server-setting', { key: 'soundfx_mode', value: 'everyone' })).error, /permission/);
  assert.deepEqual(page.errors, []);
});

test('the studio opens with a Voice plan bought in the shop and closes when the staff revoke it', { skip, timeout: 90000 }, async () => {
  await credit('stan', 50);
  const { page: home } = await openSignedIn(fx, await fx.signIn('stan'), { host: true });
  await until(home, () => window.__zcCore.S.socket?.connected && !document.getElementById('home-screen').hidden, null, { timeout: 15000 });
  const { page: shop } = await openSignedIn(fx, await fx.signIn('stan'),
    { path: '/index.html?popout=services&code=self&tab=voicerec', host: true, viewport: { width: 860, height: 700 } });
  await until(shop, () => document.querySelector('#room-services-modal .svc-tier-btn-pay[data-tier="studio"]'), null, { timeout: 15000 });
  assert.equal(await shown(home, '#home-dock-studio'), false);
  assert.equal(await shown(shop, '#room-services-modal .svc-open-studio'), false);

  await shop.click('#room-services-modal .svc-tier-btn-pay[data-tier="studio"]');
  await shop.waitForSelector('#svc-confirm-modal');
  await shop.click('#svc-confirm-modal [data-answer="yes"]');
  await until(home, () => !document.documentElement.classList.contains('zc-studio-off'));
  await until(shop, () => !document.documentElement.classList.contains('zc-studio-off'));
  assert.equal(await shown(home, '#home-dock-studio'), true);
  await until(shop, () => {
    const b = document.querySelector('#room-services-modal .svc-open-studio');
    return b && getComputedStyle(b).display !== 'none';
  });

  const staff = await fx.socket('admin');
  const revoked = await ask(staff, 'admin-revoke-subscription', { userId: id('stan'), subType: 'voicerec' });
  assert.equal(revoked.error, undefined, JSON.stringify(revoked));
  for (const p of [home, shop]) await until(p, () => document.documentElement.classList.contains('zc-studio-off'));
  assert.equal(await shown(home, '#home-dock-studio'), false);
  assert.equal(await fx.srv.login('stan', 'stan-password').then((l) => api(fx.srv, l.token, 'GET', '/api/studio/me')).then((r) => r.body.access), false);
  ledgerOk();
});

test('the room\'s games come with the room\'s plan: its owner\'s buttons open at once, a member\'s stay hidden', { skip, timeout: 90000 }, async () => {
  // Olga may open rooms through a role of level 10, far below the level that offers games anyway.
  const staff = await fx.socket('admin');
  assert.equal((await ask(staff, 'create-role', { name: 'Room Host', level: 10, color: '#888888', autoAssign: false, permissions: ['create_channel'] })).error, undefined);
  const host = (await ask(staff, 'get-roles', {})).roles.find((r) => r.name === 'Room Host');
  assert.equal((await ask(staff, 'assign-role', { userId: id('olga'), roleId: host.id, channelId: null })).success, true);
  const own = await fx.socket('olga');
  const made = await ask(own, 'create-channel', { name: 'Quiz Den' });
  assert.ok(made.channel, JSON.stringify(made));
  const code = made.channel.code;
  const olga = await room('olga', code);
  const ntt = '#room-float-ntt-btn-' + code;
  const trivia = '#room-float-trivia-btn-' + code;
  assert.deepEqual(await olga.$$eval([ntt, trivia].join(','), (b) => b.map((x) => [getComputedStyle(x).display !== 'none', x.disabled])),
    [[true, true], [true, true]], 'the owner sees the games, closed without a plan');

  await credit('olga', 100);
  await buy('olga', { subType: 'room', tier: 'grand', roomCode: code });
  await until(olga, ([a, b]) => !document.querySelector(a).disabled && !document.querySelector(b).disabled, [ntt, trivia]);

  await ask(await fx.socket('pete'), 'join-channel', { code });
  const pete = await room('pete', code);
  assert.deepEqual(await pete.$$eval([ntt, trivia].join(','), (b) => b.map((x) => getComputedStyle(x).display !== 'none')), [false, false],
    'a member below level 30 who is none of the room\'s staff is offered no games');
  for (const p of [olga, pete]) assert.deepEqual(p.errors, []);
  ledgerOk();
});

test('a screen is shared on the user tier a name colour plan includes; without a perk the server refuses', { skip, timeout: 120000 }, async () => {
  await credit('ivy', 100);
  await buy('ivy', { subType: 'namecolor', tier: 'spectrum' });
  const ivy = await room('ivy', LOUNGE, { voice: true });
  const walt = await room('walt', LOUNGE, { voice: true });
  const screen = '#room-float-screen-btn-' + LOUNGE;
  await until(ivy, (s) => {
    const b = document.querySelector(s);
    return b && getComputedStyle(b).display !== 'none' && !b.disabled;
  }, screen, { timeout: 15000 });
  await ivy.click(screen);
  await ivy.click('.zc-crop-whole');
  await until(walt, ([c, u]) => window.getActiveVoice(c).screenSharers.has(u), [LOUNGE, id('ivy')], { timeout: 20000 });

  assert.equal(await shown(walt, screen), false, 'no perk, no button');
  const refused = await walt.evaluate((c) => new Promise((resolve) =>
    window.__zcCore.S.socket.timeout(5000).emit('screen-share-started', { code: c, hasAudio: false }, (err, a) => resolve(err ? String(err) : a))), LOUNGE);
  assert.equal(refused.error, 'Screen sharing is not part of your plan.');
  assert.equal(await ivy.evaluate((c) => window.getActiveVoice(c).isScreenSharing, LOUNGE), true);
  for (const p of [ivy, walt]) assert.deepEqual(p.errors, []);
  ledgerOk();
});

test('the room chips and the mic owner\'s badge take the catalogue\'s icons as the staff add them', { skip, timeout: 90000 }, async () => {
  const code = (await ask(await fx.socket('admin'), 'create-channel', { name: 'Icon Hall' })).channel.code;
  // Olga holds the mic from her own client.
  const holder = await fx.socket('olga');
  await ask(holder, 'join-channel', { code });
  await ask(holder, 'request-online-users', { code });
  holder.emit('voice-join', { code });
  await new Promise((r) => holder.once('voice-existing-users', r));
  assert.equal((await ask(holder, 'mic-claim-ownership', { code })).ok, true);
  const page = await room('pete', code, { voice: true });
  const slot = (icon) => '#room-float-modal-' + code + ' [data-catalog-icon="' + icon + '"]';
  await until(page, (s) => document.querySelector(s), slot('mic_owner'), { timeout: 15000 });
  assert.equal(await page.textContent(slot('kapitan')), '👑', 'the built-in icon until the catalogue has one');

  const add = (id, badge) => api(fx.srv, fx.admin.token, 'POST', '/api/admin/services', { category: 'icon', id, name: id, badge });
  for (const [id, badge] of [['kapitan', '⚓'], ['camera_dark', '/images/camera_dark.png'], ['raise_hand', '🙋'], ['mic_owner', '🎤']]) {
    const r = await add(id, badge);
    assert.equal(r.status, 200, JSON.stringify(r.body));
  }
  assert.equal((await add('tanod', 'javascript:alert(1)')).status, 400, 'a badge is an emoji or a picture on this server');
  await until(page, (s) => document.querySelector(s).textContent === '🎤', slot('mic_owner'));
  assert.deepEqual(await page.evaluate((ids) => ids.map((s) => document.querySelector(s).innerHTML), [slot('kapitan'), slot('raise_hand')]), ['⚓', '🙋']);
  assert.equal(await page.$eval(slot('camera_dark') + ' img', (i) => new URL(i.src).pathname), '/images/camera_dark.png');
  assert.deepEqual(page.errors, []);
});
