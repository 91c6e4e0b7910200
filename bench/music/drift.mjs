#!/usr/bin/env node
// Sync drift of room music between members over a 5-minute track, on a fake clock: the client's
// own sync rules (web/client/music/rules.js: the projection of a sync state, the suppression
// after each applied change, the drift limit checked at every time report of the player) drive simulated players that each run slightly fast or slow, see every event after
// its own network delay, take a moment to seek, and keep their own clock a little off the
// server's. The room's controller pauses, resumes and seeks; one member joins late; one player
// stalls once while buffering. Prints the spread between members' positions (max, p95, at end).
//   node bench/music/drift.mjs [--members 4] [--seconds 300] [--ppm 100] [--seed 7] [--correct 0]
// (--correct 0: without the drift limit, events only).
import { projectedPosition, driftTarget, SUPPRESS_MS } from '../../web/client/music/rules.js';

const opt = { members: 4, seconds: 300, ppm: 100, seed: 7, step: 50, correct: 1 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);

let seed = opt.seed;
const rand = () => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
};
const between = (a, b) => a + (b - a) * rand();

let now = 1_700_000_000_000;
const start = now; // the fake clock (server time, ms)
const DURATION = opt.seconds;
// The server's clock as the room keeps it: where the track was at `updatedAt`.
let room = { isPlaying: true, positionSeconds: 0, durationSeconds: DURATION, updatedAt: now };
const at = (t) => projectedPosition(room, t);

class Member {
  constructor(i, joinAt) {
    this.i = i;
    this.rate = 1 + between(-opt.ppm, opt.ppm) * 1e-6;
    this.skew = between(-30, 30); // ms its clock is off the server's
    this.joinAt = joinAt;
    this.pos = 0;
    this.playing = false;
    this.busyUntil = 0; // seeking or buffering: no progress
    this.inbox = [];
    this.suppressUntil = 0;
  }
  deliver(sync) {
    if (now < this.joinAt) return;
    this.inbox.push({ at: now + between(20, 150), sync: { ...sync } });
  }
  tick(dt) {
    for (const m of this.inbox.filter((e) => e.at <= now)) {
      this.inbox.splice(this.inbox.indexOf(m), 1);
      this.apply(m.sync);
    }
    if (this.playing && now >= this.busyUntil) this.pos = Math.min(DURATION, this.pos + (dt / 1000) * this.rate);
    // The player's time report every 250 ms, as the room window checks it (keepInStep).
    if (opt.correct && this.lastSync && (now - start) % 250 === 0) {
      const local = now + this.skew;
      if (this.playing && local >= this.suppressUntil) {
        const target = driftTarget(this.lastSync, this.pos, local);
        if (Number.isFinite(target)) this.seekTo(target, local);
      }
    }
  }
  seekTo(target, local) {
    this.suppressUntil = local + SUPPRESS_MS;
    const seekMs = between(40, 250);
    this.pos = target + seekMs / 1000;
    this.busyUntil = now + seekMs;
  }
  // What the room window does with a sync state (applyMusicSync).
  apply(sync) {
    const local = now + this.skew;
    this.lastSync = sync;
    const target = projectedPosition(sync, local);
    if (Number.isFinite(target)) {
      if (sync.isPlaying) this.seekTo(target, local); // the player lands where the room will be
      else {
        this.suppressUntil = local + SUPPRESS_MS;
        this.pos = target;
      }
    }
    this.playing = sync.isPlaying === true;
  }
}

const members = Array.from({ length: opt.members }, (_, i) => new Member(i, i === opt.members - 1 ? now + 60_000 : now));
const broadcast = () => {
  for (const m of members) m.deliver({ ...room, updatedAt: now });
  room = { ...room, positionSeconds: at(now), updatedAt: now };
};
const script = [
  [0, () => broadcast()],
  [60_000, () => members[opt.members - 1].deliver({ ...room, positionSeconds: at(now), updatedAt: now })],
  [90_000, () => { room = { ...room, isPlaying: false, positionSeconds: at(now), updatedAt: now }; broadcast(); }],
  [95_000, () => { room = { ...room, isPlaying: true, updatedAt: now }; broadcast(); }],
  [180_000, () => { room = { ...room, isPlaying: true, positionSeconds: 200, updatedAt: now }; broadcast(); }],
  [240_000, () => { members[1].busyUntil = now + 500; }],
];

const spreads = [];
let next = 0;
let settledAt = 0; // a change reaches the members over 20-150 ms: the spread is read once it has
while (now - start < DURATION * 1000 - 5000) {
  while (next < script.length && now - start >= script[next][0]) {
    script[next++][1]();
    settledAt = now + SUPPRESS_MS;
  }
  for (const m of members) m.tick(opt.step);
  now += opt.step;
  const live = members.filter((m) => now >= m.joinAt + 2000 && m.playing);
  if (live.length > 1 && room.isPlaying && now >= settledAt) {
    const p = live.map((m) => m.pos);
    spreads.push({ t: (now - start) / 1000, ms: (Math.max(...p) - Math.min(...p)) * 1000 });
  }
}
const sorted = spreads.map((s) => s.ms).sort((a, b) => a - b);
const worst = spreads.reduce((a, b) => (b.ms > a.ms ? b : a));
const fmt = (v) => v.toFixed(0).padStart(5) + ' ms';
console.log(`room music sync drift: ${opt.members} members (one joins at 60 s), ${DURATION} s track, players ±${opt.ppm} ppm, ` +
  'events delayed 20-150 ms, seeks 40-250 ms, clocks ±30 ms, one 500 ms stall at 240 s' +
  (opt.correct ? '' : '; without the drift limit'));
console.log('  (read every 50 ms while playing, from 1.5 s after each change of the room)');
console.log('  spread between members, max ' + fmt(worst.ms) + ` (at ${worst.t.toFixed(1)} s)`);
console.log('  spread between members, p95 ' + fmt(sorted[Math.floor(sorted.length * 0.95)]));
console.log('  spread between members, p50 ' + fmt(sorted[Math.floor(sorted.length * 0.5)]));
console.log('  spread at the end          ' + fmt(spreads[spreads.length - 1].ms));
