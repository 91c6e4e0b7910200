// Room voice in Chromium against the real server: three users in one room, driven from the
// room window's buttons, menus and shortcuts, with audio flowing between the pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, setSetting } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openInVoice, hears, received, ownerSeen, buttonText } from './lib.mjs';

const CODE = 'lounge';
const fx = browserFixture({ users: ['mara', 'niko', 'oona'], browserArgs: mediaArgs(captureFile('tone')) });
const id = (name) => Number(fx.login(name).user.id);
const lock = (p) => p.click('#room-float-sb-lock-' + CODE);

test('the mic owner is heard, the hand queue hands over in order, SNATCH takes a free mic', { skip: fx.skip, timeout: 120000 }, async () => {
  const mara = await openInVoice(fx, fx.login('mara'), CODE);
  const niko = await openInVoice(fx, fx.login('niko'), CODE);
  const oona = await openInVoice(fx, fx.login('oona'), CODE);
  const all = [mara, niko, oona];

  // mara locks the mic: the server grants it and the others hear her, and only her.
  assert.equal(await buttonText(mara.page, 'room-float-sb-lock-' + CODE), '🎙️ LOCK');
  await lock(mara.page);
  for (const w of all) await ownerSeen(w.page, CODE, id('mara'));
  await until(mara.page, (c) => document.getElementById('room-float-sb-lock-' + c).textContent === '🎙️ USED', CODE);
  assert.equal(await buttonText(niko.page, 'room-float-sb-lock-' + CODE), 'MIC USED');
  await hears(niko.page, CODE, id('mara'));
  await hears(oona.page, CODE, id('mara'));
  assert.equal(await received(niko.page, CODE, id('oona')), 0, 'a user without the mic sends silence');
  assert.equal(await niko.page.evaluate(([c, u]) => document.getElementById('voice-audio-' + c + '-' + u).muted, [CODE, id('oona')]), true);
  await until(niko.page, (c) => document.querySelector('#room-float-voice-users-' + c + ' .pod-host .voice-name')?.textContent === 'mara', CODE);

  // niko raises with the button, oona with Ctrl+H: the queue keeps that order everywhere.
  await niko.page.click('#room-float-sb-raise-' + CODE);
  await until(mara.page, ([c, u]) => (window.__zcCore.S.voiceRosters[c].queue || []).map((e) => e.userId).join() === String(u), [CODE, id('niko')]);
  await oona.page.locator('#room-float-messages-' + CODE).click();
  await oona.page.keyboard.press('Control+h');
  const order = [id('niko'), id('oona')].join();
  for (const w of all) await until(w.page, ([c, o]) => (window.__zcCore.S.voiceRosters[c].queue || []).map((e) => e.userId).join() === o, [CODE, order]);
  assert.equal(await buttonText(niko.page, 'room-float-sb-raise-' + CODE), '✋ LOWER');

  // mara releases with Ctrl+L: the first hand gets the mic and is heard.
  await mara.page.locator('#room-float-messages-' + CODE).click();
  await mara.page.keyboard.press('Control+l');
  for (const w of all) await ownerSeen(w.page, CODE, id('niko'));
  await hears(mara.page, CODE, id('niko'));
  await until(mara.page, ([c, u]) => (window.__zcCore.S.voiceRosters[c].queue || []).map((e) => e.userId).join() === String(u), [CODE, id('oona')]);

  // oona arms SNATCH; niko lets go with "Release Mic": the armed user takes it.
  await oona.page.click('#room-float-sb-jump-' + CODE);
  await until(oona.page, (c) => document.getElementById('room-float-sb-jump-' + c).textContent === '⚡ ACTIVATED', CODE);
  assert.equal(await buttonText(niko.page, 'room-float-sb-jump-' + CODE), 'Release Mic');
  await niko.page.click('#room-float-sb-jump-' + CODE);
  for (const w of all) await ownerSeen(w.page, CODE, id('oona'));
  await hears(mara.page, CODE, id('oona'));
  await hears(niko.page, CODE, id('oona'));
  await until(oona.page, (c) => document.getElementById('room-float-sb-jump-' + c).textContent === 'Release Mic', CODE);

  // A claim while the mic is taken is impossible from the lock button.
  assert.equal(await mara.page.isDisabled('#room-float-sb-lock-' + CODE), true);
  for (const w of all) assert.deepEqual(w.page.errors, []);
});

