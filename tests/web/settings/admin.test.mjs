// The administration pages of the settings window in Chromium against the real chat server:
// saving settings in one request that other windows follow, the server's own checks of rights
// and values, the gatekeeper, clean-up, the server icon's upload checks, forced updates, and the
// voice relay tested against Debian's coturn.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask, passwordOf, sql } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';
import { startCoturn } from '../../lib/coturn.mjs';

const TURN_SECRET = 'relay-secret-for-tests-8f2a';
let turn;
const fx = browserFixture({
  users: ['plain', 'guest', 'outsider'],
  setup: async () => {
    turn = await startCoturn({ secret: TURN_SECRET });
  },
});
const skip = fx.skip;
after(() => turn?.stop());

async function settingsWindow(who = 'admin', { width = 900 } = {}) {
  const login = who === 'admin' ? await fx.signIn('admin') : await fx.signIn(who);
  const p = await openRoomPopout(fx.browser, fx.site, fx.srv, login, 'self', { viewport: { width, height: 700 }, main: true });
  fx.pages.push(p);
  const page = await p.context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(fx.site.origin + '/index.html?popout=settings&code=self');
  await page.waitForSelector('#native-settings-modal .settings-nav-item.active', { timeout: 15000 });
  await until(page, () => window.__zcCore.S.socket?.connected && Object.keys(window.__zcCore.S.serverSettings).length > 0);
  return { page, main: p.page, context: p.context };
}
const open = (page, id) => page.click(`#settings-nav .settings-nav-item[data-page="${id}"]`);
const toasts = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));
const setting = (key) => sql(fx.srv, `SELECT value FROM server_settings WHERE key = '${key}';`);
const audits = (action) => Number(sql(fx.srv, `SELECT COUNT(*) FROM audit_logs WHERE action = '${action}';`));
// Counts a socket event the page sends.
async function countEmits(page, name) {
  await page.evaluate((n) => {
    window.__emits = window.__emits || {};
    window.__emits[n] = 0;
    const s = window.__zcCore.S.socket;
    if (s.__counted) return;
    s.__counted = true;
    const emit = s.emit.bind(s);
    s.emit = (ev, ...a) => {
      if (ev in window.__emits) window.__emits[ev] += 1;
      return emit(ev, ...a);
    };
  }, name);
  return () => page.evaluate((n) => window.__emits[n], name);
}

