// The staff pages the server serves, in Chromium against the real chat server: the services
// manager (a staff change reaches a shop open in another window; a member's requests are refused
// and change nothing; bad values are refused) and the reports page (a member's report through
// "submit-report" is listed, dismissed, and the reporter's notification opens their own list).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, openSignedIn, until, ask, homeShown } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';
import { openPage } from '../lib/harness.mjs';

const fx = browserFixture({
  users: ['svcfan', 'reporter', 'offender', 'deskmod', 'greeter'],
  setup: async (f) => {
    // A moderator's role reviews reports; a low one does not.
    const admin = await f.socket('admin');
    for (const [name, level, who] of [['Report Desk', 60, 'deskmod'], ['Door Greeter', 10, 'greeter']]) {
      const made = await ask(admin, 'create-role', { name, level, color: '#22aa88', permissions: [] });
      assert.equal(made.success, true, JSON.stringify(made));
      const roleId = made.role ? made.role.id : (await ask(admin, 'get-roles', {})).roles.find((r) => r.name === name).id;
      assert.equal((await ask(admin, 'assign-role', { userId: f.login(who).user.id, roleId, channelId: null })).success, true);
    }
  },
});
const { skip } = fx;

async function call(method, path, token, body) {
  const headers = { Authorization: 'Bearer ' + token };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const r = await fetch(fx.srv.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => ({})) };
}
const catalogue = async () => (await call('GET', '/api/services', fx.admin.token)).body;

// A server page for `login`, opened the way the client opens it: with a single-use ticket.
async function staffPage(path, login = fx.admin) {
  const { body } = await call('POST', '/api/page-ticket', login.token);
  const p = await openPage(fx.browser, fx.srv.url, { path: path + '#ticket=' + body.ticket, viewport: { width: 1000, height: 800 } });
  fx.pages.push(p);
  return p;
}
const statusText = (page) => page.textContent('#status');

test('a staff change on the services manager page reaches a shop open in another window, audited', { skip }, async () => {
  const shop = (await openSignedIn(fx, fx.login('svcfan'), { path: '/index.html?popout=services&code=self', host: true, viewport: { width: 860, height: 700 } })).page;
  await until(shop, () => window.__zcCore.S.socket?.connected && document.querySelector('#room-services-modal .svc-tier-card'));

  // The address the GIF settings open reaches the same manager.
  const { page: m, errors } = await staffPage('/manage-services.html');
  await m.waitForSelector('#tools:not([hidden])');
  await m.fill('#t-id', 'legend');
  await m.fill('#t-name', 'Legend');
  await m.fill('#t-cost', '77');
  await m.fill('#t-color', '#123ABC');
  await m.fill('#t-features', 'Gold name\nFive rooms');
  await m.fill('#p-roomOwnerLimit', '5');
  await m.check('#p-featureKaraoke');
  await m.click('#save');
  await until(m, () => /^Added/.test(document.getElementById('status').textContent));
  const card = '#room-services-modal .svc-tier-card[data-tier-id="legend"]';
  await shop.waitForSelector(card);
  assert.match(await shop.textContent(card), /Legend[\s\S]*77/);
  const legend = (await catalogue()).user.find((t) => t.id === 'legend');
  assert.deepEqual([legend.cost_zc, legend.color, legend.roomOwnerLimit, legend.featureKaraoke, legend.features], [77, '#123ABC', 5, true, ['Gold name', 'Five rooms']]);

  // A price change and retiring it: the open shop follows each.
  const row = m.locator('#tiers tr[data-id="legend"]');
  await row.locator('.edit').click();
  await m.fill('#t-cost', '88');
  await m.click('#save');
  await until(m, () => /^Saved/.test(document.getElementById('status').textContent));
  await until(shop, (c) => /88/.test(document.querySelector(c)?.textContent || ''), card);
  m.once('dialog', (d) => d.accept());
  await row.locator('.retire').click();
  await until(m, () => /^Retired/.test(document.getElementById('status').textContent));
  await shop.waitForSelector(card, { state: 'detached' });
  assert.equal(await row.locator('.state').textContent(), 'retired');
  // A retired plan cannot be bought, whatever the page of a stale shop sends.
  const buyer = await fx.socket('svcfan');
  const bought = await ask(buyer, 'wallet-buy-subscription', { tier: 'legend', subType: 'user', months: 1 });
  assert.deepEqual([bought.success, bought.error], [false, 'That tier is not offered.']);

  const logged = (await call('GET', '/api/admin/audit-logs?page=1&limit=50&q=service_tier', fx.admin.token)).body.logs.map((l) => l.action);
  assert.deepEqual(logged.sort(), ['create_service_tier', 'retire_service_tier', 'update_service_tier']);
  assert.deepEqual(errors, []);
});

