// Quit, sign-out and the main window's close request against the real server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until, haveServer } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { hostDouble } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let browser, site, server;
browserFixture({ setup: (f) => { ({ srv: server, browser, site } = f); } });

const connected = () => !!(__zcCore.S.socket && __zcCore.S.socket.connected);

// Records the flows' requests to the server with their bodies and the server's answers.
function recordApi(page) {
  const seen = [];
  page.on('requestfinished', async (req) => {
    const path = new URL(req.url()).pathname;
    if (!/^\/api\/(channel-leave|session-logout|auth\/logout)$/.test(path)) return;
    const res = await req.response();
    seen.push({ path, type: req.resourceType(), body: req.postData(), auth: req.headers().authorization || null,
      status: res ? res.status() : null });
  });
  return seen;
}

async function signedInPage(extra = {}) {
  const login = await server.login();
  const opened = await openPage(browser, site.origin, {
    local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1', ...(extra.local || {}) },
    session: { lumet_token: login.token, lumet_user: JSON.stringify(login.user), lumet_tab_id: 'tab-main-1' },
    bridge: hostDouble(server.url),
  });
  const seen = recordApi(opened.page);
  await until(opened.page, connected);
  return { ...opened, login, seen };
}

const tokenValid = async (token) => {
  const r = await fetch(server.url + '/api/channel-leave', {
    method: 'POST', body: JSON.stringify({ token, code: '', sessionId: 'probe' }),
  });
  return r.status === 200;
};

