#!/usr/bin/env node
// One box at its limit: zorvchat-server beside the published Node socket.io server (a tiny
// room server in reference-server.mjs), with the sockets held by several load processes on
// many loopback addresses. Prints, for each server:
// - connect rate and server CPU per connect with 1k, 10k and 50k signed-in sockets connected,
//   and memory per idle signed-in socket;
// - a reconnect storm: every socket of 20k dropped at once and connecting again;
// - fan-out at 5,000 sockets in one room and in 100 rooms of 50 (deliveries/s, p50/p99);
// - the event loop's longest stall while a room is created with 2,000 rooms and 400 users online.
//   node bench/server/scale.mjs [--counts 1000,10000,50000] [--probe 1000] [--storm 20000]
//     [--fanout 5000] [--rate 50] [--seconds 10] [--rooms 2000] [--users 400] [--creations 5]
//     [--workers 20]
//     [--only ours|reference] [--phases connect,storm,fanout,stall]
import { fork, spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync, cpSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";

const here = dirname(fileURLToPath(import.meta.url));
const root = process.env.ZC_ROOT || join(here, "..", "..");
const bin = join(process.env.ZC_BUILD || join(root, "build"), "server", "zorvchat-server");
const opt = {
  counts: "1000,10000,50000", probe: 1000, storm: 20000, fanout: 5000, rate: 50, seconds: 10,
  rooms: 2000, users: 400, creations: 5, workers: 20, only: "", phases: "connect,storm,fanout,stall",
};
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const phases = new Set(String(opt.phases).split(","));
const num = (k) => Number(opt[k]);
const password = "bench-password";

// This process and its children hold many sockets: raise the soft limits to the hard one. A
// server holds one descriptor per socket, so counts past the hard limit cannot be reached
// here (raising the hard limit needs a privilege this sandbox may lack): they are cut to what
// fits, and the report says so.
const hard = Number(execFileSync("sh", ["-c", "ulimit -Hn"]).toString().trim()) || 1024;
try {
  execFileSync("prlimit", ["--pid", String(process.pid), `--nofile=${hard}:${hard}`], { stdio: "ignore" });
} catch {}
// The server keeps a sixteenth of its descriptors (and 64) for files and the database, and the
// connect probe needs room beside the sockets held.
const room = (extra) => Math.floor((hard - hard / 16 - 64 - 100 - extra) / 500) * 500;
const notes = [];
const cut = (n, what, fits) => {
  if (n <= fits) return n;
  notes.push(`${what}: ${n.toLocaleString("en-US")} asked, ${fits.toLocaleString("en-US")} run (the descriptor hard limit here is ${hard.toLocaleString("en-US")})`);
  return fits;
};
const counts = String(opt.counts).split(",").map(Number).map((n) => cut(n, "sockets connected", room(num("probe"))));
opt.storm = cut(num("storm"), "reconnect storm", room(0));
const descriptors = hard;

const cpuMs = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(f[11]) + Number(f[12])) * 1000) / 100;
};
const availableBytes = () => Number(readFileSync("/proc/meminfo", "utf8").match(/MemAvailable:\s+(\d+) kB/)[1]) * 1024;
const rssKb = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/)[1]);

function percentile(hist, q) {
  const total = hist.reduce((a, b) => a + b, 0);
  let seen = 0;
  for (let i = 0; i < hist.length; i++) {
    seen += hist[i];
    if (seen >= total * q) return i / 10;
  }
  return NaN;
}

