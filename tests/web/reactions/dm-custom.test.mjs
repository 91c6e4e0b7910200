// In Chromium against the real server: the DM message menu by role (on DM message elements in
// a stand-in DM window), and the community's custom emoji in the picker, favourites and reactions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addEmoji, addEmojiCategory } from '../../lib/state.mjs';
import { addUsers, openRoomPopout, roomShown, say, sql } from '../rooms/lib.mjs';

let browser;
let site;
let srv;
let users;
let admin;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site, admin } = f);
    users = await addUsers(srv, ['vera', 'wynn']);
    await addEmojiCategory(srv, f.admin, 'Yahoo');
    await addEmojiCategory(srv, f.admin, 'whities', 'Whities');
    await addEmoji(srv, f.admin, 'jump', { size: 'l', category: 'whities' });
    await addEmoji(srv, f.admin, 'wave', { code: '=wave=', size: 'm', category: 'Yahoo' });
  },
});

// A stand-in DM window holding one message element per record; answers the menu labels of each.
async function dmMenus(page, records, extraUser) {
  return page.evaluate(async ({ records, extraUser }) => {
    const S = window.__zcCore.S;
    Object.assign(S.user, extraUser);
    let modal = document.getElementById('dm-float-modal-dmt');
    if (!modal) {
      modal = document.createElement('div');
      modal.id = 'dm-float-modal-dmt';
      modal.className = 'dm-float-modal';
      document.body.appendChild(modal);
    }
    modal.innerHTML = '';
    const out = [];
    for (const r of records) {
      const el = window.ZCMessages.createDmMessageElement({ created_at: new Date().toISOString(), ...r }, {}, 'dmt');
      modal.appendChild(el);
      const box = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.top + 5 }));
      const menu = document.getElementById('dm-msg-ctx');
      out.push(menu ? Array.from(menu.querySelectorAll('.dm-ctx-label')).map((e) => e.textContent) : null);
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await new Promise((r) => setTimeout(r, 20));
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    }
    return out;
  }, { records, extraUser });
}

test('the DM menu: Edit for the author, Delete for the author and administrators only, no copy of undecryptable text', async () => {
  const w = await openRoomPopout(browser, site, srv, users.vera, 'lounge');
  try {
    await roomShown(w.page, 'lounge');
    const me = users.vera.user.id;
    const records = [
      { id: 11, user_id: 9999, username: 'other', content: 'hello there' },
      { id: 12, user_id: me, username: 'vera', content: 'my own' },
      { id: 13, user_id: 9999, username: 'other', content: '[Encrypted — unable to decrypt]' },
    ];
    const base = ['React', 'Mark as unread from here'];
    const cases = [
      ['a member', {}, [[...base, 'Copy text'], [...base, 'Copy text', 'Edit', 'Delete'], base]],
      ['a moderator of level 50', { effectiveLevel: 50 }, [[...base, 'Copy text'], [...base, 'Copy text', 'Edit', 'Delete'], base]],
      ['an administrator', { isAdmin: true }, [[...base, 'Copy text', 'Delete'], [...base, 'Copy text', 'Edit', 'Delete'], [...base, 'Delete']]],
    ];
    for (const [who, extra, want] of cases) assert.deepEqual(await dmMenus(w.page, records, extra), want, who);

    // Marking a message unread stores it and offers to clear the mark on that message only.
    await dmMenus(w.page, [records[0]], { isAdmin: false, effectiveLevel: 0 });
    await w.page.evaluate(() => {
      const el = document.querySelector('#dm-float-modal-dmt .dm-float-msg-wrap');
      const b = el.getBoundingClientRect();
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: b.left + 5, clientY: b.top + 5 }));
    });
    await w.page.click('#dm-msg-ctx .dm-ctx-item:has-text("Mark as unread from here")');
    assert.deepEqual(JSON.parse(await w.page.evaluate(() => localStorage.getItem('lumet_dm_unread'))), { dmt: 11 });
    const again = await dmMenus(w.page, [records[0], records[1]], {});
    assert.deepEqual(again.map((l) => l.includes('Clear unread mark')), [true, false]);
  } finally {
    await w.context.close();
  }
});

test('custom emoji: picker tabs by category, a favourite star saved on the server, and a custom reaction badge', async () => {
  const w = await openRoomPopout(browser, site, srv, users.wynn, 'lounge');
  const { page } = w;
  try {
    await roomShown(page, 'lounge');
    await until(page, () => window.__zcCore.S.customEmojis.length === 2);
    await page.click('#room-float-emoji-btn-lounge');
    const picker = '#room-float-emoji-picker-lounge';
    await page.waitForSelector(picker + ' .emoji-tab');
    assert.deepEqual(await page.$$eval(picker + ' .emoji-tab', (els) => els.map((e) => e.title)), ['Yahoo', 'Whities', 'Emoji']);
    await page.click(picker + ' .emoji-tab[data-tab="whities"]');
    await page.click(picker + ' .emoji-fav-star[data-fav-name="jump"]');
    await until(page, () => document.querySelector('#room-float-emoji-picker-lounge .emoji-tab')?.title === 'Favorites');
    const stored = () => sql(srv, `SELECT names FROM emoji_picks WHERE user_id = ${users.wynn.user.id}`);
    for (let i = 0; i < 100 && stored() !== '["jump"]'; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(stored(), '["jump"]');

    // Choosing the custom emoji inserts its code and records it as recent.
    await page.click(picker + ' .emoji-tab[data-tab="whities"]');
    await page.click(picker + ' .emoji-item[data-name="jump"]');
    assert.equal((await page.textContent('#room-float-input-lounge')).trim(), ':jump:');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lumet_global_recent_emojis'))), [':jump:']);
    await page.click('#room-float-messages-lounge');

    // A reaction with a custom code shows its picture at the reaction size.
    await page.locator('#room-float-input-lounge').fill('');
    await say(page, 'lounge', 'custom reaction target');
    const msg = page.locator('#room-float-messages-lounge .message', { hasText: 'custom reaction target' });
    await msg.waitFor();
    const id = Number(await msg.getAttribute('data-msg-id'));
    await page.evaluate((messageId) => window.__zcCore.S.socket.emit('toggle-reaction', { code: 'lounge', messageId, emoji: '=wave=' }), id);
    const pic = msg.locator('.reaction-badge[data-emoji="=wave="] img');
    await pic.waitFor({ state: 'attached' });
    assert.equal(await pic.getAttribute('class'), 'custom-emoji reaction-custom-emoji size-m');

    // An emoji added later turns its code into a picture in messages already shown, but not inside code.
    await say(page, 'lounge', 'look :newone: here `:newone:`');
    const late = page.locator('#room-float-messages-lounge .message', { hasText: 'look' });
    await late.waitFor();
    assert.equal(await late.locator('img.custom-emoji').count(), 0);
    await addEmoji(srv, admin, 'newone');
    await late.locator('.message-content > img.custom-emoji').waitFor({ state: 'attached' });
    assert.equal(await late.locator('img.custom-emoji').count(), 1);
    assert.equal(await late.locator('.message-content img.custom-emoji').getAttribute('alt'), ':newone:');
    assert.deepEqual(page.errors, []);
  } finally {
    await w.context.close();
  }
});
