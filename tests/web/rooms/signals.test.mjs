// The signals of a room window against the real server: reading back keeps the view where it
// is and marks where new messages begin; a window in the background counts them in its title,
// and a mention asks for attention with a desktop notification.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { until, connectClient } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, say } from './lib.mjs';
import { dmCode, openDmPopout, dmShown } from '../dm/lib.mjs';

let browser, site, srv, users, quin, rolf, sami, tara;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['pia', 'quin', 'rolf', 'sami', 'tara', 'uma']);
    quin = await connectClient(srv, users.quin.token, 'quin');
    rolf = await connectClient(srv, users.rolf.token, 'rolf');
    sami = await connectClient(srv, users.sami.token, 'sami');
    tara = await connectClient(srv, users.tara.token, 'tara');
    for (const s of [quin, rolf, sami, tara]) assert.equal((await ask(s, 'join-channel', { code: 'lounge' })).success, true);
    // Enough tall lines to scroll through, from two people (each may send eight in ten seconds).
    for (const s of [quin, rolf]) {
      for (let i = 0; i < 8; i++) assert.equal((await ask(s, 'send-message', { code: 'lounge', content: 'old\n'.repeat(8) + i })).success, true);
    }
  },
});

after(() => {
  for (const s of [quin, rolf, sami, tara]) s?.close();
});

function ask(s, event, payload) {
  return s.timeout(5000).emitWithAck(event, payload);
}

const place = (page) => page.evaluate(() => {
  const l = document.getElementById('room-float-messages-lounge');
  return { top: l.scrollTop, fromEnd: l.scrollHeight - l.scrollTop - l.clientHeight };
});

test('reading back: a new line neither moves the view nor is lost; the marker and the jump button lead to it', async () => {
  // The page's fonts come only once the history is drawn, as on a slow start: the lines grow.
  let release;
  const fonts = new Promise((resolve) => { release = resolve; });
  const p = await openRoomPopout(browser, site, srv, users.pia, 'lounge', {
    routes: (ctx) => ctx.route((url) => /\.(woff2?|ttf|otf)$/.test(url.pathname), async (route) => {
      await fonts;
      await route.continue();
    }),
  });
  try {
    await roomShown(p.page, 'lounge');
    release();
    await p.page.evaluate(() => document.fonts.ready);
    await until(p.page, () => {
      const l = document.getElementById('room-float-messages-lounge');
      return l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    });
    const box = await p.page.locator('#room-float-messages-lounge').boundingBox();
    await p.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await p.page.mouse.wheel(0, -600);
    await until(p.page, () => window.__zcCore.S.roomModalStates.lounge.readingBack);
    const reading = await place(p.page);

    assert.equal((await ask(sami, 'send-message', { code: 'lounge', content: 'fresh news' })).success, true);
    await until(p.page, () => /fresh news/.test(document.getElementById('room-float-messages-lounge').textContent));
    await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal((await place(p.page)).top, reading.top, 'the view stays on what is being read');
    const marker = await p.page.evaluate(() => {
      const m = document.querySelector('#room-float-messages-lounge .room-float-new-marker');
      return m && { text: m.textContent, next: m.nextElementSibling.querySelector('.message-content').textContent };
    });
    assert.deepEqual(marker, { text: 'New messages', next: 'fresh news' });
    assert.equal(await p.page.isVisible('#room-float-jump-lounge'), true);

    await p.page.click('#room-float-jump-lounge');
    await until(p.page, () => {
      const l = document.getElementById('room-float-messages-lounge');
      return l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    });
    assert.equal(await p.page.isVisible('#room-float-jump-lounge'), false);
    // At the end, new lines follow as before; sending one's own clears the marker.
    assert.equal((await ask(tara, 'send-message', { code: 'lounge', content: 'and more' })).success, true);
    await until(p.page, () => {
      const l = document.getElementById('room-float-messages-lounge');
      return /and more/.test(l.textContent) && l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    });
    await say(p.page, 'lounge', 'caught up');
    await until(p.page, () => !document.querySelector('#room-float-messages-lounge .room-float-new-marker'));
    assert.deepEqual(p.page.errors, []);
  } finally {
    await p.context.close();
  }
});

// The window is behind others: the page has no focus. Desktop notifications are recorded.
const inBackground = () => {
      window.__looking = false;
      document.hasFocus = () => window.__looking;
      window.__notes = [];
      const Real = window.Notification;
      window.Notification = class extends Real {
        constructor(title, opts) {
          super(title, opts);
          window.__notes.push({ title, body: opts && opts.body });
        }
      };
};

test('in the background: the title counts new lines, a mention asks for attention and notifies the desktop', async () => {
  const p = await openRoomPopout(browser, site, srv, users.pia, 'lounge');
  await p.context.grantPermissions(['notifications']);
  try {
    await roomShown(p.page, 'lounge');
    await p.page.evaluate(inBackground);
    assert.equal(await p.page.title(), 'Lounge');
    assert.equal((await ask(sami, 'send-message', { code: 'lounge', content: 'anyone?' })).success, true);
    await until(p.page, () => document.title === '(1) Lounge');
    assert.equal((await ask(tara, 'send-message', { code: 'lounge', content: 'hey @pia, [b]look[/b]' })).success, true);
    await until(p.page, () => document.title === '(2) Lounge' && window.__notes.length === 1);
    assert.deepEqual(await p.page.evaluate(() => window.__notes), [{ title: 'tara mentioned you in #Lounge', body: 'hey @pia, look' }]);
    assert.equal(await p.page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'window.requestUserAttention').length), 1);
    assert.equal(await p.page.evaluate(() => window.__hostDouble.windows.get('room-lounge')?.title ?? document.title), '(2) Lounge');

    // Coming back to the window clears the count.
    await p.page.evaluate(() => {
      window.__looking = true;
      window.dispatchEvent(new Event('focus'));
    });
    await until(p.page, () => document.title === 'Lounge');
    assert.equal((await ask(sami, 'send-message', { code: 'lounge', content: 'seen live' })).success, true);
    await until(p.page, () => /seen live/.test(document.getElementById('room-float-messages-lounge').textContent));
    assert.equal(await p.page.title(), 'Lounge');
    assert.deepEqual(p.page.errors, []);
  } finally {
    await p.context.close();
  }
});

test('a DM window in the background counts the message in its title and notifies the desktop', async () => {
  const code = await dmCode(srv, users.pia, users.uma.user.id);
  const uma = await connectClient(srv, users.uma.token, 'uma');
  const d = await openDmPopout(browser, site, srv, users.pia, code);
  await d.context.grantPermissions(['notifications']);
  try {
    await dmShown(d.page, code);
    await d.page.evaluate(inBackground);
    const plain = await d.page.title();
    assert.equal((await ask(uma, 'send-message', { code, content: 'are you there?' })).success, true);
    await until(d.page, (t) => document.title === '(1) ' + t && window.__notes.length === 1, plain);
    assert.deepEqual(await d.page.evaluate(() => window.__notes), [{ title: 'New message from uma', body: 'are you there?' }]);
    assert.equal(await d.page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.requestUserAttention')), true);
    assert.deepEqual(d.page.errors, []);
  } finally {
    uma.close();
    await d.context.close();
  }
});
