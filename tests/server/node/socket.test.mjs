import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import WebSocket from "ws";
import { ChatServer, once, connectOutcome } from '../../lib/server.mjs';

let server;
let aliceToken;

before(async () => {
  server = new ChatServer({ args: ["--bench-events"], demo: false });
  server.addUser("alice", "alice-pw");
  server.addUser("bob", "bob-pw");
  server.addUser("mallory", "mallory-pw");
  server.addUser("root", "root-pw", true);
  server.command(["ban-user", "--username", "mallory", "--reason", "spam"]);
  await server.start();
  aliceToken = await server.token("alice", "alice-pw");
});
after(() => server.dispose());

// A raw Engine.IO WebSocket, for what socket.io-client would never send.
function rawSocket(url = server.url) {
  const ws = new WebSocket(url.replace("http", "ws") + "/socket.io/?EIO=4&transport=websocket");
  const frames = [];
  ws.on("message", (data, isBinary) => frames.push(isBinary ? data : data.toString()));
  const closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
  const opened = new Promise((resolve, reject) => { ws.on("open", resolve); ws.on("error", reject); });
  return { ws, frames, closed, opened };
}

describe("handshake", () => {
  test("a valid token connects and receives its session-info", async () => {
    const s = server.socket({ token: aliceToken, sessionId: "tab-1" });
    const info = once(s, "session-info");
    assert.equal(await connectOutcome(s), "connected");
    const user = await info;
    assert.equal(user.username, "alice");
    assert.equal(user.isAdmin, false);
    s.close();
  });

  test("refusals carry the texts the client decides on", async () => {
    const cases = [
      [{}, "Authentication required"],
      [{ token: "" }, "Authentication required"],
      [{ token: 42 }, "Authentication required"],
      [{ token: "f".repeat(64) }, "Invalid token"],
    ];
    for (const [auth, text] of cases) {
      const s = server.socket(auth);
      assert.equal(await connectOutcome(s), text, JSON.stringify(auth));
      s.close();
    }
  });

  test("a banned user is refused with the ban text", async () => {
    // The token was issued before the ban: the handshake must check again.
    server.command(["ban-user", "--username", "mallory", "--unban"]);
    const token = await server.token("mallory", "mallory-pw");
    server.command(["ban-user", "--username", "mallory", "--reason", "spam"]);
    const s = server.socket({ token });
    assert.match(await connectOutcome(s), /banned from this server/);
    s.close();
  });

  test("the operator's ban ends the user's open sockets at once, with the reason", async () => {
    server.command(["ban-user", "--username", "mallory", "--unban"]);
    const token = await server.token("mallory", "mallory-pw");
    const windows = [server.socket({ token, sessionId: "tab-a" }, { reconnection: false }), server.socket({ token, sessionId: "tab-b" }, { reconnection: false })];
    assert.deepEqual(await Promise.all(windows.map(connectOutcome)), ["connected", "connected"]);
    const told = windows.map((w) => once(w, "banned"));
    const ended = windows.map((w) => once(w, "disconnect"));
    server.command(["ban-user", "--username", "mallory", "--reason", "spam"]);
    assert.deepEqual(await Promise.all(told), [{ reason: "spam" }, { reason: "spam" }]);
    await Promise.all(ended);
    const again = server.socket({ token });
    assert.match(await connectOutcome(again), /banned from this server/);
    again.close();
  });

  test("a restricted server lets only administrators in", async () => {
    server.setSetting("access_restricted", "1");
    try {
      const s = server.socket({ token: aliceToken });
      assert.equal(await connectOutcome(s), "ACCESS_RESTRICTED");
      s.close();
      const admin = server.socket({ token: await server.token("root", "root-pw") });
      assert.equal(await connectOutcome(admin), "connected");
      admin.close();
    } finally {
      server.setSetting("access_restricted", "0");
    }
  });
});

