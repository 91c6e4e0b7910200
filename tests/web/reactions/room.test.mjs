// Room windows in Chromium against the real server: reacting from the menu and from badges,
// the menus' entries by role, whispers and their deletion, the picker and the ":" suggestions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, say } from '../rooms/lib.mjs';

let browser;
let site;
let srv;
let users;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['rhea', 'sami', 'tove', 'ugo']);
  },
});

const LIST = (code) => '#room-float-messages-' + code;

async function open(name, code, user = null) {
  const w = await openRoomPopout(browser, site, srv, users[name], code, { user });
  await roomShown(w.page, code);
  return w;
}

function messageWith(page, code, text) {
  return page.locator(LIST(code) + ' .message', { has: page.locator('.message-content', { hasText: text }) });
}

async function menuLabels(page) {
  await page.waitForSelector('#room-msg-ctx');
  return page.$$eval('#room-msg-ctx .dm-ctx-item .dm-ctx-label', (els) => els.map((e) => e.textContent));
}

async function closeMenu(page) {
  await page.keyboard.press('Escape');
  await until(page, () => !document.getElementById('room-msg-ctx'));
}

function badge(page, code, text, emoji) {
  return messageWith(page, code, text).locator('.reaction-badge[data-emoji="' + emoji + '"]');
}

