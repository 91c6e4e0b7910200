// End-to-end encryption of DM text in Chromium against the real chat server: two users with two
// devices each (separate browser contexts), signed in through the sign-in form from another
// country than their home one, so that their DMs go encrypted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, passwordOf, until, sql } from '../../lib/browser.mjs';
import { dmCode, listRows, say } from '../dm/lib.mjs';
import { fillLogin } from '../signin/lib.mjs';
import { COUNTRY_HEADER, signInFrom, e2eReady, publicX, device, dmWindow, shows } from './lib.mjs';

const fx = browserFixture({
  users: ['ann', 'ben'],
  env: { ZC_COUNTRY_HEADER: COUNTRY_HEADER },
  // The first sign-in from a country makes it the account's home.
  setup: async (f) => {
    for (const name of ['ann', 'ben']) await signInFrom(f, name, 'FR');
  },
});
const skip = fx.skip;
const backupRow = (name) => sql(fx.srv, `SELECT public_jwk || '|' || encrypted_key FROM e2e_keys WHERE user_id = ${fx.users[name].user.id};`).trim();


let ann1, ann2, ben1, ben2, code;

test('a sign-in from another country than the home one is marked, one from home is not', { skip }, async () => {
  const home = await signInFrom(fx, 'ann', 'fr');
  const away = await signInFrom(fx, 'ann', 'DE');
  assert.equal(home.user.differentCountryLogin, false);
  assert.equal(away.user.differentCountryLogin, true);
});

test('DM text is unreadable on the server and readable on both devices of both users', { skip }, async () => {
  ann1 = await device(fx, 'ann');
  ann2 = await device(fx, 'ann');
  ben1 = await device(fx, 'ben');
  ben2 = await device(fx, 'ben');
  // The second device restored the pair of the first from the backup instead of making its own.
  assert.equal(await publicX(ann1.page), await publicX(ann2.page));
  assert.equal(await publicX(ben1.page), await publicX(ben2.page));
  assert.notEqual(await publicX(ann1.page), await publicX(ben1.page));

  code = await dmCode(fx.srv, fx.users.ann, fx.users.ben.user.id);
  const annWin = await dmWindow(fx, ann1, code);
  const benLive = await dmWindow(fx, ben2, code);
  await say(annWin, code, 'the eagle lands at noon');
  await shows(benLive, code, 'the eagle lands at noon');

  const stored = sql(fx.srv, `SELECT content FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = '${code}');`).trim().split('\n');
  assert.equal(stored.length, 1);
  assert.doesNotMatch(stored[0], /eagle/);
  const envelope = JSON.parse(stored[0]);
  assert.equal(envelope.v, 2);
  assert.ok(envelope.iv && envelope.ct);
  // The server holds public keys and wrapped backups only.
  assert.doesNotMatch(backupRow('ann'), /"d"/);

  // The history opens on every other device, the sender's own second one included.
  await shows(await dmWindow(fx, ben1, code), code, 'the eagle lands at noon');
  await shows(await dmWindow(fx, ann2, code), code, 'the eagle lands at noon');
  await say(benLive, code, 'copy that');
  await shows(annWin, code, 'copy that');
  for (const p of [annWin, benLive]) assert.deepEqual((await listRows(p, code)).filter((r) => r.includes('Encrypted')), []);
});

