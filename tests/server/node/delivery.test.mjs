// Deliveries through the socket I/O threads: per-socket order of text and binary frames, and
// a peer that stops reading while others keep getting everything.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import WebSocket from "ws";
import { ChatServer, once } from '../../lib/server.mjs';

let server;
let aliceToken;
let bobToken;

before(async () => {
  server = new ChatServer({ args: ["--bench-events"], demo: false });
  server.addUser("alice", "alice-pw");
  server.addUser("bob", "bob-pw");
  await server.start();
  aliceToken = await server.token("alice", "alice-pw");
  bobToken = await server.token("bob", "bob-pw");
});
after(() => server.dispose());

async function connected(token, count) {
  const sockets = Array.from({ length: count }, () => server.socket({ token }));
  await Promise.all(sockets.map((s) => once(s, "connect")));
  return sockets;
}

async function joined(token, room, count) {
  const sockets = await connected(token, count);
  for (const s of sockets) assert.deepEqual(await s.timeout(10000).emitWithAck("bench-join", { room }), { success: true });
  return sockets;
}

async function until(fn, what, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > deadline) throw new Error(`timed out: ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test("every socket receives a sender's messages in order, attachments with their packet", async () => {
  // Senders stay outside the room: they send in a tight loop and read nothing meanwhile.
  const [sender] = await connected(aliceToken, 1);
  const receivers = await joined(bobToken, "order", 24);
  const total = 1500;
  const seen = receivers.map(() => []);
  const broken = [];
  receivers.forEach((s, i) =>
    s.on("bench-message", (m) => {
      seen[i].push(m.seq);
      // Every fifth message carries its number in a binary attachment too.
      if (m.seq < total && m.seq % 5 === 0 && !(Buffer.isBuffer(m.blob) && m.blob.readUInt32BE(0) === m.seq)) broken.push(m.seq);
    })
  );
  try {
    for (let seq = 0; seq < total; seq++) {
      const blob = seq % 5 === 0 ? Buffer.alloc(4) : undefined;
      if (blob) blob.writeUInt32BE(seq);
      sender.emit("bench-chat", { room: "order", seq, ...(blob ? { blob } : {}) });
    }
    assert.deepEqual(await sender.timeout(30000).emitWithAck("bench-chat", { room: "order", seq: total }), { success: true });
    await until(() => seen.every((s) => s.length === total + 1), () => `every receiver got every message (${seen.map((s) => s.length)})`);
    const expected = Array.from({ length: total + 1 }, (_, i) => i);
    seen.forEach((s, i) => assert.deepEqual(s, expected, `receiver ${i}`));
    assert.deepEqual(broken, []);
  } finally {
    [sender, ...receivers].forEach((s) => s.close());
  }
});

test("a peer that stops reading is cut off without holding back the others", async () => {
  // A raw client that joins, then stops reading its socket.
  const ws = new WebSocket(server.url.replace("http", "ws") + "/socket.io/?EIO=4&transport=websocket");
  const frames = [];
  ws.on("message", (data, isBinary) => frames.push(isBinary ? data : data.toString()));
  const closed = new Promise((resolve) => ws.on("close", resolve));
  await new Promise((resolve, reject) => { ws.on("open", resolve); ws.on("error", reject); });
  ws.send(`40${JSON.stringify({ token: aliceToken })}`);
  await until(() => frames.some((f) => f.startsWith("40")), "slow peer connected");
  ws.send('421["bench-join",{"room":"slow"}]');
  await until(() => frames.some((f) => f.startsWith("431")), "slow peer joined");
  ws._socket.pause();

  const [sender] = await connected(aliceToken, 1);
  const [fast] = await joined(bobToken, "slow", 1);
  try {
    let got = 0;
    let last = -1;
    let outOfOrder = false;
    fast.on("bench-message", (m) => {
      if (m.seq !== last + 1) outOfOrder = true;
      last = m.seq;
      got++;
    });
    // Far more frames than the kernel's buffers and the server's queue limit hold together.
    const total = 16000;
    const text = "x".repeat(2048);
    for (let seq = 0; seq < total; seq++) {
      // Every client lives in this process: keep the reading peer's backlog small, so that only
      // the stopped one piles up.
      if (seq - got >= 1000) await until(() => seq - got < 500, () => `the reading peer keeps up (${got} of ${seq}; its socket ${fast.connected ? 'is' : 'is not'} connected)`);
      sender.emit("bench-chat", { room: "slow", seq, text });
    }
    await until(() => got === total, () => `the reading peer got everything (${got} of ${total})`, 40000);
    assert.equal(outOfOrder, false);

    // Once it reads again, the stopped peer finds its connection ended before the end of the stream.
    const before = frames.length;
    ws._socket.resume();
    let ended = false;
    closed.then(() => { ended = true; });
    await until(() => ended, () => `the stopped peer's connection ends (${frames.length - before} frames read)`);
    const delivered = frames.slice(before).filter((f) => f.startsWith('42["bench-message"')).length;
    assert.ok(delivered < total, `the stopped peer was not cut off (${delivered} of ${total})`);
    // The sender's own socket is unharmed.
    assert.deepEqual(await sender.timeout(10000).emitWithAck("bench-join", { room: "slow" }), { success: true });
  } finally {
    ws.terminate();
    sender.close();
    fast.close();
  }
});
