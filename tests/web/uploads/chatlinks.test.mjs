// Links in chat, from the composer to the link check: what a user types in a room reaches the
// other user as links (bare domains and www. addresses too), and a click asks the host for the
// link-check window instead of leaving.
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
    users = await addUsers(srv, ['lena', 'milo']);
  },
});

test('bare domains and www. addresses are linked, and a click opens the link check', async () => {
  const a = await openRoomPopout(browser, site, srv, users.lena, 'lounge');
  const b = await openRoomPopout(browser, site, srv, users.milo, 'lounge');
  try {
    await roomShown(a.page, 'lounge');
    await roomShown(b.page, 'lounge');
    await say(a.page, 'lounge', 'try example.org, www.example.net/a?b=1 or me@mail.example.com.');
    const links = await b.page.waitForFunction(() => {
      const all = document.querySelectorAll('#room-float-messages-lounge .message-content');
      const last = all[all.length - 1];
      const found = last ? Array.from(last.querySelectorAll('a.msg-link')).map((x) => [x.textContent, x.getAttribute('href')]) : [];
      return found.length ? found : null;
    });
    assert.deepEqual(await links.jsonValue(), [
      ['example.org', 'https://example.org/'],
      ['www.example.net/a?b=1', 'https://www.example.net/a?b=1'],
    ], 'the e-mail address stays text');

    await b.page.click('#room-float-messages-lounge a.msg-link >> nth=0');
    await until(b.page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && /^extlink-/.test(o.args.label)));
    const made = await b.page.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'webview.create' && /^extlink-/.test(o.args.label)).args);
    const params = new URLSearchParams(made.options.url.split('?')[1]);
    assert.equal(made.options.url.split('?')[0], 'extlink.html');
    assert.deepEqual([params.get('url'), params.get('src'), params.get('shown')], ['https://example.org/', 'a chat message', 'example.org']);
    assert.equal(made.options.visible, false, 'hidden until it has measured itself');
    assert.deepEqual(b.page.errors, []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});
