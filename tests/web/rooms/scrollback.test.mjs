// Scroll-back in a room pop-out against the real server: a history longer than the first page,
// posted through the product's own requests; scrolling to the top loads older pages above the
// list with a loading line, keeps the reader's place, and stops at the first message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, connectClient } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, postHistory } from './lib.mjs';

const LINES = 150;
let browser;
let site;
let srv;
let users;
let code;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['reader']);
    const admin = await srv.login();
    const s = await connectClient(srv, admin.token, 'maker');
    const made = await new Promise((r) => s.emit('create-channel', { name: 'Long Story', isPrivate: false, roomCategory: 'general' }, r));
    s.close();
    code = made.channel.code;
    await postHistory(srv, code, LINES);
  },
});

// Ids and texts of the list's message elements, and its date separators, in order.
const shown = (page, c) => page.evaluate((c) => {
  const list = document.getElementById('room-float-messages-' + c);
  const msgs = Array.from(list.querySelectorAll(':scope > [data-msg-id]'));
  return {
    ids: msgs.map((e) => Number(e.dataset.msgId)),
    lines: msgs.map((e) => e.textContent).map((t) => (t.match(/line (\d+)/) || [])[1]).filter(Boolean).map(Number),
    seps: Array.from(list.querySelectorAll(':scope > .room-float-date-sep')).map((e) => e.textContent),
  };
}, c);

// Where the element of message `id` stands within the list's content, and on screen.
const place = (page, c, id) => page.evaluate(([c, id]) => {
  const list = document.getElementById('room-float-messages-' + c);
  const el = list.querySelector(':scope > [data-msg-id="' + id + '"]');
  const off = el.getBoundingClientRect().top - list.getBoundingClientRect().top;
  return { content: off + list.scrollTop, screen: off, scrollTop: list.scrollTop };
}, [c, id]);

test('scrolling to the top loads older pages above, keeps the place, shows the loading line and ends at the first message', async () => {
  const { page, context } = await openRoomPopout(browser, site, srv, users.reader, code);
  try {
    await roomShown(page, code);
    await page.evaluate((c) => {
      const list = document.getElementById('room-float-messages-' + c);
      window.__loadingLines = [];
      new MutationObserver((recs) => {
        for (const r of recs) for (const n of r.addedNodes) if (n.classList && n.classList.contains('room-float-history-loading')) window.__loadingLines.push(n.textContent);
      }).observe(list, { childList: true });
    }, code);
    let s = await shown(page, code);
    assert.equal(s.ids.length, 80, 'the first page shows the last 80 messages');
    assert.equal(s.lines.at(-1), LINES);
    const list = page.locator('#room-float-messages-' + code);
    const box = await list.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);

    const older = async () => {
      const before = await shown(page, code);
      const oldest = before.ids[0];
      const at = await place(page, code, oldest);
      const sent = await page.evaluate(() => window.__emits.length);
      await page.mouse.wheel(0, -at.scrollTop - 2000);
      await until(page, ([c, n]) => document.querySelectorAll('#room-float-messages-' + c + ' > [data-msg-id]').length > n &&
        !document.querySelector('#room-float-messages-' + c + ' .room-float-history-loading'), [code, before.ids.length]);
      const asked = (await page.evaluate((n) => window.__emits.slice(n), sent)).filter((e) => e.event === 'get-messages');
      assert.deepEqual(asked.map((e) => e.payload), [{ code, before: oldest, limit: 50 }]);
      // The message that stood first is where the scroll to the top left it: older ones came above it.
      const now = await place(page, code, oldest);
      assert.ok(Math.abs(now.screen - at.content) < 30, `kept in place: ${now.screen} vs ${at.content}`);
      assert.ok(now.content - at.content > 300, 'the page went above it');
      return shown(page, code);
    };

    s = await older();
    assert.equal(s.ids.length, 130);
    assert.deepEqual(await page.evaluate(() => window.__loadingLines), ['Loading older messages…']);
    s = await older();
    s = await older();
    // The last page is short: every line from the first, in order, one date separator per day.
    assert.deepEqual(s.lines, Array.from({ length: LINES }, (_, i) => i + 1));
    assert.deepEqual(s.ids, [...s.ids].sort((a, b) => a - b));
    assert.ok(s.seps.every((d, i) => i === 0 || d !== s.seps[i - 1]), 'no date separator twice in a row');
    assert.equal((await page.evaluate(() => window.__loadingLines)).length, 3);

    // At the first message nothing more is asked for.
    const sent = await page.evaluate(() => window.__emits.length);
    await page.mouse.wheel(0, 300);
    await page.mouse.wheel(0, -5000);
    await until(page, (c) => document.getElementById('room-float-messages-' + c).scrollTop === 0, code);
    // The scroll event comes before the next frame.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual((await page.evaluate((n) => window.__emits.slice(n), sent)).filter((e) => e.event === 'get-messages'), []);

    // Live lines while reading back stay below: what was read is neither trimmed nor scrolled away.
    const top = (await page.evaluate((c) => document.getElementById('room-float-messages-' + c).scrollTop, code));
    await postHistory(srv, code, 1, { prefix: 'live', tag: 'late' });
    await until(page, (c) => /live 1/.test(document.getElementById('room-float-messages-' + c).textContent), code);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal((await shown(page, code)).lines[0], 1);
    assert.equal(await page.evaluate((c) => document.getElementById('room-float-messages-' + c).scrollTop, code), top);
    assert.deepEqual(page.errors, []);
  } finally {
    await context.close();
  }
});
