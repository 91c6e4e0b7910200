// The real zorvchat-server for every Node test: a free loopback port, a fresh SQLite file in a
// temporary folder, the operator commands (`zorvchat-server <command>`) against that file, sign-in
// over HTTP and sockets of the published socket.io client.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { io } from 'socket.io-client';

export const ROOT = process.env.ZC_ROOT || resolve(fileURLToPath(import.meta.url), '../../..');
export const BUILD = process.env.ZC_BUILD || join(ROOT, 'build');
export const SERVER_BIN = join(BUILD, 'server', 'zorvchat-server');
export const haveServer = () => existsSync(SERVER_BIN);

export async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, '127.0.0.1', r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}

// Servers still running when the test process ends (a failed or timed-out file) go with it.
const running = new Set();
process.on('exit', () => {
  for (const p of running) p.kill('SIGKILL');
});

// One server process at a time over one database; `stop` and `start` again keep the port and the
// data. `demo` seeds the demo community (rooms, users) at the first start; `args` are extra flags;
// `launcher` runs the server through another command, such as ["prlimit", "--nofile=64:64", "--"].
export class ChatServer {
  constructor({ args = [], demo = true, dir = null, launcher = [] } = {}) {
    this.launcher = launcher;
    this.dir = dir || mkdtempSync(join(tmpdir(), 'zc-test-'));
    this.db = join(this.dir, 'zc.db');
    this.uploads = join(this.dir, 'uploads');
    this.args = args;
    this.demo = demo;
    this.password = 'test-admin-password-1';
    this.proc = null;
  }

  get tls() {
    return this.args.includes('--tls-cert');
  }

  get url() {
    return `${this.tls ? 'https' : 'http'}://127.0.0.1:${this.port}`;
  }

  async start() {
    if (!this.port) this.port = await freePort();
    const portFile = join(this.dir, `port-${Date.now()}`);
    const [bin, ...argv] = [...this.launcher, SERVER_BIN, '--listen', '127.0.0.1:' + this.port, '--db', this.db, '--uploads', this.uploads,
      '--public-url', this.url, '--port-file', portFile, ...(this.demo ? ['--seed-demo'] : []), ...this.args];
    this.proc = spawn(bin, argv, { env: { ...process.env, ZC_ADMIN_PASSWORD: this.password }, stdio: ['ignore', 'ignore', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr += d; });
    this.exited = new Promise((r) => this.proc.once('exit', r));
    const proc = this.proc;
    running.add(proc);
    proc.once('exit', () => running.delete(proc));
    for (let i = 0; i < 400 && !existsSync(portFile); i++) {
      if (this.proc.exitCode !== null) throw new Error('zorvchat-server exited: ' + this.stderr);
      await delay(25);
    }
    if (!existsSync(portFile)) throw new Error('zorvchat-server did not start: ' + this.stderr);
    this.port = Number(readFileSync(portFile, 'utf8').trim());
    return this;
  }

  // A server stuck on a test's stalled peer must not outlive its test: SIGKILL follows when the
  // signal is not enough.
  async stop(signal = 'SIGTERM') {
    const p = this.proc;
    if (!p || p.exitCode !== null) return;
    p.kill(signal);
    const t = setTimeout(() => p.kill('SIGKILL'), 3000);
    await this.exited;
    clearTimeout(t);
  }

  // The server's resident memory in KB.
  rssKb() {
    const m = readFileSync(`/proc/${this.proc.pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
    return Number(m[1]);
  }

  async dispose() {
    await this.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }

  // An operator command against the same database; answers its standard output.
  command(args, input = '') {
    const r = spawnSync(SERVER_BIN, [...args, '--db', this.db, '--uploads', this.uploads, '--quiet'], { input, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${args.join(' ')} failed: ${r.stderr}`);
    return r.stdout;
  }

  // The new user's id.
  addUser(name, password, admin = false) {
    return Number(this.command(['add-user', '--username', name, ...(admin ? ['--admin'] : [])], password + '\n').trim());
  }

  setSetting(key, value) {
    this.command(['set-setting', key, value]);
  }

  // The sign-in answer as it came: {status, body}.
  async signIn(username, password) {
    const r = await fetch(this.url + '/api/auth/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username, password }),
    });
    return { status: r.status, body: await r.json() };
  }

  // The sign-in answer of a user that must get in ({token, user}); the administrator by default.
  async login(username = 'admin', password = this.password) {
    const { body } = await this.signIn(username, password);
    if (!body.token) throw new Error('login failed: ' + JSON.stringify(body));
    return body;
  }

  async token(username = 'admin', password = this.password) {
    return (await this.login(username, password)).token;
  }

