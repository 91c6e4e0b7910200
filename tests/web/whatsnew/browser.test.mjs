// What's New in Chromium against the real server: the unread count on the home trigger, the
// automatic opening, marking seen on close, and the alert for a newly published item.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';
import { openPage } from '../lib/harness.mjs';
import { api } from '../wallet/lib.mjs';

const fx = browserFixture({ users: ['wnb_cara'] });
const { skip } = fx;

async function home(name, opts = {}) {
  const signedIn = await fx.signIn(name);
  const p = await fx.home(signedIn, opts);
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
  // The view picks the socket up on its own timer; publish once it listens.
  await until(page, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.socket.listeners('announcement:published').length > 0);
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

test('staff manage What\'s New on its page: the home link opens it, it publishes, edits and deletes; others are refused', { skip }, async () => {
  const { page, token } = await home('admin', { host: true });
  // What's New watches the window's socket on its own beat; wait until it listens.
  await until(page, () => window.__zcCore.S.socket.listeners('announcement:published').length > 0);
  await page.click('#home-link-announcements');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl'));
  const url = await page.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'opener.openUrl').args.url);
  assert.match(url, new RegExp('^' + fx.srv.url + '/WhatsNew#ticket=[0-9a-f]{64}$'));
  assert.ok(!url.includes(token), 'the session token stays out of the address');
  assert.equal(await page.getAttribute('#home-link-announcements', 'title'), "Manage What's New: release notes, announcements & images");

  const manager = await openPage(fx.browser, fx.srv.url, { path: url.slice(fx.srv.url.length) });
  fx.pages.push(manager);
  const m = manager.page;
  await m.waitForSelector('#tools:not([hidden])');
  assert.equal(await m.evaluate(() => location.hash), '', 'the ticket leaves the address bar');
  // The address is spent: opened again it signs nobody in.
  const again = await openPage(fx.browser, fx.srv.url, { path: url.slice(fx.srv.url.length) });
  fx.pages.push(again);
  await until(again.page, () => /expired or was used already/.test(document.getElementById('status').textContent));
  assert.equal(await again.page.$eval('#tools', (e) => e.hidden), true);
  await m.fill('#f-version', '2.0.0');
  await m.fill('#f-title', 'Big <b>spring</b> update');
  await m.fill('#changes .change .c-area', 'Rooms');
  await m.fill('#changes .change .c-text', 'Rooms load twice as fast.');
  await m.click('#save');
  await until(m, () => /Published/.test(document.getElementById('status').textContent));
  // Every window hears of it: the user's home alert names the new version.
  await page.waitForSelector('.zwn-alert');
  assert.equal(await page.textContent('.zwn-alert-text'), 'New update · v2.0.0 — Big <b>spring</b> update');
  const item = async () => (await api(fx.srv, token, 'GET', '/api/announcements?platform=desktop')).body.items.find((i) => i.version === '2.0.0');
  assert.deepEqual((await item()).changes.map((c) => [c.area, c.text]), [['Rooms', 'Rooms load twice as fast.']]);

  const row = (title) => m.locator('#items tr', { hasText: title });
  await row('Big <b>spring</b> update').locator('.edit').click();
  assert.equal(await m.inputValue('#f-title'), 'Big <b>spring</b> update');
  await m.fill('#f-title', 'Spring update');
  await m.click('#save');
  await until(m, () => document.getElementById('status').textContent === 'Saved.');
  assert.equal((await item()).title, 'Spring update');

  m.once('dialog', (d) => d.accept());
  await row('Spring update').locator('.delete').click();
  await until(m, () => /^Deleted/.test(document.getElementById('status').textContent));
  assert.equal(await item(), undefined);

  // A plain user's token gets the server's refusal, not the tools.
  const eve = await fx.addUser('wnb_eve');
  const { ticket } = (await api(fx.srv, eve.token, 'POST', '/api/page-ticket')).body;
  const refused = await openPage(fx.browser, fx.srv.url, { path: '/WhatsNew#ticket=' + ticket });
  fx.pages.push(refused);
  await until(refused.page, () => document.getElementById('status').textContent === 'Only administrators can use this page.');
  assert.equal(await refused.page.$eval('#tools', (e) => e.hidden), true);
});

test('from the home dock: What\'s New opens its own window, fitted to the screen, and it stays drawn', { skip }, async () => {
  const fay = await fx.addUser('wnb_fay');
  const screen = { width: 1280, height: 800 };
  const main = await fx.home(fay, { host: true, screen });
  await main.page.click('#home-dock-whatsnew');
  await until(main.page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'whatsnew-self'));
  const { options } = await main.page.evaluate(() => window.__hostDouble.ops.find((o) => o.args.label === 'whatsnew-self').args);
  assert.deepEqual([options.width, options.height, options.title], [760, 784, "What's New"], 'no taller than an 800 px screen');

  // The window's own page: it draws the view and the blank-window watchdog leaves it open.
  const pop = await fx.open(fay, { path: '/' + options.url, host: true, screen, clock: true,
    viewport: { width: options.width, height: options.height } });
  await until(pop.page, () => !!document.querySelector('#zwn-window .zwn-tab'));
  await pop.page.clock.runFor(21000);
  const after = await pop.page.evaluate(() => ({
    title: document.title,
    closed: window.__hostDouble.ops.some((o) => o.op === 'window.close' || o.op === 'window.destroy'),
    drawn: !!document.querySelector('#zwn-window .zwn-tab'),
  }));
  assert.deepEqual(after, { title: "What's New", closed: false, drawn: true });
  assert.deepEqual(pop.errors, []);
});

test('the home dock and staff buttons open their windows', { skip }, async () => {
  // The administrator sees the staff buttons too.
  const p = await fx.home('admin', { host: true, viewport: { width: 700, height: 700 } });
  await p.page.evaluate(() => window.ZorvWhatsNew.close());
  for (const [button, label] of [['#home-dock-settings', 'settings-self'], ['#home-dock-leaderboard', 'leaderboard-self'],
    ['#home-admin-subscriptions', 'subscriptions-self'], ['#home-admin-auditlogs', 'auditlogs-self']]) {
    await p.page.click(button);
    await until(p.page, (l) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === l), label);
  }
});
