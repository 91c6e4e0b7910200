// The Audio & Video Settings window in Chromium with fake devices: the device lists and what a
// choice stores, the microphone preview and its meter, the speaker test, the camera preview at
// each quality with the mirror, a stored camera that is gone, the screen estimate, diagnostics,
// the tabs, and the hook that opens the window once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { browserFixture, until } from '../../lib/browser.mjs';
import { openPage, HOST_DOUBLE } from '../lib/harness.mjs';
import { mediaArgs } from './lib.mjs';

const fx = browserFixture({ server: false, browserArgs: mediaArgs });
const bridge = readFileSync(HOST_DOUBLE, 'utf8');

// Counts what the page writes to local storage.
const COUNT_WRITES = `(() => {
  window.__writes = [];
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function (k, v) { if (this === window.localStorage) window.__writes.push([k, String(v)]); return set.call(this, k, v); };
})();`;

async function open(path = '/av-settings.html', local = {}) {
  const p = await openPage(fx.browser, fx.site.origin, { path, bridge: 'window.__hostDoubleConfig = { label: "avsettings-main" };\n' + bridge + COUNT_WRITES,
    local, viewport: { width: 780, height: 560 } });
  fx.pages.push(p);
  return p;
}
const text = (page, sel) => page.textContent(sel);
const writes = (page, key) => page.evaluate((k) => window.__writes.filter((w) => w[0] === k), key);

test('voice page: cleaned lists, a choice stored once, the live meter and the speaker test', { skip: fx.skip }, async () => {
  const { page } = await open();
  await until(page, () => document.getElementById('avs-mic').options.length > 1);
  const calls = await page.evaluate(() => window.__hostDouble.calls.filter((c) => c.name === 'grant_media_permissions'));
  assert.ok(calls.length >= 1 && calls[0].args.origin === fx.site.origin, 'media access granted for the page\'s origin first');
  const mics = await page.evaluate(() => Array.from(document.getElementById('avs-mic').options).map((o) => [o.value, o.textContent]));
  assert.equal(mics[0][0], '');
  assert.match(mics[0][1], /^System default( — .+| microphone)$/);
  assert.ok(mics.slice(1).every(([v, t]) => v && v !== 'default' && v !== 'communications' && t), JSON.stringify(mics));

  // The meter listens to the fake microphone's beeps.
  await until(page, () => /Listening|Picking up sound/.test(document.getElementById('avs-mic-state').textContent));
  await until(page, () => document.getElementById('avs-db').textContent !== '–∞', undefined, { timeout: 8000 });
  assert.match(await text(page, '#avs-mic-specs'), /kHz · (Stereo|Mono) · Noise cut off · Echo cancel off/);

  // The custom list box by keyboard: the second microphone.
  await page.focus('#avs-mic');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.avs-dd').count(), 1);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.avs-dd').count(), 0);
  const chosen = mics[1][0];
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_input_device')), chosen);
  assert.equal(await text(page, '#avs-toast'), 'Microphone changed — applied to your rooms');
  // The same again writes nothing.
  await page.click('#avs-mic');
  await page.locator('.avs-dd-item').nth(1).dispatchEvent('mousedown');
  assert.deepEqual(await writes(page, 'lumet_input_device'), [['lumet_input_device', chosen]]);
  await until(page, () => /Listening|Picking up sound/.test(document.getElementById('avs-mic-state').textContent));

  // Voice mode restarts the preview with the voice processing.
  await page.click('.avs-mode[data-value="voice"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_audio_processing')), 'voice');
  await until(page, () => /Noise cut on · Echo cancel on/.test(document.getElementById('avs-mic-specs').textContent));
  await page.click('.avs-mode[data-value="voice"]');
  assert.equal((await writes(page, 'lumet_audio_processing')).length, 1);

  // One speaker test at a time.
  await page.click('.avs-test[data-pan="-1"]');
  assert.deepEqual(await page.evaluate(() => [window.__avsLastTest, Array.from(document.querySelectorAll('.avs-test')).every((b) => b.disabled)]),
    [{ pan: -1, notes: 3 }, true]);
  await until(page, () => !document.querySelector('.avs-test').disabled);

  // Escape stops the previews and closes the window.
  await page.keyboard.press('Escape');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'window.close'));
});