test('the tray quit: beacon, room windows told, server logout, lock released, then quit_app', { skip }, async () => {
  const { page, context, login, seen } = await signedInPage();
  // A room window of the same session hears the clean-up.
  const room = await context.newPage();
  const roomSeen = recordApi(room);
  await room.addInitScript(hostDouble(server.url));
  await room.addInitScript(({ token }) => {
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_tab_id', 'tab-room-1');
  }, { token: login.token });
  await room.goto(site.origin + '/index.html?popout=room&code=R1');
  await room.waitForFunction(() => window.__zcCore);

  // A visible room makes the logout wait for its leave, so the beacon lands first.
  await page.evaluate(() => { __zcCore.S.roomModalStates = { R1: { visible: true } }; });
  await page.evaluate(() => __hostDouble.emitHost('quit-requested'));
  await until(page, () => __hostDouble.calls.some((c) => c.name === 'quit_app'));
  const calls = await page.evaluate(() => __hostDouble.calls.map((c) => c.name));
  assert.ok(calls.indexOf('release_login_lock') >= 0 && calls.indexOf('release_login_lock') < calls.indexOf('quit_app'));
  assert.equal(calls.includes('confirm_quit'), false, 'the tray already asked');
  for (let i = 0; i < 100 && seen.length < 2; i++) await new Promise((r) => setTimeout(r, 50));

  const beacon = seen.find((s) => s.path === '/api/channel-leave');
  assert.ok(beacon, 'the leave beacon reached the server');
  assert.deepEqual(JSON.parse(beacon.body), { token: login.token, code: '', sessionId: 'tab-main-1' });
  assert.equal(beacon.auth, null);
  assert.equal(beacon.status, 200, 'the server accepted the beacon');
  const out = seen.find((s) => s.path === '/api/auth/logout');
  assert.equal(out.auth, 'Bearer ' + login.token);
  assert.equal(out.status, 200);
  assert.equal(seen.some((s) => s.path === '/api/session-logout'), false);
  assert.equal(await tokenValid(login.token), false, 'the server session has ended');
  assert.equal(await page.evaluate(() => __zcCore.S.socket), null);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lumet_token')), login.token, 'session storage is kept');

  for (let i = 0; i < 100 && !roomSeen.length; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(JSON.parse(roomSeen[0].body), { token: login.token, code: '', sessionId: 'tab-room-1' });
  await context.close();
});

test('quitting with an unanswered room leave still quits, and a failing quit_app hides the window', { skip }, async () => {
  const { page, context } = await signedInPage();
  await page.evaluate(() => {
    __zcCore.S.roomModalStates = { R9: { visible: true }, R8: { visible: false } };
    __hostDouble.commands.quit_app = () => { throw 'no host answer'; };
    window.__leaves = [];
    const emit = __zcCore.S.socket.emit.bind(__zcCore.S.socket);
    __zcCore.S.socket.emit = (name, ...args) => {
      if (name === 'leave-room-modal') window.__leaves.push(args[0]);
      else emit(name, ...args);
    };
  });
  await page.evaluate(() => window.quitApp());
  const got = await page.evaluate(() => ({
    leaves: window.__leaves,
    hidden: __hostDouble.windows.get('main').visible === false,
    ops: __hostDouble.ops.map((o) => o.op).filter((o) => o === 'window.hide'),
  }));
  assert.deepEqual(got.leaves, [{ code: 'R9' }]);
  assert.deepEqual(got.ops, ['window.hide']);
  await context.close();
});

test('sign-out by the user ends the server session and returns to the sign-in screen', { skip }, async () => {
  const { page, context, login, seen } = await signedInPage();
  await page.evaluate(async () => {
    sessionStorage.setItem('lumet_e2e_wrap', 'secret');
    await new HostWindow('room-R1', { url: 'index.html?popout=room&code=R1' }).created;
    await new HostWindow('dm-D1', { url: 'index.html?popout=dm&code=D1' }).created;
    document.body.insertAdjacentHTML('beforeend', '<input id="login-password" value="hunter2">');
  });
  // The home screen's Log Out asks first; Cancel keeps the session.
  await page.evaluate(() => document.getElementById('home-screen').insertAdjacentHTML('beforeend',
    '<button type="button" id="home-logout">Logout</button>'));
  await page.click('#home-logout');
  assert.equal(await page.textContent('#native-dialog-title'), 'Log Out');
  assert.equal(await page.textContent('#native-dialog-text'),
    'Are you sure you want to log out? Any open DM, room, and pop-out windows for this account will be closed.');
  assert.equal(await page.textContent('#native-dialog-ok'), 'Log Out');
  await page.click('#native-dialog-cancel');
  assert.equal(await page.evaluate(() => !!sessionStorage.getItem('lumet_token')), true);
  await page.click('#home-logout');
  await page.click('#native-dialog-ok');
  await until(page, () => !Array.from(__hostDouble.windows.keys()).some((l) => l !== 'main'));
  for (let i = 0; i < 100 && seen.length < 2; i++) await new Promise((r) => setTimeout(r, 50));
  const got = await page.evaluate(() => ({
    token: sessionStorage.getItem('lumet_token'),
    user: sessionStorage.getItem('lumet_user'),
    wrap: sessionStorage.getItem('lumet_e2e_wrap'),
    socket: __zcCore.S.socket,
    stateUser: __zcCore.S.user,
    signIn: !document.getElementById('auth-screen').hidden,
    home: !document.getElementById('home-screen').hidden,
    password: document.getElementById('login-password').value,
    released: __hostDouble.calls.some((c) => c.name === 'release_login_lock'),
  }));
  assert.deepEqual(got, { token: null, user: null, wrap: null, socket: null, stateUser: null, signIn: true, home: false,
    password: '', released: true });
  const byPath = Object.fromEntries(seen.map((s) => [s.path, s]));
  assert.deepEqual(JSON.parse(byPath['/api/session-logout'].body), { token: login.token, sessionId: 'tab-main-1' });
  assert.equal(byPath['/api/session-logout'].auth, null);
  assert.equal(byPath['/api/auth/logout'].auth, 'Bearer ' + login.token);
  assert.equal(byPath['/api/channel-leave'], undefined, 'no leave beacon at sign-out');
  assert.equal(await tokenValid(login.token), false);
  await context.close();
});

test('a forced sign-out calls no server and tells the user', { skip }, async () => {
  for (const withNotice of [true, false]) {
    const { page, context, login, seen } = await signedInPage();
    await page.evaluate((w) => {
      if (w) window.ZorvAuthNotice = { show: (o) => { window.__notice = o; } };
      else delete window.ZorvAuthNotice;
    }, withNotice);
    await page.evaluate(() => window.logout(true));
    const got = await page.evaluate(() => ({
      notice: window.__notice ? { ...window.__notice, primary: window.__notice.primary.label } : null,
      toasts: __zcCore.S.notifications.map((n) => n.title + ': ' + n.message),
      token: sessionStorage.getItem('lumet_token'),
    }));
    if (withNotice) {
      assert.deepEqual(got.notice, { tone: 'info', icon: 'exit', eyebrow: 'Signed out', title: 'Your session has ended',
        message: 'For your security you’ve been signed out. Please sign in again to continue.', primary: 'Sign In' });
    } else {
      assert.deepEqual(got.toasts, ['Warning: Session expired — please sign in again.']);
    }
    assert.equal(got.token, null);
    assert.deepEqual(seen, []);
    if (withNotice) {
      // A ban replaces the session-ended notice with the sign-in screen's own.
      const ban = await page.evaluate(() => {
        window.__notices = [];
        window.ZorvAuthNotice = { show: (o) => { window.__notices.push(o.title); } };
        window.logout({ forced: true, notice: { ban: { live: true, reason: 'spam' } } });
        return { notices: window.__notices, pending: __zcCore.S.pendingAuthNotice };
      });
      assert.equal(ban.notices.includes('Your session has ended'), false);
      assert.deepEqual(ban.pending, { ban: { live: true, reason: 'spam' } });
    }
    assert.equal(await tokenValid(login.token), true, 'the server ended it, not us');
    await context.close();
  }
});

test('the main window close request: quit dialog, tray hide or quit', { skip }, async () => {
  const cases = [
    { name: 'signed out, Cancel', signedIn: false, confirm: false, want: { asked: true, quit: false, hidden: false } },
    { name: 'signed in, tray on', signedIn: true, confirm: true, want: { asked: false, quit: false, hidden: true } },
    { name: 'signed in, tray off', signedIn: true, tray: 'false', confirm: true, want: { asked: true, quit: true, hidden: false } },
  ];
  for (const c of cases) {
    let page, context;
    if (c.signedIn) {
      ({ page, context } = await signedInPage({ local: c.tray ? { lumet_minimize_to_tray: c.tray } : {} }));
    } else {
      ({ page, context } = await openPage(browser, site.origin, {
        local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1' }, bridge: hostDouble(server.url),
      }));
      await until(page, () => !document.getElementById('auth-screen').hidden);
    }
    await page.evaluate((yes) => { __hostDouble.commands.confirm_quit = () => yes; }, c.confirm);
    const closed = await page.evaluate(() => __hostDouble.closeRequest());
    assert.equal(closed, false, c.name + ': the page keeps the window');
    // Waits for the last step the case expects; the others must not have happened by then.
    const last = c.want.quit ? 'quit_app' : c.want.asked ? 'confirm_quit' : null;
    if (last) await until(page, (n) => __hostDouble.calls.some((x) => x.name === n), last);
    else await until(page, () => __hostDouble.ops.some((o) => o.op === 'window.hide'));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    const got = await page.evaluate(() => ({
      asked: __hostDouble.calls.some((x) => x.name === 'confirm_quit'),
      quit: __hostDouble.calls.some((x) => x.name === 'quit_app'),
      hidden: __hostDouble.ops.some((o) => o.op === 'window.hide'),
    }));
    assert.deepEqual(got, c.want, c.name);
    await context.close();
  }
});

test("the sign-in card's own buttons minimize the window and ask to quit", { skip }, async () => {
  const { page, context } = await openPage(browser, site.origin, {
    local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1' }, bridge: hostDouble(server.url),
  });
  await until(page, () => !document.getElementById('auth-screen').hidden);
  await page.evaluate(() => { __hostDouble.commands.confirm_quit = () => false; });
  assert.equal(await page.getAttribute('.auth-header', 'data-drag-region'), '');
  await page.click('#card-min');
  await until(page, () => __hostDouble.ops.some((o) => o.op === 'window.minimize'));
  await page.click('#card-close');
  await until(page, () => __hostDouble.calls.some((x) => x.name === 'confirm_quit'));
  assert.equal(await page.evaluate(() => __hostDouble.calls.some((x) => x.name === 'quit_app')), false);
  await context.close();
});
