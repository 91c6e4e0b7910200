// A Name That Tune round against the real server: while it runs, nothing a member can ask (the
// players' page, searches, replacement videos, the queue, the music events) names its song or
// another upload of it; once someone names it in chat, the same requests answer as usual.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent as next, ask, enterRoom } from '../../lib/server.mjs';

let server;
const sockets = {};
let ROOM;
// A song the catalogue also holds as a lyric video and an audio upload.
const SONG = { videoId: 'zcCityBeat6', title: 'City Beat (Official Video)', channel: 'DJ Carabao', thumbnail: '' };
const GIVEAWAY = /City Beat|Carabao/i;
const link = (id) => 'https://www.youtube.com/watch?v=' + id;
const playerInfo = async (id) => (await fetch(server.url + '/api/music/player?v=' + id)).json();

before(async () => {
  server = await new ChatServer().start();
  for (const name of ['ann', 'ben']) server.addUser(name, name + '-password-1');
  for (const name of ['admin', 'ann', 'ben']) {
    const { token } = await server.login(name, name === 'admin' ? server.password : name + '-password-1');
    sockets[name] = await recordingSocket(server, token, name);
  }
  ROOM = (await ask(sockets.admin, 'create-channel', { name: 'Quiz Room' })).channel.code;
  for (const s of Object.values(sockets)) await enterRoom(s, ROOM);
  // Sharing music needs the room's voice.
  sockets.ann.emit('voice-join', { code: ROOM });
  await next(sockets.ann, 'voice-existing-users', { where: (p) => p.code === ROOM });
});

after(async () => {
  for (const s of Object.values(sockets)) s.close();
  await server.dispose();
});

// Everything a member's requests answer about the video the room plays.
async function whatAMemberLearns(videoId, queued) {
  const { ann, ben } = sockets;
  const learned = { player: await playerInfo(videoId) };
  const replacements = await ask(ann, 'dj-alternatives', { code: ROOM, title: '', artist: '', exclude: videoId });
  learned.replacements = replacements.results;
  learned.replacementPlayers = await Promise.all(replacements.results.map((r) => playerInfo(r.videoId)));
  learned.guessed = (await ask(ann, 'dj-alternatives', { code: ROOM, title: 'City Beat', artist: '', exclude: '' })).results;
  ann.emit('music-search', { code: ROOM, query: 'city beat dance', offset: 0 });
  learned.search = (await next(ann, 'music-search-results')).results;
  assert.equal((await ask(ann, 'music-share', { code: ROOM, url: link(videoId) })).queued, true);
  learned.queue = (await next(ben, 'music-queue-update', { where: (p) => p.queue.length === queued })).queue;
  return learned;
}

test('a round hides its song from every member request until it is named', async () => {
  const started = await ask(sockets.admin, 'ntt-start', {
    code: ROOM, ...SONG, continuous: false, timeLimitEnabled: false, winScore: 0, queue: [], genres: [],
  });
  assert.equal(started.success, true, JSON.stringify(started));
  const shared = await next(sockets.ben, 'music-shared');
  const videoId = new URL(shared.url).searchParams.get('v');
  assert.equal(videoId, SONG.videoId);

  const during = await whatAMemberLearns(videoId, 1);
  assert.equal(during.player.track.videoId, videoId, 'the players page still plays it');
  assert.ok(during.player.track.seconds > 0);
  assert.deepEqual(during.replacements.map((r) => r.videoId), ['zcCityBeat7', 'zcCityBeat8']);
  assert.ok(during.search.length > 0, 'other songs are still found');
  assert.doesNotMatch(JSON.stringify(during), GIVEAWAY);
  for (const name of ['ann', 'ben'])
    assert.doesNotMatch(JSON.stringify(sockets[name].events), GIVEAWAY, name);

  sockets.ben.emit('send-message', { code: ROOM, content: 'city beat!' });
  await next(sockets.ann, 'ntt-round-win', { where: (p) => p.channelCode === ROOM });

  const later = await whatAMemberLearns(videoId, 2);
  assert.equal(later.player.track.title, SONG.title);
  assert.equal(later.player.track.channel, SONG.channel);
  assert.equal(later.replacementPlayers[0].track.title, 'City Beat (Lyric Video)');
  assert.ok(later.guessed.some((r) => r.videoId === 'zcCityBeat7'));
  assert.ok(later.search.some((r) => r.videoId === videoId));
  assert.deepEqual(later.queue.map((e) => e.title), [SONG.title, SONG.title]);
  assert.equal((await ask(sockets.admin, 'ntt-end', { code: ROOM })).success, true);
});
