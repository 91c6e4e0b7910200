// The rooms window in Chromium against the real server: the region tree and lists, search,
// the 18+ gate and rules, creating a room that a second user then sees, and the room menu.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { haveServer, openPage, until, HOST_DOUBLE } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { signInFrom } from '../../lib/state.mjs';
import { addUser, sql, connect } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, browser, site, admin, japan;

browserFixture({
  serverArgs: ['--country-header', 'X-Test-Country'],
  setup: async (f) => {
    ({ srv, browser, site } = f);
    addUser(srv, 'rb_japan', 'japan-password-1');
    admin = await srv.login();
    // Signed in from Japan first, Japan is the account's home.
    japan = await signInFrom(srv, 'X-Test-Country', 'JP', 'rb_japan', 'japan-password-1');
  },
});

// The rooms window of one signed-in user, in a context of its own.
async function openRooms(who, { session = {}, local = {} } = {}) {
  const bridge = `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;
  const p = await openPage(browser, site.origin, {
    path: '/index.html?popout=rooms&code=self', bridge, viewport: { width: 700, height: 640 },
    local: { zorvchat_server_url: srv.url, ...local },
    session: { lumet_token: who.token, lumet_user: JSON.stringify(who.user), ...session },
  });
  await until(p.page, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.channels.length > 0 &&
    !document.getElementById('rooms-popout-view').hidden && document.querySelector('.room-tree'));
  return p;
}

const rowNames = (page) => page.$$eval('#home-room-list .room-list-item .room-list-name', (els) => els.map((e) => e.textContent));
const treeNodes = (page) => page.$$eval('#home-room-tabs .room-tree-country', (els) => els.map((e) => [e.dataset.country, e.querySelector('.room-tree-count').textContent]));
const text = (page, sel) => page.$eval(sel, (e) => e.textContent.trim());

test('lists: the user country first even when empty, a search over every country, the active view, opening a room', { skip }, async () => {
  const { page, context, errors } = await openRooms(japan);
  await until(page, () => document.querySelector('.room-list-empty'));
  // The user's country leads with no rooms; the others follow by room count; 18+ rooms are not counted.
  assert.deepEqual(await treeNodes(page), [['JP', '0'], ['PH', '2'], ['US', '1']]);
  assert.ok(await page.$eval('.room-tree-country[data-country="JP"]', (e) => e.classList.contains('is-selected') && /You/.test(e.textContent)));
  assert.equal(await text(page, '.room-list-empty-title'), 'No rooms in Japan yet');
  assert.equal(await text(page, '.room-list-empty-hint'), 'Create a room and pick Japan as its region.');
  assert.equal(await text(page, '#home-room-count'), '· 0 rooms');

  // A search lists rooms of every country, each with its country badge; "After Dark" stays hidden.
  await page.fill('#home-room-search', 'L');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 3);
  assert.deepEqual((await rowNames(page)).sort(), ['General', 'Lounge', 'Music Hall']);
  assert.equal(await page.$$eval('#home-room-list .room-country-badge', (els) => els.length), 3);
  assert.equal(await text(page, '.room-pane-head .room-pane-title'), 'Search results');
  await page.fill('#home-room-search', 'lounge');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 1);
  assert.equal(await text(page, '#home-room-count'), '· 3 rooms', 'the count is taken before the text search');
  await page.fill('#home-room-search', 'zzz-nothing');
  await until(page, () => document.querySelector('.room-list-empty-title')?.textContent === 'No rooms found');
  await page.fill('#home-room-search', '');

  // The active view: General has the seeded recent message; its row shows no "Live" badge there.
  await page.click('.room-tree-node[data-tree="active"]');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 1);
  assert.deepEqual(await rowNames(page), ['General']);
  assert.equal(await page.$$eval('#home-room-list .room-live-badge', (els) => els.length), 0);
  assert.match(await text(page, '.room-pane-head .room-pane-sub'), /^1 room live now · 1 country$/);

  // A country view marks General live; a double click opens its window, a single click nothing.
  await page.click('.room-tree-country[data-country="PH"]');
  await until(page, () => document.querySelectorAll('#home-room-list .room-live-badge').length === 1);
  const row = '#home-room-list .room-list-item[data-code="general"]';
  await page.click(row);
  assert.equal(await page.evaluate(() => window.__hostDouble.windows.has('room-general')), false);
  await page.dblclick(row);
  await until(page, () => window.__hostDouble.windows.has('room-general'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('rows are kept by room code: a rename rebuilds its row only, a count is patched in place, a search moves rows', { skip }, async () => {
  const { page, context, errors } = await openRooms(japan);
  await page.click('.room-tree-country[data-country="PH"]');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 2);
  await page.evaluate(() => {
    for (const r of document.querySelectorAll('#home-room-list .room-list-item')) r.__seen = true;
  });
  const rowsNow = () => page.$$eval('#home-room-list .room-list-item', (els) => els.map((e) => [e.dataset.code, !!e.__seen,
    e.querySelector('.room-list-name').textContent, e.querySelector('.room-user-count').textContent.replace(/\D/g, '')]));
  const start = await rowsNow();
  // Someone enters General, then the other room is renamed: the rename arrives by itself, the
  // count with the next refresh.
  const s = await connect(srv, admin.token, 'renamer');
  const ask = (ev, p) => new Promise((r) => s.emit(ev, p, r));
  await ask('join-channel', { code: 'general' });
  await ask('request-online-users', { code: 'general' });
  assert.equal((await ask('rename-channel', { code: 'music-hall', name: 'Rehearsal Room' })).success, true);
  await until(page, () => document.querySelector('#home-room-list [data-code="music-hall"] .room-list-name')?.textContent === 'Rehearsal Room');
  await page.evaluate(() => window.__zcRoomBrowser.scheduleChannelRefresh());
  await until(page, () => /1$/.test(document.querySelector('#home-room-list [data-code="general"] .room-user-count').textContent));
  const after = await rowsNow();
  assert.deepEqual(after.find((r) => r[0] === 'general'), ['general', true, 'General', '1'], 'the same element, its count written');
  assert.deepEqual(after.find((r) => r[0] === 'music-hall').slice(0, 2), ['music-hall', false], 'a new row for the new name');
  assert.equal(start.length, after.length);

  // A search and back again keeps the row elements; the country badge shows only in the search.
  await page.evaluate(() => {
    for (const r of document.querySelectorAll('#home-room-list .room-list-item')) r.__seen = true;
  });
  const badgeShown = () => page.$eval('#home-room-list [data-code="general"] .room-country-badge', (e) => getComputedStyle(e).display !== 'none');
  assert.equal(await badgeShown(), false);
  await page.fill('#home-room-search', 'e');
  await until(page, () => document.querySelector('#home-room-list [data-code="lounge"]'));
  assert.equal(await badgeShown(), true);
  await page.fill('#home-room-search', '');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 2);
  assert.deepEqual((await rowsNow()).map((r) => r[1]), [true, true]);
  assert.equal(await badgeShown(), false);
  s.disconnect();
  // Put the name back for the tests after this one.
  const t = await connect(srv, admin.token, 'renamer-2');
  await new Promise((r) => t.emit('rename-channel', { code: 'music-hall', name: 'Music Hall' }, r));
  t.disconnect();
  assert.deepEqual(errors, []);
  await context.close();
});

test('18+: one question for quick clicks, cancel keeps them hidden, yes shows them with the rules', { skip }, async () => {
  const { page, context } = await openRooms(japan, { local: { adultRulesCollapsed: '0' } });
  await page.click('.room-tree-country[data-country="US"]');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 1);

  // Two quick clicks, the second while the question is open.
  await page.evaluate(() => {
    document.querySelector('.room-tree-18').click();
    document.querySelector('.room-tree-18').click();
  });
  await until(page, () => document.querySelector('.adult-confirm-overlay'));
  assert.equal(await page.$$eval('.adult-confirm-overlay', (els) => els.length), 1, 'the second click shares the open question');
  assert.equal(await text(page, '.adult-confirm-title'), '18+ Rooms');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "I'm 18+ and I understand");
  await page.keyboard.press('Escape');
  await until(page, () => !document.querySelector('.adult-confirm-overlay'));
  assert.equal(await page.$eval('.room-tree-18', (e) => e.getAttribute('aria-checked')), 'false');
  assert.deepEqual(await rowNames(page), ['Lounge']);

  await page.click('.room-tree-18');
  await page.click('.adult-confirm-yes');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 2);
  assert.deepEqual(await rowNames(page), ['Lounge', 'After Dark'], 'general rooms before 18+ rooms');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('roomTreeShow18')), '1');
  assert.match(await text(page, '.room-tree-18 small'), /^1 room · adults only$/);
  assert.equal(await page.$eval('#adult-rules-home-room-search', (e) => e.hidden || e.classList.contains('is-collapsed')), false);
  await page.click('.adult-rules-toggle');
  assert.equal(await page.evaluate(() => localStorage.getItem('adultRulesCollapsed')), '1');
  assert.equal(await text(page, '.adult-rules-toggle'), 'Show rules');

  // A country without 18+ rooms hides the rules; turning the switch off needs no question.
  await page.click('.room-tree-country[data-country="PH"]');
  await until(page, () => document.getElementById('adult-rules-home-room-search').hidden);
  await page.click('.room-tree-18');
  await until(page, () => sessionStorage.getItem('roomTreeShow18') === '0');
  assert.equal(await page.$$eval('.adult-confirm-overlay', (els) => els.length), 0);
  await context.close();
});

test('creating a room: the form, the 18+ question, and a second user sees the new room', { skip }, async () => {
  const a = await openRooms(admin);
  const j = await openRooms(japan);
  const { page } = a;
  await until(page, () => !document.getElementById('home-create-room').hidden);
  await page.click('#home-create-room');
  await until(page, () => document.getElementById('create-room-modal').style.display === 'flex');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'create-room-name');
  assert.equal(await page.$eval('#create-room-submit', (b) => b.disabled), true);
  // No region of the user's own: the placeholder stands selected.
  assert.deepEqual(await page.$eval('#create-room-region', (s) => [s.value, s.selectedOptions[0].textContent, s.selectedOptions[0].disabled]),
    ['', 'Choose a country…', true]);

  await page.fill('#create-room-name', '   ');
  assert.equal(await page.$eval('#create-room-submit', (b) => b.disabled), true, 'spaces are no name');
  await page.fill('#create-room-name', 'Tokyo Nights');
  await page.click('.create-room-cat[data-category="adult"]');
  await page.click('.adult-confirm-cancel');
  const selected = () => page.$eval('.create-room-cat.is-selected', (b) => b.dataset.category);
  assert.equal(await selected(), 'general', 'cancelling keeps the category');
  await page.click('.create-room-cat[data-category="private"]');
  assert.equal(await selected(), 'private');
  await page.click('.create-room-cat[data-category="general"]');
  await page.selectOption('#create-room-region', 'JP');
  await page.press('#create-room-name', 'Enter');
  await until(page, () => document.getElementById('create-room-modal').style.display === 'none');

  // The main window opens a room window; this one is a pop-out, so it only lists the room.
  await until(page, () => window.__zcCore.S.channels.some((c) => c.name === 'Tokyo Nights' && c.is_member === 1));
  assert.equal(sql(srv, "SELECT country_code || room_category || is_private FROM channels WHERE name = 'Tokyo Nights'"), 'JPgeneral0');
  assert.equal(await page.evaluate(() => Array.from(window.__hostDouble.windows.keys()).some((l) => l.startsWith('room-'))), false);

  // The other user's window lists it under Japan without asking.
  await until(j.page, () => Array.from(document.querySelectorAll('#home-room-list .room-list-name')).some((e) => e.textContent === 'Tokyo Nights'));
  assert.deepEqual((await treeNodes(j.page))[0], ['JP', '1']);

  // A room without a region: "create-channel" carries no region at all.
  await page.click('#home-create-room');
  await page.evaluate(() => {
    const s = window.__zcCore.S.socket;
    window.__sent = [];
    const emit = s.emit.bind(s);
    s.emit = (ev, ...args) => { window.__sent.push([ev, ...args]); return emit(ev, ...args); };
  });
  await page.fill('#create-room-name', 'Nowhere');
  await page.click('#create-room-submit');
  await until(page, () => window.__sent.some(([ev]) => ev === 'create-channel'));
  assert.deepEqual(await page.evaluate(() => window.__sent.find(([ev]) => ev === 'create-channel')[1]),
    { name: 'Nowhere', isPrivate: false, roomCategory: 'general' });
  // Without a connection the button only records why.
  await page.evaluate(() => window.__zcCore.S.socket.disconnect());
  await page.click('#home-create-room');
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Not connected to the server.'));
  assert.equal(await page.$eval('#create-room-modal', (m) => m.style.display), 'none');
  assert.deepEqual([...a.errors, ...j.errors], []);
  await a.context.close();
  await j.context.close();
});

test('room menu: join only for others, rename and two-step delete for staff; the same name sends nothing', { skip }, async () => {
  const j = await openRooms(japan);
  await j.page.click('.room-tree-country[data-country="PH"]');
  await until(j.page, () => document.querySelector('#home-room-list .room-list-item[data-code="music-hall"]'));
  await j.page.click('#home-room-list .room-list-item[data-code="music-hall"]', { button: 'right' });
  assert.deepEqual(await j.page.$$eval('#home-room-ctx .room-ctx-item', (els) => els.map((e) => e.textContent)), ['🚪Join Room']);
  await j.page.mouse.click(5, 300); // on the window's edge
  await until(j.page, () => !document.getElementById('home-room-ctx'));

  const { page, context } = await openRooms(admin);
  await page.click('.room-tree-country[data-country="PH"]');
  const row = '#home-room-list .room-list-item[data-code="music-hall"]';
  await until(page, (sel) => document.querySelector(sel), row);
  await page.evaluate(() => {
    const s = window.__zcCore.S.socket;
    window.__sent = [];
    const emit = s.emit.bind(s);
    s.emit = (ev, ...args) => { window.__sent.push(ev); return emit(ev, ...args); };
  });
  const menu = async () => {
    await page.click(row, { button: 'right' });
    return page.$$eval('#home-room-ctx .room-ctx-item', (els) => els.map((e) => e.dataset.action));
  };
  assert.deepEqual(await menu(), ['join', 'rename', 'visibility', 'delete']);
  assert.equal(await page.$$eval('#home-room-ctx .room-ctx-divider', (els) => els.length), 1);
  await page.click('#home-room-ctx [data-action="rename"]');
  assert.equal(await text(page, '#native-dialog-text'), 'Enter a new name for "Music Hall":');
  await page.click('#native-dialog-ok');
  assert.deepEqual(await page.evaluate(() => window.__sent.filter((e) => e === 'rename-channel')), [], 'an unchanged name is not sent');

  await menu();
  await page.click('#home-room-ctx [data-action="rename"]');
  // The field stops at the longest name the server takes.
  await page.fill('#native-dialog-input', '');
  await page.locator('#native-dialog-input').pressSequentially('n'.repeat(55));
  assert.equal((await page.inputValue('#native-dialog-input')).length, 50);
  await page.fill('#native-dialog-input', 'Concert Hall');
  await page.click('#native-dialog-ok');
  await until(page, (sel) => document.querySelector(sel + ' .room-list-name')?.textContent === 'Concert Hall', row);

  await menu();
  await page.click('#home-room-ctx [data-action="delete"]');
  assert.equal(await text(page, '#native-dialog-text'), 'Delete "Concert Hall"? This cannot be undone.');
  await page.click('#native-dialog-ok');
  await until(page, () => document.getElementById('native-dialog-ok').textContent === 'Delete Forever');
  await page.click('#native-dialog-cancel');
  assert.deepEqual(await page.evaluate(() => window.__sent.filter((e) => e === 'delete-channel')), [], 'one yes is not enough');
  await menu();
  await page.click('#home-room-ctx [data-action="delete"]');
  await page.click('#native-dialog-ok');
  await until(page, () => document.getElementById('native-dialog-ok').textContent === 'Delete Forever');
  await page.click('#native-dialog-ok');
  await until(page, (sel) => !document.querySelector(sel), row);
  await until(j.page, () => !document.querySelector('#home-room-list .room-list-item[data-code="music-hall"]'));
  await context.close();
  await j.context.close();
});

test('banners: a link opens through the system browser, an unsafe one nowhere, an ended one leaves by itself', { skip }, async () => {
  const post = (body) => fetch(srv.url + '/api/admin/room-banners', { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + admin.token }, body: JSON.stringify(body) });
  const endsAt = new Date(Date.now() + 60000).toISOString();
  assert.equal((await post({ title: 'Short Sale', action: 'url', url: '/shop?a=1&b=<2>', ctaLabel: 'Go', endsAt })).status, 200);
  // A banner saved before the link rules, which the server no longer accepts: the client still
  // refuses to open it.
  sql(srv, "INSERT INTO room_banners(position, title, action, url, created_at) VALUES(99, 'Old <b>', 'url', 'javascript:alert(1)', 0)");

  const bridge = `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;
  const { page, context } = await openPage(browser, site.origin, {
    path: '/index.html?popout=rooms&code=self', bridge, clock: true, viewport: { width: 700, height: 640 },
    local: { zorvchat_server_url: srv.url },
    session: { lumet_token: japan.token, lumet_user: JSON.stringify(japan.user) },
  });
  const titles = () => page.$$eval('.zc-promo-banners .zsb-title', (els) => els.map((e) => e.firstChild.textContent));
  await until(page, () => document.querySelectorAll('.zc-promo-banners .zsb-banner').length === 3);
  assert.deepEqual(await titles(), ['Welcome to ZorvChat', 'Short Sale', 'Old <b>']);
  assert.equal(await page.$$eval('.zsb-manage', (els) => els.length), 0, 'no manage button for a plain user');
  const opened = () => page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'opener.openUrl').map((o) => o.args.url));

  await page.click('.zsb-banner:has-text("Old")');
  await page.click('.zsb-banner:has-text("Short Sale")');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl'));
  assert.deepEqual(await opened(), [srv.url + '/shop?a=1&b=<2>']);

  await page.clock.fastForward(61000);
  await until(page, () => document.querySelectorAll('.zc-promo-banners .zsb-banner').length === 2);
  assert.deepEqual(await titles(), ['Welcome to ZorvChat', 'Old <b>']);
  await context.close();
});

