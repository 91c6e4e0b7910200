// The home screen in Chromium against the real server: two users become friends and follow
// each other's presence, the add-friend search, a blocked user's request, and the panel's actions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { io } from 'socket.io-client';
import { browserFixture, ask, until, sql as sqlOf } from '../../lib/browser.mjs';
import { closeReport, renameMember } from '../../lib/state.mjs';

const fx = browserFixture({ users: ['hana', 'ivo', 'jun', 'kai', 'lev', 'mia', 'nia', 'oto', 'pax', 'quy'] });
const sql = (statement) => sqlOf(fx.srv, statement);
const idOf = (name) => fx.users[name].user.id;

// A signed-in main window of the user, connected to the server.
async function home(name) {
  const { page } = await fx.home(name);
  await until(page, () => document.getElementById('home-conn-dot').classList.contains('online') &&
    window.__zcCore.S.onlineListReceived);
  return page;
}

const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
const rowIn = (list, uid) => `#${list} .friend-item[data-uid="${uid}"]`;

async function search(page, query) {
  const shown = await page.evaluate(() => document.getElementById('addfriend-modal')?.hidden === false);
  if (!shown) await page.click('#home-quick-addfriend');
  await page.fill('#addfriend-search', query);
}

test('two users become friends and see each other come and go', async () => {
  const hana = await home('hana');
  const ivo = await home('ivo');
  const [hanaId, ivoId] = [idOf('hana'), idOf('ivo')];
  assert.equal(await text(hana, '#friends-list-online .friends-group-label'), 'Online — 1', 'the own row counts');
  assert.equal(await hana.$eval('#friends-empty', (el) => el.hidden), false);

  await search(hana, 'ivo');
  await hana.waitForSelector(`#addfriend-results .addfriend-action[data-uid="${ivoId}"]`);
  await hana.click(`#addfriend-results .addfriend-action[data-uid="${ivoId}"]`);
  await until(hana, () => document.querySelector('#addfriend-results .addfriend-action').textContent === 'Cancel Request');
  await hana.click('#addfriend-close');

  await until(ivo, () => document.getElementById('friends-pending-badge').textContent === '1' &&
    !document.getElementById('home-stat-requests-chip').hidden);
  await ivo.click('.friends-tab[data-tab="requests"]');
  assert.equal(await text(ivo, '#friends-requests-list .friends-group-label'), 'Incoming — 1');
  await ivo.click(`#friends-requests-list .friend-item[data-uid="${hanaId}"] .friend-accept`);
  await ivo.click('.friends-tab[data-tab="friends"]');

  for (const [page, other] of [[hana, ivoId], [ivo, hanaId]]) {
    await page.waitForSelector(rowIn('friends-list-online', other));
    assert.equal(await text(page, '#friends-list-online .friends-group-label'), 'Online — 2');
    assert.equal(await text(page, '#home-friend-count'), '· 1 friend');
    assert.equal(await text(page, '#home-stat-online'), '1');
    assert.equal(await page.$eval('#friends-empty', (el) => el.hidden), true);
  }
  assert.equal(await ivo.$eval('#home-stat-requests-chip', (el) => el.hidden), true);

  // Ivo's window goes away: Hana sees him offline; he comes back and is online again.
  await fx.pages.find((p) => p.page === ivo).context.close();
  await hana.waitForSelector(rowIn('friends-list-offline', ivoId));
  assert.equal(await text(hana, '#friends-list-offline .friends-group-label'), 'Offline — 1');
  assert.equal(await text(hana, '#home-stat-online'), '0');
  const ivoBack = await home('ivo');
  await hana.waitForSelector(rowIn('friends-list-online', ivoId));
  assert.equal(await hana.$eval('#friends-list-offline', (el) => el.hidden), true);

  // Ivo picks his statuses in his own window; Hana sees what the server tells her.
  const pick = async (status, statusText) => {
    await ivoBack.click('#home-status-control');
    await ivoBack.fill('#status-picker-text', statusText);
    await ivoBack.click(`.status-option[data-status="${status}"]`);
    await until(ivoBack, (s) => window.__zcCore.S.user.status === s, status);
  };
  await pick('dnd', '<b>in a meeting</b>');
  const row = rowIn('friends-list-online', ivoId);
  await hana.waitForSelector(row + '.dnd');
  assert.equal(await text(hana, row + ' .friend-status-text'), '<b>in a meeting</b>');
  // Invisible looks offline, without its text; coming back puts him under Online again.
  await pick('invisible', 'hidden');
  await hana.waitForSelector(rowIn('friends-list-offline', ivoId) + '.offline');
  assert.equal(await hana.$$eval(rowIn('friends-list-offline', ivoId) + ' .friend-status-text', (l) => l.length), 0);
  assert.equal(await text(hana, '#home-stat-online'), '0');
  await pick('online', 'back at it');
  await hana.waitForSelector(row + '.online');
  assert.equal(await text(hana, row + ' .friend-status-text'), 'back at it');
  assert.equal(await text(hana, '#home-stat-online'), '1');
});

