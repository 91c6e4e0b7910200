// Shared pieces of the browser tests: Debian's Chromium through playwright-core, the page
// served from loopback, and the real chat server (tests/lib/server.mjs) with its operator commands.
import { chromium } from 'playwright-core';
import { io } from 'socket.io-client';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startStaticServer } from './static-server.mjs';
import { ROOT, SERVER_BIN } from '../../lib/server.mjs';

// The one server class and event wait of every Node test.
export { ROOT, BUILD, SERVER_BIN, ChatServer, haveServer, freePort, nextEvent } from '../../lib/server.mjs';
export const DIST = join(ROOT, 'dist');
export const HOST_DOUBLE = join(ROOT, 'tests', 'web', 'host-double.js');

export function launchBrowser(extraArgs = []) {
  const args = (process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []).concat(extraArgs);
  return chromium.launch({ executablePath: process.env.ZC_CHROMIUM || '/usr/bin/chromium', args });
}

export function serveDist() {
  return startStaticServer({ root: DIST });
}

// Opens a page with storage filled before any page script runs. `bridge` is a script that
// installs a host bridge (the test double or a stub) into the page.
export async function openPage(browser, origin, { path = '/index.html', local = {}, session = {}, bridge = null,
  clock = false, routes = null, viewport = { width: 384, height: 488 }, screen = null } = {}) {
  const context = await browser.newContext(screen ? { viewport, screen } : { viewport });
  if (routes) await routes(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(({ local, session }) => {
    if (sessionStorage.getItem('__zc_seeded')) return;
    sessionStorage.setItem('__zc_seeded', '1');
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
  }, { local, session });
  if (bridge) await page.addInitScript(bridge);
  if (clock) await page.clock.install();
  await page.goto(origin + path);
  return { context, page, errors };
}


// Polls a page expression until it is truthy. Polls from Node, because a page whose clock
// is paused never runs its own polling timers.
export async function until(page, fn, arg, { timeout = 10000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(fn, arg)) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + fn.toString().slice(0, 120));
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One browser, the page served from loopback and one booted main window, for a test file.
export async function bootedPage() {
  const browser = await launchBrowser();
  const site = await serveDist();
  // The microphone welcome would open over the page and take the focus from what a test types.
  const { context, page } = await openPage(browser, site.origin, { local: { zc_mic_welcome_done: '1' } });
  await until(page, () => window.__zcSignInShownAt);
  return {
    browser, site, context, page,
    async close() {
      await context.close();
      await browser.close();
      await site.close();
    },
  };
}

// Pauses the page's installed clock a little ahead of its own now. A fixed margin taken before the
// call can already lie in the past on a loaded machine, so the pause is retried a few times.
export async function pauseSoon(page, ahead = 100) {
  for (let i = 0; ; i++) {
    try {
      return await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead);
    } catch (err) {
      if (i >= 4 || !/to the past/.test(String(err && err.message))) throw err;
    }
  }
}

// Waits until every acknowledgement the page's socket asked for has come back.
export const socketSettled = (page) => until(page, () => {
  const s = window.__zcCore && window.__zcCore.S.socket;
  return !s || !s.connected || Object.keys(s.acks || {}).length === 0;
});

// Runs a page's installed clock on by `ms`, a second at a time, letting the page's socket get
// its answers between the steps. One long jump would fire the window's liveness check and, five
// page seconds later, its time-out before the server's answer could arrive, and the window
// would drop its connection.
export async function runClock(page, ms, { step = 1000 } = {}) {
  for (let left = ms; left > 0; left -= step) {
    await page.clock.runFor(Math.min(step, left));
    await socketSettled(page);
  }
}

// Records every event the context's pages send on their sockets, in order, on window.__emits.
export async function recordEmits(context) {
  await context.addInitScript(() => {
    window.__emits = [];
    let wrapped;
    Object.defineProperty(window, 'io', {
      configurable: true,
      get: () => wrapped,
      set: (real) => {
        wrapped = Object.assign((...args) => {
          const socket = real(...args);
          const emit = socket.emit.bind(socket);
          socket.emit = (event, ...rest) => {
            window.__emits.push({ event, payload: rest[0] });
            return emit(event, ...rest);
          };
          return socket;
        }, real);
      },
    });
  });
}

// The database of a running ChatServer, and the operator commands tests use on it.
export const dbOf = (srv) => join(srv.dir, 'zc.db');

export function sql(srv, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 3000', dbOf(srv), statement]).toString().trim();
}

export function addUser(srv, name, password) {
  execFileSync(SERVER_BIN, ['add-user', '--username', name, '--db', dbOf(srv)], { input: password + '\n', stdio: ['pipe', 'ignore', 'pipe'] });
}

// Users made for one test file, each signed in once: name -> the sign-in answer.
export async function addUsers(srv, names) {
  const out = {};
  for (const name of names) {
    addUser(srv, name, name + '-pass-123');
    out[name] = await srv.login(name, name + '-pass-123');
  }
  return out;
}

export function setSetting(srv, key, value) {
  execFileSync(SERVER_BIN, ['set-setting', key, value, '--db', dbOf(srv)], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A socket of the published client signed in with `token`, without reconnection, for protocol checks
// beside a page.
export function connectClient(srv, token, tag) {
  const s = io(srv.url, { transports: ['websocket'], auth: { token, sessionId: 'tab-' + tag, isNative: true },
    reconnection: false, forceNew: true });
  return new Promise((resolve, reject) => {
    s.once('connect', () => resolve(s));
    s.once('connect_error', reject);
  });
}