describe("events and acknowledgements", () => {
  test("each acknowledgement answers its own request", async () => {
    const s = server.socket({ token: aliceToken, sessionId: "tab-ack" });
    await once(s, "connect");
    const answers = await Promise.all([
      s.timeout(3000).emitWithAck("set-preference", { key: "k_one", value: "1" }),
      s.timeout(3000).emitWithAck("set-preference", { key: "BAD KEY", value: "1" }),
      s.timeout(3000).emitWithAck("ping-check"),
      s.timeout(3000).emitWithAck("set-preference", "not an object"),
      s.timeout(3000).emitWithAck("no-such-event", { a: 1 }),
    ]);
    assert.deepEqual(answers[0], { success: true });
    assert.equal(answers[1].success, false);
    assert.match(answers[1].error, /key/);
    assert.equal(answers[2].success, true);
    assert.equal(answers[3].success, false);
    assert.deepEqual(answers[4], { success: false, error: "Unknown request: no-such-event" });
    s.close();
  });

  test("server settings and preferences answer on request", async () => {
    server.setSetting("room_design", "glass");
    server.setSetting("secret_api_key", "hidden");
    const s = server.socket({ token: aliceToken });
    await once(s, "connect");
    const settings = once(s, "server-settings");
    s.emit("get-server-settings");
    const got = await settings;
    assert.equal(got.room_design, "glass");
    assert.equal(got.secret_api_key, undefined);

    const text = JSON.stringify({ fontSize: 14 });
    assert.deepEqual(await s.emitWithAck("set-preference", { key: "default_room_settings", value: text }), { success: true });
    assert.equal((await s.emitWithAck("set-preference", { key: "default_room_settings", value: "{broken" })).success, false);
    const prefs = once(s, "preferences");
    s.emit("get-preferences");
    assert.equal((await prefs).default_room_settings, text);
    s.close();
  });

  test("binary attachments are reassembled before the event is handled", async () => {
    const s = server.socket({ token: aliceToken });
    await once(s, "connect");
    const answer = await s.timeout(3000).emitWithAck("no-such-binary", { blob: Buffer.from([1, 2, 3]), more: [Buffer.alloc(10)] });
    assert.deepEqual(answer, { success: false, error: "Unknown request: no-such-binary" });
    assert.ok(s.connected);
    s.close();
  });
});

describe("rooms", () => {
  test("a room broadcast reaches its members, binary attachments intact, and nobody outside", async () => {
    const bobToken = await server.token("bob", "bob-pw");
    const [a, b, outsider] = [aliceToken, bobToken, bobToken].map((token) => server.socket({ token }));
    await Promise.all([a, b, outsider].map((s) => once(s, "connect")));
    for (const s of [a, b]) assert.deepEqual(await s.emitWithAck("bench-join", { room: "r1" }), { success: true });
    let leaked = false;
    outsider.on("bench-message", () => { leaked = true; });
    const got = once(b, "bench-message");
    a.emit("bench-chat", { room: "r1", text: "hi", blob: Buffer.from([0, 1, 254, 255]) });
    const m = await got;
    assert.equal(m.text, "hi");
    assert.ok(Buffer.isBuffer(m.blob));
    assert.deepEqual([...m.blob], [0, 1, 254, 255]);
    await outsider.emitWithAck("ping-check");
    assert.equal(leaked, false);
    assert.equal((await a.emitWithAck("bench-join", { room: 5 })).success, false);
    [a, b, outsider].forEach((s) => s.close());
  });
});

