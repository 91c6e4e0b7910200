// The settings window in Chromium against the real chat server: who sees which page, the
// search, the layout pickers across windows, and the account pages' flows (password, second
// factor, recovery codes, badges, the data download and deleting one's own account).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask, passwordOf, sql } from '../../lib/browser.mjs';
import { settingsWindow as openSettingsWindow, shownItems } from './lib.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';
import { totpCode } from '../signin/lib.mjs';

const fx = browserFixture({ users: ['sam', 'sue', 'gone', 'rita', 'bea'] });

const settingsWindow = (who, opts) => openSettingsWindow(fx, who, opts);
const open = (page, id) => page.click(`#settings-nav .settings-nav-item[data-page="${id}"]`);
const statusOf = (page, id) => page.textContent('#' + id);
const lastToast = (page) => page.evaluate(() => (window.__zcCore.S.notifications[0] || {}).message || '');
const requestsTo = (page, path) => {
  const seen = [];
  page.on('request', (r) => {
    if (r.url().includes(path)) seen.push(r.url());
  });
  return seen;
};

test('each user sees the pages meant for them; a stored page the user may not see gives way', { skip: fx.skip }, async () => {
  const user = await settingsWindow('sam', { session: { zc_settings_page: 'roles' } });
  const items = await shownItems(user.page);
  assert.ok(items.includes('password') && items.includes('2fa') && items.includes('account'), items.join());
  assert.ok(!items.includes('roles') && !items.includes('badges'), items.join());
  // The stored Roles page is for administrators: the first visible page opens instead.
  assert.equal(await user.page.getAttribute('#settings-nav .settings-nav-item.active', 'data-page'), 'app');
  assert.equal(await user.page.getAttribute('#settings-nav .settings-nav-item.active', 'aria-current'), 'page');

  const admin = await settingsWindow('admin');
  assert.ok((await shownItems(admin.page)).includes('roles'));
  await open(admin.page, 'roles');
  await until(admin.page, () => document.querySelectorAll('#settings-roles-preview .roles-chip').length > 0);
  assert.equal(await admin.page.evaluate(() => sessionStorage.getItem('zc_settings_page')), 'roles');

  // Search reaches a section's text, not only the item names; Escape clears it.
  await user.page.fill('#settings-search', 'backup codes');
  const matches = await user.page.$$eval('#settings-nav .settings-nav-item', (els) => els.filter((e) => !e.hidden && !e.classList.contains('nav-filtered-out')).map((e) => e.dataset.page));
  assert.deepEqual(matches, ['2fa']);
  await user.page.fill('#settings-search', 'zzzz');
  assert.equal(await user.page.isVisible('#settings-nav-empty'), true);
  await user.page.press('#settings-search', 'Escape');
  assert.equal(await user.page.isVisible('#settings-nav-empty'), false);
});

test('at 700 px the window starts in the list view and turns to the page view when widened', { skip: fx.skip }, async () => {
  const { page } = await settingsWindow('sue', { width: 700 });
  assert.equal(await page.getAttribute('#native-settings-modal', 'data-view'), 'list');
  // A view transition applies each change a frame later.
  const view = (want) => until(page, (w) => document.getElementById('native-settings-modal').dataset.view === w, want);
  await open(page, 'layout');
  await view('page');
  await page.click('#settings-back');
  await view('list');
  await page.setViewportSize({ width: 800, height: 640 });
  await view('page');
});

test('the text size reaches every open window; the current size again sends nothing', { skip: fx.skip }, async () => {
  const { page, main } = await settingsWindow('sue');
  await open(page, 'layout');
  await page.click('[data-picker="fontsize"] [data-value="large"]');
  for (const p of [page, main]) await until(p, () => document.documentElement.getAttribute('data-fontsize') === 'large');
  const sent = await main.evaluate(() => {
    window.__sizeEvents = 0;
    window.hostEvents.listen('zorvchat-fontsize-changed', () => { window.__sizeEvents += 1; });
    return true;
  });
  assert.ok(sent);
  await page.click('[data-picker="fontsize"] [data-value="large"]');
  await page.click('[data-picker="density"] [data-value="compact"]');
  await page.waitForTimeout(300);
  assert.equal(await main.evaluate(() => window.__sizeEvents), 0);
  assert.equal(await page.getAttribute('html', 'data-density'), 'compact');
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet-density')), 'compact');
  // Full-size pictures and the reaction size reach the other window through storage.
  await page.click('[data-picker="imagemode"] [data-value="full"]');
  await page.click('[data-picker="emojisize"] [data-value="x-large"]');
  await until(main, () => document.body.classList.contains('image-mode-full') && document.documentElement.getAttribute('data-emojisize') === 'x-large');
});

