// The synthesised sound effects in Chromium: the Web Audio graph each sound builds, read through
// a recording AudioContext, the play rules, the first-gesture unlock, and the notification sounds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, until, pauseSoon, ROOT } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';

const RECORDER = readFileSync(join(ROOT, 'tests', 'web', 'sounds', 'recorder.js'), 'utf8');
const local = { zc_mic_welcome_done: '1' };

let browser;
let site;
let main;

browserFixture({
  server: false,
  setup: async (f) => {
    ({ browser, site } = f);
    main = await open();
  },
});

async function open(extra = '', opts = {}) {
  const o = await openPage(browser, site.origin, { local, bridge: RECORDER + extra, ...opts });
  await until(o.page, () => window.LumetSFX && window.__zcCore);
  return o;
}

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;
const assertNear = (a, b, what, eps = 1e-6) => assert.ok(near(a, b, eps), `${what}: ${a} is not ${b}`);

// Plays a sound and returns its answer with the nodes made for it.
async function play(page, name, volume, args = 2) {
  return page.evaluate(([n, v, argc]) => {
    const from = window.__audio.nodes.length;
    const ctx = window.__audio.contexts[window.__audio.contexts.length - 1];
    const before = ctx ? ctx.currentTime : null;
    const answer = argc === 1 ? window.LumetSFX.play(n) : window.LumetSFX.play(n, v);
    return { answer, before, nodes: window.__audioSummary(from) };
  }, [name, volume, args]);
}

// The voice envelopes: gains that start at 0.0001 and rise linearly to their peak.
function envelopes(nodes) {
  return nodes.filter((n) => n.kind === 'Gain' && n.params.gain.ev.length >= 3
    && n.params.gain.ev[0][0] === 'set' && n.params.gain.ev[0][1] === 0.0001 && n.params.gain.ev[1][0] === 'linearRamp')
    .map((n) => {
      const ev = n.params.gain.ev;
      const last = ev[ev.length - 1];
      return { id: n.id, begin: ev[0][2], peak: ev[1][1], peakAt: ev[1][2], end: last[2], fall: last };
    });
}

const byId = (nodes, id) => nodes.find((n) => n.id === id);
const feeding = (nodes, id) => nodes.filter((n) => n.out.includes(id));

test('the shared graph: compressor, dry and reverb buses, a decaying stereo impulse, made once', async () => {
  const { page } = main;
  const first = await play(page, 'pop', 1);
  assert.equal(first.answer, true);
  const all = await page.evaluate(() => window.__audioSummary());
  const dest = all.find((n) => n.kind === 'Destination');
  const comp = all.find((n) => n.kind === 'DynamicsCompressor');
  assert.deepEqual(comp.out, [dest.id]);
  const p = comp.params;
  assert.deepEqual([p.threshold.value, p.knee.value, p.ratio.value], [-14, 10, 4]);
  assertNear(p.attack.value, 0.003, 'attack', 1e-5);
  assertNear(p.release.value, 0.18, 'release', 1e-5);
  const [master] = feeding(all, comp.id);
  assertNear(master.params.gain.value, 0.9, 'master', 1e-6);
  const conv = all.find((n) => n.kind === 'Convolver');
  assert.deepEqual(conv.out, [master.id]);
  const [revBus] = feeding(all, conv.id);
  assertNear(revBus.params.gain.value, 0.55, 'reverb send bus', 1e-6);
  const dry = feeding(all, master.id).find((n) => n.id !== conv.id);
  assert.equal(dry.params.gain.value, 1);
  assert.equal(conv.buf.channels, 2);
  assert.equal(conv.buf.length, Math.floor(conv.buf.rate * 1.6));
  const shape = await page.evaluate((id) => {
    const d = window.__audio.nodes[id].buffer.getChannelData(1);
    const peak = (a, b) => { let m = 0; for (let i = a; i < b; i++) m = Math.max(m, Math.abs(d[i])); return m; };
    const n = d.length;
    return { head: peak(0, n / 20), tail: peak(n - n / 20, n) };
  }, conv.id);
  assert.ok(shape.head > 0.5 && shape.tail < 1e-4, JSON.stringify(shape));
  // The click's noise buffer: 2 s mono.
  const src = first.nodes.find((n) => n.kind === 'BufferSource');
  assert.deepEqual([src.buf.channels, src.buf.length], [1, src.buf.rate * 2]);
  const again = await play(page, 'blip', 1);
  assert.equal(again.nodes.filter((n) => ['Convolver', 'DynamicsCompressor'].includes(n.kind)).length, 0);
  assert.equal(await page.evaluate(() => window.__audio.contexts.length), 1);
});

