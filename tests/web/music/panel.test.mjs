// The music window in Chromium against the real server: it searches through its room window over
// the host's event bus, queues songs for the room, runs a private DJ booth that silences the
// room's shared music only for its user, and keeps playlists that two windows edit at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture, ask } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openInVoice } from '../voice/lib.mjs';

let CODE;
let room;
const fx = browserFixture({
  browserArgs: mediaArgs(captureFile('silence')),
  setup: async (f) => {
    const s = await f.socket(f.admin);
    CODE = (await ask(s, 'create-channel', { name: 'Music Night' })).channel.code;
    room = await openInVoice(f, f.admin, CODE);
  },
});

// A music window of the room in the same browser context as the room window (one host).
async function musicWindow(context) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(fx.site.origin + '/index.html?popout=music&code=' + encodeURIComponent(CODE));
  await until(page, () => !!document.getElementById('mp-results'), undefined, { timeout: 15000 });
  return page;
}

const resultTitles = (page) => page.$$eval('#mp-results .mp-result .mp-t', (els) => els.map((e) => e.textContent));

async function search(page, text) {
  await page.fill('#mp-search-input', text);
  await page.press('#mp-search-input', 'Enter');
  await until(page, () => document.querySelectorAll('#mp-results .mp-result').length > 0);
}

const djFrame = (page) => page.frames().find((f) => /\/dj-player\.html$/.test(f.url()));
let music;

test('the DJ booth plays in the music window only and holds the room\'s bar while it plays', { skip: fx.skip, timeout: 90000 }, async () => {
  music = await musicWindow(room.context);
  await until(music, () => document.querySelectorAll('#mp-results .mp-result').length > 0, undefined, { timeout: 15000 });
  assert.equal(await music.textContent('#mp-results-label'), 'Trending now');
  await music.click('#mp-tab-dj');
  await search(music, 'neon');
  await music.click('#mp-results .mp-result:has-text("Neon Rain") .mp-add');
  await until(music, () => !!document.getElementById('room-dj-iframe-' + new URLSearchParams(location.search).get('code')));
  await until(music, () => document.getElementById('mp-eyebrow').textContent === 'DJ MODE — LOCAL' &&
    document.getElementById('mp-now').textContent === 'Neon Rain');
  const frame = djFrame(music);
  assert.ok(frame, 'the booth plays in a frame of the server\'s page');
  await frame.waitForFunction(() => document.getElementById('title').textContent === 'Neon Rain' &&
    document.getElementById('clock').textContent !== '0:00 / 3:07');
  await until(room.page, (c) => (document.getElementById('room-float-music-label-' + c) || {}).textContent === '🎧 DJ booth playing (only you hear it)', CODE);
  await music.click('button[title="Stop DJ"]');
  await until(room.page, (c) => document.getElementById('room-float-music-bar-' + c).style.display === 'none', CODE);
  assert.deepEqual(music.errors, []);
});

test('the music window queues songs for the room through its room window', { skip: fx.skip, timeout: 60000 }, async () => {
  await music.click('#mp-tab-room');
  await search(music, 'harbour');
  assert.ok((await resultTitles(music)).includes('Harbour Lights'));
  await music.click('#mp-results .mp-result:has-text("Harbour Lights") .mp-add');
  await until(room.page, (c) => document.getElementById('room-float-music-label-' + c).textContent === 'Harbour Lights', CODE, { timeout: 15000 });
  await until(music, () => document.getElementById('mp-now').textContent === 'Harbour Lights');
  assert.match(await music.textContent('#mp-sub'), /shared by admin/);
  await search(music, 'mountain');
  await music.click('#mp-results .mp-result:has-text("Mountain Song") .mp-add');
  await until(music, () => document.querySelectorAll('#mp-upnext .mp-row').length === 1);
  assert.equal(await music.textContent('#mp-upnext .mp-t'), 'Mountain Song');
  assert.equal(await music.getAttribute('#mp-results .mp-result:has-text("Mountain Song") .mp-add', 'title'), 'Added');
  // The room's queue manager plays the queued song now from the window's Up next.
  await music.click('#mp-upnext .mp-row.playable');
  await until(room.page, (c) => document.getElementById('room-float-music-label-' + c).textContent === 'Mountain Song', CODE, { timeout: 15000 });
});

test('a playlist saved from the queue survives two windows editing it at once', { skip: fx.skip, timeout: 90000 }, async () => {
  await search(music, 'top hits');
  for (const title of ['Neon Rain', 'Slow Drive Home']) await music.click(`#mp-results .mp-result:has-text("${title}") .mp-add`);
  await until(music, () => document.querySelectorAll('#mp-upnext .mp-row').length === 2);
  await music.click('#mpl-save');
  await music.click('.mpl-sheet .mpl-save');
  await until(music, () => /^Saved “Music Night mix” · 3 tracks$/.test(document.querySelector('.mpl-flash')?.textContent || ''));

  const other = await musicWindow(room.context);
  const openPlaylist = async (page) => {
    await page.click('#mpl-open');
    await page.click('.mpl-playlist:has-text("Music Night mix")');
    await until(page, () => document.querySelectorAll('.mpl-track').length === 3);
  };
  await openPlaylist(music);
  await openPlaylist(other);
  // One window removes the first track; the other, still showing three, removes the last.
  await music.click('.mpl-track:nth-child(1) .mpl-remove');
  await until(music, () => document.querySelectorAll('.mpl-track').length === 2);
  await other.click('.mpl-track:nth-child(3) .mpl-remove');
  await until(other, () => document.querySelectorAll('.mpl-track').length === 1);
  const res = await fetch(fx.srv.url + '/api/music/playlists', { headers: { Authorization: 'Bearer ' + fx.admin.token } });
  const [pl] = (await res.json()).playlists;
  const one = await (await fetch(fx.srv.url + '/api/music/playlists/' + pl.id, { headers: { Authorization: 'Bearer ' + fx.admin.token } })).json();
  assert.deepEqual(one.playlist.tracks.map((t) => t.title), ['Neon Rain']);
  assert.deepEqual([...music.errors, ...other.errors], []);
});