describe("many windows", () => {
  test("one user holds many sockets; a user's change reaches all of them and nobody else", async () => {
    const bobToken = await server.token("bob", "bob-pw");
    const windows = ["w1", "w2", "w3"].map((id) => server.socket({ token: aliceToken, sessionId: id }));
    const bob = server.socket({ token: bobToken, sessionId: "b1" });
    await Promise.all([...windows, bob].map((s) => once(s, "connect")));
    const received = windows.map((w) => once(w, "preferences"));
    let bobGot = false;
    bob.on("preferences", () => { bobGot = true; });
    assert.deepEqual(await windows[0].emitWithAck("set-preference", { key: "shared_key", value: "v" }), { success: true });
    for (const p of await Promise.all(received)) assert.equal(p.shared_key, "v");
    await bob.emitWithAck("ping-check");
    assert.equal(bobGot, false);
    [...windows, bob].forEach((s) => s.close());
  });

  test("reconnection re-reads auth: the socket comes back on the replaced token", async () => {
    const first = await server.token("alice", "alice-pw");
    const second = await server.token("alice", "alice-pw");
    const s = server.socket({ token: first, sessionId: "tab-re" });
    await once(s, "connect");
    s.auth.token = second;
    const back = once(s, "connect");
    s.io.engine.close(); // a transport loss: the manager reconnects by itself
    await back;
    // Ending the first token no longer touches this socket.
    const r = await fetch(server.url + "/api/auth/logout", { method: "POST", headers: { Authorization: "Bearer " + first } });
    assert.equal(r.status, 200);
    assert.equal((await s.timeout(3000).emitWithAck("ping-check")).success, true);
    assert.ok(s.connected);
    s.close();
  });

  test("signing out ends the token's sockets from the server side", async () => {
    const token = await server.token("alice", "alice-pw");
    const s = server.socket({ token, sessionId: "tab-out" });
    await once(s, "connect");
    const reason = once(s, "disconnect");
    const r = await fetch(server.url + "/api/session-logout", {
      method: "POST", headers: { "Content-Type": "text/plain" }, body: JSON.stringify({ token, sessionId: "tab-out" }),
    });
    assert.equal(r.status, 200);
    assert.equal(await reason, "io server disconnect");
    const again = server.socket({ token });
    assert.equal(await connectOutcome(again), "Invalid token");
    again.close();
  });
});

describe("bad frames", () => {
  const cases = [
    ["an unknown Engine.IO type", "9hello"],
    ["a malformed Socket.IO packet", "42[broken"],
    ["an event with no name", "42[]"],
    ["a binary frame nobody announced", Buffer.from([1, 2, 3])],
  ];
  for (const [name, frame] of cases) {
    test(`${name} closes that connection and nothing else`, async () => {
      const { ws, frames, closed, opened } = rawSocket();
      await opened;
      ws.send(`40${JSON.stringify({ token: aliceToken })}`);
      while (!frames.some((f) => typeof f === "string" && f.startsWith("40"))) await new Promise((r) => setTimeout(r, 10));
      ws.send(frame);
      await closed;
      const r = await fetch(server.url + "/api/version");
      assert.equal(r.status, 200);
    });
  }

  test("a message above the payload limit closes the connection", async () => {
    const { ws, closed, opened } = rawSocket();
    await opened;
    ws.send("42" + JSON.stringify(["x", "y".repeat(1_100_000)]));
    const code = await closed;
    assert.ok(code === 1009 || code === 1006, `closed with ${code}`);
    assert.equal((await fetch(server.url + "/api/version")).status, 200);
  });

  test("a connect to another namespace is refused without closing", async () => {
    const { ws, frames, opened } = rawSocket();
    await opened;
    ws.send(`40/admin,${JSON.stringify({ token: aliceToken })}`);
    while (frames.length < 2) await new Promise((r) => setTimeout(r, 10));
    assert.equal(frames[1], '44/admin,{"message":"Invalid namespace"}');
    assert.equal(ws.readyState, WebSocket.OPEN);
    ws.close();
  });

  test("only the WebSocket transport exists", async () => {
    const r = await fetch(server.url + "/socket.io/?EIO=4&transport=polling");
    assert.equal(r.status, 400);
    assert.deepEqual(await r.json(), { code: 0, message: "Transport unknown" });
  });
});

// Resolves with whichever comes first: the connection's close, or text frames that pass `pred`.
async function closedOrAnswered(raw, pred) {
  let done = false;
  const answered = (async () => {
    while (!done && !pred(raw.frames.filter((f) => typeof f === "string"))) await new Promise((r) => setTimeout(r, 10));
    return "answered";
  })();
  const outcome = await Promise.race([raw.closed.then(() => "closed"), answered]);
  done = true;
  return outcome;
}