test('"dm" at 0.5: a gliding tone and an FM voice with their peaks, pans, sends and stop times', async () => {
  const { page } = main;
  const r = await play(page, 'dm', 0.5);
  assert.equal(r.answer, true);
  const env = envelopes(r.nodes).sort((a, b) => a.begin - b.begin);
  assert.equal(env.length, 2);
  const [tone, fm] = env;
  // Loudness 0.5 x 0.5 x 1.6 = 0.4.
  assertNear(tone.peak, 0.38 * 0.4, 'tone peak');
  assertNear(fm.peak, 0.3 * 0.4, 'fm peak');
  assert.ok(tone.begin >= r.before + 0.01 - 1e-6 && tone.begin < r.before + 0.2, 'starts 0.01 s ahead');
  assertNear(tone.peakAt - tone.begin, 0.005, 'attack');
  assertNear(tone.end - tone.begin, 0.125, 'tone end');
  assert.deepEqual(tone.fall.slice(0, 2), ['exponentialRamp', 0.0001]);
  assertNear(fm.begin - tone.begin, 0.1, 'fm offset');
  assertNear(fm.end - fm.begin, 0.355, 'fm end');

  // Tone: A5 gliding to D6 in 0.05 s, pan -0.1, send 0.25, stopped 0.05 s after its end.
  const [osc] = feeding(r.nodes, tone.id);
  assert.equal(osc.type, 'sine');
  const f = osc.params.frequency.ev;
  assert.deepEqual(f.map((e) => e[0]), ['set', 'exponentialRamp']);
  assertNear(f[0][1], 880, 'start', 1e-3);
  assertNear(f[1][1], 1174.66, 'glide target', 1e-3);
  assertNear(f[1][2] - tone.begin, 0.05, 'glide time');
  assertNear(osc.stop[0], tone.end + 0.05, 'stop');
  const pan = byId(r.nodes, byId(r.nodes, tone.id).out[0]);
  assert.equal(pan.kind, 'StereoPanner');
  assertNear(pan.params.pan.ev[0][1], -0.1, 'pan', 1e-6);
  const sends = pan.out.map((id) => byId(r.nodes, id)).filter(Boolean);
  assert.equal(sends.length, 1, 'one send besides the dry bus');
  assertNear(sends[0].params.gain.value, 0.25, 'reverb send', 1e-6);

  // FM: carrier D6 x 1.5, modulator at ratio 2, depth f x 0.8 falling to 2 % by the end.
  const sources = feeding(r.nodes, fm.id);
  assert.equal(sources.length, 1);
  const carrier = sources[0];
  const carrierF = 1174.66 * 1.5;
  assertNear(carrier.params.frequency.ev[0][1], carrierF, 'carrier', 1e-3);
  const depth = r.nodes.find((n) => n.out.includes(carrier.id + '.frequency'));
  const dev = depth.params.gain.ev;
  assertNear(dev[0][1], carrierF * 0.8, 'depth', 1e-3);
  assert.equal(dev[1][0], 'exponentialRamp');
  assertNear(dev[1][1], carrierF * 0.8 * 0.02, 'depth end', 1e-3);
  assertNear(dev[1][2], fm.end, 'depth decays over the voice');
  const [mod] = feeding(r.nodes, depth.id);
  assertNear(mod.params.frequency.ev[0][1], carrierF * 2, 'modulator', 1e-3);
  assertNear(mod.stop[0], fm.end + 0.05, 'modulator stop');
});

