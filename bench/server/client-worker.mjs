// One load process: holds its share of the sockets; some of them send in a closed loop
// (the next message leaves when the sender's own copy comes back), all of them count.
import { io } from "socket.io-client";

const { url, token, count, senders, room } = JSON.parse(process.env.BENCH_JOB);
const sockets = [];
const histogram = new Uint32Array(100_000); // 0.1 ms buckets up to 10 s
let deliveries = 0;
let running = false;

function record(sentAt) {
  const ms = performance.timeOrigin + performance.now() - sentAt;
  histogram[Math.min(histogram.length - 1, Math.max(0, Math.round(ms * 10)))]++;
  deliveries++;
}

async function connectAll() {
  for (let i = 0; i < count; i++) {
    const s = io(url, { transports: ["websocket"], auth: { token, sessionId: `bench-${process.pid}-${i}` }, reconnection: false, forceNew: true });
    sockets.push(s);
    s.on("bench-message", (m) => { if (running) record(m.t); });
  }
  await Promise.all(sockets.map((s) => new Promise((resolve, reject) => {
    s.once("connect", resolve);
    s.once("connect_error", reject);
  })));
  await Promise.all(sockets.map((s) => s.emitWithAck("bench-join", { room })));
}

function startSender(s, id) {
  const send = () => s.emit("bench-chat", { room, from: id, t: performance.timeOrigin + performance.now() });
  s.on("bench-message", (m) => { if (m.from === id && running) send(); });
  send();
}

process.on("message", async (msg) => {
  if (msg === "connect") {
    try {
      await connectAll();
      process.send({ ready: true });
    } catch (e) {
      process.send({ error: String(e && e.message || e) });
    }
  } else if (msg === "go") {
    running = true;
    for (let i = 0; i < senders; i++) startSender(sockets[i], `${process.pid}-${i}`);
  } else if (msg === "stop") {
    running = false;
    process.send({ deliveries, histogram: Array.from(histogram) });
  } else if (msg === "exit") {
    sockets.forEach((s) => s.close());
    setTimeout(() => process.exit(0), 100);
  }
});