  // A socket.io-client connection as the desktop client opens it (not yet connected).
  socket(auth, options = {}) {
    return io(this.url, {
      transports: ['websocket'],
      auth: { isNative: true, deviceId: 'dev-1', macAddresses: [], ...auth },
      reconnectionDelay: 50,
      reconnectionDelayMax: 100,
      forceNew: true,
      ...options,
    });
  }
}

// Resolves with the connect_error message, or "connected" when the socket gets in.
export function connectOutcome(socket) {
  return new Promise((resolve) => {
    socket.once('connect', () => resolve('connected'));
    socket.once('connect_error', (e) => resolve(e.message));
  });
}

// A connected socket signed in with `token` that records every event it receives, so that
// `nextEvent` also finds events that came before it was called.
export async function recordingSocket(server, token, name, options = {}) {
  const s = server.socket({ token, sessionId: 'tab-' + name + '-' + Math.random() }, options);
  s.events = [];
  s.onAny((event, payload) => s.events.push({ event, payload }));
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('connect_error', reject);
  });
  return s;
}

// The first payload of `name` that passes `where`: one already recorded (taken off the record, so
// that the next call waits for another), or the next one to come within `ms`.
export function nextEvent(s, name, { where = () => true, ms = 5000 } = {}) {
  if (s.events) {
    const seen = s.events.find((e) => e.event === name && where(e.payload));
    if (seen) {
      s.events.splice(s.events.indexOf(seen), 1);
      return Promise.resolve(seen.payload);
    }
  }
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => {
      s.off(name, on);
      reject(new Error(`no ${name} within ${ms} ms`));
    }, ms);
    const on = (payload) => {
      if (!where(payload)) return;
      clearTimeout(t);
      s.off(name, on);
      if (s.events) {
        const i = s.events.findIndex((e) => e.event === name && e.payload === payload);
        if (i >= 0) s.events.splice(i, 1);
      }
      resolve(payload);
    };
    s.on(name, on);
  });
}

export const ask = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);

// A socket's window opens a room: it joins and is then counted in the room.
export async function enterRoom(s, code) {
  await ask(s, 'join-channel', { code });
  const answer = await ask(s, 'request-online-users', { code });
  assert.equal(answer.success, true, JSON.stringify(answer));
}

// Users made with `name + '-password-1'`, then each of them and the administrator signed in with
// a recording socket: {tokens, ids, sockets} by name.
export async function signInAll(server, names) {
  const out = { tokens: {}, ids: {}, sockets: {} };
  for (const name of names) server.addUser(name, name + '-password-1');
  for (const name of [...names, 'admin']) {
    const { token, user } = await server.login(name, name === 'admin' ? server.password : name + '-password-1');
    out.tokens[name] = token;
    out.ids[name] = Number(user.id);
    out.sockets[name] = await recordingSocket(server, token, name);
  }
  return out;
}

// A round trip: everything `s` sent before has been handled, and what the server sent it
// before has arrived.
export const settle = (s) => ask(s, 'ping-check', {});

// Clears every recorded event of `sockets`, so that each step reads only what it caused.
export async function clearEvents(sockets) {
  await Promise.all(sockets.filter((s) => s.connected).map(settle));
  for (const s of sockets) s.events.length = 0;
}

// No event of `name` reached `s` once everything the senders sent was handled.
export async function noEvent(s, name, from = []) {
  for (const sender of from) await settle(sender);
  await settle(s);
  assert.deepEqual(s.events.filter((e) => e.event === name), [], `${name} reached a socket it should not`);
}

// A query against a server's database file, for checking what a test did.
export function sqlite(db, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 3000', db, statement]).toString().trim();
}

// The whole database as SQL, but for the sessions' last-seen times, which any connection touches.
export function dumpDatabase(db) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 3000', db, '.dump']).toString().split('\n')
    .filter((l) => !l.startsWith('INSERT INTO sessions')).join('\n');
}

// Fails, naming the lines that changed, when the database no longer matches an earlier dump.
export function assertDatabaseUnchanged(db, before, message) {
  const after = dumpDatabase(db);
  if (after === before) return;
  const was = new Set(before.split('\n'));
  const now = new Set(after.split('\n'));
  const changed = [...after.split('\n').filter((l) => !was.has(l)).map((l) => '+ ' + l),
    ...before.split('\n').filter((l) => !now.has(l)).map((l) => '- ' + l)];
  assert.fail(`${message}\n${changed.join('\n')}`);
}

export function once(emitter, event) {
  return new Promise((resolve) => emitter.once(event, resolve));
}
