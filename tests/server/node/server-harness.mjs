// Starts the real zorvchat-server on a free loopback port with a fresh SQLite file.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { io } from "socket.io-client";

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), "build");
export const serverBin = join(build, "server", "zorvchat-server");

// Servers still running when the test process ends (a failed or timed-out file) go with it.
const running = new Set();
process.on("exit", () => { for (const p of running) p.kill("SIGKILL"); });

export class TestServer {
  // `launcher` runs the server through another command, such as ["prlimit", "--nofile=64:64", "--"].
  constructor(extraArgs = [], dir = null, launcher = []) {
    this.dir = dir || mkdtempSync(join(tmpdir(), "zc-node-"));
    this.extraArgs = extraArgs;
    this.launcher = launcher;
    this.db = join(this.dir, "zorvchat.db");
    this.uploads = join(this.dir, "uploads");
  }

  args(command = []) {
    return [...command, "--db", this.db, "--uploads", this.uploads, "--quiet"];
  }

  async start() {
    const portFile = join(this.dir, `port-${Date.now()}`);
    const argv = [serverBin, ...this.args(), "--listen", "127.0.0.1:0", "--port-file", portFile, ...this.extraArgs];
    const [bin, ...rest] = [...this.launcher, ...argv];
    this.proc = spawn(bin, rest, {
      env: { ...process.env, ZC_ADMIN_PASSWORD: "admin-pass-for-tests" },
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.stderr = "";
    this.proc.stderr.on("data", (d) => { this.stderr += d; });
    this.exited = new Promise((resolve) => this.proc.once("exit", resolve));
    running.add(this.proc);
    this.proc.once("exit", () => running.delete(this.proc));
    for (let i = 0; i < 200 && !existsSync(portFile); i++) await delay(25);
    if (!existsSync(portFile)) throw new Error("server did not start: " + this.stderr);
    this.port = Number(readFileSync(portFile, "utf8").trim());
    const tls = this.extraArgs.includes("--tls-cert");
    this.url = `${tls ? "https" : "http"}://127.0.0.1:${this.port}`;
    return this;
  }

  // The server's resident memory in KB.
  rssKb() {
    const m = readFileSync(`/proc/${this.proc.pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
    return Number(m[1]);
  }

  async stop(signal = "SIGTERM") {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill(signal);
    await this.exited;
  }

  async cleanup() {
    // A server stuck on a test's stalled peer must not outlive the test file and load
    // every suite after it: kill it when SIGTERM is not enough.
    const stuck = setTimeout(() => this.proc?.kill("SIGKILL"), 5000);
    await this.stop();
    clearTimeout(stuck);
    rmSync(this.dir, { recursive: true, force: true });
  }

  // Operator commands run against the same database file.
  command(args, input = "") {
    const r = spawnSync(serverBin, this.args(args), { input, encoding: "utf8" });
    if (r.status !== 0) throw new Error(`${args.join(" ")} failed: ${r.stderr}`);
    return r.stdout;
  }
  addUser(name, password, admin = false) {
    return this.command(["add-user", "--username", name, ...(admin ? ["--admin"] : [])], password + "\n");
  }
  setSetting(key, value) { this.command(["set-setting", key, value]); }

  async login(username, password) {
    const r = await fetch(this.url + "/api/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username, password }),
    });
    return { status: r.status, body: await r.json() };
  }
  async token(username, password) {
    const r = await this.login(username, password);
    if (!r.body.token) throw new Error("login failed: " + JSON.stringify(r.body));
    return r.body.token;
  }

  // A socket.io-client connection as the desktop client opens it.
  socket(auth, options = {}) {
    return io(this.url, {
      transports: ["websocket"],
      auth: { isNative: true, deviceId: "dev-1", macAddresses: [], ...auth },
      reconnectionDelay: 50,
      reconnectionDelayMax: 100,
      forceNew: true,
      ...options,
    });
  }
}

export function once(emitter, event) {
  return new Promise((resolve) => emitter.once(event, resolve));
}

// Resolves with the connect_error message, or "connected" when the socket gets in.
export function connectOutcome(socket) {
  return new Promise((resolve) => {
    socket.once("connect", () => resolve("connected"));
    socket.once("connect_error", (e) => resolve(e.message));
  });
}

// A query against a running server's database file, for setting up and checking tests.
export function sqlite(db, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 3000', db, statement]).toString().trim();
}

// A connected socket that records every event it receives, for `nextEvent`.
export async function recordingSocket(server, token, name) {
  const s = server.socket({ token, sessionId: 'tab-' + name + '-' + Math.random() });
  s.events = [];
  s.onAny((event, payload) => s.events.push({ event, payload }));
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('connect_error', reject);
  });
  return s;
}

// Resolves with the first payload of `event` (seen already or later) that passes `pred`, and
// takes it off the socket's record so that the next call waits for another one.
export function nextEvent(s, event, pred = () => true, timeout = 5000) {
  const seen = s.events.find((e) => e.event === event && pred(e.payload));
  if (seen) {
    s.events.splice(s.events.indexOf(seen), 1);
    return Promise.resolve(seen.payload);
  }
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => {
      s.offAny(fn);
      reject(new Error(`no ${event} within ${timeout} ms`));
    }, timeout);
    const fn = (ev, payload) => {
      if (ev !== event || !pred(payload)) return;
      clearTimeout(t);
      s.offAny(fn);
      s.events.splice(s.events.findIndex((e) => e.payload === payload), 1);
      resolve(payload);
    };
    s.onAny(fn);
  });
}

export const ask = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);
