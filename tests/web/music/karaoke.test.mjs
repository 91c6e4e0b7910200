// The karaoke window in Chromium against the real server with its stand-in catalogue: songs are
// searched, queued and played in a frame of the server's players' page, the queue moves on, a
// song that refuses embedding opens a YouTube watch window (no host functions there), and songs
// are kept in a karaoke playlist.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture, ask } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';

let CODE;
let page;
const fx = browserFixture({
  users: ['kim'],
  setup: async (f) => {
    const s = await f.socket(f.admin);
    CODE = (await ask(s, 'create-channel', { name: 'Videoke' })).channel.code;
  },
});

const row = (title) => `#karaoke-results .kp-result:has-text("${title}")`;

test('songs are searched, queued and played one after another', { skip: fx.skip, timeout: 90000 }, async () => {
  // The karaoke window of the room, opened as the host opens it (its own connection, no room).
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login('kim'), CODE, { main: true });
  fx.pages.push(w);
  page = await w.context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(fx.site.origin + '/index.html?popout=karaoke&code=' + CODE);
  await until(page, () => document.querySelectorAll('#karaoke-results .kp-result').length > 0, undefined, { timeout: 15000 });
  // The suggestions are the catalogue's karaoke songs, including one that plays on YouTube only.
  assert.equal(await page.textContent(row('Harbour Lights') + ' .kp-chip'), '▶ YouTube');

  await page.click(row('Neon Rain') + ' .kp-queue');
  await page.click(row('Mountain Song') + ' .kp-queue');
  assert.equal(await page.textContent('#karaoke-queue-count'), '2');
  await page.click(row('Sunrise Over Manila') + ' .kp-play');
  await until(page, () => document.getElementById('karaoke-now-title').textContent === 'Sunrise Over Manila (Karaoke Version)');
  await until(page, () => [...document.querySelectorAll('iframe')].some((f) => f.src.includes('/dj-player.html?controls=1&v=zcKarOke001')));
  await page.frames().find((x) => x.url().includes('/dj-player.html?controls=1')).waitForFunction(() =>
    document.getElementById('title').textContent === 'Sunrise Over Manila (Karaoke Version)' && document.body.classList.contains('with-controls'));
  assert.equal(await page.getAttribute('#karaoke-next', 'title'), 'Play next: Neon Rain (Karaoke)');
  await page.click('#karaoke-next');
  await until(page, () => document.getElementById('karaoke-now-title').textContent === 'Neon Rain (Karaoke)');
  assert.equal(await page.textContent('#karaoke-queue-count'), '1');

  // Re-queuing the song playing adds it once.
  await page.click('#karaoke-requeue');
  await until(page, () => document.querySelector('.kpl-flash')?.textContent === 'Added to the end of the queue');
  await page.click('#karaoke-requeue');
  await until(page, () => document.querySelector('.kpl-flash')?.textContent === 'Already in the queue');
  assert.equal(await page.textContent('#karaoke-queue-count'), '2');
});

test('a song that refuses embedding opens a YouTube watch window, closed again by the next embeddable song', { skip: fx.skip, timeout: 60000 }, async () => {
  await page.click(row('Harbour Lights') + ' .kp-play');
  await until(page, () => document.body.textContent.includes('Playing in the YouTube window'));
  const watch = () => page.evaluate(() => [...window.__hostDouble.windows.values()].filter((x) => x.label.startsWith('ytwatch-')));
  await until(page, () => [...window.__hostDouble.windows.values()].some((x) => x.label.startsWith('ytwatch-')));
  const [yt] = await watch();
  assert.match(yt.label, new RegExp('^ytwatch-' + CODE + '-[0-9a-z]+$'));
  assert.equal(yt.options.url, 'https://www.youtube.com/watch?v=zcKarOke003');
  assert.equal(yt.options.decorations, true);
  await page.click(row('Paper Moon') + ' .kp-play');
  await until(page, () => ![...window.__hostDouble.windows.values()].some((x) => x.label.startsWith('ytwatch-') && !x.closed));
});

test('the queue is kept in a karaoke playlist', { skip: fx.skip, timeout: 60000 }, async () => {
  await page.click('#karaoke-tab-queue');
  await page.click('#kpl-add-queue');
  await page.fill('.kpl-sheet .kpl-name-input', 'Friday night');
  await page.click('.kpl-sheet .kpl-create');
  await until(page, () => /^Created “Friday night” with \d+ songs$/.test(document.querySelector('.kpl-flash')?.textContent || ''));
  await page.click('#karaoke-tab-playlists');
  await page.click('.kpl-playlist:has-text("Friday night")');
  await until(page, () => document.querySelectorAll('.kpl-song').length >= 2);
  const res = await fetch(fx.srv.url + '/api/karaoke/playlists', { headers: { Authorization: 'Bearer ' + fx.login('kim').token } });
  const { playlists } = await res.json();
  assert.equal(playlists[0].name, 'Friday night');
  assert.equal(playlists[0].count, await page.$$eval('.kpl-song', (r) => r.length));
  assert.deepEqual(page.errors, []);
});
