// A message the server refuses, in the room and DM windows against the real server: the text
// comes back into the composer and the reason shows in the window itself, which has no bell.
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
    users = await addUsers(srv, ['rafa', 'sune', 'tove', 'ulla']);
  },
});

const TOO_FAST = 'You are sending messages too fast. Slow down.';

const notice = (page, id) => page.evaluate((i) => {
  const el = document.getElementById(i);
  return el && !el.hidden && el.offsetParent !== null
    ? { text: el.querySelector('.window-notice-text').textContent, role: el.getAttribute('role') } : null;
}, id);

test('room: the ninth message in ten seconds stays in the composer, with its reply, and the reason shows above it', async () => {
  const r = await openRoomPopout(browser, site, srv, users.rafa, 'lounge');
  try {
    await roomShown(r.page, 'lounge');
    for (let i = 1; i <= 7; i++) await say(r.page, 'lounge', 'line ' + i);
    await until(r.page, () => document.querySelectorAll('#room-float-messages-lounge .message').length === 7);
    // The eighth answers the first; the ninth is refused while replying to it.
    const first = await r.page.getAttribute('#room-float-messages-lounge .message >> nth=0', 'data-msg-id');
    await r.page.evaluate((id) => window.ZCMessages.startReply('lounge', Number(id), 'rafa', 'line 1'), first);
    await say(r.page, 'lounge', 'line 8');
    await r.page.evaluate((id) => window.ZCMessages.startReply('lounge', Number(id), 'rafa', 'line 1'), first);
    await say(r.page, 'lounge', 'line 9');
    await until(r.page, () => !document.getElementById('room-float-notice-lounge').hidden);
    assert.deepEqual(await notice(r.page, 'room-float-notice-lounge'), { text: TOO_FAST, role: 'alert' });
    assert.equal(await r.page.textContent('#room-float-input-lounge'), 'line 9');
    assert.equal(await r.page.isVisible('#room-float-reply-bar-lounge'), true);
    assert.equal(await r.page.evaluate(() => window.__zcCore.S.roomModalStates.lounge.replyingTo.username), 'rafa');
    // The entry is in the window's list too, and the refused line never reached the room.
    assert.equal(await r.page.evaluate((t) => window.__zcCore.S.notifications[0].message === t, TOO_FAST), true);
    assert.equal(await r.page.locator('#room-float-messages-lounge .message').count(), 8);
    await r.page.click('#room-float-notice-lounge .window-notice-close');
    assert.equal(await notice(r.page, 'room-float-notice-lounge'), null);
    assert.deepEqual(r.page.errors, []);
  } finally {
    await r.context.close();
  }
});

test('room: a refusal while the user already types again keeps both texts', async () => {
  const r = await openRoomPopout(browser, site, srv, users.tove, 'lounge');
  try {
    await roomShown(r.page, 'lounge');
    // A held socket answer lets the user type on before the refusal arrives.
    await r.page.evaluate(() => {
      const s = window.__zcCore.S.socket;
      const emit = s.emit.bind(s);
      s.emit = (ev, p, ack) => (ev === 'send-message' ? emit(ev, p, (a) => setTimeout(() => ack(a), 300)) : emit(ev, p, ack));
    });
    for (let i = 1; i <= 8; i++) await say(r.page, 'lounge', 'm' + i);
    await say(r.page, 'lounge', 'refused one');
    await r.page.keyboard.type('typed after');
    await until(r.page, () => !document.getElementById('room-float-notice-lounge').hidden);
    assert.equal(await r.page.evaluate(() => document.getElementById('room-float-input-lounge').innerText.replace(/\u200B/g, '')),
      'refused one\ntyped after');
  } finally {
    await r.context.close();
  }
});

test('DM: a refused message leaves no "sending" echo behind and comes back into the composer', async () => {
  const code = await dmCode(srv, users.sune, users.ulla.user.id);
  // Eight sends from another window of the same user use up the budget.
  for (let i = 1; i <= 8; i++) await sendAs(srv, users.sune, code, 'burst ' + i);
  const d = await openDmPopout(browser, site, srv, users.sune, code);
  try {
    await dmShown(d.page, code);
    await d.page.locator('#dm-float-input-' + code).click();
    await d.page.keyboard.type('one too many');
    await d.page.keyboard.press('Enter');
    await until(d.page, (c) => !document.getElementById('dm-float-notice-' + c).hidden, code);
    assert.deepEqual(await notice(d.page, 'dm-float-notice-' + code), { text: TOO_FAST, role: 'alert' });
    assert.equal(await d.page.textContent('#dm-float-input-' + code), 'one too many');
    assert.equal(await d.page.locator(`#dm-float-messages-${code} [data-msg-id^="sending-"]`).count(), 0);
    assert.deepEqual(d.page.errors, []);
  } finally {
    await d.context.close();
  }
});
