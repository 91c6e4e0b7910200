// The sound card's engine in Node: the impulse of each room, saved scene values read safely, the
// state's limits, scenes and presets, and turning the effect off and on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageScript } from './lib.mjs';

function memoryStorage(seed = {}) {
  const m = new Map(Object.entries(seed));
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), map: m };
}
function engine(seed) {
  const localStorage = memoryStorage(seed);
  const w = pageScript('mic-reverb.js', { localStorage, setInterval: () => 0, addEventListener() {}, Float32Array, Map, Date, isFinite });
  return { card: w.MicReverb, store: localStorage };
}
const plain = (x) => JSON.parse(JSON.stringify(x));

test('each room has one impulse: the same buffer every time, stereo, RMS 1, as long as its decay', () => {
  const { card } = engine();
  const { impulse } = card.rules;
  const rms = (chs) => Math.sqrt(chs.reduce((s, c) => s + c.reduce((a, v) => a + v * v, 0), 0) / (chs[0].length * 2));
  const cases = [['living', 48000, 0.5, 0.3, 1], ['ktv', 48000, 1.5, 0.65, 1], ['studio', 44100, 1.9, 0.9, 1],
    ['hall', 22050, 2.6, 0.55, 2], ['underwater', 8000, 1.5, 0.2, 0]];
  for (const [room, sr, decay, bright, early] of cases) {
    const a = impulse(room, sr, decay, bright, early);
    const b = impulse(room, sr, decay, bright, early);
    assert.equal(a.length, 2);
    assert.equal(a[0].length, Math.ceil(sr * decay * 1.15), room);
    assert.deepEqual(Array.from(a[0]), Array.from(b[0]), room + ' left is the same every time');
    assert.deepEqual(Array.from(a[1]), Array.from(b[1]), room + ' right is the same every time');
    assert.ok(Math.abs(rms(a) - 1) < 1e-4, room + ' rms ' + rms(a));
    assert.ok(a[0].every(Number.isFinite) && a[1].every(Number.isFinite));
    assert.notDeepEqual(Array.from(a[0].slice(0, 500)), Array.from(a[1].slice(0, 500)), 'the two sides differ');
  }
  // Rooms whose ids have different lengths start from different noise; the tail decays.
  const living = impulse('living', 48000, 1, 0.5, 1)[0];
  const hallway = impulse('hallway', 48000, 1, 0.5, 1)[0];
  assert.notDeepEqual(Array.from(living.slice(0, 1000)), Array.from(hallway.slice(0, 1000)));
  const energy = (c, a, b) => c.slice(a, b).reduce((s, v) => s + v * v, 0);
  assert.ok(energy(living, 0, 4800) > 100 * energy(living, 48000, 52800), 'the tail is much quieter than the start');
  // The attack fades in: the first sample is silent.
  assert.equal(impulse('cathedral', 48000, 4.2, 0.45, 1)[0][0], 0);
});

test('room parameters, polish and the limits of the state', () => {
  const { card } = engine();
  const R = card.rules;
  const p = R.roomParams({ ...R.sanitize({}), rv: 'hangar', rvDecay: 250, rvPre: 300, rvDamp: 0, rvMix: 100 });
  assert.deepEqual([p.decay, p.pre, Math.round(p.bright * 100) / 100, p.tone, Math.round(p.wet * 1000) / 1000], [8, 0.15, 0.9, 13000, 0.702]);
  const damp = R.roomParams({ ...R.sanitize({}), rv: 'underwater', rvDamp: 100 });
  assert.deepEqual([damp.bright, damp.tone], [0, 800]);
  assert.equal(R.roomParams(R.sanitize({ rv: 'off' })), null);
  const pol = R.polishParams(100);
  assert.deepEqual([pol.threshold, pol.ratio], [-32, 8]);
  assert.ok(Math.abs(pol.makeupDb - (-0.6 * 32 * (1 - 1 / 8) + 9 + 5.6)) < 1e-9);
  assert.deepEqual(plain(R.polishParams(0)), { threshold: -10, ratio: 2, makeupDb: -3 });
  const s = R.sanitize({ rv: 'nowhere', rvMix: 400, rvDecay: 1, echoMs: 'x', bass: -40, treble: true, polish: null, mid: '3', scene: 5 });
  assert.deepEqual([s.rv, s.rvMix, s.rvDecay, s.echoMs, s.bass, s.treble, s.polish, s.mid, s.scene], ['off', 100, 25, 280, -12, 0, 0, 3, 'natural']);
});

