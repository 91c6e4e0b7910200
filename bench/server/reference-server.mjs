// The reference: the same room broadcast written with the published socket.io server, and the
// few requests the scale benchmark sends (a liveness round trip, a room creation told to
// everyone connected).
import { createServer } from "node:http";
import { Server } from "socket.io";

const token = process.env.BENCH_TOKEN;
const http = createServer();
const io = new Server(http, { transports: ["websocket"], serveClient: false });
// With BENCH_TOKEN "*" any token signs in, as the scale benchmark's many users need.
io.use((socket, next) => {
  const given = socket.handshake.auth?.token;
  return given && (token === "*" || given === token) ? next() : next(new Error("Invalid token"));
});
let rooms = 0;
io.on("connection", (socket) => {
  socket.on("bench-join", (p, ack) => {
    socket.join("bench:" + p.room);
    ack?.({ success: true });
  });
  socket.on("bench-chat", (p, ack) => {
    io.to("bench:" + p.room).emit("bench-message", p);
    ack?.({ success: true });
  });
  socket.on("ping-check", (ack) => ack?.({ success: true, time: Date.now() }));
  socket.on("create-channel", (p, ack) => {
    const channel = { id: ++rooms, code: "r" + rooms, name: String(p?.name || "") };
    socket.broadcast.emit("channel-added", channel);
    ack?.({ success: true, channel });
  });
});
http.listen(0, "127.0.0.1", () => process.send({ port: http.address().port }));
