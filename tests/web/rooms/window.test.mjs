// Room pop-outs in Chromium against the real server: two users in one room, the history,
// the typing line, join and leave lines, the member sidebar and leaving the room.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, listTexts, say, sql } from './lib.mjs';

let browser;
let site;
let srv;
let users;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['mara', 'niko', 'oona']);
  },
});

test('two users in one room see each other arrive, talk, type and leave', async () => {
  const a = await openRoomPopout(browser, site, srv, users.mara, 'lounge');
  const b = await openRoomPopout(browser, site, srv, users.niko, 'lounge');
  try {
    await roomShown(a.page, 'lounge');
    await roomShown(b.page, 'lounge');
    assert.equal(await a.page.textContent('#room-float-name-lounge'), 'Lounge');
    assert.equal(await a.page.evaluate(() => document.title), 'Lounge');
    // The room's window asks for its own room, not for every room of the server.
    const asked = await a.page.evaluate(() => window.__emits.filter((e) => /^get-(channels|welcome-room-counts)$/.test(e.event)));
    assert.ok(asked.length >= 2);
    for (const e of asked) assert.deepEqual(e.payload, { code: 'lounge' }, e.event);
    assert.deepEqual(await a.page.evaluate(() => window.__zcCore.S.channels.map((c) => c.code)), ['lounge']);
    // mara came first, so niko's arrival line reaches her window live.
    await until(a.page, () => /niko joined the room\./.test(document.getElementById('room-float-messages-lounge').textContent));
    const line = a.page.locator('#room-float-messages-lounge .join-leave-msg', { hasText: 'niko joined the room.' });
    assert.equal(await line.count(), 1);

    await say(b.page, 'lounge', 'hello from niko');
    await until(a.page, () => Array.from(document.querySelectorAll('#room-float-messages-lounge .message .message-content'))
      .some((e) => e.textContent.includes('hello from niko')));
    await until(b.page, () => Array.from(document.querySelectorAll('#room-float-messages-lounge .message .message-content'))
      .some((e) => e.textContent.includes('hello from niko')));

    // Typing shows in the other window only.
    await b.page.locator('#room-float-input-lounge').click();
    await b.page.keyboard.type('x');
    await until(a.page, () => document.getElementById('room-float-typing-lounge').textContent === 'niko is typing…');
    assert.equal(await b.page.evaluate(() => document.getElementById('room-float-typing-lounge').style.display), 'none');

    // Both members in the sidebar, in order of arrival, with the online count.
    await until(a.page, () => document.querySelectorAll('#room-float-sidebar-users-lounge .user-item').length === 2);
    const names = await a.page.$$eval('#room-float-sidebar-users-lounge .user-item .member-name', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['mara', 'niko']);
    assert.equal(await a.page.textContent('#room-float-user-count-lounge'), '2');

    // Closing niko's window leaves the room before the window goes.
    await b.page.click('#room-float-close-btn-lounge');
    await until(b.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.destroy'));
    await until(a.page, () => /niko left the room\./.test(document.getElementById('room-float-messages-lounge').textContent));
    await until(a.page, () => document.querySelectorAll('#room-float-sidebar-users-lounge .user-item').length === 1);
    assert.deepEqual(a.page.errors, []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('the history shows the last 80 messages with date separators, newest last', async () => {
  // Two days of history and a member since long ago: only time makes these, and the server's
  // clock cannot be moved from a test, so they are written straight into the database.
  sql(srv, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 95)
    INSERT INTO messages(channel_id, user_id, content, created_at)
    SELECT (SELECT id FROM channels WHERE code = 'music-hall'), (SELECT id FROM users WHERE username = 'oona'),
    'old line ' || i, CASE WHEN i <= 50 THEN 1700000000000 ELSE 1700200000000 END + i FROM n`);
  sql(srv, `INSERT INTO channel_members(channel_id, user_id, joined_at) SELECT c.id, u.id, 0 FROM channels c, users u
    WHERE c.code = 'music-hall' AND u.username = 'oona'`);
  const o = await openRoomPopout(browser, site, srv, users.oona, 'music-hall');
  try {
    await roomShown(o.page, 'music-hall');
    const texts = await listTexts(o.page, 'music-hall');
    // Her own arrival line is the newest of the 80.
    assert.equal(texts.at(-1), 'oona joined the room.');
    const lines = texts.filter((t) => t.startsWith('old line'));
    assert.equal(lines.length, 79);
    assert.equal(lines[0], 'old line 17');
    assert.equal(lines.at(-1), 'old line 95');
    // Two days, two separators, each before its day's first message.
    const seps = texts.map((t, i) => [t, i]).filter(([t]) => t.startsWith('--'));
    assert.equal(seps.length >= 2, true);
    assert.equal(texts[seps[0][1] + 1], 'old line 17');
    assert.equal(texts[seps[1][1] + 1], 'old line 51');
    // The catch-up marker follows the newest shown message.
    const newest = Number(sql(srv, "SELECT MAX(id) FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = 'music-hall') AND is_system = 0"));
    const st = await o.page.evaluate(() => __zcCore.S.roomModalStates['music-hall']);
    assert.ok(st.newestMsgId >= newest);
    assert.equal(st.lastMessageId, st.newestMsgId);
  } finally {
    await o.context.close();
  }
});

test('header: category, owner and topic; the favourite reaches the server; compact size resizes the pop-out', async () => {
  const p = await openRoomPopout(browser, site, srv, users.oona, 'general');
  try {
    await roomShown(p.page, 'general');
    const header = await p.page.evaluate(() => ({
      cat: document.getElementById('room-float-cat-general').textContent,
      owner: document.getElementById('room-float-owner-name-general').textContent,
      topic: document.getElementById('room-float-topic-general').textContent,
      topicShown: document.getElementById('room-float-topic-general').style.display,
      icon: document.getElementById('room-float-icon-general').textContent,
    }));
    assert.deepEqual(header, { cat: 'G', owner: 'admin', topic: 'Say hello to everyone', topicShown: 'flex', icon: '🔊' });

    await p.page.click('#room-float-fav-btn-general');
    await until(p.page, () => document.getElementById('room-float-fav-btn-general').classList.contains('active'));
    const favourites = () => sql(srv, "SELECT COUNT(*) FROM room_favorites f JOIN users u ON u.id = f.user_id WHERE u.username = 'oona'");
    for (let i = 0; i < 100 && favourites() !== '1'; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(favourites(), '1');

    await p.page.click('#room-float-size-compact-general');
    await until(p.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.setSize'));
    const size = await p.page.evaluate(() => window.__hostDouble.windows.get(window.__hostDouble.label).size);
    assert.deepEqual(size, { width: 573, height: 538 });
    assert.equal(await p.page.evaluate(() => localStorage.getItem('lumet_room_size_general')), 'compact');
    assert.equal(await p.page.evaluate(() => document.getElementById('room-float-modal-general').classList.contains('room-float-size-compact')), true);
  } finally {
    await p.context.close();
  }
});

test('a compact room window is never remembered as the room size; the default size comes back to the remembered one', async () => {
  const p = await openRoomPopout(browser, site, srv, users.niko, 'general', { clock: true });
  const { page } = p;
  const sizes = () => page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'window.setSize').length);
  const hostSize = () => page.evaluate(() => window.__hostDouble.windows.get(window.__hostDouble.label).size);
  // The user drags the window to this size; the page hears it as a resize.
  const resizeTo = async (width, height) => {
    await page.evaluate(() => (window.__resized = false));
    await page.evaluate(() => addEventListener('resize', () => (window.__resized = true), { once: true }));
    await page.setViewportSize({ width, height });
    await until(page, () => window.__resized);
    await page.clock.runFor(500);
  };
  const pick = async (size) => {
    const before = await sizes();
    await page.click('#room-float-size-' + size + '-general');
    await until(page, (n) => window.__hostDouble.ops.filter((o) => o.op === 'window.setSize').length > n, before);
    return hostSize();
  };
  const remembered = () => page.evaluate(() => localStorage.getItem('lumet_room_window_size'));
  try {
    await roomShown(page, 'general');
    assert.deepEqual(await pick('compact'), { width: 573, height: 538 });
    await resizeTo(700, 590);
    assert.equal(await remembered(), null, 'a compact window is not the room size');
    assert.deepEqual(await pick('default'), { width: 716, height: 672 });
    await resizeTo(720, 610);
    assert.equal(await remembered(), '{"width":720,"height":610}');
    await pick('compact');
    await resizeTo(760, 650);
    assert.equal(await remembered(), '{"width":720,"height":610}');
    assert.deepEqual(await pick('default'), { width: 720, height: 610 });
    assert.deepEqual(page.errors, []);
  } finally {
    await p.context.close();
  }
});