function run(cmd, args, input) {
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, args, { stdio: ["pipe", "ignore", "pipe"] });
    let err = "";
    p.stderr.on("data", (d) => { err += d; });
    p.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} ${args[0]}: ${err}`))));
    p.stdin.end(input);
  });
}

function post(url, path, body, localAddress) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = request(url + path, { method: "POST", localAddress, headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) } }, (res) => {
      let text = "";
      res.on("data", (d) => { text += d; });
      res.on("end", () => (res.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`${path} ${res.statusCode} ${text}`))));
    });
    req.on("error", reject);
    req.end(data);
  });
}

// ---- the two servers ---------------------------------------------------------------------

const serverArgs = (dir) => ["--db", join(dir, "db"), "--uploads", join(dir, "up"), "--quiet"];

async function startOursIn(dir) {
  const portFile = join(dir, `port-${Date.now()}`);
  // Its descriptor limit is raised by the launcher; the server takes the soft limit to the hard.
  const proc = spawn("prlimit", [`--nofile=${descriptors}:${descriptors}`, "--", bin, ...serverArgs(dir), "--listen", "127.0.0.1:0",
    "--port-file", portFile, "--bench-events", "--max-connections-per-address", "0", "--workers", "8"],
  { stdio: "ignore", env: { ...process.env, ZC_ADMIN_USERNAME: "benchadmin", ZC_ADMIN_PASSWORD: password } });
  for (let i = 0; !existsSync(portFile); i++) {
    if (proc.exitCode !== null || i > 500) throw new Error("zorvchat-server did not start");
    await delay(20);
  }
  const url = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  return { name: "zorvchat-server", proc, url, stop: () => stop(proc) };
}

async function stop(proc) {
  if (proc.exitCode !== null) return;
  const gone = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  await Promise.race([gone, delay(10000)]);
  if (proc.exitCode === null) proc.kill("SIGKILL");
}

// The community every run of ours starts from: `users` users signed in (their tokens kept) and
// `rooms` rooms, made once through the product's own commands and requests.
async function makeCommunity() {
  const dir = mkdtempSync(join(tmpdir(), "zc-bench-scale-"));
  const names = Array.from({ length: num("users") }, (_, i) => `load${i}`);
  // The first one alone makes the tables; the others run a few at a time.
  const add = (n) => run(bin, ["add-user", "--username", n, ...serverArgs(dir)], password + "\n");
  await add(names[0]);
  for (let i = 1; i < names.length; i += 6) await Promise.all(names.slice(i, i + 6).map(add));
  const server = await startOursIn(dir);
  const tokens = [];
  for (let i = 0; i < names.length; i += 16) {
    const batch = names.slice(i, i + 16).map((n, j) => post(server.url, "/api/auth/login", { username: n, password }, `127.0.0.${2 + ((i + j) % 200)}`));
    for (const r of await Promise.all(batch)) tokens.push(r.token);
  }
  const admin = (await post(server.url, "/api/auth/login", { username: "benchadmin", password }, "127.0.0.250")).token;
  const w = startWorkers(server.url, 1);
  await w.all("createMany", () => ({ token: admin, count: num("rooms"), prefix: "Room" }));
  w.exit();
  await server.stop();
  return { dir, tokens, admin };
}

async function oursFactory() {
  const community = await makeCommunity();
  return {
    name: "zorvchat-server",
    tokens: community.tokens,
    admin: community.admin,
    async start() {
      const dir = mkdtempSync(join(tmpdir(), "zc-bench-scale-run-"));
      cpSync(community.dir, dir, { recursive: true });
      const s = await startOursIn(dir);
      const stopIt = s.stop;
      s.stop = async () => { await stopIt(); rmSync(dir, { recursive: true, force: true }); };
      return s;
    },
    dispose: () => rmSync(community.dir, { recursive: true, force: true }),
  };
}

function referenceFactory() {
  const tokens = Array.from({ length: num("users") }, (_, i) => `reference-${i}`);
  return {
    name: "socket.io (Node)",
    tokens,
    admin: "reference-admin",
    async start() {
      const proc = fork(join(here, "reference-server.mjs"), [], { env: { ...process.env, BENCH_TOKEN: "*" }, stdio: "ignore" });
      try {
        execFileSync("prlimit", ["--pid", String(proc.pid), `--nofile=${descriptors}:${descriptors}`], { stdio: "ignore" });
      } catch {}
      const { port } = await new Promise((resolve) => proc.once("message", resolve));
      return { name: this.name, proc, url: `http://127.0.0.1:${port}`, stop: () => stop(proc) };
    },
    dispose: () => {},
  };
}

// Its own run of the rooms' creation for the reference: nothing to make beforehand, since it
// keeps no rooms; what it sends for one is told to everyone connected, as ours does.

// ---- load processes ----------------------------------------------------------------------

