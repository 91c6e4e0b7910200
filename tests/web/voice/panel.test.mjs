// The voice section of a room window in Chromium against the real server: rows kept across
// redraws, the room volume and the speaker mute, the FX button beside the settings button and
// the voice tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openInVoice, ownerSeen } from './lib.mjs';

const CODE = 'lounge';
const fx = browserFixture({ users: ['vera', 'wim'], browserArgs: mediaArgs(captureFile('tone')) });
const id = (name) => Number(fx.login(name).user.id);

test('voice section: the host row is kept across redraws; the speaker mute restores the volume; a locked FX button opens the shop', { skip: fx.skip, timeout: 90000 }, async () => {
  const vera = await openInVoice(fx, fx.login('vera'), CODE);
  const wim = await openInVoice(fx, fx.login('wim'), CODE);
  const page = wim.page;
  await vera.page.click('#room-float-sb-lock-' + CODE);
  await ownerSeen(page, CODE, id('vera'));
  const row = `#room-float-voice-users-${CODE} .pod-host[data-user-id="${id('vera')}"]`;
  await page.waitForSelector(row);
  assert.equal(await page.textContent(row + ' .voice-name'), 'vera');
  assert.equal(await page.textContent(row + ' .pod-tag'), 'Host');
  // A redraw with a changed roster keeps the row's node (no flicker of the picture).
  await page.evaluate((sel) => { document.querySelector(sel).__kept = true; }, row);
  await vera.page.click('#room-float-sb-selfmute-' + CODE);
  await until(vera.page, (c) => document.getElementById('room-float-sb-selfmute-' + c).textContent === '🔇 MIC MUTED', CODE);
  await page.evaluate((c) => window.renderVoicePanel(c), CODE);
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).__kept === true, row), true);
  // The others see the host's own mute on the row, from the server's roster.
  await page.waitForSelector(row + '.is-muted .pod-av-mute[title="Muted"]');
  await vera.page.click('#room-float-sb-selfmute-' + CODE);
  await until(page, (sel) => !document.querySelector(sel + '.is-muted') && !document.querySelector(sel + ' .pod-av-mute'), row);
  assert.equal(await page.evaluate((sel) => document.querySelector(sel).__kept === true, row), true);

  // Volume: the slider stores the room's volume and sets the engine's; the speaker mute
  // restores exactly what was there, and a mute at 0 comes back at 100.
  const volume = () => page.evaluate((c) => [document.getElementById('room-float-sb-vol-value-' + c).textContent,
    window.getActiveVoice(c)._masterVolume], CODE);
  await page.click('#room-float-sb-vol-toggle-' + CODE);
  await page.fill('#room-float-sb-vol-slider-' + CODE, '37');
  assert.deepEqual(await volume(), ['37%', 0.37]);
  assert.equal(await page.evaluate(([c, u]) => localStorage.getItem('lumet_room_volume_' + u + '_' + c), [CODE, id('wim')]), '37');
  await page.click('#room-float-sb-mute-btn-' + CODE);
  assert.deepEqual(await volume(), ['0%', 0]);
  assert.equal(await page.getAttribute('#room-float-sb-mute-btn-' + CODE, 'title'), 'Unmute current speaker');
  await page.click('#room-float-sb-mute-btn-' + CODE);
  assert.deepEqual(await volume(), ['37%', 0.37]);
  // The mute button is outside the volume pop-up, which closed; it opens again.
  assert.equal(await page.isVisible('#room-float-sb-vol-slider-' + CODE), false);
  await page.click('#room-float-sb-vol-toggle-' + CODE);
  await page.fill('#room-float-sb-vol-slider-' + CODE, '0');
  await page.click('#room-float-sb-mute-btn-' + CODE);
  await page.click('#room-float-sb-mute-btn-' + CODE);
  assert.deepEqual(await volume(), ['100%', 1]);
  assert.equal(await page.getAttribute('#room-float-sb-mute-btn-' + CODE, 'title'), 'Mute current speaker');

  // The sound card stays locked until the server grants it: its button sends the user to the
  // shop's Sound FX page. Granted, it opens the sound card's window; hidden, it goes.
  const fxBtn = `#room-float-sb-settings-${CODE} + .sc-fx-btn`;
  await page.waitForSelector(fxBtn);
  // One FX button for the one settings button, however often the buttons are synced.
  await page.evaluate(() => { window.SoundCard.refresh(); window.SoundCard.refresh(); });
  assert.equal(await page.locator('.sc-fx-btn').count(), 1);
  assert.equal(await page.evaluate(() => window.SoundCard.locked()), true);
  assert.equal(await page.textContent(fxBtn), '🔒 FX');
  assert.equal(await page.getAttribute(fxBtn, 'title'), 'Sound FX needs a plan — get it in Services');
  await page.click(fxBtn);
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'services-self'));
  const url = await page.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'webview.create' && o.args.label === 'services-self').args.options.url);
  assert.match(url, /tab=soundfx/);
  await page.evaluate(() => window.SoundCard.setAccess(true, false));
  await until(page, (sel) => document.querySelector(sel).textContent === '🎚️ FX', fxBtn);
  await page.evaluate(() => window.SoundCard.scene('karaoke'));
  assert.equal(await page.getAttribute(fxBtn, 'aria-pressed'), 'true');
  await page.click(fxBtn);
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'avsettings-soundcard'));
  await page.evaluate(() => window.SoundCard.setAccess(false, true));
  await until(page, () => !document.querySelector('.sc-fx-btn'));

  // The header's voice tab hides the sidebar that holds the voice section, and shows it again.
  const tab = '#room-float-voice-tab-' + CODE;
  const sidebarShown = () => page.isVisible('#room-float-sidebar-' + CODE);
  assert.equal(await sidebarShown(), true);
  await page.click(tab);
  assert.equal(await sidebarShown(), false);
  assert.equal(await page.getAttribute(tab, 'aria-pressed'), 'false');
  await page.click(tab);
  assert.equal(await sidebarShown(), true);
  assert.equal(await page.getAttribute(tab, 'aria-pressed'), 'true');
  for (const w of [vera, wim]) assert.deepEqual(w.page.errors, []);
});
