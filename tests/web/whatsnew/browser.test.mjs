// What's New in Chromium against the real server: the unread count on the home trigger, the
// automatic opening, marking seen on close, and the alert for a newly published item.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';
import { api } from '../wallet/lib.mjs';

const fx = browserFixture({ users: ['wnb_cara'] });
const { skip } = fx;

async function home(name) {
  const signedIn = await fx.signIn(name);
  const p = await fx.home(signedIn);
  return { ...p, token: signedIn.token };
}

const unseen = async (token) => (await api(fx.srv, token, 'GET', '/api/announcements?platform=desktop')).body.unseenIds;

test('the trigger counts unread notes, the view opens by itself and closing it marks them seen', { skip }, async () => {
  // A returning user: seen long ago, so the seeded note makes the view open by itself.
  const cara = fx.users.wnb_cara;
  assert.equal((await api(fx.srv, cara.token, 'POST', '/api/announcements/seen', { until: 1 })).status, 200);
  const { page, token, errors } = await home('wnb_cara');
  const trigger = '#home-dock-whatsnew';
  await until(page, (sel) => document.querySelector(sel)?.getAttribute('data-unread') === '1', trigger);
  assert.equal(await page.$eval(trigger, (el) => el.getAttribute('aria-label')), "What's New (1 unread)");
  assert.equal(await page.evaluate(() => window.ZorvWhatsNew.unread), 1);

  await page.waitForSelector('#zwn-dialog .zwn-title');
  assert.equal(await page.textContent('#zwn-dialog .zwn-title'), "What's new in v1.0.0");
  assert.match(await page.textContent('#zwn-dialog .zwn-eyebrow'), /1 unread/);
  assert.equal(await page.$eval('#zwn-dialog .zwn-body strong', (el) => el.textContent), "What's New");
  assert.equal(await page.evaluate(() => localStorage.getItem('zwn_seen')), null);

  await page.click('#zwn-dialog .zwn-got-it');
  await until(page, (sel) => document.querySelector(sel)?.getAttribute('data-unread') === '0', trigger);
  assert.equal(await page.$eval(trigger, (el) => el.getAttribute('aria-label')), "What's New");
  assert.ok(await page.evaluate(() => Number(localStorage.getItem('zwn_seen')) > 0));
  assert.deepEqual(await unseen(token), []);

  // Opening again with nothing unseen and closing it sends no report and leaves the mark alone.
  await page.evaluate(() => localStorage.setItem('zwn_seen', 'kept'));
  await page.click(trigger);
  await page.waitForSelector('#zwn-dialog .zwn-got-it');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#zwn-dialog', { state: 'detached' });
  assert.equal(await page.evaluate(() => localStorage.getItem('zwn_seen')), 'kept');
  assert.deepEqual(errors, []);
});

test('a published announcement raises the alert, whose button opens its tab; markup in it stays text', { skip }, async () => {
  const { page } = await home('admin');
  await until(page, () => document.querySelector('[data-whats-new-trigger]')?.getAttribute('data-unread') === '1');
  assert.equal(await page.$('#zwn-dialog'), null, 'a newcomer is not interrupted');
  // Phones only: no alert on the desktop.
  await api(fx.srv, fx.admin.token, 'POST', '/api/announcements', { kind: 'announcement', title: 'Phones', platforms: 'ios,android' });
  const made = await api(fx.srv, fx.admin.token, 'POST', '/api/announcements',
    { kind: 'announcement', title: 'Meet <b>up</b>', body: '<img src=x onerror="window.__pwned=1"> see https://example.com/a.' });
  assert.equal(made.status, 200);
  await page.waitForSelector('.zwn-alert');
  assert.equal(await page.textContent('.zwn-alert-text'), 'New announcement — Meet <b>up</b>');
  await page.click('.zwn-alert-open');
  await page.waitForSelector('#zwn-dialog .zwn-tab.zwn-on[data-zwn-tab="announcements"]');
  const titles = await page.$$eval('#zwn-dialog .zwn-ann h4', (els) => els.map((e) => e.textContent));
  assert.equal(titles.length, 1, 'the phones-only item is not listed');
  assert.match(titles[0], /^Meet <b>up<\/b> New/);
  assert.equal(await page.$eval('#zwn-dialog .zwn-ann .zwn-link', (a) => [a.textContent, a.getAttribute('href')].join(' ')),
    'example.com/a https://example.com/a');
  assert.equal(await page.$('#zwn-dialog .zwn-ann img'), null);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // A critical item opens the view on its tab at once, without an alert.
  await page.click('#zwn-dialog .zwn-got-it');
  await page.waitForSelector('#zwn-dialog', { state: 'detached' });
  await page.waitForSelector('.zwn-alert', { state: 'detached' });
  await api(fx.srv, fx.admin.token, 'POST', '/api/announcements', { kind: 'announcement', title: 'Outage', priority: 'critical' });
  await page.waitForSelector('#zwn-dialog .zwn-tab.zwn-on[data-zwn-tab="announcements"]');
  assert.match(await page.textContent('#zwn-dialog .zwn-critical'), /Action needed/);
  assert.equal(await page.$('.zwn-alert'), null);
});

test('the window view loads its own state and closes only after reporting seen', { skip }, async () => {
  await fx.addUser('wnb_dan');
  await api(fx.srv, fx.admin.token, 'POST', '/api/announcements', { kind: 'release', version: '1.1.0', title: 'Smoother rooms',
    changes: [{ type: 'fixed', area: 'Rooms', text: 'Joins no longer stall.' }, { type: 'new', area: 'Rooms', text: 'Room themes.', highlight: true }] });
  const { page, token } = await home('wnb_dan');
  await page.evaluate(({ url, token }) => {
    const el = document.createElement('div');
    document.body.appendChild(el);
    window.__closed = false;
    window.__wnView = window.ZorvWhatsNew.mountWindow(el, { apiBase: () => url, getToken: () => token, tab: 'history',
      onClose: () => { window.__closed = true; } });
    el.id = 'wn-test-window';
    el.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff';
  }, { url: fx.srv.url, token });
  await page.waitForSelector('#wn-test-window .zwn-release');
  await page.fill('#wn-test-window .zwn-search', 'no such change');
  await page.waitForSelector('#wn-test-window .zwn-empty');
  assert.equal(await page.textContent('#wn-test-window .zwn-empty'), 'No changes match your filter.');
  await page.fill('#wn-test-window .zwn-search', '1.0');
  await page.waitForSelector('#wn-test-window .zwn-release[open]');
  // Two releases missed: the Latest tab shows the catch-up recap.
  await page.$eval('#wn-test-window .zwn-tab[data-zwn-tab="latest"]', (b) => b.click());
  assert.equal(await page.textContent('#wn-test-window .zwn-title'), "You're now on v1.1.0");
  assert.match(await page.textContent('#wn-test-window .zwn-recap'), /Catch-up recap.*Room themes/s);
  assert.ok((await unseen(token)).length > 0);
  await page.evaluate(() => window.__wnView.close());
  await until(page, () => window.__closed);
  assert.deepEqual(await unseen(token), [], 'seen was stored before the window closed');
});
