// One load process of the scale benchmark: holds its share of signed-in sockets over plain
// WebSockets speaking Engine.IO 4 / Socket.IO 5 (both servers speak it), so that tens of
// thousands fit in a few processes. Commands arrive over IPC and each is answered once.
import WebSocket from "ws";
import { execFileSync } from "node:child_process";

try {
  const hard = execFileSync("sh", ["-c", "ulimit -Hn"]).toString().trim();
  execFileSync("prlimit", ["--pid", String(process.pid), `--nofile=${hard}:${hard}`], { stdio: "ignore" });
} catch {}

const { url, addresses } = JSON.parse(process.env.BENCH_JOB);
const sockets = [];
const histogram = new Uint32Array(100_000); // 0.1 ms buckets up to 10 s
let deliveries = 0;
let counting = false;
let nextAddress = 0;
let retries = 0;
// The monotonic clock is one for every process of the machine, so send and receipt times compare.
const now = () => Number(process.hrtime.bigint()) / 1e6;

function record(sentAt) {
  const ms = now() - sentAt;
  histogram[Math.min(histogram.length - 1, Math.max(0, Math.round(ms * 10)))]++;
  deliveries++;
}

// A socket that answers pings, counts "bench-message" deliveries and resolves its pending
// acknowledgements; `open` resolves once the namespace CONNECT is answered.
function openSocket(token, session) {
  return new Promise((resolve, reject) => {
    const localAddress = addresses[nextAddress++ % addresses.length];
    const ws = new WebSocket(url, { localAddress, perMessageDeflate: false });
    const s = { ws, token, session, acks: new Map(), ackId: 0, listeners: new Map() };
    ws.on("error", (e) => reject(e));
    ws.on("close", () => reject(new Error("closed before connect")));
    ws.on("message", (d, binary) => {
      if (binary) return;
      const text = d.toString();
      if (text === "2") return ws.send("3");
      if (text[0] === "0") return ws.send("40" + JSON.stringify({ token, sessionId: session }));
      if (text.startsWith("40")) return resolve(s);
      if (text.startsWith("44")) return reject(new Error(text));
      if (text.startsWith("42")) {
        const i = text.indexOf("[");
        const [event, payload] = JSON.parse(text.slice(i));
        if (event === "bench-message" && counting) record(payload.t);
        const fn = s.listeners.get(event);
        if (fn) fn(payload);
      } else if (text.startsWith("43")) {
        const i = text.indexOf("[");
        const id = Number(text.slice(2, i));
        const done = s.acks.get(id);
        if (done) {
          s.acks.delete(id);
          done(JSON.parse(text.slice(i))[0]);
        }
      }
    });
  });
}

function ask(s, event, payload) {
  return new Promise((resolve) => {
    const id = ++s.ackId;
    s.acks.set(id, resolve);
    s.ws.send("42" + id + JSON.stringify(payload === undefined ? [event] : [event, payload]));
  });
}

// Opens `count` sockets, `parallel` at a time, round robin over the tokens.
async function openMany(tokens, count, parallel, tag) {
  const out = [];
  let next = 0;
  const one = async () => {
    while (next < count) {
      const i = next++;
      // A refused or reset connect (a full accept queue in a storm) tries again, as clients do.
      for (let attempt = 1; ; attempt++) {
        try {
          out.push(await openSocket(tokens[i % tokens.length], `${tag}-${process.pid}-${i}`));
          break;
        } catch (e) {
          if (attempt >= 5) throw e;
          retries++;
          await new Promise((r) => setTimeout(r, 100 * attempt));
        }
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallel, count) }, one));
  return out;
}

