// What one client or address can take from the server: descriptors, connections and memory.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { request } from "node:http";
import { readFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { setTimeout as delay } from "node:timers/promises";
import WebSocket from "ws";
import { ChatServer, once } from '../../lib/server.mjs';

// A TCP connection that sends `text` (nothing by default) and then stays silent.
function silent(server, { text = "", localAddress } = {}) {
  const s = connect({ host: "127.0.0.1", port: server.port, localAddress });
  s.on("error", () => {});
  s.ended = new Promise((resolve) => s.once("close", resolve));
  s.once("connect", () => text && s.write(text));
  return s;
}

// GET /api/version on a connection of its own; the status, or the error that ended it.
function version(server, { localAddress, timeout = 10000 } = {}) {
  return new Promise((resolve) => {
    const req = request({ host: "127.0.0.1", port: server.port, path: "/api/version", localAddress, agent: false, timeout },
      (res) => { res.resume(); res.on("end", () => resolve(res.statusCode)); });
    req.on("timeout", () => { req.destroy(); resolve("timeout"); });
    req.on("error", (e) => resolve(e.code || e.message));
    req.end();
  });
}

function raw(server, token) {
  const ws = new WebSocket(server.url.replace("http", "ws") + "/socket.io/?EIO=4&transport=websocket");
  ws.on("error", () => {});
  const frames = [];
  ws.on("message", (d, bin) => frames.push(bin ? d : d.toString()));
  const closed = new Promise((resolve) => ws.on("close", resolve));
  const joined = new Promise((resolve, reject) => {
    ws.on("open", () => ws.send(`40${JSON.stringify({ token })}`));
    ws.on("close", () => reject(new Error("closed before CONNECT was answered")));
    const check = () => (frames.some((f) => typeof f === "string" && f.startsWith("40")) ? resolve() : setTimeout(check, 10));
    check();
  });
  return { ws, frames, closed, joined };
}

const acceptFailures = (server) => (server.stderr.match(/"accept failed"/g) || []).length;

describe("descriptors", () => {
  // The server's own descriptors (database, threads, the listener) take part of the limit;
  // twice the limit in silent clients leaves none for anybody else.
  const limit = 128;
  const cases = [
    ["a limit the server starts with", () => new ChatServer({ demo: false, launcher: ["prlimit", `--nofile=${limit}:${limit}`, "--"] }), () => {}],
    ["a limit lowered while it runs", () => new ChatServer({ demo: false }), (s) => execFileSync("prlimit", ["--pid", String(s.proc.pid), `--nofile=${limit}:${limit}`])],
  ];
  for (const [name, make, lower] of cases) {
    test(`with ${name}, silent clients are shed for one that asks, and failures log once a second`, async () => {
      const server = await make().start();
      try {
        lower(server);
        const started = Date.now();
        const slow = Array.from({ length: 2 * limit }, (_, i) => silent(server, { text: i % 2 ? "GET / HTTP/1.1\r\n" : "" }));
        await Promise.all(slow.map((s) => once(s, "connect")));
        assert.equal(await version(server), 200);
        assert.equal(await version(server), 200);
        assert.ok(slow.some((s) => s.destroyed || s.readableEnded), "no silent client was shed");
        const seconds = (Date.now() - started) / 1000;
        assert.ok(acceptFailures(server) <= Math.ceil(seconds) + 1, `${acceptFailures(server)} accept failures logged in ${seconds} s`);
        slow.forEach((s) => s.destroy());
        assert.equal(server.proc.exitCode, null);
      } finally {
        await server.dispose();
      }
    });
  }

  test("the soft limit is raised to the hard limit at start", async () => {
    const server = await new ChatServer({ demo: false, launcher: ["prlimit", "--nofile=256:4096", "--"] }).start();
    try {
      const line = readFileSync(`/proc/${server.proc.pid}/limits`, "utf8").split("\n").find((l) => l.startsWith("Max open files"));
      assert.match(line, /Max open files\s+4096\s+4096/);
    } finally {
      await server.dispose();
    }
  });
});

describe("connection limits", () => {
  let server;
  before(async () => {
    server = await new ChatServer({ args: ["--max-connections", "12", "--max-connections-per-address", "4"], demo: false }).start();
  });
  after(() => server.dispose());

  test("a silent connection gets the short header time-out; one that was answered keeps its connection", async () => {
    const short = await new ChatServer({ args: ["--header-timeout", "300"], demo: false }).start();
    try {
      const quiet = silent(short);
      const answered = silent(short, { text: "GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n" });
      let reply = "";
      answered.on("data", (d) => { reply += d; });
      await quiet.ended;
      assert.match(reply, /^HTTP\/1.1 200/);
      assert.equal(answered.destroyed, false);
      answered.destroy();
    } finally {
      await short.dispose();
    }
  });

  const limits = [
    // [which limit, how many connections fill it, the address of each, the address of the next]
    ["one address", 4, () => "127.0.0.1", "127.0.0.1"],
    ["all addresses", 12, (i) => `127.0.0.${2 + (i % 3)}`, "127.0.0.9"],
  ];
  for (const [what, count, address, next] of limits) {
    test(`at the limit of ${what}, the oldest silent connection makes room; WebSockets never do`, async () => {
      const waiting = Array.from({ length: count }, (_, i) => silent(server, { localAddress: address(i) }));
      await Promise.all(waiting.map((s) => once(s, "connect")));
      assert.equal(await version(server, { localAddress: next }), 200);
      // Shed at once, long before its header time-out.
      assert.equal(await Promise.race([waiting[0].ended.then(() => "shed"), delay(3000).then(() => "open")]), "shed");
      waiting.forEach((s) => s.destroy());
      await Promise.all(waiting.map((s) => s.ended));

      const sockets = [];
      for (let i = 0; i < count; i++) {
        const ws = new WebSocket(server.url.replace("http", "ws") + "/socket.io/?EIO=4&transport=websocket", { localAddress: address(i) });
        ws.on("error", () => {});
        await once(ws, "open");
        sockets.push(ws);
      }
      assert.notEqual(await version(server, { localAddress: next }), 200);
      assert.ok(sockets.every((ws) => ws.readyState === WebSocket.OPEN));
      sockets[0].terminate();
      let status;
      for (let i = 0; i < 100 && status !== 200; i++) {
        await delay(20);
        status = await version(server, { localAddress: next });
      }
      assert.equal(status, 200, "a place freed by a closed socket is taken again");
      sockets.forEach((ws) => ws.terminate());
    });
  }
});

describe("memory", () => {
  let server;
  let token;
  before(async () => {
    server = new ChatServer({ args: ["--max-connections-per-address", "0"], demo: false });
    server.addUser("alice", "alice-pw");
    await server.start();
    token = await server.token("alice", "alice-pw");
  });
  after(() => server.dispose());

  test("an open HTTP connection that has sent nothing holds a few KB", async () => {
    const count = 400;
    const idle = server.rssKb();
    const conns = Array.from({ length: count }, () => silent(server));
    await Promise.all(conns.map((s) => once(s, "connect")));
    // Answered after every connection before it was accepted.
    assert.equal(await version(server), 200);
    const perConnection = (server.rssKb() - idle) / count;
    conns.forEach((s) => s.destroy());
    assert.ok(perConnection < 20, `${perConnection.toFixed(1)} KB per connection`);
  });

  test("a socket that sends requests but reads no answers keeps server memory under 40 MB more", async () => {
    // One 60 KB preference makes every "get-preferences" answer (event and acknowledgement) 120 KB.
    const owner = server.socket({ token });
    await once(owner, "connect");
    const set = await owner.timeout(5000).emitWithAck("set-preference", { key: "chat_font", value: "x".repeat(60000) });
    assert.equal(set.success, true, JSON.stringify(set));
    const idle = server.rssKb();

    const flood = raw(server, token);
    await flood.joined;
    flood.ws._socket.pause();
    // 2,000 requests of 30 bytes ask for 240 MB of answers.
    for (let i = 0; i < 2000; i++) flood.ws.send(`42${i}["get-preferences"]`);
    // Whatever the server read of them is handled before this answer.
    let peak = 0;
    for (let i = 0; i < 20; i++) {
      assert.equal((await owner.timeout(5000).emitWithAck("ping-check")).success, true);
      peak = Math.max(peak, server.rssKb() - idle);
      await delay(50);
    }
    flood.ws.terminate();
    owner.close();
    assert.ok(peak < 40 * 1024, `the server grew by ${(peak / 1024).toFixed(1)} MB`);
  });
});
