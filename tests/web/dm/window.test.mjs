// DM windows in Chromium against the real chat server: two users talking, history pages,
// read receipts, buzz, the friends-only lock, deleting, and the main window's part.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { block, setPrivacy } from '../../lib/state.mjs';
import { addUsers, dmCode, sendAs, seedMessages, sql, openDmPopout, dmShown, listRows, notices, say, setSetting } from './lib.mjs';

let srv;
let browser;
let site;
let u;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    u = await addUsers(srv, ['ann', 'ben', 'cal', 'dee', 'eva', 'fin', 'gil', 'hal', 'ida', 'joy', 'kai', 'lou', 'mia']);
  },
});

const id = (name) => u[name].user.id;
const emitsOf = (page, event) => page.evaluate((e) => window.__emits.filter((x) => x.event === e).map((x) => x.payload), event);
const wrapIds = (page, code) => page.evaluate((c) => Array.from(document.querySelectorAll('#dm-float-messages-' + c + ' .dm-float-msg-wrap')).map((e) => e.dataset.msgId), code);

test('two users talk: the echo takes the server id, the partner sees it; unfocused the dot rises; a reconnect reloads', async () => {
  const code = await dmCode(srv, u.ann, id('ben'));
  const a = await openDmPopout(browser, site, srv, u.ann, code);
  const b = await openDmPopout(browser, site, srv, u.ben, code);
  try {
    await dmShown(a.page, code);
    await dmShown(b.page, code);
    assert.equal(await a.page.textContent('#dm-float-name-' + code), 'ben');
    assert.equal(await a.page.title(), 'ben');
    assert.deepEqual(await listRows(a.page, code), ['?dm-float-empty']);
    assert.match(await a.page.textContent('#dm-float-messages-' + code), /No messages yet\s*Say hello! 👋/);

    await say(a.page, code, 'hello ben');
    await until(b.page, (c) => document.querySelectorAll('#dm-float-messages-' + c + ' .dm-float-msg-wrap').length === 1, code);
    await until(a.page, (c) => /^\d+$/.test(document.querySelector('#dm-float-messages-' + c + ' .dm-float-msg-wrap').dataset.msgId), code);
    const [serverId] = await wrapIds(a.page, code);
    assert.deepEqual(await wrapIds(b.page, code), [serverId]);
    assert.deepEqual(await listRows(b.page, code), ['--date', 'hello ben']);

    await say(b.page, code, 'hi ann');
    await say(b.page, code, 'how are you');
    await until(a.page, (c) => document.querySelectorAll('#dm-float-messages-' + c + ' .dm-float-msg-wrap').length === 3, code);
    assert.deepEqual(await listRows(a.page, code), ['--date', 'hello ben', 'hi ann', '+how are you']);
    assert.equal((await emitsOf(a.page, 'dm-window-open')).length, 1);

    // Unfocused, a message raises the unread dot; the focus marks it read but leaves the dot.
    // The focused window marks what it shows read; let that settle before counting.
    const shownLast = Number((await wrapIds(a.page, code)).at(-1));
    await until(a.page, (id) => window.__emits.filter((x) => x.event === 'mark-read').at(-1)?.payload?.messageId === id, shownLast);
    await a.page.evaluate(() => { document.hasFocus = () => false; });
    const reads = (await emitsOf(a.page, 'mark-read')).length;
    await say(b.page, code, 'still there?');
    await until(a.page, (c) => document.getElementById('dm-float-unread-dot-' + c).textContent === '1', code);
    assert.equal(await a.page.evaluate((c) => document.getElementById('dm-float-unread-dot-' + c).style.display, code), 'inline-flex');
    assert.equal((await emitsOf(a.page, 'mark-read')).length, reads);
    await a.page.evaluate(() => {
      document.hasFocus = () => true;
      window.dispatchEvent(new Event('focus'));
    });
    const newest = Number((await wrapIds(a.page, code)).at(-1));
    await until(a.page, (id) => window.__emits.filter((x) => x.event === 'mark-read').at(-1)?.payload?.messageId === id, newest);
    assert.deepEqual((await emitsOf(a.page, 'mark-read')).at(-1), { code, messageId: newest });
    assert.equal(await a.page.textContent('#dm-float-unread-dot-' + code), '1');

    // After a reconnect the window announces itself again and reloads its page.
    const pages = (await emitsOf(a.page, 'get-messages')).length;
    await a.page.evaluate(() => {
      window.__zcCore.S.socket.disconnect();
      window.__zcCore.S.socket.connect();
    });
    await until(a.page, () => window.__emits.filter((e) => e.event === 'dm-window-open').length === 2);
    await until(a.page, (n) => window.__emits.filter((e) => e.event === 'get-messages').length === n + 1, pages);
    await until(a.page, (c) => !window.__zcCore.S.dmModalStates[c].pendingAutoShow, code);
    assert.deepEqual(await listRows(a.page, code), ['--date', 'hello ben', 'hi ann', '+how are you', '+still there?']);
    assert.deepEqual(a.page.errors.concat(b.page.errors), []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('history: a full first page leaves older pages to load, the marker and date separators stand, grouping follows the five-minute rule', async () => {
  const code = await dmCode(srv, u.cal, id('dee'));
  // Two days of history that ends before now, whatever the time of day the test runs at.
  const day2 = new Date();
  day2.setHours(12, 0, 0, 0);
  if (day2.getTime() + 3600000 + 600000 > Date.now()) day2.setDate(day2.getDate() - 1);
  const start = day2.getTime() - 86400000 - 130 * 60000 / 2;
  const rows = [];
  for (let i = 1; i <= 120; i++) rows.push({ user: i % 2 ? id('cal') : id('dee'), content: 'm' + i, at: start + i * 600000 });
  const t = day2.getTime() + 3600000;
  rows.push({ user: id('dee'), content: 'm121', at: t });
  rows.push({ user: id('dee'), content: 'm122', at: t + 299000 });
  rows.push({ user: id('dee'), content: 'm123', at: t + 599000 });
  for (let i = 124; i <= 130; i++) rows.push({ user: i % 2 ? id('cal') : id('dee'), content: 'm' + i, at: t + i * 1000 });
  seedMessages(srv, code, rows);
  const idOf = (n) => Number(sql(srv, `SELECT id FROM messages WHERE content = 'm${n}' AND channel_id = (SELECT id FROM channels WHERE code = '${code}')`));
  const marker = idOf(125);
  const c = await openDmPopout(browser, site, srv, u.cal, code, { local: { lumet_dm_unread: JSON.stringify({ [code]: marker }) } });
  try {
    await dmShown(c.page, code);
    const shown = await listRows(c.page, code);
    const texts = shown.filter((r) => /m\d/.test(r));
    assert.equal(texts.length, 100);
    assert.equal(texts[0], 'm31');
    assert.equal(shown[shown.indexOf('m125') - 1], '[New Messages]');
    assert.deepEqual(shown.slice(shown.indexOf('m121'), shown.indexOf('m121') + 3), ['m121', '+m122', 'm123']);
    const days = new Set(rows.slice(30).map((r) => new Date(r.at).toDateString())).size;
    assert.equal(shown.filter((r) => r === '--date').length, days);
    const st = await c.page.evaluate((k) => window.__zcCore.S.dmModalStates[k], code);
    assert.equal(st.oldestMsgId, idOf(31));
    assert.equal(st.noMoreHistory, false);
    assert.equal(st.unreadCount, 6, 'the messages after the marker count as unread');
    assert.equal(await c.page.evaluate((k) => window.__zcCore.S.channels.find((ch) => ch.code === k).unreadCount, code), 6);
    assert.deepEqual(await emitsOf(c.page, 'mark-read'), [{ code, messageId: idOf(130) }]);

    // Near the top an older page loads above, keeping the view where it was.
    await c.page.evaluate((k) => {
      const list = document.getElementById('dm-float-messages-' + k);
      list.scrollTop = 0;
      list.dispatchEvent(new Event('scroll'));
    }, code);
    await until(c.page, (k) => window.__zcCore.S.dmModalStates[k].noMoreHistory, code);
    assert.deepEqual((await emitsOf(c.page, 'get-messages')).at(-1), { code, before: idOf(31), limit: 50 });
    const all = (await listRows(c.page, code)).filter((r) => /m\d/.test(r));
    assert.equal(all.length, 130);
    assert.equal(all[0], 'm1');
    assert.ok(await c.page.evaluate((k) => document.getElementById('dm-float-messages-' + k).scrollTop > 0, code));
    assert.equal(await c.page.locator('.dm-float-history-loading').count(), 0);
    assert.equal(await c.page.evaluate((k) => window.__zcCore.S.dmModalStates[k].oldestMsgId, code), idOf(1));
  } finally {
    await c.context.close();
  }
});

test('read receipts: the partner reading shows "Seen" under the last own message it covers', async () => {
  const code = await dmCode(srv, u.eva, id('fin'));
  const e = await openDmPopout(browser, site, srv, u.eva, code);
  try {
    await dmShown(e.page, code);
    await say(e.page, code, 'first');
    await say(e.page, code, 'second');
    await until(e.page, (c) => Array.from(document.querySelectorAll('#dm-float-messages-' + c + ' .dm-float-msg-wrap')).every((w) => /^\d+$/.test(w.dataset.msgId)) &&
      document.querySelectorAll('#dm-float-messages-' + c + ' .dm-float-msg-wrap').length === 2, code);
    assert.equal(await e.page.locator('.dm-seen-indicator').count(), 0);
    const f = await openDmPopout(browser, site, srv, u.fin, code);
    try {
      await dmShown(f.page, code);
      await until(e.page, () => document.querySelectorAll('.dm-seen-indicator').length === 1);
      const seen = await e.page.evaluate(() => {
        const s = document.querySelector('.dm-seen-indicator');
        return { text: s.textContent, title: s.title, msg: s.closest('.dm-float-msg-wrap').dataset.rawContent };
      });
      assert.deepEqual(seen, { text: 'Seen', title: 'Seen by fin', msg: 'second' });
    } finally {
      await f.context.close();
    }
  } finally {
    await e.context.close();
  }
});

test('buzz: the partner window flashes, shakes and shows the line; a second buzz waits; failures are undone', async () => {
  const code = await dmCode(srv, u.gil, id('hal'));
  const g = await openDmPopout(browser, site, srv, u.gil, code);
  const h = await openDmPopout(browser, site, srv, u.hal, code);
  try {
    await dmShown(g.page, code);
    await dmShown(h.page, code);
    await g.page.click('#dm-float-buzz-btn-' + code);
    await until(h.page, (c) => !!document.querySelector('#dm-float-messages-' + c + ' .dm-float-msg-wrap-buzz'), code);
    assert.deepEqual(await listRows(h.page, code), ['--date', '⚡ BUZZ!']);
    assert.ok(await h.page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.setPosition')), 'the window shakes');
    assert.ok(await g.page.isDisabled('#dm-float-buzz-btn-' + code));
    assert.deepEqual(await listRows(g.page, code), ['--date', '⚡ BUZZ!']);
    await g.page.evaluate((c) => window.__zcDm.sendBuzz(c), code);
    assert.equal((await emitsOf(g.page, 'dm-buzz')).length, 1, 'a second buzz within five seconds does nothing');

    // Without a connection the local line and the cool-down are undone.
    await h.page.evaluate(() => window.__zcCore.S.socket.disconnect());
    await h.page.click('#dm-float-buzz-btn-' + code);
    assert.deepEqual(await listRows(h.page, code), ['--date', '⚡ BUZZ!']);
    assert.ok((await notices(h.page)).includes('Not connected — buzz not sent'));
    assert.equal(await h.page.isDisabled('#dm-float-buzz-btn-' + code), false);
  } finally {
    await g.context.close();
    await h.context.close();
  }
});

test('a buzz the server refuses is taken back with its reason', async () => {
  const code = await dmCode(srv, u.ida, id('joy'));
  const i = await openDmPopout(browser, site, srv, u.ida, code);
  try {
    await dmShown(i.page, code);
    await block(srv, u.joy, u.ida);
    await i.page.click('#dm-float-buzz-btn-' + code);
    await until(i.page, () => (window.__zcCore.S.notifications || []).some((n) => /cannot message/.test(n.message)));
    assert.equal(await i.page.locator('.dm-float-msg-wrap-buzz').count(), 0);
    assert.equal(await i.page.isDisabled('#dm-float-buzz-btn-' + code), false);
  } finally {
    await i.context.close();
  }
});

test('friends-only: a stranger finds the window locked and can ask for friendship from it', async () => {
  await setPrivacy(srv, u.ben, 'dm_friends_only', true);
  const code = await dmCode(srv, u.cal, id('ben'));
  const c = await openDmPopout(browser, site, srv, u.cal, code);
  try {
    await dmShown(c.page, code);
    const modal = '#dm-float-modal-' + code;
    await until(c.page, (m) => document.querySelector(m).classList.contains('dm-friends-locked'), modal);
    assert.equal(await c.page.getAttribute(modal, 'data-dm-fo-locked'), '1');
    assert.equal(await c.page.getAttribute(modal, 'data-dm-fo-target'), String(id('ben')));
    assert.equal(await c.page.textContent('#dm-float-friends-only-text-' + code),
      'ben only accepts messages from friends. Send them a friend request to start the conversation.');
    assert.ok(await c.page.isVisible('#dm-float-friends-only-' + code));
    await c.page.evaluate((k) => window.__zcDm.sendBuzz(k), code);
    await c.page.evaluate((k) => window.ZCMessages.sendDmMessage(k), code);
    assert.equal((await emitsOf(c.page, 'dm-buzz')).length + (await emitsOf(c.page, 'send-message')).length, 0);

    const btn = '#dm-float-addfriend-btn-' + code;
    assert.equal(await c.page.getAttribute(btn, 'title'), 'Add Friend');
    await c.page.click(btn);
    assert.deepEqual(await emitsOf(c.page, 'send-friend-request'), [{ targetUserId: id('ben') }]);
    assert.equal(await c.page.getAttribute(btn, 'title'), 'Cancel Friend Request');
    assert.ok(await c.page.evaluate((b) => document.querySelector(b).classList.contains('state-pending'), btn));

    // The grace notice lifts the lock.
    await c.page.evaluate((p) => window.__zcCore.S.socket.listeners('dm-friends-grace').forEach((fn) => fn({ partnerId: p, active: true })), id('ben'));
    assert.equal(await c.page.getAttribute(modal, 'data-dm-fo-locked'), '');
  } finally {
    await c.context.close();
  }
});

test('deleting asks first, then the server closes the window', async () => {
  const code = await dmCode(srv, u.dee, id('eva'));
  const d = await openDmPopout(browser, site, srv, u.dee, code);
  try {
    await dmShown(d.page, code);
    await d.page.click('#dm-float-delete-btn-' + code);
    await until(d.page, () => document.getElementById('native-dialog').style.display === 'flex');
    assert.equal(await d.page.textContent('#native-dialog-title'), 'Delete DM');
    assert.equal(await d.page.textContent('#native-dialog-text'), 'Delete this conversation? This cannot be undone.');
    await d.page.click('#native-dialog-ok');
    await until(d.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
    assert.deepEqual(await emitsOf(d.page, 'delete-dm'), [{ code }]);
    assert.deepEqual(await emitsOf(d.page, 'dm-window-close'), [{ code }]);
    assert.equal(sql(srv, `SELECT COUNT(*) FROM channels WHERE code = '${code}'`), '0');
  } finally {
    await d.context.close();
  }
});

test('the main window opens a DM window without focus for a new message, or only counts it with auto pop-up off', async () => {
  const code = await dmCode(srv, u.fin, id('gil'));
  const m = await openDmPopout(browser, site, srv, u.gil, code, { main: true });
  const f = await openDmPopout(browser, site, srv, u.fin, code);
  try {
    await until(m.page, (c) => window.__zcCore.S.socket && window.__zcCore.S.socket.connected &&
      window.__zcCore.S.channels.some((ch) => ch.code === c), code, { timeout: 15000 });
    await dmShown(f.page, code);
    await say(f.page, code, 'are you there?');
    await until(m.page, (c) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'dm-' + c), code);
    const opened = await m.page.evaluate((c) => window.__hostDouble.ops.find((o) => o.op === 'webview.create' && o.args.label === 'dm-' + c).args.options, code);
    assert.equal(opened.focus, false);
    assert.match(opened.url, new RegExp('popout=dm&code=' + code));

    setSetting(srv, 'dm_auto_popup', 'false');
    await m.page.evaluate(() => {
      window.__zcCore.S.socket.emit('get-server-settings');
      window.__hostDouble.windows.clear();
    });
    await until(m.page, () => window.__zcCore.S.serverSettings.dm_auto_popup === 'false');
    const before = await m.page.evaluate((c) => window.__zcCore.S.channels.find((ch) => ch.code === c).unreadCount, code);
    const creates = await m.page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'webview.create').length);
    await say(f.page, code, 'hello?');
    await until(m.page, ([c, n]) => window.__zcCore.S.channels.find((ch) => ch.code === c).unreadCount === n + 1, [code, before]);
    assert.equal(await m.page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'webview.create').length), creates);
  } finally {
    await m.context.close();
    await f.context.close();
  }
});

test('a buzz reaching the main window opens the DM window with the buzz, which shakes, keeps the line and asks for attention', async () => {
  const code = await dmCode(srv, u.hal, id('ida'));
  const m = await openDmPopout(browser, site, srv, u.ida, code, { main: true });
  const h = await openDmPopout(browser, site, srv, u.hal, code);
  try {
    await until(m.page, (c) => window.__zcCore.S.socket && window.__zcCore.S.socket.connected &&
      window.__zcCore.S.channels.some((ch) => ch.code === c), code, { timeout: 15000 });
    await dmShown(h.page, code);
    await m.page.evaluate(() => {
      window.__chimes = [];
      window.__zcCore.setHook('playNotifySound', (sound, volume) => window.__chimes.push([sound, volume]));
    });
    await h.page.click('#dm-float-buzz-btn-' + code);
    await until(m.page, (c) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'dm-' + c), code);
    const url = await m.page.evaluate((c) => window.__hostDouble.ops.find((o) => o.op === 'webview.create' && o.args.label === 'dm-' + c).args.options.url, code);
    assert.match(url, new RegExp('&buzz=1&buzzFrom=' + id('hal') + '&buzzUser=hal$'));
    assert.ok((await notices(m.page)).includes('hal buzzed you!'));
    assert.deepEqual(await m.page.evaluate(() => window.__chimes), [['dm', 0.6]]);

    // The window the main window opened, as the host would load it.
    const w = await openDmPopout(browser, site, srv, u.ida, code, { query: url.slice(url.indexOf('&buzz')) });
    try {
      await dmShown(w.page, code);
      assert.deepEqual(await listRows(w.page, code), ['--date', '⚡ BUZZ!']);
      assert.equal(await w.page.textContent('.dm-float-msg-wrap-buzz .dm-float-msg-name'), 'hal');
      const ops = await w.page.evaluate(() => window.__hostDouble.ops.map((o) => o.op));
      assert.ok(ops.includes('window.setPosition') && ops.includes('window.requestUserAttention'), ops.join(','));
    } finally {
      await w.context.close();
    }
  } finally {
    await m.context.close();
    await h.context.close();
  }
});

