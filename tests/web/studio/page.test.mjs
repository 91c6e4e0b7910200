// The /Studio page in Chromium against the real server, with a fake microphone: a member with a
// Voice plan records a clip through an echo that stops by itself at the plan's length and uploads
// it; another member lists it and plays it; a member without the plan is told which plan is needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { openPage } from '../lib/harness.mjs';
import { api } from '../wallet/lib.mjs';
import { captureFile, mediaArgs } from '../voice/lib.mjs';

const fx = browserFixture({ users: ['cleo', 'dex', 'eli'], browserArgs: mediaArgs(captureFile('tone')) });
const { skip } = fx;

// The page as the client opens it: a single-use ticket in the address, never the session token.
async function studioPage(name, opts = {}) {
  const t = await api(fx.srv, fx.users[name].token, 'POST', '/api/page-ticket');
  const p = await openPage(fx.browser, fx.srv.url, { path: '/Studio#ticket=' + t.body.ticket, viewport: { width: 900, height: 900 }, ...opts });
  fx.pages.push(p);
  return p;
}

async function voicePlan(name) {
  await api(fx.srv, fx.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: Number(fx.users[name].user.id), coins: 50 });
  assert.equal((await ask(await fx.socket(name), 'wallet-buy-subscription', { tier: 'studio', subType: 'voicerec', months: 1 })).success, true);
}

test('a clip recorded up to the plan\'s length is uploaded, and another member plays it', { skip }, async () => {
  await voicePlan('cleo');
  await voicePlan('dex');
  const { page, errors } = await studioPage('cleo', { clock: true });
  await page.waitForSelector('#tools:not([hidden])');
  assert.equal(await page.textContent('#plan-clip'), '1 min 30 s');
  assert.equal(await page.textContent('#plan-max'), '0 of 10');
  await page.fill('#title', 'Morning scales');
  await page.selectOption('#effect', 'echo');
  await page.click('#record');
  await page.waitForSelector('#stop:not([disabled])');
  // The fake microphone delivers sound in real time only: a moment of it, so that the clip holds
  // some audio. Then the plan's 90 s pass on the page's clock and the recorder stops by itself.
  await page.waitForTimeout(1200);
  await page.clock.runFor(90_000);
  await page.waitForSelector('#take:not([hidden])');
  assert.equal(await page.textContent('#timer'), '1:30 / 1:30');
  await page.click('#upload');
  await until(page, () => /Uploaded/.test(document.getElementById('rec-status').textContent));
  await until(page, () => document.querySelectorAll('#mine li[data-id]').length === 1);
  assert.match(await page.textContent('#mine li[data-id]'), /^Morning scales1:30 · /);
  assert.equal(await page.textContent('#plan-max'), '1 of 10');
  assert.deepEqual(errors, []);

  const dex = await studioPage('dex');
  await dex.page.waitForSelector('#others li[data-id]');
  assert.match(await dex.page.textContent('#others li[data-id] .clip-meta'), /^by cleo · 1:30 · /);
  assert.equal(await dex.page.textContent('#mine li'), 'Nothing recorded yet.');
  await dex.page.click('#others li[data-id] .play');
  await until(dex.page, () => {
    const a = document.querySelector('#others li[data-id] audio');
    return a && a.readyState >= 2 && a.duration > 0 && !a.error;
  });
  assert.deepEqual(dex.errors, []);
});

test('without a Voice plan the page says which plan is needed, and the server refuses the list', { skip }, async () => {
  const { page } = await studioPage('eli');
  await until(page, () => /Voice plan/.test(document.getElementById('status').textContent));
  assert.equal(await page.isVisible('#tools'), false);
  assert.equal((await api(fx.srv, fx.users.eli.token, 'GET', '/api/studio/recordings')).status, 403);
});