test('two users react from the menu and from a badge and see the counts and names', async () => {
  const a = await open('rhea', 'lounge');
  const b = await open('sami', 'lounge');
  try {
    await say(a.page, 'lounge', 'react to this one');
    await messageWith(b.page, 'lounge', 'react to this one').waitFor();
    await messageWith(b.page, 'lounge', 'react to this one').click({ button: 'right' });
    assert.equal((await menuLabels(b.page))[0], 'React');
    await b.page.click('#room-msg-ctx .dm-ctx-item:has-text("React")');
    await b.page.waitForSelector('.room-quick-react-popup');
    assert.deepEqual(await b.page.$$eval('.room-quick-react-popup button', (els) => els.map((e) => e.textContent)),
      ['👍', '👎', '😂', '❤️', '🔥', '💯', '😮', '😢']);
    await b.page.click('.room-quick-react-popup button:has-text("🔥")');
    assert.equal(await b.page.locator('.room-quick-react-popup').count(), 0);

    const fireA = badge(a.page, 'lounge', 'react to this one', '🔥');
    await fireA.waitFor();
    assert.equal((await fireA.textContent()).trim(), '🔥 1');
    assert.equal(await fireA.getAttribute('aria-label'), 'sami reacted with 🔥');
    assert.equal(await fireA.evaluate((e) => e.classList.contains('own')), false);

    // rhea joins in by clicking the badge: she becomes "You", first.
    await fireA.click();
    await until(a.page, () => {
      const b = document.querySelector('.reaction-badge[data-emoji="🔥"]');
      return b && b.textContent.trim() === '🔥 2';
    });
    assert.equal(await fireA.evaluate((e) => e.classList.contains('own')), true);
    assert.deepEqual(JSON.parse(await fireA.getAttribute('data-reactors')).map((p) => p[0]), ['You', 'sami']);
    const fireB = badge(b.page, 'lounge', 'react to this one', '🔥');
    await until(b.page, () => document.querySelector('.reaction-badge[data-emoji="🔥"]')?.textContent.trim() === '🔥 2');
    assert.deepEqual(JSON.parse(await fireB.getAttribute('data-reactors')).map((p) => p[0]), ['You', 'rhea']);

    // The tooltip lists the names of the badge under the pointer.
    await fireB.hover();
    await until(b.page, () => document.querySelector('.reaction-tip-pop')?.style.display === 'block');
    assert.equal(await b.page.textContent('.reaction-tip-pop'), 'You, rhea');

    // Clicking one's own reaction takes it away again.
    await fireB.click();
    await until(a.page, () => document.querySelector('.reaction-badge[data-emoji="🔥"]')?.textContent.trim() === '🔥 1');

    // A window opened later draws the badges from the history.
    const c = await open('tove', 'lounge');
    try {
      const fromHistory = badge(c.page, 'lounge', 'react to this one', '🔥');
      await fromHistory.waitFor();
      assert.equal(await fromHistory.getAttribute('aria-label'), 'rhea reacted with 🔥');
    } finally {
      await c.context.close();
    }
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('the room menu offers Edit to the author and Delete to the author, level 50 and administrators', async () => {
  const author = await open('tove', 'general');
  try {
    await say(author.page, 'general', 'menu target');
    await messageWith(author.page, 'general', 'menu target').waitFor();
    await messageWith(author.page, 'general', 'menu target').click({ button: 'right' });
    assert.deepEqual(await menuLabels(author.page), ['React', 'Quote', 'Copy text', 'Edit', 'Delete']);
    await closeMenu(author.page);

    const cases = [
      ['a member', {}, ['React', 'Quote', 'Copy text']],
      ['a moderator of level 50', { effectiveLevel: 50 }, ['React', 'Quote', 'Copy text', 'Delete']],
      ['an administrator', { isAdmin: true }, ['React', 'Quote', 'Copy text', 'Delete']],
    ];
    for (const [who, extra, labels] of cases) {
      const w = await open('ugo', 'general');
      try {
        // The menu only decides what it offers; the server checks the delete again.
        await w.page.evaluate((x) => Object.assign(window.__zcCore.S.user, x), extra);
        const msg = messageWith(w.page, 'general', 'menu target');
        await msg.waitFor();
        await msg.click({ button: 'right' });
        assert.deepEqual(await menuLabels(w.page), labels, who);
      } finally {
        await w.context.close();
      }
    }

    // Copy text puts the text without its markup on the clipboard and says so.
    await author.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: site.origin });
    await say(author.page, 'general', '**loud** and ~~gone~~ words');
    await messageWith(author.page, 'general', 'and gone words').waitFor();
    await messageWith(author.page, 'general', 'and gone words').click({ button: 'right' });
    await author.page.click('#room-msg-ctx .dm-ctx-item:has-text("Copy text")');
    await until(author.page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Copied!'));
    assert.equal(await author.page.evaluate(() => navigator.clipboard.readText()), 'loud and gone words');

    // Quote starts a reply with the shown author; Delete asks first and then removes it for the room.
    await messageWith(author.page, 'general', 'menu target').click({ button: 'right' });
    await author.page.click('#room-msg-ctx .dm-ctx-item:has-text("Quote")');
    await until(author.page, () => document.getElementById('room-float-reply-bar-general').style.display !== 'none');
    assert.equal(await author.page.textContent('#room-float-reply-name-general'), 'tove');
    await author.page.keyboard.press('Escape');
    await messageWith(author.page, 'general', 'menu target').click({ button: 'right' });
    await author.page.click('#room-msg-ctx .dm-ctx-item:has-text("Delete")');
    await author.page.waitForSelector('#native-dialog', { state: 'visible' });
    assert.equal(await author.page.textContent('#native-dialog-title'), 'Delete Message');
    await author.page.click('#native-dialog-ok');
    await until(author.page, () => !Array.from(document.querySelectorAll('#room-float-messages-general .message-content'))
      .some((e) => e.textContent.includes('menu target')));
  } finally {
    await author.context.close();
  }
});

test('a whisper reaches only its target; deleting it removes it for both or, received, only locally', async () => {
  const a = await open('rhea', 'music-hall');
  const b = await open('sami', 'music-hall');
  const c = await open('tove', 'music-hall');
  try {
    const samiId = users.sami.user.id;
    // The whisper button of sami's row in the member list starts it.
    const row = a.page.locator('#room-float-sidebar-users-music-hall .user-item', { hasText: 'sami' });
    await row.waitFor();
    await row.locator('.member-whisper-btn').click();
    await until(a.page, () => document.getElementById('room-float-whisper-bar-music-hall').style.display !== 'none');
    await say(a.page, 'music-hall', 'just between us');
    await messageWith(b.page, 'music-hall', 'just between us').waitFor();
    await messageWith(a.page, 'music-hall', 'just between us').waitFor();
    assert.equal(await messageWith(b.page, 'music-hall', 'just between us').evaluate((e) => e.classList.contains('whisper-incoming')), true);
    // Sending ends the whisper, so the second one starts again.
    await a.page.evaluate((id) => window.ZCMessages.startWhisper('music-hall', id, 'sami'), samiId);
    await say(a.page, 'music-hall', 'and this one too');
    await messageWith(b.page, 'music-hall', 'and this one too').waitFor();
    // tove is in the room and sees neither whisper (the next ordinary message arrives, the whispers not).
    await say(b.page, 'music-hall', 'ordinary line');
    await messageWith(c.page, 'music-hall', 'ordinary line').waitFor();
    assert.equal(await c.page.locator(LIST('music-hall') + ' .whisper-message').count(), 0);

    // sami deletes a received whisper: only from his own list, nothing sent.
    await messageWith(b.page, 'music-hall', 'just between us').click({ button: 'right' });
    assert.deepEqual(await menuLabels(b.page), ['Copy text', 'Delete whisper']);
    await b.page.click('#room-msg-ctx .dm-ctx-item:has-text("Delete whisper")');
    await b.page.waitForSelector('.wdm-card');
    assert.equal(await b.page.textContent('.wdm-text'), 'This removes the whisper from your chat only — rhea will still see it.');
    assert.equal(await b.page.evaluate(() => document.activeElement.textContent), 'Cancel');
    await b.page.click('.wdm-delete');
    assert.equal(await messageWith(b.page, 'music-hall', 'just between us').count(), 0);
    assert.equal(await b.page.evaluate(() => window.__emits.some((e) => e.event === 'delete-whisper')), false);
    assert.equal(await messageWith(a.page, 'music-hall', 'just between us').count(), 1);

    // rhea deletes her own: gone on both sides.
    await messageWith(a.page, 'music-hall', 'and this one too').click({ button: 'right' });
    await a.page.click('#room-msg-ctx .dm-ctx-item:has-text("Delete whisper")');
    await a.page.waitForSelector('.wdm-card');
    assert.match(await a.page.textContent('.wdm-text'), /^This removes the whisper for you and sami\. This can’t be undone\.$/);
    assert.equal(await a.page.textContent('.wdm-delete'), 'Delete for both');
    await a.page.click('.wdm-delete');
    await until(b.page, () => !Array.from(document.querySelectorAll('.whisper-message .message-content'))
      .some((e) => e.textContent.includes('and this one too')));
    assert.equal(await messageWith(a.page, 'music-hall', 'and this one too').count(), 0);
  } finally {
    for (const w of [a, b, c]) await w.context.close();
  }
});

test('the picker inserts an emoji and records it as recent; ":" suggestions complete a code', async () => {
  const w = await open('ugo', 'lounge');
  const { page } = w;
  try {
    await page.evaluate(() => localStorage.setItem('lumet_global_recent_emojis', JSON.stringify(['🍕'])));
    await page.click('#room-float-input-lounge');
    await page.keyboard.type('hi ');
    await page.click('#room-float-emoji-btn-lounge');
    await page.waitForSelector('#room-float-emoji-picker-lounge .rep-search');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('rep-search')), true);
    assert.deepEqual(await page.$$eval('#room-float-emoji-picker-lounge .emoji-recent', (els) => els.map((e) => e.textContent)), ['🍕']);
    // Before any search the picker offers the standard emoji.
    const grid = await page.evaluate(() => {
      const p = document.getElementById('room-float-emoji-picker-lounge');
      const items = Array.from(p.querySelectorAll('.emoji-grid .emoji-item')).map((b) => b.textContent);
      return { count: items.length, first: items.slice(0, 3), tab: p.querySelector('.emoji-tab.active')?.title };
    });
    assert.deepEqual(grid, { count: 283, first: ['😀', '😁', '😂'], tab: 'Emoji' });
    await page.keyboard.type('tears');
    await page.click('#room-float-emoji-picker-lounge .emoji-grid .emoji-item:has-text("😂")');
    assert.equal((await page.textContent('#room-float-input-lounge')).trim(), 'hi 😂');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('lumet_global_recent_emojis'))), ['😂', '🍕']);
    const none = await page.$$eval('#room-float-emoji-picker-lounge .emoji-empty', (els) => els.length);
    assert.equal(none, 0);
    await page.fill('#room-float-emoji-picker-lounge .rep-search', 'zzzz');
    assert.equal(await page.textContent('#room-float-emoji-picker-lounge .emoji-grid'), 'No results');
    // A click elsewhere closes it.
    await page.click(LIST('lounge'));
    await until(page, () => document.getElementById('room-float-emoji-picker-lounge').style.display === 'none');

    // ":" and one letter shows nothing; two letters show suggestions; Enter takes the first.
    await page.click('#room-float-input-lounge');
    await page.keyboard.press('End');
    await page.keyboard.type(' :j');
    assert.equal(await page.evaluate(() => document.getElementById('room-float-emoji-ac-lounge').style.display), 'none');
    await page.keyboard.type('o');
    await until(page, () => document.getElementById('room-float-emoji-ac-lounge').style.display === 'block');
    assert.equal(await page.textContent('#room-float-emoji-ac-lounge .emoji-ac-item.active .emoji-ac-code'), ':joy:');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal((await page.textContent('#room-float-input-lounge')).replace(/\s+/g, ' ').trim(), 'hi 😂 😂');
    assert.equal(await page.evaluate(() => document.getElementById('room-float-emoji-ac-lounge').style.display), 'none');
    assert.deepEqual(page.errors, []);
  } finally {
    await w.context.close();
  }
});