test('the country finder: shown for many countries, filters as one types, Enter picks the first match', { skip }, async () => {
  const s = await connect(srv, admin.token, 'finder');
  for (const c of ['DE', 'FR', 'BR', 'KE', 'NZ', 'IT']) {
    assert.equal((await s.emitWithAck('create-channel', { name: 'Room ' + c, isPrivate: false, roomCategory: 'general', countryCode: c })).success, true);
  }
  s.disconnect();
  const { page, context } = await openRooms(japan);
  await until(page, () => document.querySelectorAll('.room-tree-country').length > 6 && document.querySelector('.room-tree-find'));
  await page.click('.room-tree-find');
  await page.keyboard.type('fr');
  const shown = () => page.$$eval('.room-tree-country', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.country));
  assert.deepEqual(await shown(), ['FR'], 'by name or code');
  await page.keyboard.type('x');
  await until(page, () => document.querySelector('.room-tree-nomatch'));
  // A redraw from the server keeps the typed text and the focus.
  await page.evaluate(() => window.__zcCore.S.socket.emit('get-channels'));
  await page.evaluate(() => window.__zcRoomBrowser.renderRoomList());
  assert.equal(await page.evaluate(() => document.activeElement.className + '|' + document.activeElement.value), 'room-tree-find|frx');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Enter');
  await until(page, () => document.querySelector('.room-tree-country[data-country="FR"].is-selected'));
  assert.deepEqual(await rowNames(page), ['Room FR']);
  await context.close();
});