test('saved scene values are read safely: "__proto__" and unknown scenes change nothing', () => {
  const seed = {
    lumet_sc_presets: '{"__proto__": {"polluted": 1, "rvMix": 99}, "constructor": {"rvMix": 5}, "karaoke": {"rvMix": 77, "echo": 500},' +
      ' "natural": {"bass": 5}, "toString": 1}',
  };
  const { card, store } = engine(seed);
  const R = card.rules;
  const parsed = R.parsePresets(seed.lumet_sc_presets);
  assert.deepEqual(Object.keys(parsed), ['karaoke']);
  assert.equal(Object.getPrototypeOf(parsed), null);
  assert.deepEqual([parsed.karaoke.rvMix, parsed.karaoke.echo, parsed.karaoke.scene], [77, 100, undefined]);
  assert.equal({}.polluted, undefined);
  for (const bad of ['', 'null', '[1,2]', '"x"', '{bad json', '{"karaoke": "loud"}']) assert.deepEqual(Object.keys(R.parsePresets(bad)), [], bad);
  assert.deepEqual([card.hasSaved('karaoke'), card.hasSaved('__proto__'), card.hasSaved('constructor'), card.hasSaved('natural')],
    [true, false, false, false]);
  card.scene('karaoke');
  assert.equal(card.get().rvMix, 77, 'the saved values load with the scene');
  card.restorePreset();
  assert.deepEqual([card.get().rvMix, card.get().echo, card.hasSaved('karaoke')], [30, 22, false]);
  assert.deepEqual(Object.keys(JSON.parse(store.getItem('lumet_sc_presets'))), []);
});

test('scenes, edits, presets, and turning the effects off and on', () => {
  const { card, store } = engine({ lumet_soundcard: 'old', lumet_mic_reverb: '1' });
  assert.equal(store.getItem('lumet_soundcard'), null, 'old keys are dropped');
  assert.deepEqual([card.get().scene, card.chosen(), card.active(), card.locked()], ['natural', false, false, false]);
  // Editing "Natural" makes the scene custom.
  card.set({ echo: 40 });
  assert.deepEqual([card.get().scene, card.chosen(), card.active(), card.modified()], ['custom', true, true, false]);
  // A real scene: edits mark it modified, saving keeps them for it.
  card.scene('pop');
  assert.deepEqual([card.get().rv, card.get().polish, card.modified()], ['studio', 55, false]);
  card.set({ bass: 6 });
  assert.deepEqual([card.get().scene, card.modified()], ['pop', true]);
  assert.equal(card.savePreset(), true);
  assert.deepEqual([card.modified(), card.hasSaved('pop')], [false, true]);
  card.scene('natural');
  assert.equal(card.savePreset(), false, 'natural keeps no preset');
  card.scene('pop');
  assert.equal(card.get().bass, 6);
  // Off keeps the last effect; on brings it back; without one it starts with the church.
  card.off();
  assert.deepEqual([card.get().scene, card.chosen()], ['natural', false]);
  card.on();
  assert.deepEqual([card.get().scene, card.get().bass], ['pop', 6]);
  const fresh = engine().card;
  fresh.on();
  assert.equal(fresh.get().scene, 'church');
  // Access: locked and hidden.
  card.setAccess(false, false);
  assert.deepEqual([card.locked(), card.hidden(), card.active(), store.getItem('lumet_sc_access')], [true, false, false, '0']);
  card.setAccess(false, true);
  assert.deepEqual([card.locked(), card.hidden(), store.getItem('lumet_sc_access')], [true, true, 'hidden']);
  card.setAccess(true, false);
  assert.deepEqual([card.active(), card.monitorOn(), card.monitorVol()], [true, true, 30]);
  card.setMonitor(false, 250);
  assert.deepEqual([card.monitorOn(), card.monitorVol(), card.monitoring()], [false, 100, false]);
});
