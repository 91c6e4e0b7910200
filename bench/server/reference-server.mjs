// The reference: the same room broadcast written with the published socket.io server.
import { createServer } from "node:http";
import { Server } from "socket.io";

const token = process.env.BENCH_TOKEN;
const http = createServer();
const io = new Server(http, { transports: ["websocket"], serveClient: false });
io.use((socket, next) => (socket.handshake.auth?.token === token ? next() : next(new Error("Invalid token"))));
io.on("connection", (socket) => {
  socket.on("bench-join", (p, ack) => {
    socket.join("bench:" + p.room);
    ack?.({ success: true });
  });
  socket.on("bench-chat", (p, ack) => {
    io.to("bench:" + p.room).emit("bench-message", p);
    ack?.({ success: true });
  });
});
http.listen(0, "127.0.0.1", () => process.send({ port: http.address().port }));
