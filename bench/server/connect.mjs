#!/usr/bin/env node
// Connect cost as the server fills: with 1,000 and 10,000 signed-in sockets already connected,
// how fast 500 more connect one after another, and the server's CPU time for each.
//   node bench/server/connect.mjs [--counts 1000,10000] [--probe 500]
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { setTimeout as delay } from "node:timers/promises";
import WebSocket from "ws";

const here = dirname(fileURLToPath(import.meta.url));
const root = process.env.ZC_ROOT || join(here, "..", "..");
const bin = join(process.env.ZC_BUILD || join(root, "build"), "server", "zorvchat-server");
const opt = { counts: "1000,10000", probe: 500 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
const counts = String(opt.counts).split(",").map(Number);
const probe = Number(opt.probe);

try {
  const hard = execFileSync("sh", ["-c", "ulimit -Hn"]).toString().trim();
  execFileSync("prlimit", ["--pid", String(process.pid), `--nofile=${hard}:${hard}`], { stdio: "ignore" });
} catch {}

// utime + stime of a process, in milliseconds.
function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

async function start() {
  const dir = mkdtempSync(join(tmpdir(), "zc-bench-connect-"));
  const args = ["--db", join(dir, "db"), "--uploads", join(dir, "up"), "--quiet"];
  const add = spawnSync(bin, ["add-user", "--username", "bench", ...args], { input: "bench-password\n", encoding: "utf8" });
  if (add.status !== 0) throw new Error(add.stderr);
  const portFile = join(dir, "port");
  const proc = spawn(bin, [...args, "--listen", "127.0.0.1:0", "--port-file", portFile, "--max-connections-per-address", "0"],
    { stdio: "ignore", env: { ...process.env, ZC_ADMIN_PASSWORD: "bench-admin" } });
  while (!existsSync(portFile)) await delay(20);
  const url = `ws://127.0.0.1:${readFileSync(portFile, "utf8").trim()}/socket.io/?EIO=4&transport=websocket`;
  const r = await fetch(url.replace("ws:", "http:").replace(/\/socket.io.*/, "/api/auth/login"), {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ username: "bench", password: "bench-password" }),
  });
  const { token } = await r.json();
  return { proc, url, token, stop: () => { proc.kill("SIGKILL"); rmSync(dir, { recursive: true, force: true }); } };
}

// A signed-in socket; answers the server's pings so that it stays.
function join_(server, i) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(server.url, { localAddress: `127.0.0.${2 + (i % 250)}` });
    ws.on("error", reject);
    ws.on("open", () => ws.send(`40${JSON.stringify({ token: server.token, sessionId: `tab-${i}` })}`));
    ws.on("message", (d, binary) => {
      if (binary) return;
      const text = d.toString();
      if (text === "2") ws.send("3");
      else if (text.startsWith("40")) resolve(ws);
      else if (text.startsWith("44")) reject(new Error(text));
    });
  });
}

const server = await start();
const sockets = [];
const rows = [];
try {
  for (const count of counts) {
    while (sockets.length < count) {
      const batch = [];
      for (let i = 0; i < 200 && sockets.length + batch.length < count; i++) batch.push(join_(server, sockets.length + batch.length));
      sockets.push(...(await Promise.all(batch)));
    }
    await delay(1000);
    const cpu0 = cpuMs(server.proc.pid);
    const t0 = process.hrtime.bigint();
    const extra = [];
    for (let i = 0; i < probe; i++) extra.push(await join_(server, 100000 + i));
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    const cpu = cpuMs(server.proc.pid) - cpu0;
    rows.push({ count, rate: probe / seconds, cpuPerConnect: cpu / probe });
    extra.forEach((ws) => ws.terminate());
    await delay(500);
  }
} finally {
  sockets.forEach((ws) => ws.terminate());
  server.stop();
}
console.log(`\nconnects one after another, one user, after N signed-in sockets (${probe} measured)\n`);
console.log("sockets connected   connects/s   server CPU ms per connect");
for (const r of rows) console.log(`${String(r.count).padStart(17)}   ${r.rate.toFixed(0).padStart(10)}   ${r.cpuPerConnect.toFixed(2).padStart(25)}`);
