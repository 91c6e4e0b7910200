#!/usr/bin/env node
// What one hostile client costs the server. Prints:
// - the server's memory per socket that sends requests but reads none of the answers;
// - the time to serve a new client while a slowloris holds twice the server's descriptor
//   limit in connections that trickle header bytes.
//   node bench/server/limits.mjs [--readers 200] [--requests 500] [--descriptors 1024] [--probes 50]
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import WebSocket from "ws";

const here = dirname(fileURLToPath(import.meta.url));
const root = process.env.ZC_ROOT || join(here, "..", "..");
const bin = join(process.env.ZC_BUILD || join(root, "build"), "server", "zorvchat-server");

const opt = { readers: 200, requests: 500, descriptors: 1024, probes: 50 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = Number(process.argv[i + 1]);

// This process holds the slowloris: its own soft limit goes up to its hard limit.
try {
  const hard = execFileSync("sh", ["-c", "ulimit -Hn"]).toString().trim();
  execFileSync("prlimit", ["--pid", String(process.pid), `--nofile=${hard}:${hard}`], { stdio: "ignore" });
} catch {}

const rssKb = (pid) => Number(readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/)[1]);

async function start(extra = [], launcher = []) {
  const dir = mkdtempSync(join(tmpdir(), "zc-bench-limits-"));
  const args = ["--db", join(dir, "db"), "--uploads", join(dir, "up"), "--quiet"];
  const add = spawnSync(bin, ["add-user", "--username", "bench", ...args], { input: "bench-password\n", encoding: "utf8" });
  if (add.status !== 0) throw new Error(add.stderr);
  const portFile = join(dir, "port");
  const argv = [bin, ...args, "--listen", "127.0.0.1:0", "--port-file", portFile, ...extra];
  const [cmd, ...rest] = [...launcher, ...argv];
  const proc = spawn(cmd, rest, { stdio: "ignore", env: { ...process.env, ZC_ADMIN_PASSWORD: "bench-admin" } });
  while (!existsSync(portFile)) await delay(20);
  const port = Number(readFileSync(portFile, "utf8").trim());
  const url = `http://127.0.0.1:${port}`;
  const r = await fetch(url + "/api/auth/login", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ username: "bench", password: "bench-password" }) });
  const { token } = await r.json();
  return { proc, port, url, token, stop: () => { proc.kill("SIGKILL"); rmSync(dir, { recursive: true, force: true }); } };
}

function rawSocket(server, localAddress) {
  const ws = new WebSocket(server.url.replace("http", "ws") + "/socket.io/?EIO=4&transport=websocket", { localAddress });
  ws.on("error", () => {});
  const frames = [];
  ws.on("message", (d, bin) => frames.push(bin ? "" : d.toString()));
  return new Promise((resolve, reject) => {
    ws.on("open", () => ws.send(`40${JSON.stringify({ token: server.token })}`));
    ws.on("close", () => reject(new Error("closed before it joined")));
    const check = () => (frames.some((f) => f.startsWith("40")) ? resolve(ws) : setTimeout(check, 5));
    check();
  });
}

async function nonReading() {
  const server = await start(["--max-connections-per-address", "0"]);
  try {
    // One preference of 60 KB: each "get-preferences" asks for about 120 KB of answers.
    const setter = await rawSocket(server);
    setter.send(`420${JSON.stringify(["set-preference", { key: "chat_font", value: "x".repeat(60000) }])}`);
    await delay(300);
    setter.close();
    await delay(300);
    const base = rssKb(server.proc.pid);
    const sockets = [];
    for (let i = 0; i < opt.readers; i++) sockets.push(await rawSocket(server, `127.0.0.${2 + (i % 200)}`));
    await delay(500);
    const idle = rssKb(server.proc.pid);
    for (const ws of sockets) {
      ws._socket.pause();
      for (let i = 0; i < opt.requests; i++) ws.send(`42${i}["get-preferences"]`);
    }
    // The server reads until each socket's answers back up; then it holds what is queued.
    let peak = idle;
    for (let i = 0; i < 30; i++) {
      await delay(100);
      peak = Math.max(peak, rssKb(server.proc.pid));
    }
    sockets.forEach((ws) => ws.terminate());
    const askedMb = (opt.readers * opt.requests * 120) / 1024;
    return { idleKb: (idle - base) / opt.readers, floodKb: (peak - idle) / opt.readers, askedMb };
  } finally {
    server.stop();
  }
}

function probe(port) {
  return new Promise((resolve) => {
    const t = process.hrtime.bigint();
    const req = request({ host: "127.0.0.1", port, path: "/api/version", agent: false, timeout: 30000 }, (res) => {
      res.resume();
      res.on("end", () => resolve({ ok: res.statusCode === 200, ms: Number(process.hrtime.bigint() - t) / 1e6 }));
    });
    req.on("timeout", () => { req.destroy(); resolve({ ok: false, ms: 30000 }); });
    req.on("error", () => resolve({ ok: false, ms: Number(process.hrtime.bigint() - t) / 1e6 }));
    req.end();
  });
}

async function slowloris() {
  const limit = opt.descriptors;
  const server = await start([], ["prlimit", `--nofile=${limit}:${limit}`, "--"]);
  const attackers = [];
  let open = true;
  // Each connection sends a byte of a header every second, from 64 addresses.
  const header = "GET / HTTP/1.1\r\nHost: x\r\nX-a: " + "a".repeat(4096);
  const attack = (i) => {
    if (!open) return;
    const s = connect({ host: "127.0.0.1", port: server.port, localAddress: `127.0.0.${10 + (i % 64)}` });
    let sent = 0;
    const tick = setInterval(() => { if (!s.destroyed) s.write(header[sent++ % header.length]); }, 1000);
    s.on("error", () => {});
    // A shed or timed-out connection is opened again: the attacker keeps up the pressure.
    s.on("close", () => { clearInterval(tick); setTimeout(() => attack(i), 50); });
    attackers[i] = s;
  };
  try {
    for (let i = 0; i < 2 * limit; i++) attack(i);
    await delay(3000);
    const times = [];
    let failed = 0;
    for (let i = 0; i < opt.probes; i++) {
      const r = await probe(server.port);
      if (r.ok) times.push(r.ms);
      else failed++;
      await delay(100);
    }
    times.sort((a, b) => a - b);
    const at = (q) => (times.length ? times[Math.min(times.length - 1, Math.floor(q * times.length))] : NaN);
    return { limit, p50: at(0.5), p99: at(0.99), max: times[times.length - 1], failed };
  } finally {
    open = false;
    attackers.forEach((s) => s.destroy());
    server.stop();
  }
}

const fmt = (n, d = 1) => (Number.isFinite(n) ? n.toLocaleString("en-US", { maximumFractionDigits: d, minimumFractionDigits: d }) : "-");
const nr = await nonReading();
console.log(`\nnon-reading sockets: ${opt.readers} signed-in sockets, each sends ${opt.requests} "get-preferences" and reads nothing`);
console.log(`  (${fmt(nr.askedMb / 1024, 1)} GB of answers asked for in all)`);
console.log(`  memory per idle signed-in socket      ${fmt(nr.idleKb)} KB`);
console.log(`  memory per non-reading socket, added  ${fmt(nr.floodKb)} KB`);
const sl = await slowloris();
console.log(`\nslowloris: ${2 * sl.limit} trickling connections against a descriptor limit of ${sl.limit}`);
console.log(`  time to serve a new client   p50 ${fmt(sl.p50)} ms   p99 ${fmt(sl.p99)} ms   max ${fmt(sl.max)} ms   failed ${sl.failed} of ${opt.probes}`);
