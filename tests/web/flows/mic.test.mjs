// Microphone onboarding: shown after the gate only while the microphone was never granted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { launchBrowser, serveDist, openPage, until } from '../lib/harness.mjs';
import { hostDouble } from './lib.mjs';

let plain, withMic, site;
before(async () => {
  plain = await launchBrowser();
  const root = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  withMic = await chromium.launch({ executablePath: process.env.ZC_CHROMIUM || '/usr/bin/chromium',
    args: [...root, '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'] });
  site = await serveDist();
});
after(async () => {
  await plain?.close();
  await withMic?.close();
  await site?.close();
});

const state = () => {
  const o = document.getElementById('mic-welcome-overlay');
  const d = document.getElementById('mic-welcome');
  return o && o.style.display !== 'none' ? d.getAttribute('data-state') : null;
};
const visibleButtons = () => Array.from(document.querySelectorAll('#mic-welcome button'))
  .filter((b) => b.offsetParent !== null).map((b) => b.textContent);

const noteShown = () => {
  const n = document.getElementById('mic-required-note');
  return !n.hidden && n.style.display !== 'none';
};

async function open(browser, local = {}, clock = false) {
  const p = await openPage(browser, site.origin, { local, bridge: hostDouble(site.origin), clock });
  await until(p.page, () => !document.getElementById('auth-screen').hidden && !!document.getElementById('login-form'));
  return p;
}

test('first start: asks after the gate; Not now insists; Close leaves the note; Allow grants once for good', async () => {
  const { page, context, errors } = await open(withMic);
  await until(page, () => document.getElementById('mic-welcome-overlay'));
  assert.equal(await page.evaluate(state), 'ask');
  assert.deepEqual(await page.evaluate(visibleButtons), ['Not now', 'Allow Microphone']);
  await page.click('#mic-welcome-later');
  assert.equal(await page.evaluate(state), 'required');
  assert.deepEqual(await page.evaluate(visibleButtons), ['Close', 'Open Settings', 'Allow Microphone']);
  await page.click('#mic-welcome-settings');
  assert.ok(await page.evaluate(() => __hostDouble.calls.some((c) => c.name === 'open_microphone_settings')));
  await page.click('#mic-welcome-skip');
  assert.equal(await page.evaluate(state), null);
  assert.equal(await page.evaluate(noteShown), true, "the card's chip asks for the microphone");
  assert.equal(await page.evaluate(() => document.querySelector('#auth-screen #mic-required-note').innerText.replace(/\s+/g, ' ').trim()),
    'Microphone required Allow your mic to sign in Allow');

  // A sign-in attempt stops and opens the dialog again, without a request.
  await page.fill('#login-username', 'someone');
  await page.fill('#login-password', 'secret');
  await page.check('#age-verify-login');
  await page.click('#login-form button[type=submit]');
  assert.equal(await page.evaluate(state), 'required');
  assert.equal(await page.evaluate(() => document.getElementById('mic-required-note').classList.contains('mw-attn')), true);
  await page.click('#mic-welcome-skip');
  // The chip itself asks at once.
  await page.click('#mic-required-note');
  await until(page, () => document.getElementById('mic-welcome').getAttribute('data-state') === 'granted');
  await page.click('#mic-welcome-done');
  await page.evaluate(() => localStorage.removeItem('zc_mic_welcome_done'));
  assert.equal(await page.evaluate(() => window.micStepRequired()), true);
  await page.click('#mic-welcome-allow');
  await until(page, () => document.getElementById('mic-welcome').getAttribute('data-state') === 'granted');
  assert.equal(await page.evaluate(() => localStorage.getItem('zc_mic_welcome_done')), '1');
  assert.equal(await page.evaluate(noteShown), false);
  await until(page, () => /scaleY\(/.test(document.querySelector('#mic-welcome .mw-bar').style.transform));
  await page.click('#mic-welcome-done');
  assert.equal(await page.evaluate(state), null);
  assert.equal(await page.evaluate(() => window.micStepRequired()), false);

  // Later starts never show it.
  await page.clock.install();
  await page.reload();
  await until(page, () => !document.getElementById('auth-screen').hidden);
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(state), null);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a refused microphone shows the reason; Try Again asks again', async () => {
  const { page, context } = await open(plain);
  await until(page, () => document.getElementById('mic-welcome-overlay'));
  await page.click('#mic-welcome-allow');
  await until(page, () => document.getElementById('mic-welcome').getAttribute('data-state') === 'denied');
  const text = await page.textContent('#mic-welcome-denied-msg');
  assert.match(text, /\((NotAllowedError|NotFoundError|NotReadableError|NotSupportedError|AbortError)\)$/);
  assert.deepEqual(await page.evaluate(visibleButtons), ['Close', 'Open Settings', 'Try Again']);
  assert.equal(await page.evaluate(() => localStorage.getItem('zc_mic_welcome_done')), null);
  // A machine with no settings tool: the host's answer is said in the dialog.
  await page.evaluate(() => {
    window.__hostDouble.commands.open_microphone_settings = () => {
      throw 'No sound settings app was found. Install pavucontrol (PulseAudio Volume Control) or open your desktop\'s sound settings.';
    };
  });
  await page.click('#mic-welcome-settings');
  await until(page, () => !document.getElementById('mic-welcome-settings-msg').hidden);
  assert.equal(await page.textContent('#mic-welcome-settings-msg'),
    "No sound settings app was found. Install pavucontrol (PulseAudio Volume Control) or open your desktop's sound settings.");
  await page.click('#mic-welcome-retry');
  await until(page, () => document.getElementById('mic-welcome').getAttribute('data-state') === 'denied');
  // A session that arrives from elsewhere takes the sign-in screen, and the dialog with it.
  await page.evaluate(() => {
    document.getElementById('auth-screen').hidden = true;
    document.getElementById('home-screen').hidden = false;
  });
  await until(page, () => document.getElementById('mic-welcome-overlay').style.display === 'none');
  await context.close();
});

test('a machine that granted the microphone before never sees the dialog', async () => {
  const { page, context } = await open(plain, { zc_mic_welcome_done: '1' }, true);
  await page.clock.runFor(1000);
  assert.equal(await page.evaluate(state), null);
  assert.equal(await page.evaluate(() => window.micStepRequired()), false);
  await page.evaluate(() => window.updateMicRequiredNote());
  assert.equal(await page.evaluate(noteShown), false);
  await context.close();
});