function startWorkers(url, n) {
  const workers = [];
  for (let w = 0; w < n; w++) {
    // 20 loopback addresses each, so that no address runs out of ports.
    const addresses = Array.from({ length: 20 }, (_, k) => `127.0.${1 + w}.${2 + k}`);
    const child = fork(join(here, "scale-worker.mjs"), [], { env: { ...process.env, BENCH_JOB: JSON.stringify({ url: url.replace("http:", "ws:") + "/socket.io/?EIO=4&transport=websocket", addresses }) } });
    const pending = new Map();
    let ids = 0;
    child.on("message", ({ id, result, error }) => {
      const p = pending.get(id);
      pending.delete(id);
      if (error) p.reject(new Error(error));
      else p.resolve(result);
    });
    const call = (cmd, args) => new Promise((resolve, reject) => {
      const id = ++ids;
      pending.set(id, { resolve, reject });
      child.send({ id, cmd, args });
    });
    workers.push({ child, call });
  }
  return {
    workers,
    // The same command on every worker; `args(w)` gives each its own arguments.
    all: (cmd, args = () => ({})) => Promise.all(workers.map((w, i) => w.call(cmd, args(i)))),
    one: (i, cmd, args) => workers[i].call(cmd, args),
    exit: () => workers.forEach((w) => w.child.kill()),
  };
}

const share = (total, n, i) => Math.floor(total / n) + (i < total % n ? 1 : 0);

// ---- the figures -------------------------------------------------------------------------

async function connectFigures(factory) {
  const rows = [];
  const server = await factory.start();
  const w = startWorkers(server.url, num("workers"));
  try {
    await delay(500);
    const base = rssKb(server.proc.pid);
    let held = 0;
    for (const count of counts) {
      // The reference keeps far more per socket: past what memory allows, it stops there.
      if (held && availableBytes() < 6e9) {
        rows.push({ count, skipped: "available memory under 6 GB" });
        break;
      }
      const t0 = performance.now();
      await w.all("fill", (i) => ({ tokens: factory.tokens, count: share(count - held, num("workers"), i) }));
      const fillS = (performance.now() - t0) / 1000;
      held = count;
      await delay(2000);
      const kb = rssKb(server.proc.pid);
      const cpu0 = cpuMs(server.proc.pid);
      const probe = await w.one(0, "probe", { tokens: factory.tokens, count: num("probe"), parallel: 10 });
      const cpu = cpuMs(server.proc.pid) - cpu0;
      rows.push({ count, rate: num("probe") / (probe.ms / 1000), cpuPerConnect: cpu / num("probe"), kbPerSocket: (kb - base) / count, fillRate: (count - (rows.at(-1)?.count || 0)) / fillS });
      await delay(1000);
    }
  } finally {
    await w.all("close");
    w.exit();
    await server.stop();
  }
  return rows;
}

async function stormFigures(factory) {
  const server = await factory.start();
  const w = startWorkers(server.url, num("workers"));
  try {
    await w.all("fill", (i) => ({ tokens: factory.tokens, count: share(num("storm"), num("workers"), i) }));
    await delay(2000);
    const cpu0 = cpuMs(server.proc.pid);
    const t0 = performance.now();
    const r = await w.all("storm", () => ({ parallel: 500 }));
    const seconds = (performance.now() - t0) / 1000;
    return { seconds, back: r.reduce((a, b) => a + b.held, 0), retries: r.reduce((a, b) => a + b.retries, 0), cpuPerConnect: (cpuMs(server.proc.pid) - cpu0) / num("storm") };
  } finally {
    await w.all("close");
    w.exit();
    await server.stop();
  }
}

async function fanoutFigures(factory, roomCount) {
  const server = await factory.start();
  const w = startWorkers(server.url, num("workers"));
  const rooms = Array.from({ length: roomCount }, (_, i) => `fan${i}`);
  try {
    await w.all("fill", (i) => ({ tokens: factory.tokens, count: share(num("fanout"), num("workers"), i) }));
    await w.all("join", () => ({ rooms }));
    await delay(1000);
    await w.all("count");
    // One sender per room, all in the first load process.
    await w.one(0, "send", { senders: roomCount, rooms, rate: num("rate"), seconds: num("seconds") });
    const results = await w.all("collect");
    const hist = new Array(100_000).fill(0);
    let deliveries = 0;
    for (const r of results) {
      deliveries += r.deliveries;
      r.histogram.forEach((v, i) => { hist[i] += v; });
    }
    const offered = num("rate") * num("fanout") * num("seconds");
    return { perSecond: deliveries / num("seconds"), share: deliveries / offered, p50: percentile(hist, 0.5), p99: percentile(hist, 0.99) };
  } finally {
    await w.all("close");
    w.exit();
    await server.stop();
  }
}

