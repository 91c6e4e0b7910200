#!/usr/bin/env node
// Sign-ins under load. Prints:
// - sign-ins per second at their most (a closed loop of parallel sign-ins) with p50/p99;
// - with 50 sign-ins a second offered: their p50/p99, and the p99 of deliveries to sockets in a
//   room (50 messages a second) beside the same figure with no sign-ins.
//   node bench/server/signin.mjs [--users 60] [--receivers 200] [--seconds 10] [--rate 50] [--parallel 32]
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir, availableParallelism } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import { io } from "socket.io-client";

const here = dirname(fileURLToPath(import.meta.url));
const root = process.env.ZC_ROOT || join(here, "..", "..");
const bin = join(process.env.ZC_BUILD || join(root, "build"), "server", "zorvchat-server");

const opt = { users: 60, receivers: 200, seconds: 10, rate: 50, parallel: 32 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = Number(process.argv[i + 1]);

const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const fmt = (n) => (Number.isFinite(n) ? n.toFixed(1) : "-");

async function start() {
  const dir = mkdtempSync(join(tmpdir(), "zc-bench-signin-"));
  const args = ["--db", join(dir, "db"), "--uploads", join(dir, "up"), "--quiet"];
  for (let i = 0; i < opt.users; i++) {
    const r = spawnSync(bin, ["add-user", "--username", `bench-${i}`, ...args], { input: `password-${i}\n`, encoding: "utf8" });
    if (r.status !== 0) throw new Error(r.stderr);
  }
  const portFile = join(dir, "port");
  const proc = spawn(bin, [...args, "--listen", "127.0.0.1:0", "--port-file", portFile, "--bench-events", "--max-connections-per-address", "0"],
    { stdio: "ignore", env: { ...process.env, ZC_ADMIN_PASSWORD: "bench-admin" } });
  while (!existsSync(portFile)) await delay(20);
  const port = Number(readFileSync(portFile, "utf8").trim());
  return { proc, port, url: `http://127.0.0.1:${port}`, stop: () => { proc.kill("SIGKILL"); rmSync(dir, { recursive: true, force: true }); } };
}

// One sign-in from its own loopback address (the server caps the hashes of one address);
// resolves with its time in ms, or null when it was refused.
let turn = 0;
function signIn(server) {
  const i = turn++ % opt.users;
  const body = JSON.stringify({ username: `bench-${i}`, password: `password-${i}` });
  const started = performance.now();
  return new Promise((resolve) => {
    const req = request({ host: "127.0.0.1", port: server.port, path: "/api/auth/login", method: "POST", agent: false,
      localAddress: `127.0.0.${2 + (i % 200)}`, headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } },
    (res) => { res.resume(); res.on("end", () => resolve(res.statusCode === 200 ? performance.now() - started : null)); });
    req.on("error", () => resolve(null));
    req.end(body);
  });
}

// A room of receivers and one sender of timestamped messages at 50 a second; answers the
// delivery times seen while `during` runs.
async function deliveries(server, token, during) {
  const sockets = [];
  const times = [];
  let live = false;
  for (let i = 0; i < opt.receivers + 1; i++) {
    const s = io(server.url, { transports: ["websocket"], auth: { token, sessionId: "b" + i }, forceNew: true, reconnection: false });
    await new Promise((resolve, reject) => { s.once("connect", resolve); s.once("connect_error", reject); });
    await s.emitWithAck("bench-join", { room: "r" });
    if (i > 0) s.on("bench-message", (m) => { if (live) times.push(Date.now() - m.t); });
    sockets.push(s);
  }
  live = true;
  const sender = setInterval(() => sockets[0].emit("bench-chat", { room: "r", t: Date.now() }), 20);
  await during();
  clearInterval(sender);
  live = false;
  await delay(200);
  sockets.forEach((s) => s.close());
  return times;
}

const server = await start();
try {
  const first = await fetch(server.url + "/api/auth/login", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ username: "bench-0", password: "password-0" }) });
  const { token } = await first.json();
  console.log(`zorvchat-server, ${availableParallelism()} processors, ${opt.users} accounts`);

  // Most sign-ins a second: `parallel` at a time for the whole run.
  const done = [];
  let refused = 0;
  const until = performance.now() + opt.seconds * 1000;
  await Promise.all(Array.from({ length: opt.parallel }, async () => {
    while (performance.now() < until) {
      const t = await signIn(server);
      if (t === null) refused++;
      else done.push(t);
    }
  }));
  console.log(`\nsign-ins, ${opt.parallel} at a time for ${opt.seconds} s`);
  console.log(`  ${fmt(done.length / opt.seconds)} a second   p50 ${fmt(pct(done, 0.5))} ms   p99 ${fmt(pct(done, 0.99))} ms   refused ${refused}`);

  const quiet = await deliveries(server, token, () => delay(opt.seconds * 1000));
  const offered = [];
  let offeredRefused = 0;
  const busy = await deliveries(server, token, async () => {
    const pending = [];
    const stop = performance.now() + opt.seconds * 1000;
    while (performance.now() < stop) {
      pending.push(signIn(server).then((t) => (t === null ? offeredRefused++ : offered.push(t))));
      await delay(1000 / opt.rate);
    }
    await Promise.all(pending);
  });
  console.log(`\n${opt.rate} sign-ins a second offered for ${opt.seconds} s, ${opt.receivers} sockets in a room receiving 50 messages a second`);
  console.log(`  sign-ins                      p50 ${fmt(pct(offered, 0.5))} ms   p99 ${fmt(pct(offered, 0.99))} ms   refused ${offeredRefused}`);
  console.log(`  deliveries, no sign-ins       p50 ${fmt(pct(quiet, 0.5))} ms   p99 ${fmt(pct(quiet, 0.99))} ms   (${quiet.length})`);
  console.log(`  deliveries, while hashing     p50 ${fmt(pct(busy, 0.5))} ms   p99 ${fmt(pct(busy, 0.99))} ms   (${busy.length})`);
} finally {
  server.stop();
}
