import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { io } from "socket.io-client";
import { ChatServer, once } from '../../lib/server.mjs';

test("with a certificate the server speaks HTTPS and WSS", async (t) => {
  const certs = mkdtempSync(join(tmpdir(), "zc-tls-"));
  t.after(() => rmSync(certs, { recursive: true, force: true }));
  const key = join(certs, "key.pem"), cert = join(certs, "cert.pem");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], { encoding: "utf8" });
  assert.equal(made.status, 0, made.stderr);
  const ca = readFileSync(cert);

  const server = new ChatServer({ args: ["--tls-cert", cert, "--tls-key", key], demo: false });
  server.addUser("alice", "alice-pw");
  await server.start();
  t.after(() => server.dispose());
  assert.match(server.url, /^https:/);

  const post = (path, body) => new Promise((resolve, reject) => {
    const req = request(server.url + path, { method: "POST", ca, headers: { "Content-Type": "application/json" } }, (res) => {
      let text = "";
      res.on("data", (d) => { text += d; });
      res.on("end", () => resolve({ status: res.statusCode, body: JSON.parse(text) }));
    });
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });
  const login = await post("/api/auth/login", { username: "alice", password: "alice-pw" });
  assert.equal(login.status, 200);

  const s = io(server.url, { transports: ["websocket"], auth: { token: login.body.token }, ca, reconnection: false });
  await once(s, "connect");
  assert.equal((await s.timeout(3000).emitWithAck("ping-check")).success, true);
  s.close();
});