test('voice building blocks: bell partials, hold, low-pass sweep and vibrato', async () => {
  const { page } = main;
  // chime: four bells, each f, 4f and 10f; the first at C6 with pan -0.3.
  const chime = await play(page, 'chime', 1);
  const envs = envelopes(chime.nodes).sort((a, b) => a.begin - b.begin || a.id - b.id);
  assert.equal(envs.length, 12);
  const partials = envs.slice(0, 3).map((e) => {
    const osc = feeding(chime.nodes, e.id)[0];
    return [Math.round(osc.params.frequency.ev[0][1] * 10) / 10, +(e.peak / 1.6).toFixed(4), +(e.end - e.begin).toFixed(4)];
  }).sort((a, b) => a[0] - b[0]);
  assert.deepEqual(partials, [[1046.5, 0.3, 0.505], [4186, 0.105, 0.055], [10465, 0.045, 0.013]]);
  assertNear(envs[3].begin - envs[0].begin, 0.06, 'next bell');

  // coin: the second voice holds its peak 0.06 s, then falls 0.3 s; square through a 5000 Hz low-pass.
  const coin = await play(page, 'coin', 1);
  const [, held] = envelopes(coin.nodes).sort((a, b) => a.begin - b.begin);
  const ev = byId(coin.nodes, held.id).params.gain.ev;
  assert.deepEqual(ev.map((e) => e[0]), ['set', 'linearRamp', 'set', 'exponentialRamp']);
  assertNear(ev[2][2] - held.begin, 0.005 + 0.06, 'hold until');
  assertNear(ev[3][2] - held.begin, 0.005 + 0.3 + 0.06, 'falls after the hold');
  const lp = byId(coin.nodes, byId(coin.nodes, held.id).out[0]);
  assert.deepEqual([lp.kind, lp.type, lp.params.frequency.ev[0][1]], ['BiquadFilter', 'lowpass', 5000]);
  assertNear(lp.params.Q.value, 0.8, 'lpQ', 1e-6);
  assert.equal(feeding(coin.nodes, held.id)[0].type, 'square');

  // boing: vibrato 16 Hz, depth 90 Hz falling to 4.5 Hz at the end.
  const boing = await play(page, 'boing', 1);
  const [benv] = envelopes(boing.nodes);
  const osc = feeding(boing.nodes, benv.id)[0];
  const vdepth = boing.nodes.find((n) => n.out.includes(osc.id + '.frequency'));
  const lfo = feeding(boing.nodes, vdepth.id)[0];
  assert.equal(lfo.params.frequency.value, 16);
  assert.deepEqual(vdepth.params.gain.ev.map((e) => +e[1].toFixed(4)), [90, 4.5]);
  assertNear(vdepth.params.gain.ev[1][2], benv.end, 'vibrato fades over the voice');

  // swoosh: band-passed noise sweeping 500 -> 4200 Hz, panned -0.6 -> 0.6.
  const sw = await play(page, 'swoosh', 1);
  const bp = sw.nodes.find((n) => n.type === 'bandpass');
  assert.deepEqual(bp.params.frequency.ev.map((e) => e[1]), [500, 4200]);
  assertNear(bp.params.Q.value, 1.4, 'Q', 1e-6);
  const pan = sw.nodes.find((n) => n.kind === 'StereoPanner');
  assert.deepEqual(pan.params.pan.ev.map((e) => [e[0], +e[1].toFixed(3)]), [['set', -0.6], ['linearRamp', 0.6]]);
});

test('play rules: unknown names, volumes and the notification switch', async () => {
  const { page } = main;
  const cases = [
    // name, volume (undefined: absent), answer, first peak / g (null: no sound)
    ['nope', 1, false, null],
    ['ping', 1.5, true, 1.6],
    ['alert', undefined, true, 0.4],
    ['drop', 0, true, null],
    ['bubble', 'loud', true, null],
    ['zap', -2, true, null],
  ];
  for (const [name, vol, answer, loud] of cases) {
    const r = await play(page, name, vol, vol === undefined ? 1 : 2);
    assert.equal(r.answer, answer, name);
    const env = envelopes(r.nodes).sort((a, b) => a.begin - b.begin || a.id - b.id);
    if (loud === null) {
      assert.equal(r.nodes.length, 0, name + ' makes no nodes');
      continue;
    }
    const g = { ping: 0.4, alert: 0.22 }[name];
    assertNear(env[0].peak, g * loud, name + ' loudness');
  }
  await page.evaluate(() => localStorage.setItem('lumet_notif_enabled', 'false'));
  try {
    const off = [await play(page, 'nope', 1), await play(page, 'sparkle', 1)];
    assert.deepEqual(off.map((r) => [r.answer, r.nodes.length]), [[false, 0], [true, 0]]);
  } finally {
    await page.evaluate(() => localStorage.removeItem('lumet_notif_enabled'));
  }
  const names = await page.evaluate(() => window.LumetSFX.names);
  assert.equal(names.length, 29);
  for (const n of ['ring', 'ringback', 'voice_join', 'mute_off', 'announcement', 'stream_start']) assert.ok(names.includes(n), n);
  const picks = await page.evaluate(() => window.LumetSFX.pickable);
  assert.deepEqual(picks.map((p) => p.value + ':' + p.label), ['ping:Ping', 'chime:Chime', 'blip:Blip', 'bell:Bell',
    'drop:Droplet', 'alert:Alert', 'chord:Chord', 'swoosh:Swoosh', 'pop:Pop', 'sparkle:Sparkle', 'bubble:Bubbles',
    'coin:Coin', 'zap:Zap', 'levelup:Level Up', 'glass:Crystal', 'boing:Boing', 'knock:Knock Knock']);
  assert.ok(picks.every((p) => names.includes(p.value)));
});