async function stallFigures(factory) {
  const server = await factory.start();
  const w = startWorkers(server.url, 2);
  try {
    // Every user online with one window.
    await w.one(1, "fill", { tokens: factory.tokens, count: factory.tokens.length });
    await delay(1000);
    // A window's liveness requests one after another: the longest wait before the creation
    // (what the machine's own noise gives) and from the creation on.
    const live = w.one(0, "liveness", { token: factory.tokens[0], ms: 5000, split: 2000 });
    await delay(2000);
    // Several creations: the machine's noise shows in single ones, the median holds.
    const made = await w.one(1, "create", { token: factory.admin, name: "One more", times: num("creations") });
    const { before, after } = await live;
    const sorted = [...made.ms].sort((a, b) => a - b);
    return { before, after, createMs: sorted[sorted.length >> 1], createMax: sorted.at(-1), success: made.success };
  } finally {
    await w.all("close");
    w.exit();
    await server.stop();
  }
}

// ---- run ---------------------------------------------------------------------------------

const fmt = (n, d = 0) => (Number.isFinite(n) ? n.toLocaleString("en-US", { maximumFractionDigits: d, minimumFractionDigits: d }) : "-");
const factories = [];
if (opt.only !== "reference") factories.push(["ours", oursFactory]);
if (opt.only !== "ours") factories.push(["reference", referenceFactory]);
const out = [];
for (const [, make] of factories) {
  const factory = await make();
  const r = { name: factory.name };
  try {
    if (phases.has("connect")) r.connect = await connectFigures(factory);
    if (phases.has("storm")) r.storm = await stormFigures(factory);
    if (phases.has("fanout")) {
      r.oneRoom = await fanoutFigures(factory, 1);
      r.manyRooms = await fanoutFigures(factory, num("fanout") / 50);
    }
    if (phases.has("stall")) r.stall = await stallFigures(factory);
  } finally {
    factory.dispose();
  }
  out.push(r);
}

for (const n of notes) console.log(`note: ${n}`);
for (const r of out) {
  console.log(`\n== ${r.name}`);
  if (r.connect) {
    console.log(`connects with N signed-in sockets connected (${opt.probe} measured, 10 in flight)`);
    console.log("sockets connected   connects/s   server CPU ms/connect   KB per idle socket");
    for (const c of r.connect) {
      if (c.skipped) console.log(`${fmt(c.count).padStart(17)}   not run: ${c.skipped}`);
      else console.log(`${fmt(c.count).padStart(17)}   ${fmt(c.rate).padStart(10)}   ${fmt(c.cpuPerConnect, 2).padStart(21)}   ${fmt(c.kbPerSocket, 1).padStart(18)}`);
    }
  }
  if (r.storm) console.log(`reconnect storm: ${fmt(r.storm.back)} of ${fmt(num("storm"))} back in ${fmt(r.storm.seconds, 1)} s, ${fmt(r.storm.retries)} connects tried again (server CPU ${fmt(r.storm.cpuPerConnect, 2)} ms per connect)`);
  for (const [label, f] of [["1 room of " + opt.fanout, r.oneRoom], [`${num("fanout") / 50} rooms of 50`, r.manyRooms]])
    if (f) console.log(`fan-out ${label}, ${opt.rate} messages/s per room: ${fmt(f.perSecond)} deliveries/s (${fmt(f.share * 100, 1)} % of offered), p50 ${fmt(f.p50, 1)} ms, p99 ${fmt(f.p99, 1)} ms`);
  if (r.stall)
    console.log(`room creation with ${opt.rooms} rooms and ${opt.users} users online: longest liveness round trip ${fmt(r.stall.after, 1)} ms from the creation on (${fmt(r.stall.before, 1)} ms before it), creation answered in ${fmt(r.stall.createMs, 1)} ms (median of ${opt.creations}, longest ${fmt(r.stall.createMax, 1)} ms)${r.stall.success ? "" : " (refused)"}`);
}
