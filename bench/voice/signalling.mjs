#!/usr/bin/env node
// Voice signalling on the server: U users in R rooms' voice on loopback, each pair of a room
// negotiating as the engine does (offer, answer, trickled candidates, ICE restarts), with the
// 2 s speaking and quality reports; then a flood of ICE candidates for the relay's cost.
// Prints server CPU (share of one core), resident memory, and CPU time per relayed candidate.
//   node bench/voice/signalling.mjs [--users 50] [--rooms 10] [--seconds 10] [--candidates 20000]
import { readFileSync } from 'node:fs';
import { setTimeout as delay } from 'node:timers/promises';
import { ChatServer, recordingSocket, ask } from '../../tests/lib/server.mjs';

const opt = { users: 50, rooms: 10, seconds: 10, candidates: 20000 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);

const TICKS = 100; // clock ticks per second in /proc/<pid>/stat
function cpuMs(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(f[11]) + Number(f[12])) * 1000) / TICKS;
}

const sdp = (kind, n) => ({
  type: kind,
  sdp: `v=0\r\no=- ${n} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n` +
    'm=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:111 opus/48000/2\r\n'.repeat(3),
});
const candidate = (i) => ({ candidate: `candidate:${i} 1 udp 2122260223 127.0.0.1 ${40000 + (i % 20000)} typ host generation 0`, sdpMid: '0', sdpMLineIndex: 0 });

const server = await new ChatServer({ demo: false, args: ['--max-connections-per-address', '0'] }).start();
try {
  const pid = server.proc.pid;
  const admin = await recordingSocket(server, await server.token(), 'admin');
  const rooms = [];
  for (let r = 0; r < opt.rooms; r++) rooms.push((await ask(admin, 'create-channel', { name: `Bench ${r}` })).channel.code);

  const users = [];
  for (let u = 0; u < opt.users; u++) {
    const name = `voice${u}`;
    const id = server.addUser(name, name + '-password-1');
    const s = await recordingSocket(server, await server.token(name, name + '-password-1'), name);
    s.events = null; // nothing is recorded: the benchmark counts deliveries itself
    s.offAny();
    const code = rooms[u % opt.rooms];
    await ask(s, 'join-channel', { code });
    await ask(s, 'request-online-users', { code });
    users.push({ id, s, code });
  }
  for (const u of users) {
    u.s.emit('voice-join', { code: u.code });
    await new Promise((r) => u.s.once('voice-existing-users', r));
  }
  const byRoom = new Map();
  for (const u of users) byRoom.set(u.code, [...(byRoom.get(u.code) || []), u]);
  let delivered = 0;
  for (const u of users) for (const e of ['voice-offer', 'voice-answer', 'voice-ice-candidate']) u.s.on(e, () => { delivered++; });
  await delay(500);
  const idleKb = server.rssKb();

  // Steady voice traffic: every 2 s each user reports speaking and quality; every 5 s each pair
  // of a room renegotiates (an ICE restart): offer, answer and 4 candidates each way.
  const t0 = Date.now();
  const cpu0 = cpuMs(pid);
  let sent = 0;
  let tick = 0;
  let peakKb = idleKb;
  while (Date.now() - t0 < opt.seconds * 1000) {
    if (tick % 4 === 0) {
      for (const u of users) {
        u.s.emit('voice-speaking', { code: u.code, speaking: tick % 8 === 0 });
        u.s.emit('performance_update', { channelCode: u.code, metrics: { ping: 20, jitter: 3, packetLoss: 0, fps: 30, cpuMs: 1.5, lastUpdated: Date.now() } });
        sent += 2;
      }
    }
    if (tick % 10 === 0) {
      for (const members of byRoom.values()) {
        for (let a = 0; a < members.length; a++) {
          for (let b = a + 1; b < members.length; b++) {
            const [x, y] = [members[a], members[b]];
            x.s.emit('voice-offer', { code: x.code, targetUserId: y.id, offer: sdp('offer', tick) });
            y.s.emit('voice-answer', { code: y.code, targetUserId: x.id, answer: sdp('answer', tick) });
            for (let c = 0; c < 4; c++) {
              x.s.emit('voice-ice-candidate', { code: x.code, targetUserId: y.id, candidate: candidate(c) });
              y.s.emit('voice-ice-candidate', { code: y.code, targetUserId: x.id, candidate: candidate(c) });
            }
            sent += 10;
          }
        }
      }
    }
    tick++;
    peakKb = Math.max(peakKb, server.rssKb());
    await delay(500);
  }
  await delay(300);
  const wall = Date.now() - t0;
  const steadyCpu = cpuMs(pid) - cpu0;

  // Candidate flood: every pair of every room sends candidates as fast as the sockets take them.
  const pairs = [];
  for (const members of byRoom.values()) for (let a = 0; a + 1 < members.length; a += 2) pairs.push([members[a], members[a + 1]]);
  const before = delivered;
  const cpu1 = cpuMs(pid);
  const f0 = Date.now();
  const perPair = Math.ceil(opt.candidates / pairs.length);
  for (let i = 0; i < perPair; i++) {
    for (const [x, y] of pairs) x.s.emit('voice-ice-candidate', { code: x.code, targetUserId: y.id, candidate: candidate(i) });
    if (i % 200 === 199) await delay(0);
  }
  const want = before + perPair * pairs.length;
  while (delivered < want && Date.now() - f0 < 60000) await delay(20);
  const floodMs = Date.now() - f0;
  const floodCpu = cpuMs(pid) - cpu1;
  const relayed = delivered - before;

  // The same number of events that the server only reads (a "ping-check" with no answer asked):
  // the realtime layer's own cost per event, to set the relay's share apart.
  const cpu2 = cpuMs(pid);
  for (let i = 0; i < perPair; i++) {
    for (const [x] of pairs) x.s.emit('ping-check', { candidate: candidate(i) });
    if (i % 200 === 199) await delay(0);
  }
  for (const [x] of pairs) await ask(x.s, 'ping-check', {});
  const baseCpu = cpuMs(pid) - cpu2;
  const baseCount = perPair * pairs.length;

  console.log(`voice signalling: ${opt.users} users in ${opt.rooms} rooms' voice, ${(wall / 1000).toFixed(1)} s of steady traffic`);
  console.log(`  messages sent by clients        ${sent} (${(sent / (wall / 1000)).toFixed(0)}/s)`);
  console.log(`  server CPU                      ${steadyCpu.toFixed(0)} ms = ${((steadyCpu / wall) * 100).toFixed(2)} % of one core`);
  console.log(`  server memory                   ${(idleKb / 1024).toFixed(1)} MB with everyone in voice, peak ${(peakKb / 1024).toFixed(1)} MB`);
  console.log(`ICE candidate relay: ${relayed} candidates in ${floodMs} ms (${((relayed / floodMs) * 1000).toFixed(0)}/s)`);
  console.log(`  server CPU per candidate        ${((floodCpu * 1000) / Math.max(1, relayed)).toFixed(1)} us`);
  console.log(`  of which reading any event      ${((baseCpu * 1000) / baseCount).toFixed(1)} us (an unanswered ping-check)`);
  for (const u of users) u.s.close();
  admin.close();
} finally {
  await server.dispose();
}
