// The heart button over a camera in Chromium against the real server: quick taps batched into
// sends of at most 20, the no-funds label instead of a send the wallet cannot pay, and the hearts
// flying at the camera owner's window with the sender's name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask, sql } from '../../lib/browser.mjs';
import { api } from '../wallet/lib.mjs';

const fx = browserFixture({ users: ['cam', 'fan'] });

// A camera view of `camera` in the page: a box with the heart widget of the page's own socket.
const attach = (page, code, camera, me, owner) => page.evaluate(([c, cam, my, own]) => {
  const box = document.createElement('div');
  box.id = 'camview';
  box.style.cssText = 'width:480px;height:270px;background:#111';
  document.body.appendChild(box);
  window.__w = window.CamHearts.attach(box, { socket: window.__zcCore.S.socket, code: c, cameraUserId: cam, myUserId: my, isOwner: own });
  return !!window.__w && window.CamHearts.attach(box, { socket: window.__zcCore.S.socket, code: c, cameraUserId: cam, myUserId: my }) === window.__w;
}, [code, camera, me, owner]);

const label = (page) => page.evaluate(() => ({ count: document.querySelector('.camh-count').textContent,
  title: document.querySelector('.camh-btn').title, from: document.querySelector('.camh-from').textContent }));

test('taps are batched, never more than the wallet pays, and the owner sees them fly', { skip: fx.skip }, async () => {
  const camId = Number(fx.users.cam.user.id);
  const fanId = Number(fx.users.fan.user.id);
  const code = (await ask(await fx.socket('admin'), 'create-channel', { name: 'Heart Stage' })).channel.code;
  const camSock = await fx.socket('cam');
  const fanSock = await fx.socket('fan');
  for (const sk of [camSock, fanSock]) {
    await ask(sk, 'join-channel', { code });
    await ask(sk, 'request-online-users', { code });
  }
  camSock.emit('voice-join', { code });
  await new Promise((r) => camSock.once('voice-existing-users', r));
  assert.equal((await ask(camSock, 'webcam-started', { code })).success, true);
  assert.equal((await api(fx.srv, fx.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: fanId, coins: 30 })).status, 200);

  const owner = (await fx.home(fx.users.cam)).page;
  const fan = (await fx.home(fx.users.fan)).page;
  assert.equal(await attach(owner, code, camId, camId, true), true, 'the same container answers the same widget');
  assert.equal(await attach(fan, code, camId, fanId, false), true);
  await until(fan, () => /1 ZC each/.test(document.querySelector('.camh-btn').title));
  assert.deepEqual(await label(owner), { count: '0', title: '0 hearts on your camera', from: '' });
  // The owner's own button sends nothing.
  await owner.click('.camh-btn');

  // The wallet's coins reach the page, then 25 quick taps.
  await fan.evaluate(() => window.__zcCore.S.socket.emit('get-wallet-balance', {}));
  await fan.evaluate(() => { for (let i = 0; i < 25; i++) document.querySelector('.camh-btn').click(); });
  assert.equal((await label(fan)).count, '25', 'taps count at once');
  await until(owner, () => document.querySelector('.camh-count').textContent === '25', undefined, { timeout: 8000 });
  await until(owner, () => document.querySelector('.camh-from').textContent === '❤ fan');
  assert.ok(await owner.evaluate(() => document.querySelectorAll('.camh-fly').length) > 0, 'hearts fly at the owner');
  assert.equal((await label(owner)).title, '25 hearts on your camera');
  const sends = sql(fx.srv, `SELECT group_concat(-amount / 100, ',') FROM (SELECT amount FROM wallet_ledger WHERE user_id = ${fanId} ` +
    "AND type = 'cam_heart' ORDER BY id)");
  assert.equal(sends, '20,5');
  await until(fan, () => document.querySelector('.camh-btn').title === 'Send a heart — 1 ZC each (25 hearts)');
  assert.notEqual((await label(fan)).from, '❤ fan', 'the sender\'s own echo only updates the count');

  // Five coins left: the sixth tap shows the label instead of a send.
  await fan.evaluate(() => { for (let i = 0; i < 6; i++) document.querySelector('.camh-btn').click(); });
  assert.equal((await label(fan)).from, 'Not enough ZC · 1 ZC per heart (you have 5)');
  await until(owner, () => document.querySelector('.camh-count').textContent === '30', undefined, { timeout: 8000 });
  assert.equal(sql(fx.srv, `SELECT balance + 100 * coins FROM wallets WHERE user_id = ${fanId}`), '0');

  // A view that closes detaches its widget and stops watching.
  await fan.evaluate(() => document.getElementById('camview').remove());
  await until(fan, () => window.__w.dead, undefined, { timeout: 5000 });
});