test('Save sends every change in one request, clamps the numbers, and other windows follow', { skip }, async () => {
  const a = await settingsWindow();
  const b = await settingsWindow();
  const user = await fx.home('plain');
  await open(a.page, 'branding');
  assert.equal(await a.page.inputValue('#admin-server_name'), setting('server_name') || 'ZorvCHAT');
  assert.equal(await a.page.isVisible('#settings-admin-save'), true);
  const sent = await countEmits(a.page, 'update-server-settings');
  await a.page.fill('#admin-server_name', 'Night Owls');
  await a.page.selectOption('#admin-room_button_shape', 'rectangular');
  await open(a.page, 'limits');
  await a.page.fill('#admin-max_upload_mb', '5000');
  await a.page.fill('#admin-max_poll_options', '');
  await a.page.click('#settings-admin-save');
  await until(a.page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Settings saved.'));
  assert.equal(await sent(), 1);
  assert.equal(setting('server_name'), 'Night Owls');
  assert.equal(setting('max_upload_mb'), '2048');
  assert.equal(setting('max_poll_options'), '2');
  assert.equal(setting('room_button_shape'), 'rectangular');
  assert.equal(audits('update_server_setting'), 4);
  // The window asked to close; the others follow the broadcast.
  assert.ok(await a.page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.close')));
  await until(b.page, () => document.getElementById('admin-server_name').value === 'Night Owls');
  await until(user.page, () => document.documentElement.getAttribute('data-room-btn') === 'rectangular');

  // Nothing changed: nothing is sent.
  await b.page.click('#settings-nav .settings-nav-item[data-page="branding"]');
  const again = await countEmits(b.page, 'update-server-settings');
  await b.page.click('#settings-admin-save');
  await until(b.page, () => window.__zcCore.S.notifications.some((n) => n.message === 'No changes to save.'));
  assert.equal(await again(), 0);
});

test('the server checks rights and values: a plain user is refused, a bad batch stores nothing', { skip }, async () => {
  const plain = await fx.socket('plain');
  const before = sql(fx.srv, 'SELECT group_concat(key || \'=\' || value, \';\') FROM server_settings;');
  const cases = [
    [plain, 'update-server-setting', { key: 'server_name', value: 'Mine' }, /permission/],
    [plain, 'update-server-settings', { settings: { dm_read_status: 'false' } }, /permission/],
  ];
  const admin = await fx.socket('admin');
  cases.push(
    [admin, 'update-server-setting', { key: 'secret_turn_shared_secret', value: 'x' }, /Unknown setting/],
    [admin, 'update-server-setting', { key: 'max_upload_mb', value: '5000' }, /from 1 to 2048/],
    [admin, 'update-server-setting', { key: 'server_icon', value: 'https://evil.example/x.svg' }, /uploaded first/],
    [admin, 'update-server-setting', { key: 'native_min_version', value: '3.1' }, /version like/],
    [admin, 'update-server-settings', { settings: { server_title: 'Fine', dark_theme_enabled: 'maybe' } }, /true or false/],
  );
  for (const [s, event, payload, error] of cases) {
    const answer = await ask(s, event, payload);
    assert.equal(answer.success, false, event + ' ' + JSON.stringify(payload));
    assert.match(answer.error, error);
  }
  assert.equal(sql(fx.srv, 'SELECT group_concat(key || \'=\' || value, \';\') FROM server_settings;'), before);
});

test('a switch saved at once stores its value, and every window shows it', { skip }, async () => {
  const a = await settingsWindow();
  const b = await settingsWindow();
  await open(a.page, 'dm-features');
  assert.equal(await a.page.isVisible('#settings-admin-save'), false);
  assert.equal(await a.page.isChecked('#admin-dm_read_status'), true);
  await a.page.click('#admin-dm_read_status');
  await until(a.page, () => window.__zcCore.S.serverSettings.dm_read_status === 'false');
  assert.equal(setting('dm_read_status'), 'false');
  await until(b.page, () => document.getElementById('admin-dm_read_status').checked === false);
});

test('the gatekeeper: search shows the current text\'s answer, invited users stay, others are signed out', { skip }, async () => {
  const { page } = await settingsWindow();
  const outsider = await fx.home('outsider');
  const guest = await fx.home('guest');
  await open(page, 'gatekeeper');
  await until(page, () => document.getElementById('admin-gate-list').textContent === 'No invited users yet.');
  await page.fill('#admin-gate-input', 'gue');
  await page.waitForSelector('#admin-gate-results [data-user="guest"]');
  await page.dispatchEvent('#admin-gate-results [data-user="guest"]', 'mousedown');
  await until(page, () => !!document.querySelector('#admin-gate-list [data-invited="guest"]'));
  // The results follow the text in the field; the invited user shows as invited.
  await page.fill('#admin-gate-input', 'zzq');
  await until(page, () => document.getElementById('admin-gate-results').textContent === 'No matching users');
  await page.fill('#admin-gate-input', 'guest');
  await page.waitForSelector('#admin-gate-results [data-user="guest"].invited');

  await page.check('#admin-gatekeeper_enabled');
  await page.click('#settings-admin-save');
  await until(outsider.page, () => !sessionStorage.getItem('lumet_token'), undefined, { timeout: 15000 });
  const g = await guest.page.evaluate(() => ({ token: !!sessionStorage.getItem('lumet_token'), connected: !!window.__zcCore.S.socket?.connected, notes: window.__zcCore.S.notifications.map((n) => n.message) }));
  assert.deepEqual(g, { token: true, connected: true, notes: g.notes });
  const refused = await fetch(fx.srv.url + '/api/auth/login', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: 'outsider', password: passwordOf('outsider') }) });
  assert.equal(refused.status, 403);
  assert.equal((await refused.json()).code, 'GATEKEEPER');
  const admitted = await fetch(fx.srv.url + '/api/auth/login', { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username: 'guest', password: passwordOf('guest') }) });
  assert.equal(admitted.status, 200);
  const admin = await fx.socket('admin');
  assert.equal((await ask(admin, 'update-server-setting', { key: 'gatekeeper_enabled', value: 'false' })).success, true);
});

