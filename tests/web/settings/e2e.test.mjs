// The settings window's encryption steps in Chromium against the real chat server: a password
// changed on the Password page keeps the encrypted DM history readable on a new device, and the
// key reset asks twice, refuses a wrong password and publishes the new key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, passwordOf, until, sql } from '../../lib/browser.mjs';
import { dmCode, say } from '../dm/lib.mjs';
import { COUNTRY_HEADER, signInFrom, publicX, device, dmWindow, shows } from '../e2e/lib.mjs';

const fx = browserFixture({
  users: ['eve', 'fay', 'gus', 'hal'],
  env: { ZC_COUNTRY_HEADER: COUNTRY_HEADER },
  setup: async (f) => {
    for (const name of ['eve', 'fay', 'gus', 'hal']) await signInFrom(f, name, 'FR');
  },
});
const skip = fx.skip;

// The settings window of a device: a pop-out page of its context with the main window's session.
async function settingsOf(dev) {
  const session = await dev.page.evaluate(() => ({ token: sessionStorage.getItem('lumet_token'), user: sessionStorage.getItem('lumet_user') }));
  const page = await dev.context.newPage();
  await page.addInitScript((s) => {
    if (sessionStorage.getItem('lumet_token')) return;
    sessionStorage.setItem('lumet_token', s.token);
    sessionStorage.setItem('lumet_user', s.user);
  }, session);
  await page.goto(fx.site.origin + '/index.html?popout=settings&code=self');
  await page.waitForSelector('#native-settings-modal .settings-nav-item.active', { timeout: 15000 });
  await until(page, () => window.__zcCore.S.socket?.connected);
  return page;
}

const keyRow = (name) => sql(fx.srv, `SELECT encrypted_key FROM e2e_keys WHERE user_id = ${fx.users[name].user.id};`).trim();

test('a password changed in the settings window keeps the encrypted history readable on a new device', { skip }, async () => {
  const eve = await device(fx, 'eve');
  const fay = await device(fx, 'fay');
  const code = await dmCode(fx.srv, fx.users.eve, fx.users.fay.user.id);
  const eveDm = await dmWindow(fx, eve, code);
  await say(eveDm, code, 'meet me by the old mill');
  await shows(await dmWindow(fx, fay, code), code, 'meet me by the old mill');
  const x = await publicX(eve.page);
  const backupBefore = keyRow('eve');

  const settings = await settingsOf(eve);
  // This window runs no key object of its own; it opens the pair to re-wrap it.
  assert.equal(await settings.evaluate(() => window.__zcCore.S.e2e), null);
  await settings.click('#settings-nav .settings-nav-item[data-page="password"]');
  await settings.fill('#settings-pw-current', passwordOf('eve'));
  await settings.fill('#settings-pw-new', 'eve-second-password');
  await settings.fill('#settings-pw-again', 'eve-second-password');
  await settings.click('#settings-pw-save');
  await until(settings, () => document.getElementById('settings-pw-status').textContent === 'Password changed successfully.', undefined, { timeout: 20000 });
  assert.notEqual(keyRow('eve'), backupBefore);

  const fresh = await device(fx, 'eve', { password: 'eve-second-password' });
  assert.equal(await publicX(fresh.page), x);
  await shows(await dmWindow(fx, fresh, code), code, 'meet me by the old mill');
});

test('the key reset asks first, refuses a wrong password and publishes a new key', { skip }, async () => {
  const fay = await device(fx, 'fay', { country: 'DE' });
  const before = await publicX(fay.page);
  const settings = await settingsOf(fay);
  await settings.click('#settings-nav .settings-nav-item[data-page="privacy"]');
  const step = async (answers) => {
    await settings.click('#settings-e2e-reset');
    for (const a of answers) {
      await settings.waitForSelector('#native-dialog', { state: 'visible' });
      if (a === null) {
        await settings.click('#native-dialog-cancel');
        return;
      }
      if (a !== true) await settings.fill('#native-dialog-input', a);
      await settings.click('#native-dialog-ok');
    }
  };
  await step([null]);
  await step([true, 'not-fay-password']);
  await until(settings, () => document.getElementById('settings-e2e-status').textContent === 'Incorrect password.');
  const keyOf = () => sql(fx.srv, `SELECT public_jwk FROM e2e_keys WHERE user_id = ${fx.users.fay.user.id};`).trim();
  assert.equal(JSON.parse(keyOf()).x, before);
  await step([true, passwordOf('fay')]);
  await until(settings, () => document.getElementById('settings-e2e-status').textContent === 'New encryption keys are in use on this device.', undefined, { timeout: 20000 });
  assert.notEqual(JSON.parse(keyOf()).x, before);
  // The device's own main window takes the new pair from its key store.
  await until(fay.page, (x) => window.__zcCore.S.e2e && window.__zcCore.S.e2e.ready && window.__zcCore.S.e2e.publicKeyJwk.x !== x, before, { timeout: 15000 });
});

test('an encrypted DM picture opens on the receiving side; the server holds only its encrypted bytes', { skip }, async () => {
  const eve = await device(fx, 'gus');
  const fay = await device(fx, 'hal');
  const code = await dmCode(fx.srv, fx.users.gus, fx.users.hal.user.id);
  const eveDm = await dmWindow(fx, eve, code);
  const fayDm = await dmWindow(fx, fay, code);
  // A 2 x 2 picture drawn in the page, sent as the composer sends a file.
  await eveDm.evaluate(async (c) => {
    const canvas = document.createElement('canvas');
    canvas.width = 2;
    canvas.height = 2;
    canvas.getContext('2d').fillRect(0, 0, 2, 2);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    await window.uploadAndSendFile(new File([blob], 'dot.png', { type: 'image/png' }), c);
  }, code);
  for (const p of [fayDm, eveDm]) {
    await until(p, (c) => {
      const img = document.querySelector('#dm-float-messages-' + c + ' img.chat-image[src^="blob:"]');
      return img && img.complete && img.naturalWidth === 2;
    }, code, { timeout: 20000 });
  }
  const stored = sql(fx.srv, `SELECT content FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = '${code}') ORDER BY id DESC LIMIT 1;`);
  assert.doesNotMatch(stored, /e2e-img|uploads/);
  assert.equal(JSON.parse(stored).v, 2);
});
