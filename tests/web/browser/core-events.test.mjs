// The core's own server events, fed through a real socket.io client object as if they had
// arrived from the server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootedPage } from '../lib/harness.mjs';

let fixture, page;
before(async () => {
  fixture = await bootedPage();
  ({ page } = fixture);
  await page.addScriptTag({ url: '/js/socket.io.min.js' });
});
after(() => fixture?.close());

// Signs the window in with a socket that is never connected to anything.
function signIn() {
  return page.evaluate(() => {
    const core = window.__zcCore;
    sessionStorage.setItem('lumet_token', 't0');
    core.S.user = { id: 1, username: 'alice', displayName: 'Alice' };
    sessionStorage.setItem('lumet_user', JSON.stringify(core.S.user));
    const socket = window.io('http://127.0.0.1:9', { autoConnect: false, auth: { token: 't0' } });
    core.installDispatcher(socket);
    socket.connected = true;
    core.S.socket = socket;
    window.__deliver = (ev, ...args) => socket.onpacket({ type: 2, nsp: '/', data: [ev, ...args] });
  });
}

const deliver = (ev, ...args) => page.evaluate(([ev, args]) => window.__deliver(ev, ...args), [ev, args]);
const lastEntries = (n) => page.evaluate((n) => __zcCore.S.notifications.slice(0, n).map((e) => e.title + ': ' + e.message), n);

test('toast and error-msg become notification entries', async () => {
  await signIn();
  await page.evaluate(() => { __zcCore.S.notifications = []; });
  const cases = [
    ['toast', ['Hi'], 'Notice: Hi'],
    ['toast', [{ message: 'Saved', type: 'success' }], 'Success: Saved'],
    ['toast', [{ type: 'error' }], null],
    ['toast', [5], null],
    ['error-msg', ['Banned bob'], 'Success: Banned bob'],
    ['error-msg', ['Bannedbob'], 'Error: Bannedbob'],
    ['error-msg', ['Deleted user carol'], 'Success: Deleted user carol'],
    ['error-msg', [''], null],
    ['error-msg', [{ text: 'x' }], null],
  ];
  for (const [ev, args, want] of cases) {
    const before = await page.evaluate(() => __zcCore.S.notifications.length);
    await deliver(ev, ...args);
    const after = await page.evaluate(() => __zcCore.S.notifications.length);
    if (want === null) assert.equal(after, before, ev + ' ' + JSON.stringify(args) + ' records nothing');
    else assert.deepEqual(await lastEntries(1), [want], ev + ' ' + JSON.stringify(args));
  }
});

test('settings, preferences, session and token events', async () => {
  await signIn();
  await page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', '<div class="room-menu-services-item" id="svc">Services</div>');
    localStorage.removeItem('lumet_rt_default');
  });
  await deliver('server-settings', { services_enabled: 'true', room_design: 'modern' });
  await deliver('server-settings', ['not', 'an', 'object']);
  assert.deepEqual(await page.evaluate(() => [__zcCore.S.serverSettings, document.getElementById('svc').style.display]),
    [{ services_enabled: 'true', room_design: 'modern' }, '']);
  await deliver('server-setting-changed', { key: 'services_enabled', value: 'false' });
  await deliver('server-setting-changed', { value: 'x' });
  assert.deepEqual(await page.evaluate(() => [__zcCore.S.serverSettings.services_enabled, document.getElementById('svc').style.display]),
    ['false', 'none']);

  await deliver('preferences', { default_room_settings: '{"fontSize":14}' });
  await deliver('preferences', { default_room_settings: '{broken' });
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_rt_default')), '{"fontSize":14}');

  await deliver('session-info', { displayName: 'Alice B', status: 'busy' });
  assert.deepEqual(await page.evaluate(() => JSON.parse(sessionStorage.getItem('lumet_user'))),
    { id: 1, username: 'alice', displayName: 'Alice B', status: 'busy' });

  await deliver('admin-renamed-you', { token: 't2' });
  assert.deepEqual(await page.evaluate(() => [sessionStorage.getItem('lumet_token'), __zcCore.S.socket.auth.token]), ['t2', 't2']);
  await deliver('renamed', { token: 't3', user: { displayName: '' } });
  assert.deepEqual(await page.evaluate(() => [sessionStorage.getItem('lumet_token'), __zcCore.S.user.displayName,
    JSON.parse(sessionStorage.getItem('lumet_user')).displayName]), ['t3', 'alice', 'alice']);
});

test('force-logout and banned end the session only for the known reasons', async () => {
  const cases = [
    ['force-logout', { reason: 'something-else' }, true, null],
    ['force-logout', null, true, null],
    ['force-logout', { reason: 'gatekeeper' }, false, { maintenance: true }],
    ['force-logout', { reason: 'account_deleted' }, false, { ban: { live: true, deleted: true } }],
    ['banned', { reason: 'spam' }, false, { ban: { live: true, reason: 'spam' } }],
    ['banned', {}, false, { ban: { live: true, reason: '' } }],
  ];
  for (const [ev, payload, signedIn, notice] of cases) {
    await signIn();
    await page.evaluate(() => { __zcCore.S.pendingAuthNotice = null; });
    await deliver(ev, payload);
    const got = await page.evaluate(() => ({
      token: !!sessionStorage.getItem('lumet_token'), user: !!__zcCore.S.user, notice: __zcCore.S.pendingAuthNotice,
      signInShown: !document.getElementById('auth-screen').hidden,
    }));
    const name = ev + ' ' + JSON.stringify(payload);
    assert.equal(got.token, signedIn, name);
    assert.equal(got.user, signedIn, name);
    assert.deepEqual(got.notice, notice, name);
    if (!signedIn) assert.equal(got.signInShown, true, name);
  }
});

test('user-sub-updated: own record, room member lists and drawn names, with valid colours only', async () => {
  await signIn();
  const got = await page.evaluate(() => {
    const S = __zcCore.S;
    S.roomOnlineUsers.R1 = [{ id: 1, subColor: null }, { id: 2, subColor: '#000' }];
    document.body.insertAdjacentHTML('beforeend',
      '<div class="message" data-user-id="1"><span class="message-author">alice</span></div>' +
      '<div class="dm-float-msg-wrap" data-user-id="1"><span class="dm-float-msg-name">alice</span></div>');
    window.__deliver('user-sub-updated', { userId: 1, subColor: '#ff0088', subTier: 'gold' });
    const first = {
      own: [S.user.subColor, S.user.subTier, JSON.parse(sessionStorage.getItem('lumet_user')).subColor],
      members: S.roomOnlineUsers.R1.map((m) => m.subColor),
      author: document.querySelector('.message .message-author').style.color,
      dm: document.querySelector('.dm-float-msg-name').style.color,
    };
    window.__deliver('user-sub-updated', { userId: 1, subColor: 'red;background:url(x)' });
    window.__deliver('user-sub-updated', { userId: 0, subColor: '#111' });
    return { first, after: [S.user.subColor, document.querySelector('.message .message-author').style.color] };
  });
  assert.deepEqual(got.first, {
    own: ['#ff0088', 'gold', '#ff0088'], members: ['#ff0088', '#000'], author: 'rgb(255, 0, 136)', dm: 'rgb(255, 0, 136)',
  });
  assert.deepEqual(got.after, [null, 'rgb(255, 0, 136)'], 'a bad colour clears the record and paints nothing');
});
