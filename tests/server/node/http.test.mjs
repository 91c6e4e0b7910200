import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { ChatServer } from '../../lib/server.mjs';

let server;
let token;

before(async () => {
  server = new ChatServer({ demo: false });
  server.addUser("alice", "alice-pw");
  await server.start();
  token = await server.token("alice", "alice-pw");
});
after(() => server.dispose());

const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(100, 7)]);

function upload(path, field, blob, name, headers = { Authorization: "Bearer " + token }) {
  const form = new FormData();
  form.append(field, new Blob([blob]), name);
  return fetch(server.url + path, { method: "POST", headers, body: form });
}

describe("sign-in and sign-out", () => {
  test("sign-in answers a token and the user, or the texts the client reacts to", async () => {
    const ok = await server.signIn("alice", "alice-pw");
    assert.equal(ok.status, 200);
    assert.match(ok.body.token, /^[0-9a-f]{64}$/);
    assert.equal(ok.body.user.username, "alice");
    assert.equal((await server.signIn("alice", "wrong")).body.error, "Incorrect password.");
    assert.equal((await server.signIn("nobody", "x")).body.error, "Username is invalid.");
    const bad = await fetch(server.url + "/api/auth/login", { method: "POST", body: "{not json" });
    assert.equal(bad.status, 400);
    assert.ok((await bad.json()).error);
  });

  test("bearer checks: missing, forged and revoked tokens", async () => {
    const call = (t) => fetch(server.url + "/api/auth/logout", { method: "POST", headers: t ? { Authorization: "Bearer " + t } : {} });
    let r = await call(null);
    assert.equal(r.status, 401);
    assert.equal((await r.json()).error, "Authentication required");
    r = await call("0".repeat(64));
    assert.equal((await r.json()).error, "Invalid token");
    const t = await server.token("alice", "alice-pw");
    assert.equal((await call(t)).status, 200);
    assert.equal((await call(t)).status, 401, "a token works until it is signed out");
  });

  test("the leave beacon takes its token from a plain-text body", async () => {
    const send = (body) => fetch(server.url + "/api/channel-leave", { method: "POST", headers: { "Content-Type": "text/plain" }, body });
    assert.equal((await send(JSON.stringify({ token, code: "", sessionId: "tab" }))).status, 200);
    assert.equal((await send(JSON.stringify({ token: "nope", code: "", sessionId: "tab" }))).status, 401);
    assert.equal((await send("garbage")).status, 400);
  });
});

describe("version endpoints", () => {
  test("/api/version names the server version and the preferred server", async () => {
    server.setSetting("preferred_server", "https://other.example");
    const r = await fetch(server.url + "/api/version");
    assert.deepEqual(await r.json(), { version: "1.0.0", preferredServer: "https://other.example" });
  });

  test("/api/native/version reads the platform's settings, falling back to the shared ones", async () => {
    server.setSetting("native_min_version", "4.0.0");
    server.setSetting("native_latest_version_windows", "4.8.0");
    server.setSetting("native_download_url_windows", "https://dl.example/zorvchat-4.8.0.exe");
    let r = await fetch(server.url + "/api/native/version?platform=windows");
    assert.equal(r.headers.get("cache-control"), "no-store");
    assert.deepEqual(await r.json(), { minVersion: "4.0.0", latestVersion: "4.8.0", downloadUrl: "https://dl.example/zorvchat-4.8.0.exe" });
    r = await fetch(server.url + "/api/native/version?platform=macos");
    assert.deepEqual(await r.json(), { minVersion: "4.0.0" });
    r = await fetch(server.url + "/api/native/version?platform=../../etc");
    assert.equal(r.status, 400);
  });
});

describe("CORS", () => {
  const preflight = (origin) => fetch(server.url + "/api/auth/logout", {
    method: "OPTIONS",
    headers: { Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "authorization" },
  });

  test("the app's origin and loopback pages pass the preflight; others do not", async () => {
    for (const origin of ["zorvchat://app", "http://127.0.0.1:9999"]) {
      const r = await preflight(origin);
      assert.equal(r.status, 204, origin);
      assert.equal(r.headers.get("access-control-allow-origin"), origin);
      assert.match(r.headers.get("access-control-allow-headers"), /Authorization/);
    }
    const r = await preflight("https://evil.example");
    assert.equal(r.status, 403);
    assert.equal(r.headers.get("access-control-allow-origin"), null);
  });

  test("answers name an allowed origin only", async () => {
    let r = await fetch(server.url + "/api/version", { headers: { Origin: "zorvchat://app" } });
    assert.equal(r.headers.get("access-control-allow-origin"), "zorvchat://app");
    r = await fetch(server.url + "/api/version", { headers: { Origin: "https://evil.example" } });
    assert.equal(r.headers.get("access-control-allow-origin"), null);
  });
});

