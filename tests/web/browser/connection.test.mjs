// The page against the real chat server: connect, notifications at connect, a forced logout
// on a refused token, and a server that stops and starts again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPage, until, haveServer, HOST_DOUBLE, pauseSoon } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let browser, site, server, login;

browserFixture({
  setup: (f) => {
    ({ srv: server, browser, site, admin: login } = f);
  },
});

function signedIn(extra = {}) {
  return {
    local: { zorvchat_server_url: server.url },
    session: { lumet_token: login.token, lumet_user: JSON.stringify(login.user) },
    ...extra,
  };
}

const connected = () => !!(__zcCore.S.socket && __zcCore.S.socket.connected);
const texts = () => __zcCore.S.notifications.map((n) => n.title + ': ' + n.message);

test('a signed-in window connects, identifies itself and loads its notifications', { skip }, async () => {
  const { page, context, errors } = await openPage(browser, site.origin, signedIn());
  await until(page, connected);
  await until(page, () => __zcCore.S.notifications.length > 0);
  const got = await page.evaluate(() => {
    const s = __zcCore.S.socket;
    return {
      home: !document.getElementById('home-screen').hidden,
      dot: document.getElementById('home-conn-dot').className,
      title: document.getElementById('home-conn').title,
      auth: { ...s.auth, token: s.auth.token === sessionStorage.getItem('lumet_token') },
      tab: sessionStorage.getItem('lumet_tab_id'),
      device: localStorage.getItem('lumet_device_id'),
      badge: document.getElementById('home-notif-badge').textContent,
      user: __zcCore.S.user.username,
      tokenInLocal: Object.keys(localStorage).some((k) => localStorage.getItem(k).includes(sessionStorage.getItem('lumet_token'))),
    };
  });
  assert.equal(got.home, true);
  assert.equal(got.dot, 'server-status-dot online');
  assert.equal(got.title, 'Connected — live');
  assert.deepEqual(got.auth, { token: true, sessionId: got.tab, isNative: true, deviceId: got.device, macAddresses: [], appVersion: '4.7.1' });
  assert.equal(got.badge, '1');
  assert.equal(got.user, 'admin');
  assert.equal(got.tokenInLocal, false, 'the token stays in session storage');

  // Reading the entry here tells the server, and the server's echo changes nothing more.
  await page.click('#home-notif-btn');
  await page.click('.nc-item');
  await until(page, () => document.getElementById('home-notif-badge').style.display === 'none');
  const check = await server.login();
  assert.ok(check.token);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a refused token ends the session and shows the sign-in screen', { skip }, async () => {
  const { page, context } = await openPage(browser, site.origin,
    signedIn({ session: { lumet_token: 'not-a-token', lumet_user: JSON.stringify(login.user) } }));
  await until(page, () => !document.getElementById('auth-screen').hidden && !sessionStorage.getItem('lumet_token'));
  const got = await page.evaluate(() => ({
    user: sessionStorage.getItem('lumet_user'), socket: __zcCore.S.socket, home: !document.getElementById('home-screen').hidden,
  }));
  assert.deepEqual(got, { user: null, socket: null, home: false });
  await context.close();
});

