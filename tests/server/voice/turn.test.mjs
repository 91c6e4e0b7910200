// The TURN credentials of /api/ice-servers against Debian's coturn on loopback, set up as an
// operator would (`use-auth-secret` with the same shared secret): an allocation with the minted
// credentials succeeds, a forged or expired one is refused. The TURN client is a minimal
// Allocate with long-term credentials over UDP.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, createHmac, randomBytes } from 'node:crypto';
import dgram from 'node:dgram';
import { ChatServer } from '../../lib/server.mjs';
import { startCoturn } from '../../lib/coturn.mjs';

const SECRET = 'shared-turn-secret-' + randomBytes(6).toString('hex');
const REALM = 'zorvchat.test';
const MAGIC = 0x2112a442;
const ATTR = { USERNAME: 0x0006, MESSAGE_INTEGRITY: 0x0008, ERROR_CODE: 0x0009, REALM: 0x0014, NONCE: 0x0015, XOR_RELAYED_ADDRESS: 0x0016, REQUESTED_TRANSPORT: 0x0019 };
const ALLOCATE = 0x0003;

let server;
let turn;
let turnPort;

function attribute(type, value) {
  const pad = (4 - (value.length % 4)) % 4;
  const head = Buffer.alloc(4);
  head.writeUInt16BE(type, 0);
  head.writeUInt16BE(value.length, 2);
  return Buffer.concat([head, value, Buffer.alloc(pad)]);
}

// A STUN message; with `key` it ends with MESSAGE-INTEGRITY over everything before it.
function message(type, attrs, key = null) {
  const id = randomBytes(12);
  const body = Buffer.concat(attrs);
  const header = Buffer.alloc(20);
  header.writeUInt16BE(type, 0);
  header.writeUInt16BE(body.length + (key ? 24 : 0), 2);
  header.writeUInt32BE(MAGIC, 4);
  id.copy(header, 8);
  const unsigned = Buffer.concat([header, body]);
  if (!key) return { id, bytes: unsigned };
  const mac = createHmac('sha1', key).update(unsigned).digest();
  return { id, bytes: Buffer.concat([unsigned, attribute(ATTR.MESSAGE_INTEGRITY, mac)]) };
}

function parse(buf) {
  const type = buf.readUInt16BE(0);
  const attrs = new Map();
  for (let at = 20; at + 4 <= buf.length;) {
    const t = buf.readUInt16BE(at);
    const len = buf.readUInt16BE(at + 2);
    attrs.set(t, buf.subarray(at + 4, at + 4 + len));
    at += 4 + len + ((4 - (len % 4)) % 4);
  }
  const err = attrs.get(ATTR.ERROR_CODE);
  return { type, id: buf.subarray(8, 20), attrs, error: err ? (err[2] & 7) * 100 + err[3] : 0 };
}

function exchange(sock, msg) {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => { sock.off('message', on); reject(new Error('no TURN answer')); }, 2000);
    const on = (buf) => {
      const r = parse(buf);
      if (!r.id.equals(msg.id)) return;
      clearTimeout(t);
      sock.off('message', on);
      resolve(r);
    };
    sock.on('message', on);
    sock.send(msg.bytes, turnPort, '127.0.0.1');
  });
}

// Allocate a relay with long-term credentials: the first request learns the realm and nonce.
async function allocate(username, password) {
  const sock = dgram.createSocket('udp4');
  await new Promise((r) => sock.bind(0, '127.0.0.1', r));
  try {
    const transport = attribute(ATTR.REQUESTED_TRANSPORT, Buffer.from([17, 0, 0, 0]));
    const challenge = await exchange(sock, message(ALLOCATE, [transport]));
    assert.equal(challenge.error, 401, 'the first request is challenged');
    const realm = challenge.attrs.get(ATTR.REALM);
    const nonce = challenge.attrs.get(ATTR.NONCE);
    const key = createHash('md5').update(`${username}:${realm.toString()}:${password}`).digest();
    const r = await exchange(sock, message(ALLOCATE, [
      transport,
      attribute(ATTR.USERNAME, Buffer.from(username)),
      attribute(ATTR.REALM, realm),
      attribute(ATTR.NONCE, nonce),
    ], key));
    return { ok: r.type === 0x0103 && r.attrs.has(ATTR.XOR_RELAYED_ADDRESS), error: r.error };
  } finally {
    sock.close();
  }
}

before(async () => {
  turn = await startCoturn({ secret: SECRET, realm: REALM });
  turnPort = turn.port;
  server = await new ChatServer().start();
  server.setSetting('turn_urls', turn.url);
  server.setSetting('secret_turn_shared_secret', SECRET);
});

after(async () => {
  turn?.stop();
  await server?.dispose();
});

test('coturn accepts the minted credentials and refuses forged or expired ones', async () => {
  const token = await server.token();
  const answer = await (await fetch(server.url + '/api/ice-servers', { headers: { Authorization: 'Bearer ' + token } })).json();
  const entry = answer.iceServers.find((e) => [].concat(e.urls).some((u) => u.startsWith('turn:')));
  assert.ok(entry, JSON.stringify(answer));

  assert.deepEqual(await allocate(entry.username, entry.credential), { ok: true, error: 0 });

  const forged = createHmac('sha1', 'a guessed secret').update(entry.username).digest('base64');
  assert.deepEqual(await allocate(entry.username, forged), { ok: false, error: 401 });
  // Another user's name with this user's credential, and a credential whose expiry has passed.
  const [expiry, id] = entry.username.split(':');
  assert.equal((await allocate(`${expiry}:${Number(id) + 1}`, entry.credential)).ok, false);
  const past = `${Math.floor(Date.now() / 1000) - 60}:${id}`;
  assert.equal((await allocate(past, createHmac('sha1', SECRET).update(past).digest('base64'))).ok, false);
});
