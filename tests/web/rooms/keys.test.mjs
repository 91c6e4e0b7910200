// The keys desktop chat users reach for, in room and DM windows against the real server:
// Escape closes the nearest open thing first, Up in an empty composer edits one's last message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, say } from './lib.mjs';
import { dmCode, sendAs, openDmPopout, dmShown } from '../dm/lib.mjs';

let browser, site, srv, users;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['kaia', 'lior', 'mika']);
  },
});

const shown = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return !!el && el.style.display !== 'none' && el.offsetParent !== null;
}, sel);
const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

test('room: Escape closes the picker before the reply; Up edits the last own message for everyone', async () => {
  const a = await openRoomPopout(browser, site, srv, users.kaia, 'lounge');
  const b = await openRoomPopout(browser, site, srv, users.lior, 'lounge');
  try {
    await roomShown(a.page, 'lounge');
    await roomShown(b.page, 'lounge');
    await say(a.page, 'lounge', 'first try');
    await say(b.page, 'lounge', 'a reply from lior');
    await until(a.page, () => document.querySelectorAll('#room-float-messages-lounge .message').length === 2);

    const lior = await a.page.getAttribute('#room-float-messages-lounge .message >> nth=1', 'data-msg-id');
    await a.page.evaluate((id) => window.ZCMessages.startReply('lounge', Number(id), 'lior', 'a reply from lior'), lior);
    await a.page.click('#room-float-emoji-btn-lounge');
    assert.equal(await shown(a.page, '#room-float-emoji-picker-lounge'), true);
    await a.page.keyboard.press('Escape');
    assert.equal(await shown(a.page, '#room-float-emoji-picker-lounge'), false);
    assert.equal(await focusedId(a.page), 'room-float-input-lounge');
    assert.equal(await a.page.isVisible('#room-float-reply-bar-lounge'), true, 'the reply outlives the picker');
    await a.page.keyboard.press('Escape');
    assert.equal(await a.page.isVisible('#room-float-reply-bar-lounge'), false);

    // Up skips lior's newer message and opens kaia's own for editing.
    await a.page.keyboard.press('ArrowUp');
    const edit = a.page.locator('#room-float-messages-lounge .room-editing .room-float-inline-edit');
    assert.equal(await edit.textContent(), 'first try');
    await a.page.keyboard.press('End');
    await a.page.keyboard.type(', fixed');
    await a.page.keyboard.press('Enter');
    await until(b.page, () => Array.from(document.querySelectorAll('#room-float-messages-lounge .message-content'))
      .some((e) => e.textContent.includes('first try, fixed') && e.textContent.includes('(edited)')));
    // With text in the composer, Up is only a caret move.
    await a.page.locator('#room-float-input-lounge').click();
    await a.page.keyboard.type('draft');
    await a.page.keyboard.press('ArrowUp');
    assert.equal(await a.page.locator('#room-float-messages-lounge .room-editing').count(), 0);
    assert.deepEqual([a.page.errors, b.page.errors], [[], []]);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('DM: Escape closes the picker first, does nothing more while a message menu is open, then closes the window', async () => {
  const code = await dmCode(srv, users.mika, users.kaia.user.id);
  await sendAs(srv, users.kaia, code, 'menu here');
  const d = await openDmPopout(browser, site, srv, users.mika, code);
  const closed = () => d.page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
  try {
    await dmShown(d.page, code);
    await d.page.click('#dm-float-emoji-btn-' + code);
    assert.equal(await shown(d.page, '#dm-float-emoji-picker-' + code), true);
    await d.page.keyboard.press('Escape');
    assert.equal(await shown(d.page, '#dm-float-emoji-picker-' + code), false);
    assert.equal(await focusedId(d.page), 'dm-float-input-' + code);
    assert.equal(await closed(), false);

    await d.page.locator(`#dm-float-messages-${code} .dm-float-msg-content`, { hasText: 'menu here' }).click({ button: 'right' });
    await until(d.page, () => !!document.querySelector('.dm-msg-ctx-menu'));
    await d.page.keyboard.press('Escape');
    assert.equal(await d.page.evaluate(() => !!document.querySelector('.dm-msg-ctx-menu')), false);
    assert.equal(await closed(), false);

    // Up opens the user's own last message; Escape ends that edit without closing the window.
    await d.page.locator('#dm-float-input-' + code).click();
    await d.page.keyboard.type('mine');
    await d.page.keyboard.press('Enter');
    await until(d.page, (c) => Array.from(document.querySelectorAll(`#dm-float-messages-${c} .dm-float-msg-wrap-own`))
      .some((n) => /^\d+$/.test(n.dataset.msgId)), code);
    await d.page.keyboard.press('ArrowUp');
    assert.equal(await d.page.locator('.dm-editing .dm-edit-textarea').textContent(), 'mine');
    await d.page.keyboard.press('Escape');
    assert.equal(await d.page.locator('.dm-editing').count(), 0);
    assert.equal(await closed(), false);

    await d.page.keyboard.press('Escape');
    await until(d.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
    assert.deepEqual(d.page.errors, []);
  } finally {
    await d.context.close();
  }
});