test('the password page checks before sending and takes the new token', { skip: fx.skip }, async () => {
  const { page } = await settingsWindow('sue');
  await open(page, 'password');
  const sent = requestsTo(page, '/api/auth/change-password');
  for (const [current, fresh, again, text] of [
    ['', 'longenough', 'longenough', 'Current and new password are required.'],
    ['x', 'seven77', 'seven77', 'New password must be at least 8 characters.'],
    ['x', 'longenough', 'longenougH', 'New passwords do not match.'],
  ]) {
    await page.fill('#settings-pw-current', current);
    await page.fill('#settings-pw-new', fresh);
    await page.fill('#settings-pw-again', again);
    await page.click('#settings-pw-save');
    assert.equal(await statusOf(page, 'settings-pw-status'), text);
  }
  assert.equal(sent.length, 0);
  await page.fill('#settings-pw-current', 'wrong-password');
  await page.fill('#settings-pw-new', 'sue-new-password');
  await page.fill('#settings-pw-again', 'sue-new-password');
  await page.click('#settings-pw-save');
  await until(page, () => document.getElementById('settings-pw-status').textContent === 'Current password is incorrect.');

  const before = await page.evaluate(() => sessionStorage.getItem('lumet_token'));
  await page.fill('#settings-pw-current', passwordOf('sue'));
  await page.click('#settings-pw-save');
  await until(page, () => document.getElementById('settings-pw-status').textContent === 'Password changed successfully.');
  const after = await page.evaluate(() => sessionStorage.getItem('lumet_token'));
  assert.notEqual(after, before);
  assert.equal(await page.inputValue('#settings-pw-new'), '');
  const ok = await fetch(fx.srv.url + '/api/auth/login', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: 'sue', password: 'sue-new-password' }) });
  assert.equal(ok.status, 200);
});

test('two-factor: a short code is refused unsent; setup shows the QR and codes; off needs the password', { skip: fx.skip }, async () => {
  const { page } = await settingsWindow('sam');
  await open(page, '2fa');
  await page.click('#settings-2fa-start');
  await until(page, () => document.getElementById('settings-2fa-secret').textContent.length > 10);
  assert.match(await page.getAttribute('#settings-2fa-qr', 'src'), /^data:image\/svg\+xml;base64,/);
  const secret = await page.textContent('#settings-2fa-secret');
  const sent = requestsTo(page, '/api/auth/totp/verify-setup');
  await page.fill('#settings-2fa-code', '12345');
  await page.click('#settings-2fa-confirm');
  assert.equal(await statusOf(page, 'settings-2fa-status'), 'Enter the 6-digit code from your app.');
  assert.equal(sent.length, 0);
  await page.fill('#settings-2fa-code', totpCode(secret));
  await page.click('#settings-2fa-confirm');
  await page.waitForSelector('#settings-2fa-backup:not([hidden])');
  assert.equal((await page.textContent('#settings-2fa-codes')).split('\n').length, 10);
  await page.click('#settings-2fa-done');
  await until(page, () => /Two-factor authentication is on — 10 backup codes remaining/.test(document.getElementById('settings-2fa-on').textContent));

  await page.click('#settings-2fa-disable');
  assert.equal(await statusOf(page, 'settings-2fa-status'), 'Enter your password to continue.');
  await page.fill('#settings-2fa-password', 'not-my-password');
  await page.click('#settings-2fa-disable');
  await until(page, () => document.getElementById('settings-2fa-status').textContent === 'Incorrect password.');
  await page.fill('#settings-2fa-password', passwordOf('sam'));
  await page.click('#settings-2fa-disable');
  await page.waitForSelector('#settings-2fa-enable:not([hidden])');
  assert.equal(await lastToast(page), 'Two-factor authentication disabled');
});