describe("uploads", () => {
  test("a file is stored under a random name and served as an attachment, pictures inline", async () => {
    let r = await upload("/api/upload-file", "file", Buffer.from("%PDF-1.4 hello"), "report.pdf");
    assert.equal(r.status, 200);
    const doc = await r.json();
    assert.equal(doc.isImage, false);
    assert.equal(doc.originalName, "report.pdf");
    assert.equal(doc.fileSize, 14);
    assert.match(doc.url, /^\/uploads\/[0-9a-f]{32}\.pdf$/);
    let file = await fetch(server.url + doc.url);
    assert.equal(await file.text(), "%PDF-1.4 hello");
    assert.equal(file.headers.get("x-content-type-options"), "nosniff");
    assert.equal(file.headers.get("content-disposition"), "attachment");

    r = await upload("/api/upload-file", "file", png, "looks.txt");
    const pic = await r.json();
    assert.equal(pic.isImage, true, "pictures are known by their bytes, not their name");
    assert.match(pic.url, /\.png$/);
    file = await fetch(server.url + pic.url);
    assert.equal(file.headers.get("content-type"), "image/png");
    assert.equal(file.headers.get("content-disposition"), null);

    r = await upload("/api/upload-file", "file", Buffer.from("<script>alert(1)</script>"), "x.html");
    assert.match((await r.json()).url, /\.txt$/, "a page type is never kept");
  });

  test("the picture endpoint takes pictures only", async () => {
    let r = await upload("/api/upload", "image", png, "banner.png");
    assert.match((await r.json()).url, /^\/uploads\/.*\.png$/);
    r = await upload("/api/upload", "image", Buffer.from("<svg onload=alert(1)>"), "x.svg");
    assert.equal(r.status, 400);
    r = await upload("/api/upload", "file", png, "wrong-field.png");
    assert.equal(r.status, 400);
  });

  test("the size limit comes from max_upload_mb: the limit passes, one byte more does not", async () => {
    server.setSetting("max_upload_mb", "1");
    try {
      const mib = 1024 * 1024;
      assert.equal((await upload("/api/upload-file", "file", Buffer.alloc(mib, 1), "a.bin")).status, 200);
      const over = await upload("/api/upload-file", "file", Buffer.alloc(mib + 1, 1), "b.bin");
      assert.equal(over.status, 413);
      assert.equal((await over.json()).error, "File too large (max 1MB)");
      const huge = await upload("/api/upload-file", "file", Buffer.alloc(4 * mib, 1), "c.bin").catch(() => null);
      if (huge) assert.equal(huge.status, 413);
      const left = readdirSync(join(server.uploads, ".incoming"));
      assert.deepEqual(left, [], "refused uploads leave no temporary files");
    } finally {
      server.setSetting("max_upload_mb", "25");
    }
  });

  test("uploads need a signed-in user, and file names cannot leave the folder", async () => {
    const r = await upload("/api/upload-file", "file", png, "a.png", {});
    assert.equal(r.status, 401);
    for (const path of ["/uploads/..%2fzc.db", "/uploads/../zc.db", "/uploads/.incoming", "/uploads/"]) {
      const f = await fetch(server.url + path);
      assert.equal(f.status, 404, path);
    }
  });
});

describe("pages", () => {
  test("the server's own pages are plain HTML", async () => {
    for (const page of ["/privacy", "/terms", "/guidelines", "/refund", "/account_deletion", "/support", "/app"]) {
      const r = await fetch(server.url + page);
      assert.equal(r.status, 200, page);
      assert.match(r.headers.get("content-type"), /text\/html/);
      assert.match(await r.text(), /<h1>/);
    }
    assert.equal((await fetch(server.url + "/nope")).status, 404);
    assert.equal((await fetch(server.url + "/api/nope")).status, 404);
  });
});
