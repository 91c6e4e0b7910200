// The music rules of the client, in Node: links, the clock projection, who may steer, the bar's
// texts and the DJ booth's queue and history.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/music/rules.js';

test('video ids and platforms of shared links; "/play" shares links and searches the rest', () => {
  const cases = [
    ['https://www.youtube.com/watch?v=zcSunRise01&t=3', 'zcSunRise01', 'youtube'],
    ['https://music.youtube.com/watch?list=L&v=zcSunRise01', 'zcSunRise01', 'youtube'],
    ['https://youtu.be/zcSunRise01', 'zcSunRise01', 'youtube'],
    ['https://youtube.com/shorts/zcSunRise01', 'zcSunRise01', 'youtube'],
    ['https://youtu.be/zcSunRise01X', '', null],
    ['https://soundcloud.com/a/b', '', 'soundcloud'],
    ['https://example.com/watch?v=zcSunRise01', '', null],
  ];
  for (const [url, id, platform] of cases) {
    assert.equal(R.videoIdOf(url), id, url);
    assert.equal(R.platformOf(url), platform, url);
  }
  assert.deepEqual(R.playQueryAction('https://open.spotify.com/track/abc'), { event: 'music-share', url: 'https://open.spotify.com/track/abc' });
  assert.deepEqual(R.playQueryAction(' neon rain '), { event: 'music-search', query: 'neon rain' });
  assert.equal(R.playQueryAction('  '), null);
});

test('a sync state moves on while playing and stops at the track\'s end', () => {
  const now = 1_000_000;
  assert.equal(R.projectedPosition({ isPlaying: true, positionSeconds: 30, durationSeconds: 40, updatedAt: now - 15000 }, now), 40);
  assert.equal(R.projectedPosition({ isPlaying: true, positionSeconds: 30, durationSeconds: 0, updatedAt: now - 5000 }, now), 35);
  assert.equal(R.projectedPosition({ isPlaying: false, positionSeconds: 30, updatedAt: now - 5000 }, now), 30);
  assert.equal(R.projectedPosition({ isPlaying: true, positionSeconds: 30, updatedAt: now + 5000 }, now), 30);
  assert.ok(Number.isNaN(R.projectedPosition({ isPlaying: true }, now)));
});

test('a playing player is put back on the room\'s clock only when it is more than the drift limit off', () => {
  const now = 1_000_000;
  const sync = { isPlaying: true, positionSeconds: 10, durationSeconds: 200, updatedAt: now - 5000 };
  assert.ok(Number.isNaN(R.driftTarget(sync, 15.2, now)));
  assert.equal(R.driftTarget(sync, 14.5, now), 15);
  assert.ok(Number.isNaN(R.driftTarget({ ...sync, isPlaying: false }, 3, now)), 'a paused room is left alone');
  assert.ok(Number.isNaN(R.driftTarget({ ...sync, durationSeconds: 12 }, 5, now)), 'nor a track that is over');
});

test('who steers: administrators, queue managers and the sharer of the track', () => {
  const state = { requestorId: 7 };
  assert.equal(R.canControlMusic(null, state), false);
  assert.equal(R.canControlMusic({ id: 7, permissions: [] }, state), true);
  assert.equal(R.canControlMusic({ id: 8, permissions: [] }, state), false);
  assert.equal(R.canControlMusic({ id: 8, isAdmin: true }, state), true);
  assert.equal(R.canControlMusic({ id: 8, permissions: [{ name: 'manage_music_queue' }] }, state), true);
  assert.equal(R.canControlMusic({ id: 8, permissions: ['*'] }, { requestorId: null }), true);
});

test('the bar\'s texts', () => {
  assert.equal(R.upNextLine([], null, false), 'Up next: Nothing queued');
  assert.equal(R.upNextLine([{ title: 'x'.repeat(60) }], null, false), 'Up next: ' + 'x'.repeat(53) + '…');
  assert.equal(R.upNextLine([{ title: 'a' }], null, true), '');
  assert.equal(R.roomErrorText(150, 'Song', false), 'Couldn’t play “Song” — YouTube error 150 (embedding disabled by owner)');
  assert.equal(R.roomErrorText(7, 'Song', true), 'Couldn’t play this track — YouTube error 7');
  assert.equal(R.storedVolume(null), 80);
  assert.equal(R.storedVolume('0'), 0);
  assert.equal(R.storedVolume('400'), 80);
});

test('the DJ booth keeps the last 50 played, restarts without history and plays playlists of YouTube tracks', () => {
  const dj = R.newDjState();
  const prefs = R.newDjPrefs();
  const t = (i) => ({ videoId: ('zcT' + String(i).padStart(8, '0')), title: 't' + i, channel: '' });
  assert.equal(R.djPrevious(dj), 'restart');
  assert.equal(R.djAdd(dj, prefs, t(0)), 'play');
  for (let i = 1; i <= 60; i++) R.djAdd(dj, prefs, t(i));
  for (let i = 0; i < 60; i++) R.djNext(dj);
  assert.equal(dj.history.length, 50);
  assert.equal(dj.history[0].title, 't10');
  assert.equal(dj.current.title, 't60');
  assert.equal(R.djPrevious(dj), 'play');
  assert.equal(dj.current.title, 't59');
  assert.equal(dj.queue[0].title, 't60');
  R.djNext(dj);
  assert.equal(dj.current.title, 't60');
  assert.deepEqual(R.djPlaylist(dj, [{ url: 'https://soundcloud.com/a/b' }], 'play'), { count: 0, starts: false });
  assert.deepEqual(R.djPlaylist(dj, [{ url: 'https://youtu.be/zcSunRise01', title: 'S', artist: 'A' }, { videoId: 'zcNeonRain2' }], 'queue'),
    { count: 2, starts: false });
  assert.equal(dj.queue.length, 2);
  assert.equal(R.djJump(dj, 1).videoId, 'zcNeonRain2');
});