test('the gift menu lists the gifts only with coins, toggles on its button and closes on Escape', async () => {
  const code = await dmCode(srv, u.joy, id('ann'));
  const j = await openDmPopout(browser, site, srv, u.joy, code);
  try {
    await dmShown(j.page, code);
    const btn = '#dm-float-gift-btn-' + code;
    await j.page.evaluate(() => { window.__zcCore.S._myWallet = { balance: 0, coins: 0 }; });
    await j.page.click(btn);
    assert.equal(await j.page.textContent('.dm-gift-menu'), 'You need ZC to send gifts');
    await j.page.click(btn);
    assert.equal(await j.page.locator('.dm-gift-menu').count(), 0, 'a second press closes it');

    await j.page.evaluate(() => { window.__zcCore.S._myWallet = { balance: 250, coins: 0 }; });
    await j.page.click(btn);
    const items = await j.page.$$eval('.dm-gift-menu [role="menuitem"]', (els) => els.map((e) => e.textContent));
    assert.deepEqual(items, ['🎁  Gift Color', '🏅  Gift Badge', '👑  Gift Crown', '✨  Gift Highlight', '🎨  Gift Name Color']);
    const z = await j.page.evaluate((c) => [Number(document.querySelector('.dm-gift-menu').style.zIndex),
      Number(document.getElementById('dm-float-modal-' + c).style.zIndex)], code);
    assert.ok(z[0] >= 10200004 && z[0] >= z[1] + 100, String(z));
    await j.page.keyboard.press('Escape');
    assert.equal(await j.page.locator('.dm-gift-menu').count(), 0);
    assert.ok(await j.page.isVisible('#dm-float-modal-' + code), 'Escape in the menu leaves the window open');
  } finally {
    await j.context.close();
  }
});

