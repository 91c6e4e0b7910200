// Link preview cards built by the server: the first link of a room message is fetched (here from
// a page served on loopback, which a test-only switch lets the fetcher reach), the card reaches
// the room's windows and stays on the message; redirects are followed only to allowed
// addresses, and what is not an HTML page gets no card.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { browserFixture, ask, nextEvent, until } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

const fx = browserFixture({ users: ['lp_poster', 'lp_reader'], env: { ZC_TEST_LINK_PREVIEW_LOOPBACK: '1' } });
const ROOM = 'lounge';
const hits = [];

const head = '<html><head><meta property="og:title" content="Cats &amp; Dogs">' +
  '<meta property="og:description" content="A story"><meta property="og:image" content="/card.png">' +
  '<meta property="og:site_name" content="Pets Daily"></head><body>';
const pages = new http.Server((req, res) => {
  hits.push({ url: req.url, cookie: req.headers.cookie || null, server: /LinkPreview/.test(req.headers['user-agent'] || '') });
  if (req.url === '/article') return res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(head + 'hi</body></html>');
  if (req.url === '/moved') return res.writeHead(302, { Location: '/article' }).end();
  if (req.url === '/away') return res.writeHead(302, { Location: 'http://10.0.0.1/article' }).end();
  if (req.url === '/file') return res.writeHead(200, { 'Content-Type': 'application/pdf' }).end('%PDF');
  if (req.url === '/huge') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.write(head.replace('Cats &amp; Dogs', 'Huge page'));
    return res.end('x'.repeat(3 * 1024 * 1024));
  }
  res.writeHead(404).end();
});
after(() => new Promise((r) => pages.close(r)));

test('a room message with a link gets its card in every window of the room, and keeps it', { skip: fx.skip }, async () => {
  await new Promise((r) => pages.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${pages.address().port}`;
  const poster = await fx.socket('lp_poster');
  poster.events = [];
  poster.onAny((event, payload) => poster.events.push({ event, payload }));
  await ask(poster, 'join-channel', { code: ROOM });
  await ask(poster, 'request-online-users', { code: ROOM });
  const { page, context } = await openRoomPopout(fx.browser, fx.site, fx.srv, await fx.signIn('lp_reader'), ROOM);
  fx.pages.push({ page, context });
  await roomShown(page, ROOM);

  const post = async (content) => (await ask(poster, 'send-message', { code: ROOM, content })).id;
  const card = (id) => page.locator(`#room-float-messages-${ROOM} .message[data-msg-id="${id}"] .link-preview-card`);

  const first = await post(`read this: ${base}/moved.`);
  const ready = await nextEvent(poster, 'link-preview-ready', { where: (p) => p.messageId === first });
  assert.deepEqual(ready.preview, { url: `${base}/moved`, title: 'Cats & Dogs', description: 'A story', image: `${base}/card.png`, siteName: 'Pets Daily' });
  await card(first).waitFor();
  assert.equal(await card(first).locator('.link-preview-title').textContent(), 'Cats & Dogs');
  assert.equal(await card(first).getAttribute('href'), `${base}/moved`);

  // The same address again comes from the kept card, without another fetch.
  const fetched = hits.filter((h) => h.server).length;
  const second = await post(`again ${base}/moved`);
  await nextEvent(poster, 'link-preview-ready', { where: (p) => p.messageId === second });
  assert.equal(hits.filter((h) => h.server).length, fetched);

  const huge = await post(`${base}/huge`);
  assert.equal((await nextEvent(poster, 'link-preview-ready', { where: (p) => p.messageId === huge })).preview.title, 'Huge page');

  const refused = [await post(`${base}/away`), await post(`${base}/file`), await post(`${base}/missing`)];
  const last = await post(`${base}/article`);
  await nextEvent(poster, 'link-preview-ready', { where: (p) => p.messageId === last });
  poster.emit('get-messages', { code: ROOM });
  const history = await nextEvent(poster, 'message-history', { where: (p) => p.channelCode === ROOM });
  const byId = new Map(history.messages.map((m) => [m.id, m]));
  assert.equal(byId.get(first).link_preview.title, 'Cats & Dogs');
  for (const id of refused) assert.equal(byId.get(id).link_preview, undefined, byId.get(id).content);
  assert.deepEqual(poster.events.filter((e) => e.event === 'link-preview-ready' && refused.includes(e.payload.messageId)).map((e) => e.payload), []);
  const fetcher = hits.filter((h) => h.server);
  assert.ok(fetcher.every((h) => h.cookie === null), 'no cookies are sent');
  assert.equal(fetcher.some((h) => h.url === '/card.png'), false, 'the picture is left to the windows');

  // A reopened window draws the card from the history.
  await page.reload();
  await roomShown(page, ROOM);
  await card(first).waitFor();
});