test('clean-up asks first, trims the oldest messages in batches, keeps pinned and archived ones, and audits', { skip }, async () => {
  const admin = await fx.socket('admin');
  const made = await ask(admin, 'create-channel', { name: 'Big Talk', isPrivate: false, roomCategory: 'general' });
  const code = made.channel.code;
  await ask(admin, 'join-channel', { code });
  // About 1.3 MB of messages: forty talkers, each within the room's sending pace.
  const long = 'x'.repeat(3990);
  const ids = [];
  for (let u = 0; u < 40; u++) {
    const s = await fx.socket(await fx.addUser('talker' + u));
    await ask(s, 'join-channel', { code });
    for (let i = 0; i < 8; i++) {
      const sent = await ask(s, 'send-message', { code, content: u + ':' + i + ' ' + long });
      assert.equal(sent.success, true, JSON.stringify(sent));
      ids.push(sent.id);
    }
    s.disconnect();
  }
  assert.equal((await ask(admin, 'pin-message', { code, messageId: ids[0] })).success, true);
  assert.equal((await ask(admin, 'archive-message', { code, messageId: ids[1] })).success, true);

  const { page } = await settingsWindow();
  await open(page, 'cleanup');
  await page.fill('#admin-cleanup_max_size_mb', '1');
  await page.click('#settings-admin-save');
  await until(page, () => window.__zcCore.S.serverSettings.cleanup_max_size_mb === '1');
  const { page: p2 } = await settingsWindow();
  await open(p2, 'cleanup');
  const runs = await countEmits(p2, 'run-cleanup-now');
  await p2.click('#admin-cleanup-run');
  await p2.click('#native-dialog-cancel');
  assert.equal(await runs(), 0);
  await p2.click('#admin-cleanup-run');
  await p2.click('#native-dialog-ok');
  await until(p2, () => /^Cleanup removed \d+ messages\.$/.test(document.getElementById('admin-cleanup-status').textContent), undefined, { timeout: 60000 });
  const removed = Number((await p2.textContent('#admin-cleanup-status')).match(/\d+/)[0]);
  // More than one batch went, the oldest first.
  assert.ok(removed > 100, String(removed));
  const left = sql(fx.srv, `SELECT id FROM messages WHERE channel_id = ${made.channel.id} ORDER BY id;`).split('\n').map(Number);
  assert.ok(left.includes(ids[0]) && left.includes(ids[1]), 'pinned and archived stay');
  assert.ok(!left.includes(ids[2]));
  assert.ok(left.includes(ids[ids.length - 1]), 'the newest stay');
  const entry = JSON.parse(sql(fx.srv, "SELECT metadata FROM audit_logs WHERE action = 'cleanup_messages' ORDER BY id DESC LIMIT 1;"));
  assert.equal(entry.removed, removed);
  await ask(admin, 'update-server-setting', { key: 'cleanup_max_size_mb', value: '0' });
});

test('the server icon: a picture is taken; an SVG with script, a renamed program and an oversize file are refused', { skip }, async () => {
  const { page } = await settingsWindow();
  await open(page, 'branding');
  const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' + '1f15c4890000000d49444154789c636000010000050001' + '0d0a2db40000000049454e44ae426082', 'hex');
  const bad = [
    ['evil.svg', 'image/svg+xml', Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>'), 'Only PNG, JPEG, GIF or WebP pictures.'],
    ['cat.png', 'image/png', Buffer.concat([Buffer.from('MZ\x90\x00\x03\x00\x00\x00', 'binary'), Buffer.alloc(2000)]), 'Only PNG, JPEG, GIF or WebP pictures.'],
    ['huge.png', 'image/png', Buffer.concat([png, Buffer.alloc(2 * 1024 * 1024 + 10)]), 'Image too large (max 2 MB)'],
  ];
  for (const [name, mimeType, buffer, error] of bad) {
    await page.setInputFiles('#admin-icon-file', { name, mimeType, buffer });
    await page.click('#admin-icon-upload');
    await until(page, (e) => window.__zcCore.S.notifications[0]?.message === e || window.__zcCore.S.notifications[0]?.message === 'Upload failed.', error);
    if (name !== 'huge.png') assert.equal((await toasts(page))[0], error, name);
  }
  assert.equal(setting('server_icon'), '');
  assert.equal(sql(fx.srv, "SELECT COUNT(*) FROM audit_logs WHERE action = 'upload_server_icon';"), '0');

  await page.setInputFiles('#admin-icon-file', { name: 'icon.png', mimeType: 'image/png', buffer: png });
  await page.click('#admin-icon-upload');
  await until(page, () => window.__zcCore.S.notifications[0]?.message === 'Server icon updated.');
  assert.match(setting('server_icon'), /^\/uploads\/server-icon-[0-9a-f]+\.png$/);
  await page.waitForSelector('#admin-icon-preview img');
  const served = await fetch(fx.srv.url + setting('server_icon'));
  assert.equal(served.status, 200);
  await page.click('#admin-icon-remove');
  await until(page, () => document.getElementById('admin-icon-preview').textContent === '⬡');
  assert.equal(setting('server_icon'), '');
});

test('force updates: the statistics count connected versions, a notice reaches only its target', { skip }, async () => {
  const target = await fx.home('plain');
  const other = await fx.home('guest');
  const { page } = await settingsWindow();
  await open(page, 'force-update');
  await until(page, () => document.querySelector('#admin-ver-list [data-version="4.7.1"]'));
  assert.match(await page.textContent('#admin-ver-list [data-version="4.7.1"]'), /\d+ users?/);
  await page.fill('#admin-min-version', '4.7');
  await page.click('#admin-min-save');
  assert.equal(await page.textContent('#admin-min-status'), 'Enter a version like 3.1.0');
  await page.fill('#admin-min-version', '1.0.0');
  await page.click('#admin-min-save');
  await until(page, () => document.getElementById('admin-min-status').textContent === 'Minimum version updated.');
  await until(page, () => document.getElementById('admin-ver-min').textContent === '1.0.0');

  await page.fill('#admin-force-message', 'Please update for the new rooms.');
  await page.selectOption('#admin-force-target', 'user');
  await page.fill('#admin-force-user', 'plain');
  await page.click('#admin-force-send');
  await until(page, () => document.getElementById('admin-force-status').textContent === 'Update broadcast sent to 1.');
  await target.page.waitForSelector('#native-dialog', { state: 'visible' });
  assert.equal(await target.page.textContent('#native-dialog-text'), 'Please update for the new rooms.');
  assert.equal(await other.page.isVisible('#native-dialog'), false);
  assert.equal(audits('force_update'), 1);

  // A client below the lowest supported version is turned away.
  const admin = await fx.socket('admin');
  await fetch(fx.srv.url + '/api/admin/min-version', { method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + fx.admin.token },
    body: JSON.stringify({ minVersion: '9.0.0' }) });
  const { io } = await import('socket.io-client');
  const old = io(fx.srv.url, { transports: ['websocket'], reconnection: false, auth: { token: fx.login('guest').token, appVersion: '4.7.1' } });
  const refusal = await new Promise((resolve) => old.once('connect_error', (e) => resolve(e.message)));
  old.close();
  assert.match(refusal, /Update required/);
  await fetch(fx.srv.url + '/api/admin/min-version', { method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + fx.admin.token },
    body: JSON.stringify({ minVersion: '' }) });
  assert.ok(admin.connected);
});

