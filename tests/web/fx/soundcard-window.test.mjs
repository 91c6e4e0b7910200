// The Sound Card window in Chromium with a fake microphone: locked and granted, the power switch
// with the last effect, scenes edited, saved and restored, the sliders' rules, the preview, the
// change reaching another window, and the card in the Audio & Video Settings window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { browserFixture, until } from '../../lib/browser.mjs';
import { openPage, HOST_DOUBLE } from '../lib/harness.mjs';
import { mediaArgs } from './lib.mjs';

const fx = browserFixture({ server: false, browserArgs: mediaArgs });
const bridge = (label) => `window.__hostDoubleConfig = { label: "${label}" };\n` + readFileSync(HOST_DOUBLE, 'utf8');

async function open(local) {
  const p = await openPage(fx.browser, fx.site.origin, { path: '/sound-card.html', bridge: bridge('avsettings-soundcard'), local,
    viewport: { width: 440, height: 680 } });
  fx.pages.push(p);
  return p;
}
const text = (page, sel) => page.textContent(sel);

test('locked, the controls are off and the switch only says where to get it', { skip: fx.skip }, async () => {
  const { page } = await open({ lumet_sc_access: '0' });
  assert.equal(await text(page, '#scw-status'), '🔒 Sound FX needs a plan — get it in Services ▸ 🎚️ Sound FX');
  assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll('#scw-controls button, #scw-controls input')).every((x) => x.disabled)), true);
  await page.click('#scw-power');
  assert.equal(await text(page, '#avs-toast'), 'Sound FX needs a plan — Services ▸ 🎚️ Sound FX');
  assert.equal(await page.getAttribute('#scw-power', 'aria-checked'), 'false');
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_sc')), null, 'nothing changed');
  // Hidden closes the window.
  await page.evaluate(() => window.MicReverb.setAccess(false, true));
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
});

test('on, scenes, edits and presets, the sliders, the preview, and another window following', { skip: fx.skip }, async () => {
  const { page, context } = await open({ lumet_sc_access: '1' });
  assert.equal(await text(page, '#scw-status'), 'Off — turn it on and pick a scene');
  await page.click('#scw-power');
  assert.equal(await text(page, '#avs-toast'), 'Effects on — applied to your mic');
  assert.deepEqual([await text(page, '#avs-sc-state'), await page.getAttribute('#scw-power', 'aria-checked')], ['Church', 'true']);
  await until(page, () => document.getElementById('scw-status').textContent === '🎧 Mic preview — sing to hear it (use headphones)',
    undefined, { timeout: 8000 });

  // Another window of the same origin (a room window, or the settings window) follows.
  const other = await context.newPage();
  await other.addInitScript(bridge('avsettings-main'));
  await other.goto(fx.site.origin + '/av-settings.html');
  await page.click('.scw-tile[data-scene="karaoke"]');
  assert.equal(await text(page, '#avs-toast'), 'Scene: Karaoke');
  await until(other, () => window.MicReverb.get().scene === 'karaoke' && document.getElementById('avs-sc-state').textContent === 'Karaoke');
  assert.equal(await other.isVisible('#avs-sc-card'), true);

  // An edit marks the scene; saving keeps it for the scene; restoring brings the default back.
  await page.fill('#scw-bass', '6');
  assert.equal(await text(page, '#avs-sc-state'), 'Karaoke · edited');
  assert.equal(await text(page, '#scw-bass + output'), '+6 dB');
  assert.match(await text(page, '#scw-scene-note'), /^You changed Karaoke/);
  await page.click('#scw-scene-note >> text=Save to Karaoke');
  assert.equal(await text(page, '#avs-toast'), 'Saved to Karaoke — it loads every time you pick it');
  assert.match(await text(page, '#scw-scene-note'), /^★ Karaoke uses your saved settings/);
  assert.equal(await text(page, '.scw-tile[data-scene="karaoke"] small'), '★ My setting');
  assert.deepEqual(Object.keys(JSON.parse(await page.evaluate(() => localStorage.getItem('lumet_sc_presets')))), ['karaoke']);
  await page.click('#scw-scene-note >> text=Restore default');
  assert.equal(await text(page, '#avs-toast'), 'Karaoke is back to its default');
  assert.equal(await page.evaluate(() => window.MicReverb.get().bass), 2);

  // Reverb off: its four sliders are off; turning up the amount picks the concert hall.
  await page.click('.scw-tile[data-room="off"]');
  assert.deepEqual(await page.evaluate(() => ['rvDecay', 'rvPre', 'rvDamp', 'rvEarly'].map((f) => document.getElementById('scw-' + f).disabled)),
    [true, true, true, true]);
  await page.fill('#scw-rvMix', '50');
  assert.equal(await page.evaluate(() => window.MicReverb.get().rv), 'hall');
  assert.equal(await text(page, '#scw-rvDecay + output'), '2.60 s');
  assert.equal(await text(page, '#scw-rvPre + output'), '28 ms');
  // No echo: delay and repeats are off. A double click puts a slider back.
  await page.fill('#scw-echo', '0');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('scw-echoMs').disabled, document.getElementById('scw-echoRep').disabled]), [true, true]);
  await page.fill('#scw-rvMix', '80');
  await page.dblclick('#scw-rvMix');
  assert.equal(await page.evaluate(() => window.MicReverb.get().rvMix), 30);

  // The ear monitor.
  await page.click('#scw-monitor');
  assert.equal(await text(page, '#avs-toast'), 'Ear monitor off');
  assert.equal(await text(page, '#scw-status'), 'Ear monitor is off — turn it on to hear the effect');
  assert.equal(await page.isDisabled('#scw-monvol'), true);

  // Off keeps the effect; on brings it back.
  await page.click('#scw-power');
  assert.equal(await text(page, '#avs-toast'), 'Effects off');
  assert.equal(await text(page, '#avs-sc-state'), 'Off');
  await until(other, () => document.getElementById('avs-sc-state').textContent === 'Off');
  await page.click('#scw-power');
  assert.equal(await page.evaluate(() => window.MicReverb.get().scene), 'karaoke');

  // The settings window's card opens this window.
  await other.click('#avs-sc-open');
  await until(other, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'avsettings-soundcard' &&
    o.args.options.url === 'sound-card.html'));
  await page.keyboard.press('Escape');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
});