const handlers = {
  async fill({ tokens, count, parallel = 100 }) {
    const t0 = now();
    sockets.push(...(await openMany(tokens, count, parallel, "idle")));
    return { ms: now() - t0, held: sockets.length };
  },
  // Connects one after another, `parallel` in flight, then closes them again.
  async probe({ tokens, count, parallel = 1 }) {
    const t0 = now();
    const extra = await openMany(tokens, count, parallel, "probe");
    const ms = now() - t0;
    extra.forEach((s) => s.ws.terminate());
    return { ms };
  },
  // Every held socket drops at once and connects again as soon as it can.
  async storm({ parallel = 1000 }) {
    const held = sockets.splice(0);
    const t0 = now();
    held.forEach((s) => s.ws.terminate());
    const tokens = held.map((s) => s.token);
    retries = 0;
    sockets.push(...(await openMany(tokens, tokens.length, parallel, "again")));
    return { ms: now() - t0, held: sockets.length, retries };
  },
  async join({ rooms }) {
    await Promise.all(sockets.map((s, i) => ask(s, "bench-join", { room: rooms[i % rooms.length] })));
    return { joined: sockets.length };
  },
  // Open loop: each of the first `senders` sockets sends `rate` messages a second to its room.
  async count() {
    counting = true;
    return { ok: true };
  },
  async send({ senders, rooms, rate, seconds }) {
    const gap = 1000 / rate;
    const timers = [];
    for (let i = 0; i < senders; i++) {
      const s = sockets[i];
      const room = rooms[i % rooms.length];
      // Spread the senders over the first gap so that their messages do not leave together.
      const start = (gap * i) / senders;
      timers.push(setTimeout(() => {
        const t0 = now();
        let sent = 0;
        const tick = () => {
          while (sent < ((now() - t0) / 1000) * rate) {
            sent++;
            s.ws.send("42" + JSON.stringify(["bench-chat", { room, t: now() }]));
          }
        };
        timers.push(setInterval(tick, Math.max(1, gap / 2)));
      }, start));
    }
    await new Promise((r) => setTimeout(r, seconds * 1000));
    timers.forEach((t) => { clearTimeout(t); clearInterval(t); });
    return { ok: true };
  },
  async collect() {
    await new Promise((r) => setTimeout(r, 500));
    counting = false;
    const out = { deliveries, histogram: Array.from(histogram) };
    deliveries = 0;
    histogram.fill(0);
    return out;
  },
  // Round trips of "ping-check" one after another for `ms`; the longest of them and how many.
  // Split at `split` ms: the longest before it (the quiet figure) and after it.
  async liveness({ token, ms, split }) {
    const s = await openSocket(token, `probe-${process.pid}`);
    const longest = [0, 0];
    const start = now();
    while (now() < start + ms) {
      const t0 = now();
      await ask(s, "ping-check");
      const i = t0 - start < split ? 0 : 1;
      longest[i] = Math.max(longest[i], now() - t0);
    }
    s.ws.terminate();
    return { before: longest[0], after: longest[1] };
  },
  // `times` rooms one after another, 200 ms apart; the answer time of each.
  async create({ token, name, times = 1 }) {
    const s = await openSocket(token, `creator-${process.pid}`);
    const ms = [];
    let success = true;
    for (let i = 0; i < times; i++) {
      const t0 = now();
      const r = await ask(s, "create-channel", { name: `${name} ${i}`, isPrivate: false, roomCategory: "general", countryCode: "" });
      ms.push(now() - t0);
      success = success && !!(r && r.success);
      await new Promise((res) => setTimeout(res, 200));
    }
    s.ws.terminate();
    return { ms, success };
  },
  // `count` rooms made one after another through one socket (the benchmark's community).
  async createMany({ token, count, prefix }) {
    const s = await openSocket(token, `maker-${process.pid}`);
    for (let i = 0; i < count; i++) {
      const r = await ask(s, "create-channel", { name: `${prefix} ${i}`, isPrivate: false, roomCategory: "general", countryCode: "" });
      if (!r || !r.success) throw new Error("room " + i + ": " + JSON.stringify(r));
    }
    s.ws.terminate();
    return { made: count };
  },
  async close() {
    sockets.splice(0).forEach((s) => s.ws.terminate());
    return { ok: true };
  },
};

process.on("message", async ({ id, cmd, args }) => {
  try {
    process.send({ id, result: await handlers[cmd](args || {}) });
  } catch (e) {
    process.send({ id, error: String((e && e.message) || e) });
  }
});