test('the voice relay: the secret never comes back whole; the test dials coturn and tells a wrong secret', { skip, timeout: 90000 }, async () => {
  const { page } = await settingsWindow();
  await open(page, 'turn');
  await until(page, () => document.getElementById('admin-turn-state').textContent === 'STUN only — no relay');
  await page.fill('#admin-turn-urls', `turn:127.0.0.1:${turn.port}?transport=udp`);
  await page.fill('#admin-turn-secret', 'a-wrong-secret-0000');
  await page.click('#admin-turn-test');
  await until(page, () => document.getElementById('admin-turn-result').textContent.startsWith('✗'), undefined, { timeout: 20000 });
  assert.match(await page.textContent('#admin-turn-result'), /TURN allocation failed|No answer/);

  await page.fill('#admin-turn-secret', TURN_SECRET);
  await page.click('#admin-turn-test');
  await until(page, () => document.getElementById('admin-turn-result').textContent.startsWith('✓'), undefined, { timeout: 20000 });
  assert.match(await page.textContent('#admin-turn-result'), /^✓ TURN relay works \(secret auth\)\. Relay candidate 127\.0\.0\.1:\d+\.$/);

  await page.click('#admin-turn-save');
  await until(page, () => document.getElementById('admin-turn-state').textContent === 'Relay active · secret auth');
  assert.equal(await page.getAttribute('#admin-turn-secret', 'placeholder'), 'current: ••••' + TURN_SECRET.slice(-4) + ' — blank keeps it');
  assert.equal(await page.textContent('#admin-turn-src-secret'), 'saved');
  const read = await (await fetch(fx.srv.url + '/api/admin/turn', { headers: { authorization: 'Bearer ' + fx.admin.token } })).text();
  assert.ok(!read.includes(TURN_SECRET.slice(0, -4)), read);
  // What the voice windows get now carries a credential from the saved secret.
  const ice = await (await fetch(fx.srv.url + '/api/ice-servers', { headers: { authorization: 'Bearer ' + fx.login('plain').token } })).json();
  assert.equal(ice.iceServers[0].urls[0], `turn:127.0.0.1:${turn.port}?transport=udp`);
  // Only administrators read or change it.
  const refused = await fetch(fx.srv.url + '/api/admin/turn', { headers: { authorization: 'Bearer ' + fx.login('plain').token } });
  assert.equal(refused.status, 403);
  assert.equal(audits('update_turn'), 1);
  assert.ok(!sql(fx.srv, "SELECT metadata FROM audit_logs WHERE action = 'update_turn';").includes(TURN_SECRET));
});
