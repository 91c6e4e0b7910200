#!/usr/bin/env node
// Room voice on loopback, in Chromium against the real server:
// - join to first audio: a listener joins a room whose mic owner is talking; the time from its
//   "voice-join" to the first audio level above zero from the owner at its receiver;
// - mouth to ear: the owner's capture is a 440 Hz burst of 150 ms every second; the burst's
//   onset at the owner's own microphone analyser against its onset at the listener's analyser
//   (both pages share this machine's clock).
// The speaker and the listener run in two browsers, since a fake capture file is per browser.
//   node bench/voice/latency.mjs [--runs 5] [--bursts 10]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ChatServer, launchBrowser, serveDist, until, addUsers } from '../../tests/web/lib/harness.mjs';
import { openRoomPopout, roomShown } from '../../tests/web/rooms/lib.mjs';
import { mediaArgs } from '../../tests/web/voice/lib.mjs';

const opt = { runs: 5, bursts: 10 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const fmt = (xs) => (xs.length ? `median ${median(xs).toFixed(0)} ms, min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)} (${xs.length})` : 'none');
const CODE = 'lounge';

const dir = mkdtempSync(join(tmpdir(), 'zc-voice-bench-'));
const burst = join(dir, 'burst.wav');
const silence = join(dir, 'silence.wav');
// One second: 150 ms of tone, then 850 ms of silence; repeated.
execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', join(dir, 'one.wav'), 'synth', '0.15', 'sine', '440', 'gain', '-3', 'pad', '0', '0.85']);
execFileSync('sox', [join(dir, 'one.wav'), burst, 'repeat', '59']);
execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', silence, 'trim', '0', '20']);

const srv = new ChatServer();
await srv.start();
const users = await addUsers(srv, ['speaker', 'listener']);
const [speakerBrowser, listenerBrowser, site] = await Promise.all([launchBrowser(mediaArgs(burst)), launchBrowser(mediaArgs(silence)), serveDist()]);
const open = async (browser, login) => {
  const w = await openRoomPopout(browser, site, srv, login, CODE, { viewport: { width: 1000, height: 700 } });
  await roomShown(w.page, CODE);
  await until(w.page, (c) => !!window.getActiveVoice(c), CODE, { timeout: 20000 });
  return w;
};

const speaker = await open(speakerBrowser, users.speaker);
await speaker.page.click('#room-float-sb-lock-' + CODE);
await until(speaker.page, (c) => window.getActiveVoice(c)._micConfirmed, CODE);
const speakerId = Number(users.speaker.user.id);

// 1. Join to first audio, measured in the listener's page from its own "voice-join".
const listener = await open(listenerBrowser, users.listener);
const joins = [];
for (let i = 0; i < opt.runs; i++) {
  const t = await listener.page.evaluate(async ([c, uid]) => {
    await window.leaveRoomVoice(c);
    await new Promise((r) => setTimeout(r, 300));
    const sock = window.__zcCore.S.socket;
    let t0 = null;
    const emit = sock.emit;
    sock.emit = function (ev, ...rest) {
      if (ev === 'voice-join' && t0 === null) t0 = performance.now();
      return emit.call(this, ev, ...rest);
    };
    try {
      await window.joinRoomVoice(c);
      const end = performance.now() + 10000;
      for (;;) {
        const v = window.getActiveVoice(c);
        if (v && t0 !== null && v.receivedLevelOf(uid) > 0) return performance.now() - t0;
        if (performance.now() > end) {
          const p = v && v.peers.get(uid);
          return { failed: p ? p.connection.connectionState + '/' + p.connection.signalingState + ' rx ' + !!p.micReceiver : (v ? 'no peer' : 'no voice') };
        }
        await new Promise((r) => setTimeout(r, 5));
      }
    } finally {
      sock.emit = emit;
    }
  }, [CODE, speakerId]);
  if (typeof t === 'number') joins.push(t);
  else console.log('join ' + (i + 1) + ': no audio within 10 s (' + t.failed + ')');
}

// 2. Mouth to ear: burst onsets at both ends, on the shared wall clock.
// The burst's onset from the unsmoothed waveform (RMS of the analyser's last 512 samples), so
// that both ends' analysers, whatever their smoothing, measure the same edge.
const ON = 0.05;
const OFF = 0.01;
const watchOnsets = (page, who) => page.evaluate(([c, who, uid, n, on, off]) => new Promise((resolve) => {
  const v = window.getActiveVoice(c);
  const times = [];
  let loud = false;
  const rms = () => {
    const an = who === 'self' ? v.micAnalyser : (v.analysers.get(uid) || {}).an;
    if (!an) return 0;
    const buf = new Float32Array(an.fftSize);
    an.getFloatTimeDomainData(buf);
    let sum = 0;
    for (const x of buf) sum += x * x;
    return Math.sqrt(sum / buf.length);
  };
  const t = setInterval(() => {
    const r = rms();
    if (!loud && r > on) {
      loud = true;
      times.push(performance.timeOrigin + performance.now());
    } else if (loud && r < off) loud = false;
    if (times.length >= n) {
      clearInterval(t);
      resolve(times);
    }
  }, 2);
  setTimeout(() => { clearInterval(t); resolve(times); }, (n + 5) * 1000);
}), [CODE, who, speakerId, opt.bursts + 2, ON, OFF]);
await until(listener.page, ([c, u]) => window.getActiveVoice(c).receivedLevelOf(u) > 0, [CODE, speakerId], { timeout: 20000 });
const [said, heard] = await Promise.all([watchOnsets(speaker.page, 'self'), watchOnsets(listener.page, 'peer')]);
const delays = [];
for (const h of heard) {
  const s = said.filter((x) => x <= h && h - x < 800).pop();
  if (s !== undefined) delays.push(h - s);
}

console.log(`voice join to first audio heard (loopback, ${opt.runs} joins): ${fmt(joins)}`);
console.log(`mouth to ear, 150 ms tone bursts (${said.length} said, ${heard.length} heard): ${fmt(delays)}`);
await Promise.all([speakerBrowser.close(), listenerBrowser.close(), site.close()]);
await srv.dispose();
rmSync(dir, { recursive: true, force: true });