test('recovery codes: ten made with the password, shown once, and one resets a lost password once', { skip: fx.skip }, async () => {
  const { page, main } = await settingsWindow('rita');
  await open(page, 'recovery');
  await until(page, () => document.getElementById('settings-recovery-count').textContent === 'No recovery codes generated yet.');
  await page.click('#settings-recovery-make');
  assert.equal(await statusOf(page, 'settings-recovery-status'), 'Enter your password to continue.');
  await page.fill('#settings-recovery-password', passwordOf('rita'));
  await page.click('#settings-recovery-make');
  await page.waitForSelector('#settings-recovery-codes-box:not([hidden])');
  const codes = (await page.textContent('#settings-recovery-codes')).split('\n');
  assert.equal(codes.length, 10);
  assert.equal(new Set(codes).size, 10);
  // Only their hashes are kept.
  const stored = sql(fx.srv, `SELECT code_hash FROM auth_recovery_codes WHERE user_id = ${fx.login('rita').user.id};`);
  for (const c of codes) assert.ok(!stored.includes(c));
  await page.click('#settings-recovery-done');
  await until(page, () => document.getElementById('settings-recovery-count').textContent === '10 unused recovery codes');

  // The password is lost: the server's reset page, opened without a mailed link, takes the
  // username and a code instead.
  const browserContext = await fx.browser.newContext();
  const resetOnce = async (code, password) => {
    const reset = await browserContext.newPage();
    await reset.goto(fx.srv.url + '/reset-password');
    await reset.fill('#recovery-username', 'rita');
    await reset.fill('#recovery-code', code);
    await reset.fill('#pw1', password);
    await reset.fill('#pw2', password);
    await reset.click('#reset-submit');
    await reset.waitForSelector('#status.done, #status.error');
    const outcome = { ok: await reset.isVisible('#status.done'), text: await reset.textContent('#status') };
    await reset.close();
    return outcome;
  };
  assert.deepEqual(await resetOnce('ZZZZ-ZZZZ-ZZZZ-ZZZZ', 'rita-new-pass'),
    { ok: false, text: 'That username and recovery code do not match an unused code.' });
  assert.equal((await resetOnce(codes[2].toLowerCase(), 'rita-new-pass')).ok, true);
  // The windows signed in with the old password are signed out. The server closes their
  // sockets, which the client does not reopen by itself; its liveness check, every 20 s, does,
  // and the refused token signs the window out.
  await until(main, () => !document.getElementById('auth-screen').hidden, undefined, { timeout: 30000 });
  assert.equal((await resetOnce(codes[2], 'rita-third-pass')).ok, false);
  await browserContext.close();
  const signIn = (password) => fetch(fx.srv.url + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'rita', password }) });
  assert.equal((await signIn(passwordOf('rita'))).status, 401);
  const fresh = await signIn('rita-new-pass');
  assert.equal(fresh.status, 200);
  const { token } = await fresh.json();
  const left = await fetch(fx.srv.url + '/api/auth/recovery-codes/status', { headers: { Authorization: 'Bearer ' + token } });
  assert.equal((await left.json()).remaining, 9);
});

test('badges: a bought badge is chosen on the Badges page and shows beside the name in another user\'s room window', { skip: fx.skip }, async () => {
  // Coins from an administrator, two badges bought with the shop's own request.
  const granted = await fetch(fx.srv.url + '/api/admin/wallet/adjust', { method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + fx.admin.token },
    body: JSON.stringify({ userId: fx.login('bea').user.id, coins: 10 }) });
  assert.equal(granted.status, 200, await granted.text());
  const shop = await fx.socket('bea');
  for (const tier of ['star', 'heart']) {
    const bought = await ask(shop, 'wallet-buy-subscription', { tier, subType: 'badge', months: 1, requestId: 'badge-page-' + tier });
    assert.equal(bought.success, true, JSON.stringify(bought));
  }
  assert.equal((await ask(shop, 'join-channel', { code: 'lounge' })).success !== false, true);
  assert.equal((await ask(shop, 'request-online-users', { code: 'lounge' })).success !== false, true);

  // Sam's room window lists Bea with the first badge she owns, as nothing was chosen yet.
  const room = await openRoomPopout(fx.browser, fx.site, fx.srv, await fx.signIn('sam'), 'lounge');
  fx.pages.push(room);
  await roomShown(room.page, 'lounge');
  const beaBadge = (want) => until(room.page, ([id, title]) => {
    const row = document.querySelector(`#room-float-modal-lounge .user-item[data-user-id="${id}"]`);
    if (!row) return false;
    const badge = row.querySelector('.member-sub-badge');
    return title === undefined ? badge?.title : badge?.title === title;
  }, [fx.login('bea').user.id, want], { timeout: 15000 });
  await beaBadge(undefined);
  const first = await room.page.$eval(`#room-float-modal-lounge .user-item[data-user-id="${fx.login('bea').user.id}"] .member-sub-badge`, (e) => e.title);
  assert.ok(['Star', 'Heart'].includes(first), first);
  const [other, otherTitle] = first === 'Star' ? ['heart', 'Heart'] : ['star', 'Star'];

  // Signed in again, Bea's record carries the tiers, and the settings window offers the page.
  const { page } = await settingsWindow(await fx.signIn('bea'));
  assert.ok((await shownItems(page)).includes('badges'));
  await open(page, 'badges');
  // Each owned badge with the catalogue's icon and name, once the catalogue is in, and None.
  await until(page, () => JSON.stringify([...document.querySelectorAll('#settings-badge-list button')].map((e) => e.textContent.trim()).sort())
    === JSON.stringify(['None', '🌟 Star', '💖 Heart']));
  await page.click(`#settings-badge-list button[data-badge="${other}"]`);
  assert.equal(await page.getAttribute('#settings-badge-list button.active', 'data-badge'), other);
  await page.click('#settings-badge-save');
  await until(page, () => window.__zcCore.S.notifications[0]?.message === 'Badge display updated');
  await beaBadge(otherTitle);
  assert.deepEqual(await page.evaluate(() => JSON.parse(sessionStorage.getItem('lumet_user')).badgeDisplay), [other]);
});