test('the window survives the server stopping and starting: banners, messages, catch-up', { skip }, async () => {
  const { page, context } = await openPage(browser, site.origin, signedIn({ clock: true }));
  await until(page, connected);
  await page.evaluate(() => {
    // A room window as the room feature would keep it, and a record of what the socket sends.
    const room = document.createElement('div');
    room.className = 'room-float-modal';
    room.innerHTML = '<div id="room-float-conn-banner-R1" style="display:none"></div>';
    document.body.appendChild(room);
    __zcCore.S.roomModals.R1 = room;
    __zcCore.S.roomModalStates.R1 = { lastMessageId: 42 };
    window.__sent = [];
    const s = __zcCore.S.socket;
    const emit = s.emit.bind(s);
    s.emit = (ev, ...args) => { window.__sent.push([ev, typeof args[0] === 'function' ? null : args[0]]); return emit(ev, ...args); };
    window.__banners = [];
    new MutationObserver(() => {
      const b = document.getElementById('room-float-conn-banner-R1');
      const entry = b.className + ' | ' + b.textContent;
      if (window.__banners[window.__banners.length - 1] !== entry) window.__banners.push(entry);
    }).observe(room, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await pauseSoon(page);

  // Focus bursts within a second send one liveness ping.
  await page.evaluate(() => { for (let i = 0; i < 3; i++) window.dispatchEvent(new Event('focus')); });
  assert.equal(await page.evaluate(() => window.__sent.filter(([e]) => e === 'ping-check').length), 1);

  await server.stop();
  await until(page, () => !__zcCore.S.socket.connected);
  await page.clock.runFor(2400);
  assert.equal(await page.evaluate(() => __zcCore.S.lossShown), false, 'a short loss is not shown');
  await page.clock.runFor(200);
  const lost = await page.evaluate(() => ({
    title: document.getElementById('home-conn').title,
    dot: document.getElementById('home-conn-dot').className,
    last: __zcCore.S.notifications[0].title + ': ' + __zcCore.S.notifications[0].message,
    banner: window.__banners[window.__banners.length - 1],
  }));
  assert.deepEqual(lost, {
    title: 'Reconnecting…', dot: 'server-status-dot', last: 'Warning: Connection lost — attempting to reconnect…',
    banner: 'room-float-conn-banner room-float-conn-banner--lost | Connection lost — attempting to reconnect…',
  });

  // A loss of 30 s leaves voice everywhere, once.
  await page.evaluate(() => {
    window.__voice = [];
    __zcCore.setHook('voiceDrop', () => window.__voice.push('drop'));
    __zcCore.setHook('voiceOnConnect', (was) => window.__voice.push('connect:' + was));
  });
  for (let t = 2600; t < 30000; t += 2500) {
    await page.clock.runFor(2500);
    await page.waitForTimeout(20);
  }
  assert.deepEqual(await page.evaluate(() => window.__voice), ['drop']);

  await server.start();
  for (let i = 0; i < 30 && !(await page.evaluate(connected)); i++) {
    await page.clock.runFor(1000);
    await page.waitForTimeout(100);
  }
  await until(page, connected);
  await until(page, () => __zcCore.S.notifications.some((n) => n.message === 'Back online — connection restored.'));
  const back = await page.evaluate(() => ({
    title: document.getElementById('home-conn').title,
    banners: window.__banners,
    sent: window.__sent,
    pending: __zcCore.S.roomModalStates.R1.pendingCatchup,
  }));
  assert.equal(back.title, 'Connected — live');
  assert.ok(back.banners.some((b) => b.startsWith('room-float-conn-banner room-float-conn-banner--reconnecting | Reconnecting')),
    back.banners.join('\n'));
  assert.equal(back.banners[back.banners.length - 1],
    'room-float-conn-banner room-float-conn-banner--restored | Back online — connection restored');
  assert.deepEqual(back.sent.filter(([e]) => e === 'request-online-users' || e === 'get-messages'),
    [['request-online-users', { code: 'R1' }], ['get-messages', { code: 'R1', after: 42 }]]);
  assert.ok(back.sent.some(([e, p]) => e === 'get-notifications' && p.limit === 50 && p.includeRead === true));
  assert.equal(back.pending, true);
  assert.equal((await page.evaluate(texts)).filter((t) => t.startsWith('Success: Back online')).length, 1);
  assert.deepEqual(await page.evaluate(() => window.__voice), ['drop', 'connect:true']);

  await page.clock.runFor(3400);
  assert.equal(await page.evaluate(() => document.getElementById('room-float-conn-banner-R1').style.display), 'none');

  // Closing the connection on purpose shows no loss at all (the liveness timer may connect it again).
  await page.evaluate(() => __zcCore.S.socket.disconnect());
  await page.clock.runFor(31000);
  assert.equal(await page.evaluate(() => __zcCore.S.lossShown), false);
  assert.equal(await page.evaluate(() => window.__voice.filter((v) => v === 'drop').length), 1,
    'no voice drop after a close on purpose');
  await context.close();
});

test('with the host double: the host names the server, the page shows the window and connects', { skip }, async () => {
  const config = `window.__hostDoubleConfig = { serverUrl: ${JSON.stringify(server.url)} };`;
  const { page, context, errors } = await openPage(browser, site.origin, {
    session: { lumet_token: login.token, lumet_user: JSON.stringify(login.user) },
    bridge: config + '\n' + readFileSync(HOST_DOUBLE, 'utf8'),
  });
  await until(page, connected);
  await until(page, () => (__zcCore.S.socket.auth.macAddresses || []).length === 1);
  const got = await page.evaluate(() => ({
    apiBase: __zcCore.S.apiBase,
    shown: window.__hostDouble.calls.some((c) => c.name === 'show_main_window'),
    asked: window.__hostDouble.calls.map((c) => c.name).filter((n) => n !== 'show_main_window').sort(),
    active: localStorage.getItem('zorvchat_server_active'),
    current: __zcCore.S.currentWindow && __zcCore.S.currentWindow.label,
  }));
  assert.deepEqual(got, {
    apiBase: server.url, shown: true, active: null, current: 'main',
    asked: ['default_server_url', 'get_mac_addresses', 'grant_media_permissions', 'is_app_store', 'low_end_info', 'os_perf_tier'],
  });
  assert.deepEqual(errors, []);
  await context.close();
});

test('liveness: a ping without an answer within 5 s reopens the connection', { skip }, async () => {
  const { page, context } = await openPage(browser, site.origin, signedIn({ clock: true }));
  await until(page, connected);
  await page.evaluate(() => {
    const s = __zcCore.S.socket;
    window.__connects = 0;
    s.on('connect', () => { window.__connects++; });
    const emit = s.emit.bind(s);
    // The server's answer to the ping is lost on the way.
    s.emit = (ev, ...args) => (ev === 'ping-check' ? emit(ev) : emit(ev, ...args));
  });
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 2000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.clock.runFor(4900);
  assert.equal(await page.evaluate(() => window.__connects), 0);
  await page.clock.runFor(200);
  await until(page, () => window.__connects === 1 && __zcCore.S.socket.connected);
  assert.equal(await page.evaluate(() => __zcCore.S.lossShown), false);
  await context.close();
});

test('client library: the server copy stands in for a missing local one, unless its digest differs', { skip }, async () => {
  const cases = [
    { name: 'server copy with the pinned digest', tamper: false, want: 'Connected — live' },
    { name: 'server copy altered', tamper: true, want: 'Realtime connection unavailable' },
  ];
  for (const c of cases) {
    const { page, context } = await openPage(browser, site.origin, signedIn({
      routes: async (ctx) => {
        await ctx.route('**/js/socket.io.min.js', (r) => r.abort());
        if (!c.tamper) return;
        await ctx.route('**/socket.io/socket.io.js', async (r) => {
          const res = await r.fetch();
          await r.fulfill({ response: res, body: (await res.text()) + '\n;window.__tampered = true;' });
        });
      },
    }));
    await until(page, (want) => document.getElementById('home-conn').title === want, c.want);
    assert.equal(await page.evaluate(() => !!window.__tampered), false, c.name + ': altered code never runs');
    await context.close();
  }
});
