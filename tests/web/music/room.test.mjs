// Room music in Chromium against the real server with its stand-in catalogue: three members in
// one room, each in a room pop-out in voice. A track shared with "/play" plays in every window at
// the same position (within TOLERANCE_S), a late window joins in step, the sharer skips while a
// member cannot, a video that refuses embedding is replaced by another upload of the song, and
// the players run in frames of the server's page only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture, ask } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openInVoice } from '../voice/lib.mjs';
import { say } from '../rooms/lib.mjs';

// Time ticks come every 250 ms and a read of three pages takes a moment: a second covers both.
const TOLERANCE_S = 1.0;
let CODE;
const win = {};
const fx = browserFixture({
  users: ['ann', 'ben', 'cat'], browserArgs: mediaArgs(captureFile('silence')),
  setup: async (f) => {
    const s = await f.socket(f.admin);
    CODE = (await ask(s, 'create-channel', { name: 'Music Night' })).channel.code;
    for (const name of ['ann', 'ben']) win[name] = await openInVoice(f, f.login(name), CODE);
  },
});

const position = (page, code) => page.evaluate((c) => {
  const st = window.getMusicState(c);
  return st && st.yt ? st.yt.getCurrentTime() : -1;
}, code);
const label = (page, code) => page.textContent('#room-float-music-label-' + code);
// The players' page frame of the room, as the page sees it.
const playerFrame = (page) => page.frames().find((f) => f.url().includes('/dj-player.html'));

async function playing(page, code, title) {
  await until(page, ([c, t]) => {
    const st = window.getMusicState(c);
    return st.active && st.active.title === t && st.yt && st.yt.getCurrentTime() > 0;
  }, [code, title], { timeout: 20000 });
}

test('a shared track plays in step in every window, also one that opens later', { skip: fx.skip, timeout: 120000 }, async () => {
  await say(win.ann.page, CODE, '/play https://youtu.be/zcSunRise01');
  for (const name of ['ann', 'ben']) await playing(win[name].page, CODE, 'Sunrise Over Manila');
  win.cat = await openInVoice(fx, fx.login('cat'), CODE);
  await playing(win.cat.page, CODE, 'Sunrise Over Manila');
  // Let the late window run a little, then read all three at once.
  await new Promise((r) => setTimeout(r, 1500));
  const at = await Promise.all(['ann', 'ben', 'cat'].map((n) => position(win[n].page, CODE)));
  assert.ok(Math.max(...at) - Math.min(...at) <= TOLERANCE_S, 'positions ' + at.join(', '));
  for (const n of ['ann', 'ben', 'cat']) {
    const { page } = win[n];
    assert.equal(await label(page, CODE), 'Sunrise Over Manila');
    assert.match(await page.textContent('#room-float-music-sharer-' + CODE), /🎤 ann is sharing audio/);
    // The player is the server's page in a frame; no provider script ever loads in the window.
    const frame = playerFrame(page);
    assert.ok(frame && frame.url().startsWith(fx.srv.url + '/dj-player.html?mute=1&v=zcSunRise01'), frame && frame.url());
    assert.equal(await page.evaluate(() => document.querySelectorAll('script[src*="youtube"],script[src*="soundcloud"]').length), 0);
    assert.deepEqual(page.errors, []);
  }
});

test('the sharer skips to the next track for everyone; a member\'s skip and stop are not offered', { skip: fx.skip, timeout: 60000 }, async () => {
  await say(win.ben.page, CODE, '/play https://www.youtube.com/watch?v=zcNeonRain2');
  for (const n of ['ann', 'ben', 'cat']) {
    await until(win[n].page, (c) => document.getElementById('room-float-music-upnext-' + c).textContent === 'Up next: Neon Rain', CODE);
  }
  for (const id of ['room-float-music-next-btn-', 'room-float-music-stop-btn-']) {
    assert.equal(await win.cat.page.isDisabled('#' + id + CODE), true, id);
    assert.equal(await win.ann.page.isDisabled('#' + id + CODE), false, id);
  }
  await win.ann.page.click('#room-float-music-next-btn-' + CODE);
  for (const n of ['ann', 'ben', 'cat']) await playing(win[n].page, CODE, 'Neon Rain');
  // ben shared this one: now he steers it, and ann may not.
  assert.equal(await win.ben.page.isDisabled('#room-float-music-stop-btn-' + CODE), false);
  assert.equal(await win.ann.page.isDisabled('#room-float-music-stop-btn-' + CODE), true);
});

test('a video whose owner refuses embedding plays another upload of the song in every window', { skip: fx.skip, timeout: 60000 }, async () => {
  await win.ben.page.click('#room-float-music-stop-btn-' + CODE);
  for (const n of ['ann', 'ben', 'cat']) {
    await until(win[n].page, (c) => document.getElementById('room-float-music-bar-' + c).style.display === 'none', CODE);
  }
  await say(win.cat.page, CODE, '/play https://youtu.be/zcCityBeat6');
  for (const n of ['ann', 'ben', 'cat']) {
    const { page } = win[n];
    await until(page, (c) => {
      const st = window.getMusicState(c);
      return Array.isArray(st.replacement) && st.yt && st.yt.getDuration() === 232 && st.yt.getCurrentTime() > 0;
    }, CODE, { timeout: 20000 });
    assert.equal(await playerFrame(page).textContent('#title'), 'City Beat (Lyric Video)');
    assert.equal(await label(page, CODE), 'City Beat (Official Video)');
  }
});