test('the catalogue routes refuse a member and bad values, and change nothing', { skip }, async () => {
  const before = JSON.stringify(await catalogue());
  const member = fx.login('svcfan').token;
  const admin = fx.admin.token;
  const good = { category: 'badge', id: 'moon', name: 'Moon', color: '#334455', cost_zc: 5, badge: '🌙' };
  const cases = [
    [member, 'GET', '/api/admin/services', undefined, 403],
    [member, 'POST', '/api/admin/services', good, 403],
    [member, 'PUT', '/api/admin/services/user/basic', { cost_zc: 1 }, 403],
    [admin, 'POST', '/api/admin/services', { ...good, cost_zc: 0 }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, cost_zc: 2.5 }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, cost_zc: '5' }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, color: 'red;background:url(x)' }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, id: '../moon' }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, category: 'namecolor' }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, badge: '<img src=x onerror=alert(1)>' }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, badge: 'https://evil.example/b.png' }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, perks: { maxUsers: 10 } }, 400],
    [admin, 'POST', '/api/admin/services', { ...good, id: 'star' }, 409],
    [admin, 'PUT', '/api/admin/services/user/basic', { cost_zc: -3 }, 400],
    [admin, 'PUT', '/api/admin/services/user/basic', { id: 'other' }, 400],
    [admin, 'PUT', '/api/admin/services/room/glow', { perks: { maxUsers: 1 } }, 400],
    [admin, 'PUT', '/api/admin/services/user/nobody', { cost_zc: 3 }, 404],
  ];
  for (const [token, method, path, body, status] of cases) {
    const r = await call(method, path, token, body);
    assert.equal(r.status, status, method + ' ' + path + ' ' + JSON.stringify(body) + ' ' + JSON.stringify(r.body));
    assert.equal(typeof r.body.error, 'string');
  }
  assert.equal(JSON.stringify(await catalogue()), before);
  // The manager page says so to a member and shows no tools.
  const { page } = await staffPage('/ManageServices', fx.login('svcfan'));
  await until(page, () => document.getElementById('status').textContent === 'Only administrators can use this page.');
  assert.equal(await page.isHidden('#tools'), true);
});

const opensReports = (page) => until(page, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl' && /\/Reports#ticket=[0-9a-f]{64}$/.test(o.args.url)));
const forgetOps = (page) => page.evaluate(() => { window.__hostDouble.ops.length = 0; });

test('the reports page lists a member\'s report; dismissing it tells the reporter, whose entry opens their reports', { skip }, async () => {
  const staff = (await fx.home(await fx.signIn('admin'), { host: true })).page;
  const desk = await fx.socket('deskmod');
  const greeter = await fx.socket('greeter');
  const told = { desk: [], greeter: [] };
  desk.on('notification:new', (n) => told.desk.push(n));
  greeter.on('notification:new', (n) => told.greeter.push(n));
  const reporter = await fx.socket('reporter');
  const sent = await ask(reporter, 'submit-report', { type: 'user', category: 'harassment', reason: 'Keeps spamming <b>me</b> in DMs', targetUserId: fx.login('offender').user.id });
  assert.equal(sent.success, true, JSON.stringify(sent));
  // Staff hear of it: the home badge counts it, and the entry and the button open the page.
  await until(staff, () => document.getElementById('home-reports-badge')?.textContent === '1');
  await until(staff, (id) => window.__zcCore.S.notifications.some((n) => n.data && n.data.reportId === id), sent.id);
  assert.deepEqual(told.desk.map((n) => [n.title, n.data.reportId]), [['New report', sent.id]]);
  assert.deepEqual(told.greeter, []);
  await staff.click('#home-notif-btn');
  await staff.click('.nc-item:has-text("New report")');
  await opensReports(staff);
  await forgetOps(staff);
  await staff.click('#home-reports-btn');
  await opensReports(staff);

  assert.equal((await call('GET', '/api/admin/reports', fx.login('reporter').token)).status, 403);
  assert.equal((await call('POST', '/api/admin/reports/' + sent.id + '/close', fx.login('reporter').token, { action: 'dismiss' })).status, 403);

  // The reporter's main window with the connections window open beside it on its first tab.
  const home = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login('reporter'), 'self', { main: true, viewport: { width: 1000, height: 760 } });
  fx.pages.push(home);
  await until(home.page, homeShown, undefined, { timeout: 15000 });
  await home.page.evaluate(() => localStorage.setItem('lumet_connections_tab', 'history'));
  const conn = await home.context.newPage();
  await conn.goto(fx.site.origin + '/index.html?popout=connections&code=self');
  await until(conn, () => document.querySelector('#connections-modal .conn-tab.active')?.dataset.tab === 'history');
  const { page } = await staffPage('/Reports');
  const item = `.report[data-id="${sent.id}"]`;
  await page.waitForSelector(item);
  const text = await page.textContent(item);
  for (const part of ['Harassment', 'User: offender', 'From reporter', 'Keeps spamming <b>me</b> in DMs']) assert.ok(text.includes(part), part + ' in ' + text);
  page.once('dialog', (d) => d.accept());
  await page.click(item + ' .dismiss');
  await until(page, () => /dismissed/.test(document.getElementById('status').textContent));
  await page.waitForSelector(item, { state: 'detached' });
  assert.equal((await call('POST', '/api/admin/reports/' + sent.id + '/close', fx.admin.token, { action: 'resolve' })).status, 409);
  const mine = (await ask(reporter, 'get-my-reports')).reports.find((r) => r.id === sent.id);
  assert.deepEqual([mine.status, mine.action_taken], ['reviewed', 'dismiss']);

  // The reporter's entry opens the Reports tab of the connections window.
  const h = home.page;
  await until(h, () => window.__zcCore.S.notifications.some((n) => n.data && n.data.myReportId));
  await h.click('#home-notif-btn');
  await h.click('.nc-item:has-text("Report reviewed")');
  await until(h, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'connections-self'));
  assert.equal(await h.evaluate(() => localStorage.getItem('lumet_connections_tab')), 'reports');
  // The open connections window turns to the reports and shows the outcome.
  await until(conn, () => document.querySelector('#connections-modal .conn-tab.active')?.dataset.tab === 'reports' &&
    /Reviewed — no action needed/.test(document.getElementById('conn-reports-list').textContent));
  assert.match(await statusText(page), /reporter was told/);
  await until(staff, () => document.getElementById('home-reports-badge')?.hidden);
});