test('main window: a room made in another window opens here, and the home footer counts the rooms in view', { skip }, async () => {
  const bridge = `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;
  const main = (who) => openPage(browser, site.origin, { bridge, local: { zorvchat_server_url: srv.url, zc_mic_welcome_done: '1' },
    session: { lumet_token: who.token, lumet_user: JSON.stringify(who.user) } });
  const j = await main(japan);
  await until(j.page, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.channels.length > 0);
  await until(j.page, () => document.getElementById('home-stat-rooms').textContent === '1');

  const a = await main(admin);
  await until(a.page, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.channels.length > 0);
  const s = await connect(srv, admin.token, 'elsewhere');
  const { channel } = await s.emitWithAck('create-channel', { name: 'Opened Here', isPrivate: false, roomCategory: 'general' });
  s.disconnect();
  await until(a.page, (code) => window.__hostDouble.windows.has('room-' + code), channel.code);
  assert.equal(await a.page.evaluate((code) => window.__hostDouble.windows.get('room-' + code).options.title, channel.code), 'Opened Here');
  await a.context.close();
  await j.context.close();
});

test('room fetch: a failure with no rooms known says so, an expired session signs out', { skip }, async () => {
  const { page, context } = await openRooms(japan);
  await context.route('**/api/channels', (r) => r.abort());
  await page.evaluate(() => {
    window.__zcCore.S.channels = [];
    return window.__zcRoomBrowser.fetchRoomList();
  });
  assert.equal(await text(page, '#home-room-list .room-list-empty-title'), 'Could not load rooms.');
  await context.unroute('**/api/channels');
  await context.route('**/api/channels', (r) => r.fulfill({ status: 401, contentType: 'application/json', body: '{"error":"expired"}' }));
  await page.evaluate(() => window.__zcRoomBrowser.fetchRoomList());
  await until(page, () => !sessionStorage.getItem('lumet_token') && !window.__zcCore.S.user);
  await context.close();
});

test('a long list holds a screenful of rows and more as it is scrolled to its end', { skip }, async () => {
  const s = await connect(srv, admin.token, 'many');
  for (let i = 0; i < 90; i++) {
    const a = await s.emitWithAck('create-channel', { name: 'Fjord ' + String(i).padStart(2, '0'), isPrivate: false, roomCategory: 'general', countryCode: 'NO' });
    assert.equal(a.success, true);
  }
  s.disconnect();
  const { page, context, errors } = await openRooms(japan);
  await page.click('.room-tree-country[data-country="NO"]');
  const count = () => page.$$eval('#home-room-list .room-list-item', (els) => els.length);
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 40);
  assert.equal(await text(page, '#home-room-count'), '· 90 rooms');
  const box = await page.locator('#home-room-list').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  for (let i = 0; i < 20 && (await count()) < 90; i++) {
    await page.mouse.wheel(0, 4000);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  assert.equal(await count(), 90);
  const names = await rowNames(page);
  assert.deepEqual(names, Array.from({ length: 90 }, (_, i) => 'Fjord ' + String(i).padStart(2, '0')), 'in list order, each once');
  // A new search starts again from the top with a screenful.
  await page.fill('#home-room-search', 'fjord');
  await until(page, () => document.querySelectorAll('#home-room-list .room-list-item').length === 40 &&
    document.getElementById('home-room-list').scrollTop === 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('banners: staff keep them on their own page, and a What\'s New banner opens the What\'s New window', { skip }, async () => {
  const { page, context } = await openRooms(admin);
  await page.waitForSelector('.zsb-manage');
  await page.click('.zsb-manage');
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl'));
  const url = await page.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'opener.openUrl').args.url);
  assert.match(url, new RegExp('^' + srv.url + '/RoomBanners#ticket=[0-9a-f]{64}$'));

  const manager = await openPage(browser, srv.url, { path: url.slice(srv.url.length) });
  const m = manager.page;
  await m.waitForSelector('#tools:not([hidden])');
  await m.fill('#b-title', 'Fresh notes');
  await m.selectOption('#b-action', 'whatsnew');
  await m.selectOption('#b-theme', 'gold');
  await m.click('#save');
  await until(m, () => /^Added/.test(document.getElementById('status').textContent));
  // The rooms window hears of it and shows it; its action opens the What's New window, not a dialog that cannot load.
  const banner = '.zsb-banner:has-text("Fresh notes")';
  await page.waitForSelector(banner);
  await page.click(banner);
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'whatsnew-self'));
  assert.equal(await page.$('#zwn-dialog'), null);

  const row = m.locator('#banners tr', { hasText: 'Fresh notes' });
  await row.locator('.toggle').click();
  await page.waitForSelector(banner, { state: 'detached' });
  assert.equal(await row.locator('td').nth(2).textContent(), 'hidden');
  m.once('dialog', (d) => d.accept());
  await row.locator('.delete').click();
  await until(m, () => /^Removed/.test(document.getElementById('status').textContent));
  // The page reloads its table after the answer.
  await until(m, () => !Array.from(document.querySelectorAll('#banners tr')).some((tr) => tr.textContent.includes('Fresh notes')));

  const ticket = await fetch(srv.url + '/api/page-ticket', { method: 'POST', headers: { Authorization: 'Bearer ' + japan.token } })
    .then((r) => r.json()).then((b) => b.ticket);
  const refused = await openPage(browser, srv.url, { path: '/RoomBanners#ticket=' + ticket });
  await until(refused.page, () => document.getElementById('status').textContent === 'Only administrators can use this page.');
  await refused.context.close();
  await manager.context.close();
  await context.close();
});