describe("what a connection may send", () => {
  const placeholder = (num) => ({ _placeholder: true, num });
  const connect = (token) => `40${JSON.stringify({ token })}`;
  const cases = [
    // [what, the frames sent after the OPEN, the answers that show the server read on]
    ["a binary event before CONNECT closes the connection, before its attachments",
      () => [`451-${JSON.stringify(["bench-chat", { blob: placeholder(0) }])}`, Buffer.alloc(16), connect(aliceToken)],
      (frames) => frames.some((f) => f.startsWith("40"))],
    ["attachments past the payload limit together close the connection",
      () => [connect(aliceToken), `452-${JSON.stringify(["bench-chat", { a: placeholder(0), b: placeholder(1) }])}`,
        Buffer.alloc(600_000), Buffer.alloc(600_000), '421["ping-check"]'],
      (frames) => frames.some((f) => f.startsWith("431"))],
    ["the third refused CONNECT closes the connection",
      () => Array.from({ length: 4 }, () => connect("not-a-token")),
      (frames) => frames.filter((f) => f.startsWith("44")).length === 4],
  ];
  for (const [name, frames, readOn] of cases) {
    test(name, async () => {
      const raw = rawSocket();
      await raw.opened;
      for (const f of frames()) raw.ws.send(f);
      assert.equal(await closedOrAnswered(raw, readOn), "closed");
      assert.equal((await fetch(server.url + "/api/version")).status, 200);
    });
  }
});

describe("heartbeat", () => {
  let fast;
  before(async () => {
    fast = new ChatServer({ args: ["--ping-interval", "150", "--ping-timeout", "150", "--bench-events"], demo: false });
    fast.addUser("alice", "alice-pw");
    await fast.start();
  });
  after(() => fast.dispose());

  test("the OPEN packet offers no upgrades and gives the heartbeat", async () => {
    const { ws, frames, opened } = rawSocket(fast.url);
    await opened;
    while (!frames.length) await new Promise((r) => setTimeout(r, 5));
    const open = JSON.parse(frames[0].slice(1));
    assert.equal(frames[0][0], "0");
    assert.deepEqual(open.upgrades, []);
    assert.equal(open.pingInterval, 150);
    assert.equal(open.pingTimeout, 150);
    ws.close();
  });

  test("a DISCONNECT of the main namespace leaves the connection open, pinged, and able to join again", async () => {
    const token = await fast.token("alice", "alice-pw");
    const sender = fast.socket({ token }, { reconnection: false });
    await once(sender, "connect");
    const { ws, frames, opened } = rawSocket(fast.url);
    ws.on("message", (d, bin) => { if (!bin && d.toString() === "2") ws.send("3"); });
    await opened;
    const waitFor = async (pred) => { while (!pred(frames)) await new Promise((r) => setTimeout(r, 5)); };
    const joinedAs = (from) => frames.slice(from).find((f) => f.startsWith("40"));
    ws.send(`40${JSON.stringify({ token })}`);
    await waitFor(() => joinedAs(0));
    const first = JSON.parse(joinedAs(0).slice(2)).sid;
    ws.send('421["bench-join",{"room":"left"}]');
    await waitFor((fs) => fs.some((f) => f.startsWith("431")));

    ws.send("41");
    const after = frames.length;
    // An Engine.IO probe is answered in order: the DISCONNECT has been taken when it comes back.
    ws.send("2probe");
    await waitFor((fs) => fs.slice(after).includes("3probe"));
    // Its room no longer reaches it, and the heartbeat goes on: two pings, both answered.
    assert.deepEqual(await sender.timeout(2000).emitWithAck("bench-chat", { room: "left", seq: 1 }), { success: true });
    await waitFor((fs) => fs.slice(after).filter((f) => f === "2").length >= 2);
    assert.equal(ws.readyState, WebSocket.OPEN);
    assert.ok(!frames.slice(after).some((f) => f.startsWith('42["bench-message"')), "a socket that left still got its room's messages");

    ws.send(`40${JSON.stringify({ token })}`);
    await waitFor(() => joinedAs(after));
    assert.notEqual(JSON.parse(joinedAs(after).slice(2)).sid, first);
    ws.close();
    sender.close();
  });

  test("a client that never answers pings is dropped; one that answers stays", async () => {
    const token = await fast.token("alice", "alice-pw");
    const live = fast.socket({ token }, { reconnection: false });
    await once(live, "connect");
    const { frames, closed, opened } = rawSocket(fast.url);
    await opened;
    await closed; // the silent client: its pings go unanswered
    assert.ok(frames.includes("2"), "the server pinged before giving up");
    assert.ok(live.connected, "socket.io-client answers pings and keeps its connection");
    assert.equal((await live.timeout(2000).emitWithAck("ping-check")).success, true);
    live.close();
  });
});