test('a lost answer about the backup keeps the local keys and never makes a new pair', { skip }, async () => {
  const before = backupRow('ann');
  const x = await publicX(ann1.page);
  // A device with its keys signs in again and hears nothing about the backup: it keeps its pair.
  const again = await device(fx, 'ann', { context: ann1.context, lose: true });
  assert.equal(await publicX(again.page), x);
  // A new device that hears nothing stays without encryption rather than inventing a key.
  const fresh = await device(fx, 'ann', { lose: true, ready: false });
  const deadline = Date.now() + 15000;
  while (!fresh.page.logs.some((l) => l.includes('[E2E] No answer about the key backup')) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.ok(fresh.page.logs.some((l) => l.includes('[E2E] No answer about the key backup')), fresh.page.logs.join('\n'));
  await until(fresh.page, () => window.__zcCore.S.e2e === null);
  assert.equal(backupRow('ann'), before);
  const stored = await fresh.page.evaluate(async (name) => {
    const db = await new Promise((resolve) => { const r = indexedDB.open(name, 2); r.onsuccess = () => resolve(r.result); });
    return new Promise((resolve) => { const g = db.transaction('keys').objectStore('keys').get('priv'); g.onsuccess = () => resolve(!!g.result); });
  }, 'lumet_e2e_ann');
  assert.equal(stored, false);
});

test('a partner\'s new key is shown in the DM window and the new messages still open', { skip }, async () => {
  const benWin = await dmWindow(fx, ben1, code);
  const annWin = await dmWindow(fx, ann1, code);
  const oldX = await publicX(benWin);
  const reset = await benWin.evaluate(async (password) => {
    const S = window.__zcCore.S;
    const secret = await window.YorpChatE2E.deriveWrappingKey(password);
    const ok = await S.e2e.resetKeys(S.socket, secret);
    return ok && (await S.e2e.publishKey(S.socket, true)).ok;
  }, passwordOf('ben'));
  assert.equal(reset, true);
  assert.notEqual(await publicX(benWin), oldX);
  await say(benWin, code, 'new phone who dis');
  await shows(annWin, code, 'new phone who dis');
  await until(annWin, (c) => /encryption key changed/.test(document.getElementById('dm-float-messages-' + c).textContent), code);
});

test('a password change re-wraps the key in the same request: history still opens on a new device', { skip }, async () => {
  const changed = await ann1.page.evaluate(async ({ url, current, fresh }) => {
    const S = window.__zcCore.S;
    const secret = await window.YorpChatE2E.deriveWrappingKey(fresh);
    const send = (body) => fetch(url + '/api/auth/change-password', {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer ' + sessionStorage.getItem('lumet_token') },
      body: JSON.stringify(body),
    }).then(async (r) => ({ status: r.status, body: await r.json() }));
    const wrong = await send({ currentPassword: 'not-it', newPassword: fresh, e2eBackup: await S.e2e.wrappedBackup(secret) });
    const bad = await send({ currentPassword: current, newPassword: fresh, e2eBackup: { encryptedKey: 'x', salt: 'y' } });
    const ok = await send({ currentPassword: current, newPassword: fresh, e2eBackup: await S.e2e.wrappedBackup(secret) });
    return { wrong, bad, ok };
  }, { url: fx.srv.url, current: passwordOf('ann'), fresh: 'brand-new-pass' });
  assert.equal(changed.wrong.status, 403);
  assert.equal(changed.bad.status, 400);
  assert.equal(changed.ok.status, 200, JSON.stringify(changed.ok));
  assert.ok(changed.ok.body.token);
  assert.equal(changed.ok.body.keyBackupStored, true);
  // The other sessions ended; the new device signs in with the new password and opens the history.
  const oldSession = await fetch(fx.srv.url + '/api/emoji-picks', { headers: { authorization: 'Bearer ' + fx.users.ann.token } });
  assert.equal(oldSession.status, 401);
  const x = await publicX(ann1.page);
  const ctx = await fx.browser.newContext();
  fx.pages.push({ context: ctx });
  await ctx.route('**/api/auth/login', (r) => r.continue({ headers: { ...r.request().headers(), [COUNTRY_HEADER]: 'DE' } }));
  await ctx.addInitScript((url) => {
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
  }, fx.srv.url);
  const page = await ctx.newPage();
  await page.goto(fx.site.origin + '/index.html');
  await until(page, () => !!document.getElementById('login-form') && !document.getElementById('auth-screen').hidden);
  await fillLogin(page, 'ann', 'brand-new-pass');
  await until(page, e2eReady, undefined, { timeout: 20000 });
  assert.equal(await publicX(page), x);
  // (Messages from before the partner's new key stay sealed to it; the later one opens.)
  await shows(await dmWindow(fx, { context: ctx, page }, code), code, 'new phone who dis');
});