test('Download My Data saves the server\'s export under its file name, and says so only once the host has it', { skip: fx.skip }, async () => {
  const { page } = await settingsWindow('sam');
  await open(page, 'account');
  // A download the host could not finish is an error, never a success.
  await page.evaluate(() => { window.__hostDouble.download = { state: 'interrupted', error: 'Disk full' }; });
  await Promise.all([page.waitForEvent('download'), page.click('#settings-download-data')]);
  await until(page, () => window.__zcCore.S.notifications[0]?.message === 'Disk full');
  assert.ok(!(await page.evaluate(() => window.__zcCore.S.notifications.some((n) => /saved to your Downloads/.test(n.message)))));
  await until(page, () => !document.getElementById('settings-download-data').disabled);
  await page.evaluate(() => { window.__hostDouble.download = null; });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#settings-download-data')]);
  assert.equal(download.suggestedFilename(), 'zorvchat-data-' + fx.login('sam').user.id + '.json');
  const data = JSON.parse(await (await import('node:fs/promises')).readFile(await download.path(), 'utf8'));
  assert.equal(data.account.username, 'sam');
  assert.ok(Array.isArray(data.messages));
  await until(page, () => window.__zcCore.S.notifications[0]?.message === 'Your data was saved to your Downloads folder.');
});

test('deleting one\'s account: an empty password sends nothing, a wrong one is refused, the right one signs out', { skip: fx.skip }, async () => {
  const { page, main } = await settingsWindow('gone');
  await open(page, 'account');
  const emits = await page.evaluate(() => {
    window.__selfDeletes = 0;
    const s = window.__zcCore.S.socket;
    const emit = s.emit.bind(s);
    s.emit = (ev, ...a) => {
      if (ev === 'self-delete-account') window.__selfDeletes += 1;
      return emit(ev, ...a);
    };
    return true;
  });
  assert.ok(emits);
  const answer = async (text) => {
    await page.click('#settings-delete-account');
    await page.waitForSelector('#native-dialog-input', { state: 'visible' });
    await page.fill('#native-dialog-input', text);
    await page.click('#native-dialog-ok');
  };
  await answer('');
  assert.equal(await lastToast(page), 'Password is required.');
  assert.equal(await page.evaluate(() => window.__selfDeletes), 0);
  await answer('not-the-password');
  await until(page, () => window.__zcCore.S.notifications[0]?.message === 'Incorrect password.');
  assert.equal(sql(fx.srv, `SELECT deleted FROM users WHERE username = 'gone';`), '0');

  await answer(passwordOf('gone'));
  await until(page, () => !sessionStorage.getItem('lumet_token') && !document.getElementById('auth-screen').hidden, undefined, { timeout: 15000 });
  assert.equal(sql(fx.srv, `SELECT deleted FROM users WHERE username = 'gone';`), '1');
  await until(main, () => !sessionStorage.getItem('lumet_token'), undefined, { timeout: 15000 });
  const admin = await fx.socket('admin');
  const log = await ask(admin, 'get-deleted-users', {});
  assert.ok(JSON.stringify(log).includes('gone'), JSON.stringify(log));
});

test('every window loads the server\'s chat fonts and writes their font faces', { skip: fx.skip }, async () => {
  const { page } = await fx.home('sam');
  await until(page, () => /@font-face\{font-family:'Great Vibes'/.test(document.getElementById('rt-chat-font-faces')?.textContent || ''));
  const list = await page.evaluate(() => window.__zcCore.S.chatFonts.map((f) => f.key));
  assert.ok(list.includes('vibes'), list.join());
  // The face's file is served where the rule points.
  const url = await page.evaluate(() => new URL(/url\("([^"]+)"\)/.exec(document.getElementById('rt-chat-font-faces').textContent)[1], location.href).href);
  assert.equal((await fetch(url)).status, 200, url);
  // The face really loads.
  await until(page, () => document.fonts.load("16px 'Great Vibes'").then((f) => f.length > 0));
});
