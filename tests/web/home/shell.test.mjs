// The home screen in the desktop shell (the host double): friend presence alerts in low-end
// mode, with the page's clock paused so that the 250 ms batches are exact while presence
// arrives over the real server; and opening a DM with a friend in its own window.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { io } from 'socket.io-client';
import { SERVER_BIN, HOST_DOUBLE, openPage, until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { befriend } from '../../lib/state.mjs';

let srv;
let browser;
let site;
const sockets = [];
const FRIENDS = ['qui', 'ray', 'sol', 'tom'];

after(async () => {
  for (const s of sockets) s.close();
});
browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    for (const n of ['pia', 'uma', ...FRIENDS]) {
      execFileSync(SERVER_BIN, ['add-user', '--username', n, '--db', join(srv.dir, 'zc.db')], { input: n + '-password\n', stdio: ['pipe', 'ignore', 'pipe'] });
    }
    const login = {};
    for (const n of ['pia', 'uma', ...FRIENDS]) login[n] = await srv.login(n, n + '-password');
    for (const [a, b] of [...FRIENDS.map((n) => ['pia', n]), ['uma', 'qui']]) await befriend(srv, login[a], login[b]);
  },
});

async function connect(name) {
  const { token } = await srv.login(name, name + '-password');
  const s = io(srv.url, { transports: ['websocket'], auth: { token, sessionId: 'tab-' + name }, forceNew: true, reconnection: false });
  sockets.push(s);
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('connect_error', reject);
  });
  return s;
}

const alerts = (page) => page.evaluate(() => window.__zcCore.S.notifications
  .filter((n) => / is now o(n|ff)line/.test(n.message)).map((n) => n.message));

// The user's main window in the shell; `commands` changes the double's answers.
async function shellHome(name, { commands = {}, clock = false } = {}) {
  const { token, user } = await srv.login(name, name + '-password');
  const config = { serverUrl: srv.url, commands };
  return openPage(browser, site.origin, {
    local: { zorvchat_server_url: srv.url, zc_mic_welcome_done: '1' },
    session: { lumet_token: token, lumet_user: JSON.stringify(user) },
    bridge: `window.__hostDoubleConfig = ${JSON.stringify(config)};\n${readFileSync(HOST_DOUBLE, 'utf8')}`,
    clock,
  });
}

test('presence alerts come in batches of 250 ms', async () => {
  const { page, context } = await shellHome('pia', {
    commands: { low_end_info: { active: true, pref: 'on', detected: false, launchActive: true, ramMb: 4096, cores: 2 } },
    clock: true,
  });
  await until(page, () => window.__zcCore.S.onlineListReceived && window.__zcCore.S.friends.length === 4 &&
    window.__zcCore.S.lowEndActive);
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);

  // Four friends within one batch: one alert for the first, with the others counted.
  const friends = [];
  for (const n of FRIENDS) friends.push(await connect(n));
  await until(page, () => window.__zcCore.S.friendOnlineQueue.length === 4);
  assert.deepEqual(await alerts(page), []);
  await page.clock.runFor(300);
  assert.deepEqual(await alerts(page), ['qui is now online (+3 more)']);
  await until(page, () => document.querySelectorAll('#friends-list-online .friend-item:not(.friend-self)').length === 4);

  // Two going offline within a batch: an alert each.
  friends[0].close();
  friends[1].close();
  await until(page, () => window.__zcCore.S.friendOfflineQueue.length === 2);
  await page.clock.runFor(300);
  const offline = (await alerts(page)).filter((m) => m.endsWith('offline')).sort();
  assert.deepEqual(offline, ['qui is now offline', 'ray is now offline']);

  // With the offline alert switched off nothing more is recorded.
  await page.evaluate(() => localStorage.setItem('notification_friend_offline_enabled', 'false'));
  friends[2].close();
  await until(page, () => window.__zcCore.S.friendOfflineQueue.length === 1);
  await page.clock.runFor(300);
  assert.equal((await alerts(page)).length, 3);
  await context.close();
});

test('a friend\'s DM opens in its own window: at once when it exists, else when the server announces it', async () => {
  const { page, context } = await shellHome('uma');
  await until(page, () => window.__zcCore.S.socket?.connected && window.__zcCore.S.friends.length === 1);
  const quiId = await page.evaluate(() => window.__zcCore.S.friends[0].friend_id);
  await page.evaluate(() => {
    const s = window.__zcCore.S.socket;
    window.__sent = [];
    const emit = s.emit.bind(s);
    s.emit = (ev, ...args) => {
      window.__sent.push([ev, args[0]]);
      return emit(ev, ...args);
    };
  });
  const row = `#friends-list-offline .friend-item[data-uid="${quiId}"]`;
  await page.click(row + ' .friend-dm');
  await until(page, () => window.__sent.some(([e]) => e === 'start-dm'));
  assert.deepEqual(await page.evaluate(() => window.__sent.find(([e]) => e === 'start-dm')[1]), { targetUserId: quiId });

  // The server's announcement opens the window.
  await until(page, () => [...window.__hostDouble.windows.keys()].some((l) => l.startsWith('dm-')));
  const label = await page.evaluate(() => [...window.__hostDouble.windows.keys()].find((l) => l.startsWith('dm-')));

  // Now that the DM is in the window's list, a double click on the row reopens it without asking the server.
  await until(page, (id) => window.__zcCore.S.channels.some((c) => c.is_dm && Number(c.dm_target?.id) === id), quiId);
  await page.evaluate((l) => { window.__hostDouble.windows.delete(l); window.__sent = []; }, label);
  await page.dblclick(row + ' .friend-name');
  await until(page, (l) => window.__hostDouble.windows.has(l), label);
  assert.equal(await page.evaluate(() => window.__sent.some(([e]) => e === 'start-dm')), false);
  await context.close();
});

test('a DM someone else started opens without the focus, unless silent or turned off by the server', async () => {
  const { page, context } = await shellHome('uma');
  await until(page, () => window.__zcCore.S.socket?.connected);
  const cases = [
    { code: 'dm-81', silent: false, autoPopup: undefined, opens: true },
    { code: 'dm-82', silent: true, autoPopup: undefined, opens: false },
    { code: 'dm-83', silent: false, autoPopup: 'false', opens: false },
  ];
  for (const c of cases) {
    const got = await page.evaluate(async (c) => {
      const S = window.__zcCore.S;
      S.serverSettings = { ...(S.serverSettings || {}), dm_auto_popup: c.autoPopup };
      const p = { code: c.code, id: 9, name: 'x', is_dm: true, dm_target: { id: 999, username: 'stranger' }, silent: c.silent };
      for (const fn of S.socket.listeners('dm-opened')) fn(p);
      await new Promise((r) => setTimeout(r, 0));
      return { known: S.knownDmCodes.has(c.code) };
    }, c);
    if (c.opens) await until(page, (l) => window.__hostDouble.windows.has(l), 'dm-' + c.code);
    const w = await page.evaluate((l) => { const x = window.__hostDouble.windows.get(l); return x ? { focus: x.options.focus } : null; }, 'dm-' + c.code);
    // The channel list itself is the server's to replace at any moment, so only the window is checked.
    assert.deepEqual({ known: got.known, w }, { known: true, w: c.opens ? { focus: false } : null }, c.code);
  }
  await context.close();
});
