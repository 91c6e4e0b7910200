// The sign-in notice module in Chromium without a server: codes, escaping, the countdown
// (Playwright's clock), replacement, and the notice page itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, pauseSoon } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { parseHistory, withRemembered, withoutName, filterHistory, rememberedName } from '../../../web/client/signin/history.js';
import { deriveWrapSecret } from '../../../web/client/signin/wrap.js';
import { expectedWrap } from './lib.mjs';

let browser, site;
browserFixture({ server: false, setup: (f) => { ({ browser, site } = f); } });

const blank = (clock = false) => openPage(browser, site.origin, { path: '/auth-notice.html?o=%7B%7D', clock });

test('codeOf maps codes, exact texts and statuses', async () => {
  const { page, context } = await openPage(browser, site.origin, { local: { zc_mic_welcome_done: '1' } });
  const cases = [
    [429, {}, 'RATE_LIMITED'],
    [400, { error: 'User banned' }, 'BANNED'],
    [500, { code: 'NETWORK' }, 'NETWORK'],
    [401, { error: 'Incorrect password.' }, 'INVALID_PASSWORD'],
    [401, { error: 'Username is invalid.' }, 'INVALID_USERNAME'],
    [403, { error: 'This account is disabled.' }, 'DISABLED'],
    [403, { error: 'Please verify your account before signing in.' }, 'UNVERIFIED'],
    [403, { error: 'Your account has been suspended.' }, 'BANNED'],
    [401, { error: 'Invalid code' }, 'INVALID_CODE'],
    [401, { error: 'Invalid or EXPIRED CHALLENGE' }, 'CHALLENGE_EXPIRED'],
    [500, { error: 'Server error' }, 'GENERIC'],
    [0, null, 'GENERIC'],
  ];
  const got = await page.evaluate((c) => c.map(([s, b]) => window.ZorvAuthNotice.codeOf(s, b)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
  await context.close();
});

test('server texts are escaped before bold; a second notice replaces the first', async () => {
  const { page, context } = await blank();
  const results = await page.evaluate(async () => {
    document.body.textContent = '';
    const first = window.ZorvAuthNotice.forLogin(500, { error: '<img src=x onerror="window.__x=1"> **bold**' }, {});
    const html = document.querySelector('.zcan-message').innerHTML;
    const second = window.ZorvAuthNotice.forLogin(401, { error: 'Incorrect password.', attemptsLeft: 1 }, { username: 'a<b' });
    const r1 = await first;
    const note = document.querySelector('.zcan-overlay:last-child .zcan-note-text').textContent;
    const msg = document.querySelector('.zcan-overlay:last-child .zcan-message').innerHTML;
    window.ZorvAuthNotice.close();
    return { html, r1, note, msg, r2: await second, x: window.__x };
  });
  assert.equal(results.html, '&lt;img src=x onerror="window.__x=1"&gt; <b>bold</b>');
  assert.equal(results.r1, 'replaced');
  assert.equal(results.note, '1 attempt left before sign-in is temporarily locked.');
  assert.ok(results.msg.includes('<b>a&lt;b</b>'), results.msg);
  assert.equal(results.r2, 'dismiss');
  assert.equal(results.x, undefined);
  await context.close();
});

test('the countdown ticks each second and ends with the retry line', async () => {
  const { page, context } = await blank(true);
  // Held still, so that only the test moves the countdown on.
  await pauseSoon(page);
  await page.evaluate(() => {
    document.body.textContent = '';
    window.ZorvAuthNotice.forLogin(429, { retryAfter: 65 }, { username: 'wendy' });
  });
  const note = () => page.textContent('.zcan-note-text');
  assert.equal(await note(), 'Try again in 1:05');
  await page.clock.runFor(1000);
  assert.equal(await note(), 'Try again in 1:04');
  await page.clock.runFor(64000);
  assert.equal(await note(), 'You can try signing in again now.');
  await context.close();
});

test('the notice page draws its card from the URL and reports the choice over the event bus', async () => {
  const o = encodeURIComponent(JSON.stringify({ tone: 'danger', title: 'T <x>', message: '**M**', primary: { label: 'Go' },
    details: [['Reason', ''], ['Account', 'bob']] }));
  const bus = `(() => {
    window.__emitted = []; window.__ops = [];
    const me = { label: 'authnotice-abc', destroy() { window.__ops.push('destroy'); return Promise.resolve(); },
      setSize(s) { window.__ops.push('size:' + s.width); return Promise.resolve(); }, center() { window.__ops.push('center'); return Promise.resolve(); },
      show() { window.__ops.push('show'); return Promise.resolve(); }, setFocus() { return Promise.resolve(); },
      scaleFactor() { return Promise.resolve(1); }, setPosition() { return Promise.resolve(); }, startDragging() { return Promise.resolve(); } };
    window.hostBridge = { label: 'authnotice-abc', invoke: () => Promise.resolve(null) };
    window.hostEvents = { emit(e, p) { window.__emitted.push([e, p]); return Promise.resolve(); }, listen: () => Promise.resolve(() => {}) };
    window.HostWindow = function () {}; window.HostWindow.getCurrent = () => me;
  })();`;
  const { page, context } = await openPage(browser, site.origin, { path: '/auth-notice.html?o=' + o, bridge: bus });
  await page.waitForFunction(() => window.__ops.includes('show'));
  const drawn = await page.evaluate(() => ({
    root: document.documentElement.classList.contains('zcan-win'),
    title: document.querySelector('.zcan-title').textContent,
    message: document.querySelector('.zcan-message').innerHTML,
    rows: document.querySelectorAll('.zcan-details dt').length,
    ops: window.__ops.slice(),
  }));
  assert.deepEqual(drawn, { root: true, title: 'T <x>', message: '<b>M</b>', rows: 1, ops: ['size:400', 'center', 'show'] });
  await page.click('.zcan-primary');
  await page.waitForFunction(() => window.__ops.includes('destroy'));
  assert.deepEqual(await page.evaluate(() => window.__emitted), [['zc-auth-notice', { id: 'authnotice-abc', action: 'primary' }]]);
  await context.close();
});

test('login history rules and the wrap secret', async () => {
  const list = Array.from({ length: 15 }, (_, i) => 'u' + i);
  const next = withRemembered(list, 'U3');
  assert.equal(next.length, 15);
  assert.deepEqual(next.slice(0, 2), ['U3', 'u0']);
  assert.equal(next.includes('u3'), false, 'unique without regard to case');
  assert.equal(withRemembered(list, 'new').includes('u14'), false, 'a 16th name drops the oldest');
  assert.deepEqual(withoutName(['Ann', 'bob'], 'ANN'), ['bob']);
  assert.deepEqual(filterHistory(['Alice', 'bob', 'malik'], 'LI'), ['Alice', 'malik']);
  assert.equal(rememberedName(['Alice'], 'aLiCe'), 'Alice');
  assert.equal(rememberedName(['Alice'], ''), null);
  assert.deepEqual(parseHistory('{"a":1}'), []);
  assert.deepEqual(parseHistory('["a", 3, ""]'), ['a']);
  assert.deepEqual(parseHistory('not json'), []);
  assert.equal(await deriveWrapSecret('pässword'), expectedWrap('pässword'));
  assert.equal(await deriveWrapSecret('x', null), null);
});
