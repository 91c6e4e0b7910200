// The sound card's impulse response for the largest room (the hangar at the longest decay, 8 s),
// built the way every page builds it, timed in V8.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const store = new Map();
const ctx = {
  console, Math, JSON, Object, Array, Number, String, Float32Array, Map, Date, isFinite,
  setTimeout, clearTimeout, setInterval: () => 0, addEventListener() {},
  localStorage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, String(v)), removeItem: (k) => store.delete(k) },
};
ctx.window = ctx;
vm.runInNewContext(readFileSync(new URL('../../dist/js/mic-reverb.js', import.meta.url), 'utf8'), ctx);
const card = ctx.MicReverb;
const p = card.rules.roomParams({ ...card.rules.sanitize({}), rv: 'hangar', rvDecay: 250, rvDamp: 0, rvEarly: 200, rvMix: 100 });

for (const sr of [48000, 44100]) {
  const times = [];
  for (let i = 0; i < 6; i++) {
    const t0 = process.hrtime.bigint();
    const ir = card.rules.impulse('hangar', sr, p.decay, p.bright, p.early);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (ir[0].length !== Math.ceil(sr * p.decay * 1.15)) throw new Error('wrong length');
  }
  const first = times[0];
  const rest = times.slice(1).sort((a, b) => a - b);
  console.log(`impulse hangar ${p.decay} s @ ${sr} Hz (${Math.ceil(sr * p.decay * 1.15)} samples x 2): first ${first.toFixed(1)} ms, ` +
    `median ${rest[Math.floor(rest.length / 2)].toFixed(1)} ms`);
}
