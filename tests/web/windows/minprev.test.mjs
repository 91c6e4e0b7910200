// Minimized previews between a DM pop-out and the main window's strip, over the double's bus.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { windowsHarness } from './lib.mjs';

const h = windowsHarness();
const context = (force) => h.context({ local: force ? { zc_minprev_force: '1' } : {} });
const open = (ctx, path, clock = false) => h.open(ctx, path, { clock });

// The main window's strip, and a DM pop-out showing two messages.
async function fixture(ctx, clock = false) {
  const main = await open(ctx, '/index.html');
  await main.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<section id="home-minimized" hidden><span id="home-minimized-count"></span>' +
      '<button id="home-minimized-restore-all"></button><div id="home-minimized-strip"></div></section><div id="home-minprev-pop" class="home-minprev-pop"></div>');
    window.__reports = [];
    hostEvents.listen('zorvchat-minprev', (e) => window.__reports.push(e.payload));
    __zcWindows.startMinimizedStrip();
  });
  const pop = await open(ctx, '/index.html?popout=dm&code=D1', clock);
  await pop.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<span id="dm-float-name-D1">Bo</span><div id="dm-float-messages-D1">' +
      '<div class="dm-float-msg-wrap" data-message-id="m1" data-timestamp="1700000000000"><img class="dm-float-msg-avatar" src="javascript:x" alt="">' +
      '<span class="dm-float-msg-name" style="color:#ff0000">Bo</span><div class="dm-float-msg-text">hi <img class="emoji" alt=":wave:"> <span class="msg-time">12:00</span></div></div>' +
      '<div class="dm-float-msg-wrap dm-float-msg-wrap-own" data-message-id="m2"><div class="dm-float-msg-text"><img src="https://media.giphy.com/x.gif"></div></div></div>');
  });
  return { main, pop };
}

const minimize = (pop) => pop.evaluate(() => {
  __hostDouble.windows.get('dm-D1').minimized = true;
  window.dispatchEvent(new Event('resize'));
});
const addMessage = (pop, html) => pop.evaluate((h) => document.getElementById('dm-float-messages-D1').insertAdjacentHTML('beforeend', h), html);

test('a minimized DM shows in the main strip with its unread messages and preview', async () => {
  const ctx = await context(true);
  const { main, pop } = await fixture(ctx);
  await minimize(pop);
  await until(main, () => document.querySelectorAll('.home-min-chip').length === 1);
  const first = await main.evaluate(() => window.__reports.at(-1));
  assert.equal(first.label, 'dm-D1');
  assert.equal(first.kind, 'dm');
  assert.equal(first.title, 'Bo');
  assert.equal(first.unread, 0);
  assert.deepEqual(first.items.map((i) => [i.name, i.text, i.own, i.fresh]), [['Bo', 'hi :wave:', false, false], ['Bo', 'GIF', true, false]]);
  assert.deepEqual(first.items[0].av, { letter: '?', bg: '' }, 'an unsafe avatar source is dropped');
  assert.equal(await main.evaluate(() => document.getElementById('home-minimized').hidden), false);

  // Another user's new message counts; an own one and one still being sent do not.
  await addMessage(pop, '<div class="dm-float-msg-wrap" data-message-id="m3"><div class="dm-float-msg-text">new one</div></div>' +
    '<div class="dm-float-msg-wrap dm-float-msg-wrap-own" data-message-id="m4"><div class="dm-float-msg-text">mine</div></div>' +
    '<div class="dm-float-msg-wrap" data-message-id="sending-5"><div class="dm-float-msg-text">pending</div></div>');
  await until(main, () => document.querySelector('.home-min-badge')?.textContent === '1');
  assert.match(await pop.evaluate(() => document.title), /^\(1\) /);
  const chip = await main.evaluate(() => {
    const c = document.querySelector('.home-min-chip');
    return { cls: c.className, label: c.querySelector('.home-min-open').getAttribute('aria-label') };
  });
  assert.match(chip.cls, /has-unread/);
  assert.equal(chip.label, 'Bo, 1 new — minimized. Open');

  // Hovering shows the pop-up with the items; the sender's name is escaped text.
  await main.evaluate(() => document.querySelector('.home-min-open').dispatchEvent(new MouseEvent('mouseenter')));
  await until(main, () => !document.getElementById('home-minprev-pop').hidden);
  const popup = await main.evaluate(() => ({
    who: Array.from(document.querySelectorAll('.home-minprev-who')).map((e) => e.textContent),
    unread: document.querySelector('.home-minprev-unread').textContent,
    age: document.querySelector('.home-minprev-age').textContent,
  }));
  assert.deepEqual(popup.unread, '1 new');
  assert.equal(popup.age, 'Minimized just now');
  assert.ok(popup.who.includes('You'));

  // Restored: the entry leaves the strip and the title loses its count.
  await pop.evaluate(() => {
    __hostDouble.windows.get('dm-D1').minimized = false;
    window.dispatchEvent(new Event('focus'));
  });
  await until(main, () => document.querySelectorAll('.home-min-chip').length === 0 && document.getElementById('home-minimized').hidden);
  assert.doesNotMatch(await pop.evaluate(() => document.title), /^\(\d+\)/);
  await ctx.close();
});

test('a closing pop-out withdraws its entry at once', async () => {
  const ctx = await context(true);
  const { main, pop } = await fixture(ctx);
  await minimize(pop);
  await until(main, () => document.querySelectorAll('.home-min-chip').length === 1);
  await pop.close({ runBeforeUnload: true });
  await until(main, () => document.querySelectorAll('.home-min-chip').length === 0);
  assert.deepEqual(await main.evaluate(() => window.__reports.at(-1)), { label: 'dm-D1', gone: true });
  await ctx.close();
});

test('previews are off without the switch: no traffic at all', async () => {
  const ctx = await context(false);
  const { main, pop } = await fixture(ctx, true);
  assert.equal(await pop.evaluate(() => __zcWindows.previewsEnabled()), false);
  await minimize(pop);
  await pop.clock.runFor(7000);
  assert.deepEqual(await main.evaluate(() => window.__reports), []);
  await ctx.close();
});