test('camera page: preview at each quality, the mirror, a stored camera that is gone', { skip: fx.skip }, async () => {
  const { page } = await open('/av-settings.html#video', { lumet_cam_device: 'unplugged-camera', zc_avs_mirror: '0' });
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('lumet_cam_mirror'), localStorage.getItem('zc_avs_mirror')]), ['0', null]);
  assert.equal(await page.isVisible('.avs-page[data-page="video"]'), true);
  await until(page, () => document.getElementById('avs-cam-res').textContent === '640×480', undefined, { timeout: 8000 });
  assert.equal(await text(page, '#avs-cam-aspect'), '4:3');
  assert.match(await text(page, '#avs-cam-top'), /^480p · \d+ fps$/);
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_cam_device')), 'unplugged-camera', 'the stored camera is kept');
  assert.equal(await page.isHidden('#avs-cam-msg'), true);
  assert.equal(await page.evaluate(() => document.getElementById('avs-cam-preview').className), 'zc-cam-plain');

  await page.click('.avs-seg[data-value="720"]');
  await until(page, () => document.getElementById('avs-cam-res').textContent === '1280×720', undefined, { timeout: 8000 });
  assert.equal(await text(page, '#avs-cam-aspect'), '16:9');
  await page.click('#avs-mirror');
  assert.equal(await text(page, '#avs-toast'), 'Mirrored self view');
  await until(page, () => document.getElementById('avs-cam-preview').classList.contains('zc-cam-mirror'));
  assert.equal(await page.isChecked('#avs-mirror-fx'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_cam_mirror')), '1');

  await page.click('#avs-pause');
  assert.deepEqual([await text(page, '#avs-cam-msg'), await page.getAttribute('#avs-pause', 'title')], ['Preview paused', 'Resume preview']);
  assert.equal(await page.evaluate(() => document.getElementById('avs-cam-preview').srcObject), null);

  // Leaving the tab stops the preview; the screen page's estimate follows its choices.
  await page.click('.avs-tab[data-tab="screen"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('zc_avs_tab')), 'screen');
  assert.equal(await text(page, '#avs-est'), '≈ 2.0 Mbps');
  await page.click('.avs-seg[data-value="1080"]');
  await page.click('.avs-seg[data-value="60"]');
  assert.equal(await text(page, '#avs-est'), '≈ 6.0 Mbps');
  assert.equal(await text(page, '#avs-est-hint'), 'Needs a fast, stable upload. If viewers see stutter, drop to 30 fps or 720p.');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('lumet_screen_res'), localStorage.getItem('lumet_screen_fps')]), ['1080', '60']);

  // Arrow keys walk the tabs; the diagnostics count the fake devices.
  await page.focus('.avs-tab[data-tab="screen"]');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.isVisible('.avs-page[data-page="devices"]'), true);
  await until(page, () => Number(document.getElementById('avs-n-cam').textContent) > 0);
  const diag = await page.evaluate(() => ({
    groups: Array.from(document.querySelectorAll('#avs-diag-list h3')).map((h) => h.textContent),
    inUse: document.querySelectorAll('#avs-diag-list .avs-tag').length > 0 &&
      Array.from(document.querySelectorAll('#avs-diag-list .avs-tag')).some((t) => t.textContent === 'In use'),
    secure: document.getElementById('avs-perm-secure').textContent,
    mic: document.getElementById('avs-perm-mic').textContent,
  }));
  assert.deepEqual(diag, { groups: ['Microphones', 'Speakers', 'Cameras'], inUse: true, secure: 'Yes', mic: 'Allowed' });
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.isVisible('.avs-page[data-page="voice"]'), true, 'the tabs wrap around');
});

test('a change made in another window refreshes the page; the hook opens one window and then focuses it', { skip: fx.skip }, async () => {
  const a = await open('/av-settings.html#screen');
  const other = await a.context.newPage();
  await other.goto(fx.site.origin + '/av-settings.html#screen');
  await other.click('.avs-seg[data-value="15"]');
  await until(a.page, () => document.querySelector('.avs-seg[data-value="15"]').classList.contains('active'));

  const main = await openPage(fx.browser, fx.site.origin, { bridge, local: { zc_mic_welcome_done: '1' }, screen: { width: 1920, height: 1080 } });
  fx.pages.push(main);
  await until(main.page, () => typeof window.__openAvSettingsWindow === 'function');
  assert.equal(await main.page.evaluate(() => window.__openAvSettingsWindow()), true);
  assert.equal(await main.page.evaluate(() => window.__openAvSettingsWindow()), true);
  const ops = await main.page.evaluate(() => window.__hostDouble.ops.map((o) => [o.op, o.args && o.args.label, o.args && o.args.options]));
  const created = ops.filter((o) => o[0] === 'webview.create');
  assert.equal(created.length, 1);
  assert.equal(created[0][1], 'avsettings-main');
  const o = created[0][2];
  assert.deepEqual([o.url, o.title, o.width, o.height, o.minWidth, o.minHeight, o.decorations, o.transparent, o.shadow, o.resizable, o.center, o.focus],
    ['av-settings.html', 'Audio & Video Settings', 780, 560, 520, 420, false, false, true, true, true, true]);
  assert.ok(ops.some((x) => x[0] === 'window.setFocus'), 'the second call brings the open window forward');
});