test('presence and the DMs that came while away: the online dot, the notice in a pop-out, attachments by drop', async () => {
  const fromMia = await dmCode(srv, u.mia, id('kai'));
  await sendAs(srv, u.mia, fromMia, 'are you around?');
  const code = await dmCode(srv, u.lou, id('kai'));
  const l = await openDmPopout(browser, site, srv, u.lou, code);
  const k = await openDmPopout(browser, site, srv, u.kai, code);
  try {
    await dmShown(k.page, code);
    await until(k.page, () => (window.__zcCore.S.notifications || []).some((n) => n.message === 'New message from mia'));
    assert.ok(await k.page.evaluate((c) => window.__zcCore.S.knownDmCodes.has(c), fromMia));
    await dmShown(l.page, code);
    await until(k.page, (c) => document.getElementById('dm-float-online-dot-' + c).style.display === '', code);

    // A dropped file becomes the pending attachment, unless the server turned attachments off.
    const drop = async (page) => {
      const dt = await page.evaluateHandle(() => {
        const d = new DataTransfer();
        d.items.add(new File(['hello'], 'notes.txt', { type: 'text/plain' }));
        return d;
      });
      await page.dispatchEvent('#dm-float-body-' + code, 'dragover', { dataTransfer: dt });
      assert.ok(await page.evaluate((c) => document.getElementById('dm-float-body-' + c).classList.contains('drag-over'), code));
      await page.dispatchEvent('#dm-float-body-' + code, 'drop', { dataTransfer: dt });
      return page.evaluate((c) => {
        const f = window.__zcCore.S.dmModalStates[c].pendingFile;
        return { name: f ? f.name : null, hover: document.getElementById('dm-float-body-' + c).classList.contains('drag-over') };
      }, code);
    };
    assert.deepEqual(await drop(k.page), { name: 'notes.txt', hover: false });
    await l.page.evaluate(() => { window.__zcCore.S.serverSettings.dm_attachments_enabled = 'false'; });
    assert.deepEqual(await drop(l.page), { name: null, hover: false });
    assert.ok((await notices(l.page)).includes('Attachments are disabled in DMs'));
  } finally {
    await l.context.close();
    await k.context.close();
  }
});