test('the same sound within 70 ms plays once; the first gesture makes the context', async () => {
  const o = await open('', { clock: true });
  try {
    const { page } = o;
    assert.equal(await page.evaluate(() => window.__audio.contexts.length), 0);
    await page.mouse.click(5, 5);
    await page.keyboard.press('Shift');
    assert.equal(await page.evaluate(() => window.__audio.contexts.length), 1, 'one context for all gestures');
    await pauseSoon(page);
    const count = async () => envelopes(await page.evaluate(() => window.__audioSummary())).length;
    assert.equal((await play(page, 'ping', 1)).answer, true);
    const one = await count();
    assert.equal(one, 2);
    await page.clock.runFor(50);
    const second = await play(page, 'ping', 1);
    assert.deepEqual([second.answer, second.nodes.length], [true, 0]);
    await page.clock.runFor(30);
    await play(page, 'ping', 1);
    assert.equal(await count(), 4);
  } finally {
    await o.context.close();
  }
});

test('without Web Audio play answers false; an existing LumetSFX is left alone', async () => {
  const noAudio = await openPage(browser, site.origin, { local,
    bridge: 'delete window.AudioContext; delete window.webkitAudioContext;' });
  const kept = await openPage(browser, site.origin, { local,
    bridge: 'window.LumetSFX = { mine: true, play: () => "mine" };' });
  try {
    await until(noAudio.page, () => window.LumetSFX);
    assert.equal(await noAudio.page.evaluate(() => window.LumetSFX.play('ping', 1)), false);
    await until(kept.page, () => window.__zcCore);
    assert.deepEqual(await kept.page.evaluate(() => [window.LumetSFX.mine, window.LumetSFX.play('ping')]), [true, 'mine']);
  } finally {
    await noAudio.context.close();
    await kept.context.close();
  }
});

// Server notifications reach the sounds through addNotification -> playNotifySound.
test('notification sounds: the chosen key and volume per kind, "none", the switch, and plain tones', async () => {
  const o = await open(`
    window.__sfxCalls = [];
    window.__sfxAnswer = null;
    Object.defineProperty(window, 'LumetSFX', { configurable: true, get() { return this.__sfx; }, set(v) {
      const play = v.play;
      v.play = (n, vol) => { window.__sfxCalls.push([n, vol]); return window.__sfxAnswer === null ? play(n, vol) : window.__sfxAnswer; };
      this.__sfx = v;
    } });`);
  const { page } = o;
  let n = 0;
  const notify = (type, store = {}, answer = null) => page.evaluate(([type, store, answer, id]) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(store)) localStorage.setItem(k, v);
    window.__sfxCalls = [];
    window.__sfxAnswer = answer;
    const from = window.__audio.nodes.length;
    window.__zcCore.addNotification({ id, type, title: 't', message: 'm', createdAt: new Date().toISOString() });
    return { calls: window.__sfxCalls, nodes: window.__audioSummary(from) };
  }, [type, store, answer, 'n' + ++n]);
  try {
    const cases = [
      ['mention', { lumet_notif_mention_sound: 'chime', lumet_notif_mention_volume: '0.25' }, [['chime', 0.25]]],
      ['mention', {}, [['bell', 0.5]]],
      ['friend_request', { lumet_notif_volume: '0.3' }, [['ping', 0.3]]],
      ['friend_request', { lumet_notif_msg_sound: 'knock', lumet_notif_volume: '7' }, [['knock', 1]]],
      ['voice_join', {}, [['chime', 0.5]]],
      ['voice_leave', { lumet_notif_leave_sound: 'glass' }, [['glass', 0.5]]],
      ['friend_request', { lumet_notif_msg_sound: 'none' }, []],
      ['friend_request', { lumet_notif_enabled: 'false' }, []],
    ];
    for (const [type, store, calls] of cases) {
      const r = await notify(type, store);
      assert.deepEqual(r.calls, calls, type + ' ' + JSON.stringify(store));
    }
    // The sound effects decline: the plain ping (1200 Hz, gain 0.2 x volume) plays instead.
    const plain = await notify('friend_request', { lumet_notif_volume: '0.5' }, false);
    const osc = plain.nodes.filter((x) => x.kind === 'Oscillator');
    assert.equal(osc.length, 1);
    assert.equal(osc[0].params.frequency.ev[0][1], 1200);
    const g = byId(plain.nodes, osc[0].out[0]);
    assertNear(g.params.gain.ev[0][1], 0.1, 'plain gain');
    assert.deepEqual(g.params.gain.ev[1].slice(0, 2), ['exponentialRamp', 0.001]);
    assertNear(osc[0].stop[0] - osc[0].start[0], 0.14, 'stops 0.02 s after');
    assert.equal(byId(plain.nodes, g.out[0]).kind, 'Destination');
    // A key with no plain tone stays silent when the effects decline.
    const none = await notify('friend_request', { lumet_notif_msg_sound: 'sparkle' }, false);
    assert.equal(none.nodes.length, 0);
  } finally {
    await o.context.close();
  }
});
