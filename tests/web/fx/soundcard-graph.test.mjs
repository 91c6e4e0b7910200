// The sound card's audio graph rendered offline in Chromium: the ear monitor carries only the
// effect (never the dry voice), the room path carries the effect in place of the dry voice while
// active and the dry voice otherwise, and a chain that cannot be built leaves the voice dry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture } from '../../lib/browser.mjs';
import { openPage } from '../lib/harness.mjs';

const fx = browserFixture({ server: false });

// Renders a click at 0.1 s through a chain. `out` says which path reaches the output: "monitor"
// (the chain's own output to the context) or "room" (the chain's destination). Answers the
// first sample index above -60 dB after the click, and the peak.
const render = (page, { values, monitor = true, out, broken = false, access = '1' }) => page.evaluate(async (o) => {
  localStorage.setItem('lumet_sc_access', o.access);
  localStorage.setItem('lumet_mic_monitor', o.monitor ? '1' : '0');
  localStorage.setItem('lumet_mic_monitor_vol', '100');
  const card = window.MicReverb;
  card.scene('natural');
  card.set({ ...o.values, scene: 'custom' });
  const sr = 48000;
  const ctx = new OfflineAudioContext(2, sr * 1, sr);
  if (o.broken) ctx.createConvolver = () => { throw new Error('no convolver here'); };
  const click = ctx.createBuffer(1, sr, sr);
  click.getChannelData(0)[Math.round(0.1 * sr)] = 1;
  const src = ctx.createBufferSource();
  src.buffer = click;
  // The room path goes to a node that reaches the output only when it is the one measured.
  const room = ctx.createGain();
  room.gain.value = o.out === 'room' ? 1 : 0;
  room.connect(ctx.destination);
  const chain = card.attach(ctx, src, room, 'offline-test');
  if (o.out === 'room' && chain.nodes) chain.nodes.monitor.disconnect();
  src.start(0);
  const buf = await ctx.startRendering();
  card.detach(chain);
  const data = buf.getChannelData(0);
  let first = -1;
  let peak = 0;
  for (let i = 0; i < data.length; i++) {
    const a = Math.abs(data[i]);
    if (a > peak) peak = a;
    if (first < 0 && a > 0.001) first = i;
  }
  return { first, peak, dry: !chain.built };
}, { values, monitor, out, broken, access });

const CLICK = 4800;
const ECHO = { rv: 'off', echo: 60, echoMs: 200, echoRep: 0 };

test('the ear monitor carries only the effect, never the dry voice', { skip: fx.skip }, async () => {
  const p = await openPage(fx.browser, fx.site.origin, { path: '/av-settings.html' });
  fx.pages.push(p);
  const { page } = p;
  // Echo only: nothing until the first repeat, 200 ms after the click.
  const echo = await render(page, { values: ECHO, out: 'monitor' });
  assert.ok(echo.first >= CLICK + 0.2 * 48000 - 2 && echo.first < CLICK + 0.2 * 48000 + 480, 'first sound at ' + echo.first);
  // Reverb only: the room's pre-delay and fade-in come first, the click itself never.
  const rv = await render(page, { values: { rv: 'hall', rvMix: 80 }, out: 'monitor' });
  assert.ok(rv.first > CLICK + 48 && rv.peak > 0.001, JSON.stringify(rv));
  // Tone and polish alone have no wet part: the monitor stays silent.
  assert.equal((await render(page, { values: { rv: 'off', bass: 6, polish: 50 }, out: 'monitor' })).first, -1);
  // Monitor off, or the effect locked: silent.
  assert.equal((await render(page, { values: ECHO, out: 'monitor', monitor: false })).first, -1);
  assert.equal((await render(page, { values: ECHO, out: 'monitor', access: '0' })).first, -1);
});

test('the room hears the effect while active and the dry voice otherwise; a broken chain stays dry', { skip: fx.skip }, async () => {
  const p = await openPage(fx.browser, fx.site.origin, { path: '/av-settings.html' });
  fx.pages.push(p);
  const { page } = p;
  const active = await render(page, { values: ECHO, out: 'room' });
  // The limiter looks 6 ms ahead; nothing else holds the voice back.
  assert.ok(active.first >= CLICK && active.first < CLICK + 480, 'the voice through the effect: ' + active.first);
  assert.ok(Math.abs(active.peak - 1) > 0.01, 'shaped by the effect: ' + active.peak);
  const locked = await render(page, { values: ECHO, out: 'room', access: '0' });
  assert.equal(locked.first, CLICK);
  assert.ok(Math.abs(locked.peak - 1) < 1e-3, 'dry and unchanged while locked: ' + locked.peak);
  const broken = await render(page, { values: ECHO, out: 'room', broken: true });
  assert.deepEqual([broken.dry, broken.first, Math.round(broken.peak * 1000)], [true, CLICK, 1000]);
});
