#!/usr/bin/env node
// The server's cost of room music: R rooms on loopback, each with a sharer and M listeners in the
// room. Every room shares a track and keeps a queue, and each second its sharer's player pauses or
// resumes (sent on to the room), a listener's player reports a change the server turns back, and
// someone searches; every 5 s the track is skipped and every window of the room reports the end
// of the track (counted once). Prints server CPU (share of one core), CPU time per music request,
// resident memory, and how long a pause takes to reach the room's other windows.
//   node bench/music/rooms.mjs [--rooms 50] [--listeners 2] [--seconds 10]
import { readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { ChatServer, recordingSocket, ask } from '../../tests/lib/server.mjs';

const opt = { rooms: 50, listeners: 2, seconds: 10 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);

const TICKS = 100;
function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(f[11]) + Number(f[12])) * 1000) / TICKS;
}
const rssKb = (pid) => Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/)[1]);
const TRACKS = ['zcSunRise01', 'zcNeonRain2', 'zcHarbour03', 'zcSlowDrive', 'zcPaperMoon', 'zcMountain9', 'zcBlueJazz0'];
const link = (i) => 'https://youtu.be/' + TRACKS[i % TRACKS.length];

const server = await new ChatServer({ demo: false, args: ['--max-connections-per-address', '0'] }).start();
try {
  // The benchmark sends far more than a person would: the music budget is lifted for it.
  server.setSetting('rate_limit_music', '100000/1');
  await server.stop();
  await server.start();
  const pid = server.proc.pid;
  const admin = await recordingSocket(server, await server.token(), 'admin');
  const rooms = [];
  for (let r = 0; r < opt.rooms; r++) {
    const code = (await ask(admin, 'create-channel', { name: `Music ${r}` })).channel.code;
    const members = [];
    for (let m = 0; m <= opt.listeners; m++) {
      const name = `m${r}x${m}`;
      server.addUser(name, name + '-password-1');
      const s = await recordingSocket(server, await server.token(name, name + '-password-1'), name);
      s.events = null;
      s.offAny();
      await ask(s, 'join-channel', { code });
      await ask(s, 'request-online-users', { code });
      if (m === 0) {
        // The sharer is in the room's voice, as music is shared from there.
        const inVoice = new Promise((resolve) => s.once('voice-existing-users', resolve));
        s.emit('voice-join', { code });
        await inVoice;
      }
      members.push(s);
    }
    rooms.push({ code, members, track: null, playing: true });
  }
  // Each room's current track id, and when each pause reached a listener.
  const sentAt = new Map();
  const latencies = [];
  for (const room of rooms) {
    const [, listener] = room.members;
    for (const s of room.members) s.on('music-shared', (p) => { room.track = p.trackId; });
    listener.on('music-control', (p) => {
      const t = sentAt.get(room.code);
      if (t !== undefined && p.username) latencies.push(performance.now() - t);
    });
    await ask(room.members[0], 'music-share', { code: room.code, url: link(0) });
    for (let i = 1; i <= 5; i++) await ask(room.members[0], 'music-share', { code: room.code, url: link(i) });
  }
  await delay(500);

  let requests = 0;
  const send = (s, event, payload) => {
    requests++;
    s.emit(event, payload);
  };
  const cpu0 = cpuMs(pid);
  const t0 = performance.now();
  for (let sec = 0; sec < opt.seconds; sec++) {
    const tick = performance.now();
    rooms.forEach((room, r) => {
      const [sharer, ...listeners] = room.members;
      room.playing = !room.playing;
      sentAt.set(room.code, performance.now());
      send(sharer, 'music-control', { code: room.code, action: room.playing ? 'play' : 'pause', positionSeconds: sec, durationSeconds: 214 });
      send(listeners[0], 'music-control', { code: room.code, action: 'pause', positionSeconds: sec, durationSeconds: 214 });
      send(listeners[sec % listeners.length], 'music-search', { code: room.code, query: 'top hits', offset: 0 });
      if (sec % 5 === 4 && room.track !== null) {
        send(sharer, 'music-finished', { code: room.code, trackId: room.track, isSkip: true });
        for (const s of room.members) send(s, 'music-finished', { code: room.code, trackId: room.track, positionSeconds: 214, durationSeconds: 214 });
        send(sharer, 'music-share', { code: room.code, url: link(sec + r) });
      }
    });
    await delay(Math.max(0, 1000 - (performance.now() - tick)));
  }
  await Promise.all(rooms.map((r) => ask(r.members[0], 'ping-check', {})));
  const wall = performance.now() - t0;
  const used = cpuMs(pid) - cpu0;
  latencies.sort((a, b) => a - b);
  const q = (p) => (latencies.length ? latencies[Math.floor(latencies.length * p)].toFixed(1) : '-');
  console.log(`room music on the server: ${opt.rooms} rooms × ${opt.listeners + 1} windows, ${opt.seconds} s, ${requests} music requests`);
  console.log(`  server CPU            ${((100 * used) / wall).toFixed(1)} % of one core`);
  console.log(`  CPU per request       ${((1000 * used) / Math.max(1, requests)).toFixed(1)} µs`);
  console.log(`  resident memory       ${(rssKb(pid) / 1024).toFixed(1)} MB`);
  console.log(`  pause to the room     p50 ${q(0.5)} ms, p95 ${q(0.95)} ms (${latencies.length} deliveries)`);
  for (const r of rooms) for (const s of r.members) s.close();
  admin.close();
} finally {
  await server.dispose();
}
