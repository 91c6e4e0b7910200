#!/usr/bin/env node
// Room broadcast benchmark: N sockets in one room, S of them chatting in a closed loop,
// against zorvchat-server and against a reference written with the socket.io package.
// Prints deliveries per second, p50/p99 delivery latency and resident memory per idle socket.
//   node bench/server/run.mjs [--sockets 1000] [--senders 8] [--seconds 10] [--workers 10]
import { fork, spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";

const here = dirname(fileURLToPath(import.meta.url));
const root = process.env.ZC_ROOT || join(here, "..", "..");
const build = process.env.ZC_BUILD || join(root, "build");
const bin = join(build, "server", "zorvchat-server");

const opt = { sockets: 1000, senders: 8, seconds: 10, workers: 10 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = Number(process.argv[i + 1]);

function rssKb(pid) {
  const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
  return m ? Number(m[1]) : 0;
}

function percentile(hist, q) {
  const total = hist.reduce((a, b) => a + b, 0);
  let seen = 0;
  for (let i = 0; i < hist.length; i++) {
    seen += hist[i];
    if (seen >= total * q) return i / 10;
  }
  return NaN;
}

async function startOurs() {
  const dir = mkdtempSync(join(tmpdir(), "zc-bench-"));
  const args = ["--db", join(dir, "db"), "--uploads", join(dir, "up"), "--quiet"];
  const add = spawnSync(bin, ["add-user", "--username", "bench", ...args], { input: "bench-password\n", encoding: "utf8" });
  if (add.status !== 0) throw new Error(add.stderr);
  const portFile = join(dir, "port");
  // Every client of the benchmark comes from one address.
  const proc = spawn(bin, [...args, "--listen", "127.0.0.1:0", "--port-file", portFile, "--bench-events", "--max-connections-per-address", "0"],
    { stdio: "ignore", env: { ...process.env, ZC_ADMIN_PASSWORD: "bench-admin" } });
  while (!existsSync(portFile)) await delay(20);
  const url = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  const r = await fetch(url + "/api/auth/login", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ username: "bench", password: "bench-password" }) });
  const { token } = await r.json();
  return { name: "zorvchat-server", proc, url, token, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

async function startReference() {
  const token = "reference-token";
  const proc = fork(join(here, "reference-server.mjs"), [], { env: { ...process.env, BENCH_TOKEN: token }, stdio: "ignore" });
  const { port } = await new Promise((resolve) => proc.once("message", resolve));
  return { name: "socket.io (Node)", proc, url: `http://127.0.0.1:${port}`, token, cleanup: () => {} };
}

function ask(worker, msg) {
  return new Promise((resolve) => { worker.once("message", resolve); worker.send(msg); });
}

async function measure(server) {
  await delay(300);
  const baseKb = rssKb(server.proc.pid);
  const workers = [];
  const per = Math.ceil(opt.sockets / opt.workers);
  let left = opt.sockets, sendersLeft = opt.senders;
  for (let w = 0; w < opt.workers && left > 0; w++) {
    const count = Math.min(per, left);
    const senders = Math.min(sendersLeft, Math.ceil(opt.senders / opt.workers), count);
    left -= count; sendersLeft -= senders;
    workers.push(fork(join(here, "client-worker.mjs"), [], {
      env: { ...process.env, BENCH_JOB: JSON.stringify({ url: server.url, token: server.token, count, senders, room: "lobby" }) },
    }));
  }
  for (const w of workers) {
    const r = await ask(w, "connect");
    if (r.error) throw new Error(`${server.name}: ${r.error}`);
  }
  await delay(1000);
  const idleKb = rssKb(server.proc.pid);
  workers.forEach((w) => w.send("go"));
  await delay(opt.seconds * 1000);
  const results = await Promise.all(workers.map((w) => ask(w, "stop")));
  workers.forEach((w) => w.send("exit"));
  const hist = new Array(100_000).fill(0);
  let deliveries = 0;
  for (const r of results) {
    deliveries += r.deliveries;
    r.histogram.forEach((v, i) => { hist[i] += v; });
  }
  await delay(300);
  return {
    name: server.name,
    perSecond: deliveries / opt.seconds,
    p50: percentile(hist, 0.5),
    p99: percentile(hist, 0.99),
    kbPerSocket: (idleKb - baseKb) / opt.sockets,
  };
}

const rows = [];
for (const start of [startOurs, startReference]) {
  const server = await start();
  try {
    rows.push(await measure(server));
  } finally {
    server.proc.kill("SIGTERM");
    server.cleanup();
  }
}

const fmt = (n, d = 0) => n.toLocaleString("en-US", { maximumFractionDigits: d, minimumFractionDigits: d });
console.log(`\nroom broadcast: ${opt.sockets} sockets in one room, ${opt.senders} closed-loop senders, ${opt.seconds} s\n`);
console.log("server               deliveries/s   p50 ms   p99 ms   KB/idle socket");
for (const r of rows)
  console.log(`${r.name.padEnd(20)} ${fmt(r.perSecond).padStart(12)} ${fmt(r.p50, 1).padStart(8)} ${fmt(r.p99, 1).padStart(8)} ${fmt(r.kbPerSocket, 1).padStart(16)}`);
console.log(`\nratio (ours / reference): ${fmt(rows[0].perSecond / rows[1].perSecond, 2)}x deliveries per second`);
