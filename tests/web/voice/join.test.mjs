// Joining a room's voice when the microphone never answers, in Chromium against the real
// server: the join gives up on the page's clock, says why, and a later join goes through.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { captureFile, mediaArgs, openRoomPopout, roomShown, inVoice } from './lib.mjs';
import { CAPTURE_TIMEOUT_MS, CAPTURE_TIMEOUT_TEXT } from '../../../web/client/voice/audio.js';

const CODE = 'lounge';
const fx = browserFixture({ users: ['pia'], browserArgs: mediaArgs(captureFile('tone')) });

// getUserMedia that hangs while window.__micHangs is set, counting its calls.
function hangingMic() {
  window.__micHangs = true;
  window.__micCalls = 0;
  const md = navigator.mediaDevices;
  const real = md.getUserMedia.bind(md);
  md.getUserMedia = (c) => {
    window.__micCalls++;
    return window.__micHangs ? new Promise(() => {}) : real(c);
  };
}

test('a capture that never answers rolls the join back with a message; LEAVE then joins', { skip: fx.skip, timeout: 90000 }, async () => {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login('pia'), CODE,
    { viewport: { width: 1000, height: 700 }, design: 'stage', clock: true, init: hangingMic });
  fx.pages.push(w);
  const { page } = w;
  await roomShown(page, CODE);
  await until(page, () => window.__micCalls === 1);
  const shown = () => page.evaluate((t) => document.body.textContent.includes(t), CAPTURE_TIMEOUT_TEXT);

  // While the join waits, another join of the room does nothing.
  await page.clock.fastForward(CAPTURE_TIMEOUT_MS - 1000);
  assert.equal(await page.evaluate((c) => window.joinRoomVoice(c), CODE), null);
  assert.equal(await page.evaluate(() => window.__micCalls), 1);
  assert.equal(await shown(), false);
  await page.clock.fastForward(1500);
  await until(page, (t) => document.body.textContent.includes(t), CAPTURE_TIMEOUT_TEXT);
  assert.equal(await page.evaluate((c) => !!window.getActiveVoice(c), CODE), false);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[id^="voice-audio-"]').length), 0);

  // The microphone answers now: the panel's LEAVE (which re-joins) and Alt+R are not blocked.
  await page.evaluate(() => { window.__micHangs = false; });
  await page.click('#room-float-sb-leave-' + CODE);
  await inVoice(page, CODE);
  assert.equal(await page.evaluate(() => window.__micCalls), 2);
  await page.locator('#room-float-messages-' + CODE).click();
  await page.keyboard.press('Alt+r');
  await until(page, () => window.__micCalls === 3);
  await inVoice(page, CODE);
  assert.deepEqual(page.errors, []);
});
