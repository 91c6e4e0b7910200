// The Room Options window in Chromium against the real server: the owner opens it from the room
// window's menu bar and saves switches that the other members' open windows obey at once; the
// lists undo a kick; the log tells what happened; a Kagawad gets no Logs tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

let code;
const pages = {};
const fx = browserFixture({
  users: ['roowner', 'romember', 'rokagawad', 'rokicked'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const roles = Object.fromEntries((await ask(admin, 'get-roles', {})).roles.map((r) => [r.name, r.id]));
    await ask(admin, 'assign-role', { userId: f.login('roowner').user.id, roleId: roles.VIP, channelId: null });
    const owner = await f.socket(await f.signIn('roowner'));
    const made = await ask(owner, 'create-channel', { name: 'Options Lounge', isPrivate: false, roomCategory: 'general' });
    assert.equal(made.success, true, JSON.stringify(made));
    code = made.channel.code;
    for (const name of ['roowner', 'romember', 'rokagawad']) {
      pages[name] = await openRoomPopout(f.browser, f.site, f.srv, await f.signIn(name), code);
      f.pages.push(pages[name]);
      await roomShown(pages[name].page, code);
    }
    const given = await ask(owner, 'room-set-enforcer', { userId: f.login('rokagawad').user.id, channelCode: code, isSenior: true, remove: false });
    assert.equal(given.success, true, JSON.stringify(given));
    const kicked = await f.socket('rokicked');
    await ask(kicked, 'join-channel', { code });
    const kick = await ask(owner, 'room-kick-user', { userId: f.login('rokicked').user.id, channelCode: code, reason: 'spam links' });
    assert.equal(kick.success, true, JSON.stringify(kick));
  },
});

const options = (c) => `#room-options-modal[data-code="${c}"]`;

test('the owner saves switches from Room Options and the members\' open windows obey', { skip: fx.skip }, async () => {
  const { page } = pages.roowner;
  const member = pages.romember.page;
  assert.equal(await member.isDisabled(`#room-float-send-btn-${code}`), false);
  await page.click(`#room-float-options-btn-${code}`);
  await page.waitForSelector(options(code));
  assert.deepEqual(await page.$$eval('#room-options-modal .ro-tabs button', (els) => els.map((e) => e.textContent)),
    ['Avatar', 'Settings', 'Disabled', 'Banned', 'Kicked', 'Logs']);
  await page.click('#room-options-modal [data-tab="settings"]');
  await page.waitForSelector('#room-options-modal [data-switch="text_enabled"]');
  assert.equal(await page.locator('#room-options-modal [data-switch]').count(), 15);
  await page.uncheck('#room-options-modal [data-switch="text_enabled"]');
  await page.uncheck('#room-options-modal [data-switch="cameras_enabled"]');
  await page.click('#room-options-modal .ro-save');
  assert.equal(await page.textContent('#room-options-modal .ro-save-status'), 'Saving…');

  await until(member, (c) => document.getElementById('room-float-send-btn-' + c).disabled, code);
  assert.equal(await member.getAttribute(`#room-float-input-${code}`, 'contenteditable'), 'false');
  assert.equal(await member.isDisabled(`#room-float-camera-btn-${code}`), true);
  // The owner's window redraws from the server's answer and keeps the switch off.
  await until(page, () => document.querySelector('#room-options-modal [data-switch="text_enabled"]')?.checked === false);

  // The Kicked list offers the undo; the server lifts the kick and the list follows.
  await page.click('#room-options-modal [data-tab="kicked"]');
  const kickedRow = page.locator('#room-options-modal [data-panel="kicked"] .ro-row');
  await until(page, () => document.querySelector('#room-options-modal [data-panel="kicked"] .ro-row') !== null);
  assert.match(await kickedRow.textContent(), /rokicked.*By roowner.*spam links/);
  await kickedRow.locator('button').click();
  await until(page, () => document.querySelector('#room-options-modal [data-panel="kicked"] .ro-list').textContent === 'No kicked users');

  // The log reads back what was done, newest first.
  await page.click('#room-options-modal [data-tab="logs"]');
  await until(page, () => document.querySelectorAll('#room-options-modal [data-panel="logs"] .room-log-entry').length >= 3);
  const lines = await page.$$eval('#room-options-modal [data-panel="logs"] .room-log-entry', (els) => els.map((e) => e.textContent));
  assert.match(lines[0], /unkicked rokicked/);
  assert.ok(lines.some((l) => /changed room settings.*Turned off: Cameras, Text chat/.test(l)), lines.join('\n'));
  assert.ok(lines.some((l) => /kicked rokicked.*Reason: spam links/.test(l)), lines.join('\n'));

  // Turning the switches back on reaches the member again.
  await page.click('#room-options-modal [data-tab="settings"]');
  await page.check('#room-options-modal [data-switch="text_enabled"]');
  await page.check('#room-options-modal [data-switch="cameras_enabled"]');
  await page.click('#room-options-modal .ro-save');
  await until(member, (c) => !document.getElementById('room-float-send-btn-' + c).disabled, code);
  await page.click('#room-options-modal .ro-close');
  await page.waitForSelector('#room-options-modal', { state: 'detached' });
});

test('a Kagawad opens Room Options without Logs and without the room type', { skip: fx.skip }, async () => {
  const { page } = pages.rokagawad;
  await until(page, (c) => document.getElementById('room-float-options-btn-' + c)?.style.display === '', code);
  await page.click(`#room-float-options-btn-${code}`);
  await page.waitForSelector(options(code));
  assert.equal(await page.locator('#room-options-modal [data-tab="logs"]').count(), 0);
  await page.click('#room-options-modal [data-tab="settings"]');
  await page.waitForSelector('#room-options-modal [data-switch="voice_enabled"]');
  assert.equal(await page.locator('#room-options-modal .ro-types').count(), 0);
  // A second press of the button closes the window.
  await page.evaluate((c) => window.toggleRoomOptions(c), code);
  await page.waitForSelector('#room-options-modal', { state: 'detached' });
  // A member has no button at all.
  assert.equal(await pages.romember.page.isVisible(`#room-float-options-btn-${code}`), false);
});
