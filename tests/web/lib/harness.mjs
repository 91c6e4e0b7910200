// Shared pieces of the browser tests: Debian's Chromium through playwright-core, the page
// served from loopback, and the real chat server on a free port with a temporary database.
import { chromium } from 'playwright-core';
import { io } from 'socket.io-client';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startStaticServer } from './static-server.mjs';

export const ROOT = process.env.ZC_ROOT || resolve(fileURLToPath(import.meta.url), '../../../..');
export const BUILD = process.env.ZC_BUILD || join(ROOT, 'build');
export const DIST = join(ROOT, 'dist');
export const SERVER_BIN = join(BUILD, 'server', 'zorvchat-server');
export const HOST_DOUBLE = join(ROOT, 'tests', 'web', 'host-double.js');

export function launchBrowser() {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath: process.env.ZC_CHROMIUM || '/usr/bin/chromium', args });
}

export async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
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

// The real chat server, restartable on the same port and database.
export class ChatServer {
  constructor() {
    this.dir = mkdtempSync(join(tmpdir(), 'zc-web-'));
    this.password = 'test-admin-password-1';
    this.proc = null;
  }

  get url() {
    return 'http://127.0.0.1:' + this.port;
  }

  async start() {
    if (!this.port) this.port = await freePort();
    this.proc = spawn(SERVER_BIN, ['--listen', '127.0.0.1:' + this.port, '--db', join(this.dir, 'zc.db'),
      '--uploads', join(this.dir, 'uploads'), '--public-url', this.url, '--seed-demo'],
    { env: { ...process.env, ZC_ADMIN_PASSWORD: this.password }, stdio: ['ignore', 'ignore', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    for (let i = 0; i < 200; i++) {
      if (this.proc.exitCode !== null) throw new Error('zorvchat-server exited: ' + this.stderr);
      try {
        const r = await fetch(this.url + '/api/version');
        if (r.ok) return;
      } catch {
        /* not listening yet */
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('zorvchat-server did not answer');
  }

  async stop() {
    const p = this.proc;
    if (!p || p.exitCode !== null) return;
    const exited = new Promise((r) => p.once('exit', r));
    p.kill('SIGTERM');
    const t = setTimeout(() => p.kill('SIGKILL'), 3000);
    await exited;
    clearTimeout(t);
  }

  async login(username = 'admin', password = this.password) {
    const r = await fetch(this.url + '/api/auth/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username, password }),
    });
    const body = await r.json();
    if (!body.token) throw new Error('login failed: ' + JSON.stringify(body));
    return body;
  }

  async dispose() {
    await this.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export const haveServer = () => existsSync(SERVER_BIN);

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

// The next `name` event on the socket that passes `where`.
export function nextEvent(s, name, { ms = 3000, where = () => true } = {}) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => {
      s.off(name, on);
      reject(new Error('no ' + name));
    }, ms);
    const on = (p) => {
      if (!where(p)) return;
      clearTimeout(t);
      s.off(name, on);
      resolve(p);
    };
    s.on(name, on);
  });
}