test('a co-mic guest is heard, a dropped socket resumes, staff take a user off the mic, leaving frees it', { skip: fx.skip, timeout: 150000 }, async () => {
  const ROOM = 'general';
  const w = {};
  for (const name of ['mara', 'niko', 'oona', 'admin']) w[name] = await openInVoice(fx, fx.login(name), ROOM);
  const all = Object.values(w);
  const uid = (name) => (name === 'admin' ? Number(fx.admin.user.id) : id(name));
  const menu = async (page, rowSelector, label) => {
    await page.click(rowSelector, { button: 'right' });
    await page.click('#user-context-menu .user-menu-item >> text="' + label + '"');
  };

  await w.mara.page.click('#room-float-sb-lock-' + ROOM);
  for (const p of all) await ownerSeen(p.page, ROOM, uid('mara'));

  // mara invites niko from the member list; niko joins and is heard beside her.
  await menu(w.mara.page, `#room-float-sidebar-users-${ROOM} .user-item[data-user-id="${uid('niko')}"]`, '🎤 Invite to mic');
  await w.niko.page.waitForSelector('.co-mic-invite');
  assert.match(await w.niko.page.textContent('.co-mic-invite'), /mara invited you to join them on the mic/);
  await w.niko.page.click('.co-mic-invite button >> text="Join mic"');
  await until(w.oona.page, ([c, u]) => window.getActiveVoice(c).isCoMicUser(u), [ROOM, uid('niko')]);
  await hears(w.oona.page, ROOM, uid('niko'));
  await hears(w.oona.page, ROOM, uid('mara'));
  await hears(w.mara.page, ROOM, uid('niko'));
  await until(w.oona.page, ([c, u]) => !!document.querySelector(`#room-float-voice-users-${c} .co-mic-user[data-user-id="${u}"]`), [ROOM, uid('niko')]);
  assert.equal(await w.oona.page.textContent(`#room-float-voice-users-${ROOM} .pod-count`), '2 on mic');
  assert.equal(await received(w.oona.page, ROOM, uid('admin')), 0);

  // oona's connection drops; the reconnect resumes the same voice session, and she still hears.
  await w.oona.page.evaluate((c) => { window.getActiveVoice(c).__before = true; window.__zcCore.S.socket.io.engine.close(); }, ROOM);
  await until(w.oona.page, () => window.__zcCore.S.socket.connected === false || window.__emits.some((e) => e.event === 'voice-resume'));
  await until(w.oona.page, () => window.__emits.some((e) => e.event === 'voice-resume'), undefined, { timeout: 20000 });
  await until(w.oona.page, () => window.__zcCore.S.socket.connected);
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await w.oona.page.evaluate((c) => !!window.getActiveVoice(c)?.__before, ROOM), true, 'resumed, not re-joined');
  await hears(w.oona.page, ROOM, uid('mara'));
  assert.equal(await w.mara.page.evaluate(([c, u]) => window.getActiveVoice(c).voiceUsers.has(u), [ROOM, uid('oona')]), true);

  // Staff: "Unraise Hand" takes oona's hand down, "Refresh Voice" re-joins her voice.
  await w.oona.page.click('#room-float-sb-raise-' + ROOM);
  await until(w.admin.page, ([c, u]) => (window.__zcCore.S.voiceRosters[c].queue || []).some((e) => e.userId === u), [ROOM, uid('oona')]);
  const moderate = async (label) => {
    await w.admin.page.click(`#room-float-sidebar-users-${ROOM} .user-item[data-user-id="${uid('oona')}"]`, { button: 'right' });
    await w.admin.page.click('#user-context-menu .user-menu-item >> text="Room Moderation"');
    await w.admin.page.click('.user-menu-sub .user-menu-item >> text="' + label + '"');
  };
  await moderate('Unraise Hand');
  for (const p of all) await until(p.page, (c) => (window.__zcCore.S.voiceRosters[c].queue || []).length === 0, ROOM);
  await until(w.oona.page, (c) => document.getElementById('room-float-sb-raise-' + c).textContent === '✋ RAISE', ROOM);
  await moderate('Refresh Voice');
  await until(w.oona.page, () => window.__zcCore.S.notifications.some((n) => n.message === 'admin refreshed your voice'));
  await until(w.oona.page, (c) => !!window.getActiveVoice(c) && !window.getActiveVoice(c).__before, ROOM);
  await hears(w.oona.page, ROOM, uid('mara'));

  // The administrator takes mara off the mic from the voice panel's menu.
  await menu(w.admin.page, `#room-float-voice-users-${ROOM} .pod-host`, '🚫 Remove from mic');
  for (const p of all) await ownerSeen(p.page, ROOM, null);
  await until(w.mara.page, () => window.__zcCore.S.notifications.some((n) => /removed you from the mic/.test(n.message)));
  await until(w.mara.page, (c) => document.getElementById('room-float-sb-lock-' + c).textContent === '🎙️ LOCK', ROOM);
  assert.equal(await w.oona.page.evaluate(([c, u]) => window.getActiveVoice(c).mayHear(u), [ROOM, uid('mara')]), false, 'no longer played');

  // oona takes the free mic and leaves: the mic is free again and she is back as a listener.
  await w.oona.page.click('#room-float-sb-lock-' + ROOM);
  for (const p of all) await ownerSeen(p.page, ROOM, uid('oona'));
  await w.oona.page.click('#room-float-sb-leave-' + ROOM);
  for (const p of all) await ownerSeen(p.page, ROOM, null);
  await until(w.oona.page, (c) => !document.getElementById('room-float-sb-lock-' + c).disabled, ROOM);
  await until(w.mara.page, ([c, u]) => window.getActiveVoice(c).peers.get(u)?.connection.connectionState === 'connected', [ROOM, uid('oona')]);
  for (const p of all) assert.deepEqual(p.page.errors, []);
});