test('after a reload the friends panel keeps pictures and status texts', async () => {
  const pax = await home('pax');
  const quy = await home('quy');
  const [paxId, quyId] = [idOf('pax'), idOf('quy')];
  // Quy sets a picture and a status in his window; Pax asks and he accepts.
  const png = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5f5f2a60000000049454e44ae426082', 'hex');
  const form = new FormData();
  form.append('avatar', new Blob([png], { type: 'image/png' }), 'quy.png');
  const quyToken = await quy.evaluate(() => sessionStorage.getItem('lumet_token'));
  const up = await (await fetch(fx.srv.url + '/api/upload-avatar', { method: 'POST', headers: { Authorization: 'Bearer ' + quyToken }, body: form })).json();
  assert.match(up.url, /^\/uploads\//);
  await quy.evaluate((url) => window.__zcCore.S.socket.emitWithAck('set-avatar', { url }), up.url);
  await quy.click('#home-status-control');
  await quy.fill('#status-picker-text', 'painting');
  await quy.click('.status-option[data-status="away"]');
  await search(pax, 'quy');
  await pax.click(`#addfriend-results .addfriend-action[data-uid="${quyId}"]`);
  await pax.click('#addfriend-close');
  await until(quy, () => document.getElementById('friends-pending-badge').textContent === '1');
  await quy.click('.friends-tab[data-tab="requests"]');
  await quy.click(`#friends-requests-list .friend-item[data-uid="${paxId}"] .friend-accept`);
  await pax.waitForSelector(rowIn('friends-list-online', quyId));

  await pax.reload();
  await until(pax, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.friends.length === 1);
  const row = rowIn('friends-list-online', quyId);
  await pax.waitForSelector(row + '.away');
  assert.equal(await pax.$eval(row + ' img', (img) => new URL(img.src).pathname), up.url);
  assert.equal(await text(pax, row + ' .friend-status-text'), 'painting');
});

test('search shows a hint, no results, and names as plain text', async () => {
  await renameMember(fx.srv, fx.admin, idOf('jun'), '<img src=x onerror="__pwned=1">Jun');
  const kai = await home('kai');
  await search(kai, 'j');
  await until(kai, () => document.getElementById('addfriend-status').textContent.includes('Type at least 2 characters'));
  await search(kai, 'nobody-here');
  await until(kai, () => document.getElementById('addfriend-status').textContent.includes('No users found.'));
  await search(kai, 'jun');
  await kai.waitForSelector('#addfriend-results .addfriend-row');
  assert.equal(await text(kai, '#addfriend-results .addfriend-name'), '<img src=x onerror="__pwned=1">Jun');
  assert.equal(await kai.$$eval('#addfriend-results img', (l) => l.length), 0);
  assert.equal(await kai.evaluate(() => window.__pwned), undefined);
  assert.equal(await text(kai, '#addfriend-results .addfriend-action'), 'Add');
});

test("a blocked user's request is refused and the button tells the truth", async () => {
  const lev = await home('lev');
  const [levId, miaId] = [idOf('lev'), idOf('mia')];
  await search(lev, 'mia');
  const button = `#addfriend-results .addfriend-action[data-uid="${miaId}"]`;
  await lev.waitForSelector(button);
  // Mia blocks Lev while his search result is on screen.
  assert.equal((await ask(await fx.socket('mia'), 'block-user', { targetUserId: levId })).success, true);
  await lev.click(button);
  await until(lev, () => window.__zcCore.S.notifications.some((n) => n.message === 'You cannot send a friend request to this user.'));
  assert.equal(await text(lev, button), 'Add');
  assert.equal(sql(`SELECT COUNT(*) FROM friendships WHERE requester_id = ${levId}`), '0');
});

test('decline drops the request at once; remove asks first', async () => {
  const kai = await home('kai');
  const jun = await home('jun');
  const [kaiId, junId] = [idOf('kai'), idOf('jun')];
  await search(jun, 'kai');
  await jun.click(`#addfriend-results .addfriend-action[data-uid="${kaiId}"]`);
  await kai.click('.friends-tab[data-tab="requests"]');
  const incoming = `#friends-requests-list .friend-item[data-uid="${junId}"]`;
  await kai.waitForSelector(incoming);
  // Decline removes the row in the same task as the click, before any answer can arrive.
  const gone = await kai.evaluate((sel) => {
    document.querySelector(sel + ' .friend-decline').click();
    return !document.querySelector(sel);
  }, incoming);
  assert.equal(gone, true);
  assert.equal(await kai.$eval('#friends-requests-empty', (el) => el.hidden), false);
  await until(jun, () => document.querySelector('#addfriend-results .addfriend-action').textContent === 'Add');

  await jun.click(`#addfriend-results .addfriend-action[data-uid="${kaiId}"]`);
  await kai.waitForSelector(incoming);
  await kai.click(incoming + ' .friend-accept');
  await kai.click('.friends-tab[data-tab="friends"]');
  await kai.waitForSelector(rowIn('friends-list-online', junId));
  await kai.click(rowIn('friends-list-online', junId) + ' .friend-remove');
  await until(kai, () => document.getElementById('native-dialog').style.display === 'flex');
  assert.match(await text(kai, '#native-dialog-text'), /^Remove .*Jun from your friends list\?$/);
  await kai.click('#native-dialog-cancel');
  assert.equal(sql(`SELECT COUNT(*) FROM friendships WHERE status = 'accepted' AND ${kaiId} IN (requester_id, addressee_id)`), '1');
  await kai.click(rowIn('friends-list-online', junId) + ' .friend-remove');
  await kai.click('#native-dialog-ok');
  await kai.waitForSelector(rowIn('friends-list-online', junId), { state: 'detached' });
  await until(jun, () => window.__zcCore.S.friends.length === 0);
});

test('a block drops the friend, hides their messages, and the Blocked tab lifts it', async () => {
  const [niaId, otoId] = [idOf('nia'), idOf('oto')];
  await fx.befriend('nia', 'oto');
  const nia = await home('nia');
  const oto = await home('oto');
  await nia.waitForSelector(rowIn('friends-list-online', otoId));
  await oto.waitForSelector(rowIn('friends-list-online', niaId));
  await nia.evaluate((id) => {
    document.body.insertAdjacentHTML('beforeend', `<div class="message" data-user-id="${id}">hello</div>`);
    // What the user menu sends.
    window.__zcCore.S.socket.emit('block-user', { targetUserId: id });
  }, otoId);
  await nia.waitForSelector(rowIn('friends-list-online', otoId), { state: 'detached' });
  await until(nia, () => document.querySelector('.message[data-user-id]').classList.contains('user-blocked-hidden'));
  await oto.waitForSelector(rowIn('friends-list-online', niaId), { state: 'detached' });

  await nia.click('#home-quick-connections');
  await nia.click('.conn-tab[data-tab="blocked"]');
  const lift = `#conn-blocked-list .conn-lift[data-uid="${otoId}"]`;
  await nia.waitForSelector(lift);
  assert.equal(await text(nia, '#conn-count-blocked'), '1');
  await nia.click(lift);
  await until(nia, () => document.getElementById('conn-blocked-list').textContent.includes('No blocked users'));
  await until(nia, () => !window.__zcCore.S.blockedUserIds.size);
  assert.equal(sql(`SELECT COUNT(*) FROM user_blocks WHERE user_id = ${niaId}`), '0');
});

test('the greeting turns over within a minute of the hour', async () => {
  const { token, user } = await fx.signIn('lev');
  const cases = [['2026-03-02T04:59:30Z', 'Good Night', 'Good Morning'], ['2026-03-02T20:59:30Z', 'Good Evening', 'Good Night']];
  for (const [time, before, after] of cases) {
    const context = await fx.browser.newContext({ viewport: { width: 384, height: 488 }, timezoneId: 'UTC' });
    const page = await context.newPage();
    await page.addInitScript(({ session, local }) => {
      for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
      for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
    }, { session: { lumet_token: token, lumet_user: JSON.stringify(user) },
      local: { zorvchat_server_url: fx.srv.url, zc_mic_welcome_done: '1' } });
    await page.clock.install({ time: new Date(time) });
    await page.goto(fx.site.origin + '/index.html');
    await until(page, () => !document.getElementById('home-screen').hidden);
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
    assert.equal(await text(page, '#home-greeting'), before, time);
    await page.clock.runFor(60000);
    assert.equal(await text(page, '#home-greeting'), after, time);
    await context.close();
  }
});

test("the Reports tab lists the user's own reports with their outcome", async () => {
  const { token } = await fx.signIn('mia');
  const s = io(fx.srv.url, { transports: ['websocket'], auth: { token, sessionId: 'tab-mia-reports' }, forceNew: true, reconnection: false });
  const ask = (payload) => s.timeout(5000).emitWithAck('submit-report', payload);
  assert.equal((await ask({ type: 'room', category: 'spam', reason: 'flood' })).success, true);
  const resolved = await ask({ type: 'user', category: 'harassment', reason: 'rude', targetUserId: idOf('nia') });
  s.close();
  // Staff dismissed the older report; that it was sent three days ago only time can make.
  await closeReport(fx.srv, fx.admin, resolved.id, 'dismiss');
  sql(`UPDATE reports SET created_at = ${Date.now() - 3 * 86400000} WHERE id = ${resolved.id}`);
  const mia = await home('mia');
  await mia.click('#home-quick-connections');
  await mia.click('.conn-tab[data-tab="reports"]');
  await mia.waitForSelector('#conn-reports-list .conn-report');
  const rows = await mia.$$eval('#conn-reports-list .conn-report', (l) => l.map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
  assert.deepEqual(rows, [
    'Reviewed Harassment nia 3d ago rude Reviewed — no action needed',
    'Open Spam #Deleted room just now flood',
  ]);
  assert.equal(await text(mia, '#conn-count-reports'), '1');
  // The tab is remembered for the next opening.
  assert.equal(await mia.evaluate(() => localStorage.getItem('lumet_connections_tab')), 'reports');
});
