// Room music over socket.io-client against the real server with its stand-in catalogue: what may
// be shared, who steers playback, a track's end counted once however many windows report it, the
// queue, search and replacement videos, a late window catching up, and the playlists' routes.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';

let server;
const tokens = {};
const ids = {};
const sockets = {};
let ROOM;
const NAMES = ['ann', 'ben', 'cat', 'dj1'];
const link = (id) => 'https://www.youtube.com/watch?v=' + id;
const settle = (s) => ask(s, 'ping-check', {});

async function enterRoom(s, code = ROOM) {
  await ask(s, 'join-channel', { code });
  const answer = await ask(s, 'request-online-users', { code });
  assert.equal(answer.success, true, JSON.stringify(answer));
}

// Music is shared from the room's voice.
async function enterVoice(s, code = ROOM) {
  s.emit('voice-join', { code });
  await next(s, 'voice-existing-users', { where: (p) => p.code === code });
}

async function clear() {
  const live = Object.values(sockets).filter((s) => s.connected);
  await Promise.all(live.map(settle));
  for (const s of Object.values(sockets)) s.events.length = 0;
}

const received = (s, name) => s.events.filter((e) => e.event === name).map((e) => e.payload);

async function api(method, path, token, body) {
  const r = await fetch(server.url + path, {
    method, headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, body: await r.json() };
}

before(async () => {
  server = await new ChatServer().start();
  for (const name of NAMES) server.addUser(name, name + '-password-1');
  for (const name of [...NAMES, 'admin']) {
    const { token, user } = await server.login(name, name === 'admin' ? server.password : name + '-password-1');
    tokens[name] = token;
    ids[name] = Number(user.id);
    sockets[name] = await recordingSocket(server, token, name);
  }
  ROOM = (await ask(sockets.admin, 'create-channel', { name: 'Music Room' })).channel.code;
  // dj1 gets the queue permission in this room through a role, as the roles window gives it.
  const role = await ask(sockets.admin, 'create-role', { name: 'DJ', level: 5, color: '#3366ff', permissions: ['manage_music_queue'] });
  assert.equal(role.success, true, JSON.stringify(role));
  const given = await ask(sockets.admin, 'assign-role', { userId: ids.dj1, roleId: role.role.id, channelId: null });
  assert.equal(given.success, true, JSON.stringify(given));
  for (const name of [...NAMES, 'admin']) await enterRoom(sockets[name]);
  for (const name of ['ann', 'ben', 'cat']) await enterVoice(sockets[name]);
});

beforeEach(async () => {
  await ask(sockets.admin, 'music-stop', { code: ROOM });
  await clear();
});

after(async () => {
  for (const s of Object.values(sockets)) s.close();
  await server.dispose();
});

test('a shared catalogue link plays for the whole room with the catalogue title and length; the next one queues', async () => {
  const ack = await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcSunRise01'), title: 'what the sharer typed' });
  assert.deepEqual(ack, { success: true, queued: false });
  for (const name of ['ann', 'ben', 'cat']) {
    const p = await next(sockets[name], 'music-shared');
    assert.equal(p.channelCode, ROOM);
    assert.equal(p.title, 'Sunrise Over Manila');
    assert.equal(p.url, 'https://music.youtube.com/watch?v=zcSunRise01');
    assert.equal(p.userId, ids.ann);
    assert.equal(p.syncState.isPlaying, true);
    assert.equal(p.syncState.durationSeconds, 214);
    assert.ok(p.syncState.positionSeconds < 2);
  }
  assert.deepEqual(await ask(sockets.ben, 'music-share', { code: ROOM, url: 'https://youtu.be/zcNeonRain2' }), { success: true, queued: true });
  const q = await next(sockets.cat, 'music-queue-update', { where: (p) => p.queue.length === 1 });
  assert.equal(q.queue[0].title, 'Neon Rain');
  assert.equal(q.queue[0].username, 'ben');
  assert.equal(q.upNext.id, q.queue[0].id);
});

test('only YouTube and SoundCloud links within the length limit are taken, and nothing is sent for the others', async () => {
  const cases = [
    ['javascript:alert(1)', /Only YouTube and SoundCloud/],
    ['http://127.0.0.1:1/private', /Only YouTube and SoundCloud/],
    ['https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC', /Spotify/],
    ['https://www.youtube.com/watch?v=short', /names no video/],
    ['https://youtube.com.evil.example/watch?v=zcSunRise01', /Only YouTube and SoundCloud/],
    ['https://user@youtube.com/watch?v=zcSunRise01', /Only YouTube and SoundCloud/],
    ['https://soundcloud.com/' + 'a'.repeat(600), /too long/],
    ['', /link is needed/],
  ];
  for (const [url, why] of cases) {
    const ack = await ask(sockets.ann, 'music-share', { code: ROOM, url });
    assert.equal(ack.success, false, url);
    assert.match(ack.error, why, url);
  }
  const sc = await ask(sockets.ann, 'music-share', { code: ROOM, url: 'https://soundcloud.com/artist/track-name?secret_token=s-abc' });
  assert.equal(sc.success, true);
  const p = await next(sockets.ben, 'music-shared');
  assert.equal(p.platform, 'soundcloud');
  assert.equal(p.url, 'https://soundcloud.com/artist/track-name');
  await settle(sockets.ben);
  assert.equal(received(sockets.ben, 'music-shared').length, 0, 'the refused links sent nothing');
});

test('only controllers play, pause, skip or stop; a member\'s player is told the room\'s state instead', async () => {
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcSunRise01') });
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcNeonRain2') });
  const first = await next(sockets.ben, 'music-shared');
  await clear();

  // ben is a plain member: his pause, skip, stop and jump change nothing.
  const paused = await ask(sockets.ben, 'music-control', { code: ROOM, action: 'pause', positionSeconds: 10, durationSeconds: 214 });
  assert.equal(paused.success, false);
  const back = await next(sockets.ben, 'music-control');
  assert.equal(back.action, 'play');
  assert.equal(back.syncState.isPlaying, true);
  for (const [event, payload] of [['music-finished', { trackId: first.trackId, isSkip: true }], ['music-stop', {}], ['music-control', { action: 'next' }]]) {
    const r = await ask(sockets.ben, event, { code: ROOM, ...payload });
    assert.equal(r.success, false, event);
  }
  await settle(sockets.cat);
  assert.deepEqual(received(sockets.cat, 'music-control'), []);
  assert.deepEqual(received(sockets.cat, 'music-shared'), []);

  // ann shared the track: her pause reaches the others with the clock stopped where she is.
  assert.equal((await ask(sockets.ann, 'music-control', { code: ROOM, action: 'pause', positionSeconds: 42, durationSeconds: 214 })).success, true);
  const p = await next(sockets.cat, 'music-control');
  assert.equal(p.action, 'pause');
  assert.equal(p.username, 'ann');
  assert.equal(p.syncState.isPlaying, false);
  assert.equal(p.syncState.positionSeconds, 42);
  await settle(sockets.ann);
  assert.deepEqual(received(sockets.ann, 'music-control'), [], 'the sender\'s own player is not told again');

  // dj1 holds manage_music_queue here: a skip plays the next track.
  assert.deepEqual(await ask(sockets.dj1, 'music-finished', { code: ROOM, trackId: first.trackId, isSkip: true }), { success: true, counted: true });
  assert.equal((await next(sockets.ben, 'music-shared')).title, 'Neon Rain');
});

test('a track\'s end counts once, and only when the room\'s clock has reached it', async () => {
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcShortOne1') });
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcShortTwo2') });
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcSunRise01') });
  const first = await next(sockets.ben, 'music-shared');
  await clear();

  // Too early: a member's player that stopped at the start does not end the track for everyone.
  const early = await ask(sockets.ben, 'music-finished', { code: ROOM, trackId: first.trackId, positionSeconds: 3, durationSeconds: 3 });
  assert.deepEqual(early, { success: true, counted: false });

  // The sharer's player is at the end; every window then reports the end at once.
  await ask(sockets.ann, 'music-control', { code: ROOM, action: 'play', positionSeconds: 2.9, durationSeconds: 3 });
  const reports = await Promise.all(['ann', 'ben', 'cat', 'dj1', 'admin'].map((n) =>
    ask(sockets[n], 'music-finished', { code: ROOM, trackId: first.trackId, positionSeconds: 3, durationSeconds: 3 })));
  assert.equal(reports.filter((r) => r.counted).length, 1, JSON.stringify(reports));
  await clear();
  // A report of the old track after the advance changes nothing either.
  assert.deepEqual(await ask(sockets.cat, 'music-finished', { code: ROOM, trackId: first.trackId }), { success: true, counted: false });
  await settle(sockets.ben);
  assert.deepEqual(received(sockets.ben, 'music-shared'), []);
  const now = await ask(sockets.ben, 'music-share', { code: ROOM, url: link('zcPaperMoon') });
  assert.equal(now.queued, true, 'the second jingle plays and Sunrise waits; the new share queues');
});

test('a window that enters later gets the track with its clock moved on, and the queue', async () => {
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcHarbour03') });
  await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcMountain9') });
  await ask(sockets.ann, 'music-control', { code: ROOM, action: 'play', positionSeconds: 100, durationSeconds: 243 });
  const late = await recordingSocket(server, tokens.cat, 'cat-late');
  try {
    await enterRoom(late);
    const p = await next(late, 'music-shared');
    assert.equal(p.title, 'Harbour Lights');
    assert.ok(p.syncState.positionSeconds >= 100 && p.syncState.positionSeconds < 103, JSON.stringify(p.syncState));
    const q = await next(late, 'music-queue-update');
    assert.deepEqual(q.queue.map((e) => e.title), ['Mountain Song']);
  } finally {
    late.close();
  }
});

test('jumping to a queued entry takes the queue permission; a list of tracks queues what is valid', async () => {
  const added = await ask(sockets.ben, 'music-share-tracks', { code: ROOM, name: 'mix', tracks: [
    { url: link('zcSunRise01'), title: 'a' }, { url: 'ftp://nope', title: 'b' }, { url: link('zcNeonRain2') }, 'junk', { url: link('zcSlowDrive') },
  ] });
  assert.deepEqual(added, { success: true, added: 3, skipped: 2 });
  const q = await next(sockets.cat, 'music-queue-update', { where: (p) => p.queue.length === 2 });
  const target = q.queue[1];
  assert.equal(target.title, 'Slow Drive Home');
  assert.equal((await ask(sockets.cat, 'music-queue-jump', { code: ROOM, entryId: String(target.id) })).success, false);
  assert.equal((await ask(sockets.dj1, 'music-queue-jump', { code: ROOM, entryId: String(target.id) })).success, true);
  assert.equal((await next(sockets.cat, 'music-shared', { where: (p) => p.title === 'Slow Drive Home' })).trackId, target.id);
  assert.deepEqual((await next(sockets.cat, 'music-queue-update', { where: (p) => p.queue.length === 1 })).queue.map((e) => e.title), ['Neon Rain']);
  assert.match((await ask(sockets.dj1, 'music-queue-jump', { code: ROOM, entryId: target.id })).error, /no longer queued/);
});

test('only someone in the room\'s voice shares', async () => {
  const r = await ask(sockets.dj1, 'music-share', { code: ROOM, url: link('zcSunRise01') });
  assert.match(r.error, /voice/);
  assert.match((await ask(sockets.dj1, 'music-share-tracks', { code: ROOM, tracks: [{ url: link('zcSunRise01') }] })).error, /voice/);
});

test('music is refused while the room\'s music switch is off', async () => {
  assert.equal((await ask(sockets.admin, 'room-save-settings', { channelCode: ROOM, ytmusic_enabled: 0 })).success, true);
  try {
    const r = await ask(sockets.ann, 'music-share', { code: ROOM, url: link('zcSunRise01') });
    assert.match(r.error, /turned off/);
  } finally {
    await ask(sockets.admin, 'room-save-settings', { channelCode: ROOM, ytmusic_enabled: 1 });
  }
});

test('search answers pages from the catalogue; karaoke search leaves out songs that refuse embedding unless asked', async () => {
  sockets.ann.emit('music-search', { code: ROOM, query: 'top hits', offset: 0 });
  const page = await next(sockets.ann, 'music-search-results');
  assert.equal(page.code, ROOM);
  assert.equal(page.results.length, 10);
  assert.ok(page.results.every((r) => /^[A-Za-z0-9_-]{11}$/.test(r.videoId) && r.title));
  sockets.ann.emit('music-search', { code: ROOM, query: 'top hits', offset: 5 });
  const later = await next(sockets.ann, 'music-search-results', { where: (p) => p.offset === 5 });
  assert.deepEqual(later.results.slice(0, 5).map((r) => r.videoId), page.results.slice(5).map((r) => r.videoId));

  for (const [includeBlocked, hasBlocked] of [[true, true], [false, false]]) {
    sockets.ben.emit('karaoke-search', { code: ROOM, query: 'popular karaoke songs', offset: 0, includeBlocked });
    const k = await next(sockets.ben, 'karaoke-search-results');
    assert.equal(k.results.some((r) => r.embeddable === false), hasBlocked);
    assert.equal(k.nextOffset, k.results.length);
  }
  assert.match((await ask(sockets.ann, 'music-search', { code: ROOM, query: '  ', offset: 0 })).error, /search/);
  assert.match((await ask(sockets.ann, 'music-search', { code: 'nope', query: 'x', offset: 0 })).error, /not found/);
});

test('a video that refuses embedding has replacement videos of the same song', async () => {
  const r = await ask(sockets.ann, 'dj-alternatives', { code: ROOM, title: 'City Beat (Official Video)', artist: '', exclude: 'zcCityBeat6' });
  assert.deepEqual(r.results.map((x) => x.videoId), ['zcCityBeat7', 'zcCityBeat8']);
  const info = await (await fetch(server.url + '/api/music/player?v=zcCityBeat6')).json();
  assert.equal(info.mode, 'simulated');
  assert.equal(info.track.embeddable, false);
  assert.equal(info.track.seconds, 232);
});

test('playlists belong to their owner, refuse a stale whole-list save and keep their limits', async () => {
  const base = '/api/music/playlists';
  const made = await api('POST', base, tokens.ann, { name: '  Road trip ', tracks: [{ url: link('zcSunRise01'), title: 'Sunrise' }, { url: 'javascript:x' }] });
  assert.equal(made.status, 200);
  const pl = made.body.playlist;
  assert.equal(pl.name, 'Road trip');
  assert.equal(pl.count, 1);
  assert.deepEqual((await api('GET', base, tokens.ann)).body.playlists.map((p) => p.id), [pl.id]);

  // Somebody else's playlist does not exist for them.
  for (const [method, body] of [['GET'], ['PUT', { name: 'mine' }], ['DELETE']])
    assert.equal((await api(method, `${base}/${pl.id}`, tokens.ben, body)).status, 404, method);
  assert.deepEqual((await api('GET', base, tokens.ben)).body.playlists, []);

  // Two windows: one appends, the other saves a whole list made from the older version.
  const appended = await api('PUT', `${base}/${pl.id}`, tokens.ann, { append: [{ url: link('zcNeonRain2'), title: 'Neon' }] });
  assert.equal(appended.body.playlist.count, 2);
  const stale = await api('PUT', `${base}/${pl.id}`, tokens.ann, { tracks: [], version: pl.version });
  assert.equal(stale.status, 409);
  assert.equal(stale.body.playlist.count, 2);
  const fresh = await api('PUT', `${base}/${pl.id}`, tokens.ann, { tracks: stale.body.playlist.tracks.slice(1), version: stale.body.playlist.version });
  assert.equal(fresh.status, 200);
  assert.deepEqual(fresh.body.playlist.tracks.map((t) => t.title), ['Neon']);

  const many = Array.from({ length: 600 }, (_, i) => ({ url: `https://soundcloud.com/a/t${i}`, title: 't' + i }));
  const full = await api('PUT', `${base}/${pl.id}`, tokens.ann, { append: many });
  assert.equal(full.body.playlist.count, 500);
  assert.equal(full.body.skipped, 101);
  const big = await api('POST', base, tokens.ann, { name: 'Big', tracks: many });
  assert.equal(big.body.playlist.count, 500);
  assert.equal((await api('DELETE', `${base}/${pl.id}`, tokens.ann)).status, 200);
  assert.equal((await api('GET', `${base}/${pl.id}`, tokens.ann)).status, 404);
  assert.equal((await api('POST', base, tokens.ann, { name: '' })).status, 400);
});

test('karaoke playlists hold songs by video id, add each song once and stop at 200', async () => {
  const base = '/api/karaoke/playlists';
  const song = (i) => ({ videoId: ('zcK' + String(i).padStart(8, '0')), title: 'Song ' + i, channel: 'c', embeddable: i % 2 === 0 });
  const made = await api('POST', base, tokens.cat, { name: 'Videoke night', tracks: [song(1), { videoId: 'bad' }] });
  const pl = made.body.playlist;
  assert.deepEqual(pl.tracks, [{ videoId: 'zcK00000001', title: 'Song 1', channel: 'c', embeddable: false }]);
  assert.deepEqual(pl.covers, ['zcK00000001']);
  const again = await api('PUT', `${base}/${pl.id}`, tokens.cat, { append: [song(1)] });
  assert.equal(again.body.added, 0);
  const fill = await api('PUT', `${base}/${pl.id}`, tokens.cat, { append: Array.from({ length: 250 }, (_, i) => song(i + 2)) });
  assert.equal(fill.body.added, 199);
  assert.equal(fill.body.playlist.count, 200);
  assert.equal((await api('GET', `/api/music/playlists/${pl.id}`, tokens.cat)).status, 404, 'a karaoke playlist is not a music one');
});
