// Debian's coturn on loopback, set up as an operator would: `use-auth-secret` with a shared
// secret the chat server also holds. Resolves once it answers a STUN binding request.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import dgram from 'node:dgram';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { freePort } from './server.mjs';

// One binding request; true when anything answers it within `ms`.
async function answers(port, ms = 300) {
  const sock = dgram.createSocket('udp4');
  try {
    await new Promise((r) => sock.bind(0, '127.0.0.1', r));
    const req = Buffer.alloc(20);
    req.writeUInt16BE(0x0001, 0);
    req.writeUInt32BE(0x2112a442, 4);
    randomBytes(12).copy(req, 8);
    return await new Promise((resolve) => {
      const t = setTimeout(() => resolve(false), ms);
      sock.once('message', () => { clearTimeout(t); resolve(true); });
      sock.send(req, port, '127.0.0.1');
    });
  } finally {
    sock.close();
  }
}

// `loopbackPeers`: let relays reach peers on 127.0.0.1 (two browsers on this machine).
export async function startCoturn({ secret, realm = 'zorvchat.test', loopbackPeers = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'zc-turn-'));
  const port = await freePort();
  const relayLow = 49152 + Math.floor(Math.random() * 10000);
  const proc = spawn('turnserver', [
    '-n', '--listening-ip=127.0.0.1', '--relay-ip=127.0.0.1', `--listening-port=${port}`,
    `--min-port=${relayLow}`, `--max-port=${relayLow + 50}`, '--use-auth-secret', `--static-auth-secret=${secret}`,
    `--realm=${realm}`, '--no-tls', '--no-dtls', '--no-cli', '--no-tcp-relay', '--simple-log',
    ...(loopbackPeers ? ['--allow-loopback-peers'] : []),
    `--log-file=${join(dir, 'turn.log')}`, `--pidfile=${join(dir, 'turn.pid')}`, `--userdb=${join(dir, 'turndb')}`,
  ], { stdio: 'ignore' });
  const failed = new Promise((_, reject) => proc.on('error', (e) => reject(new Error('turnserver could not start (is coturn installed?): ' + e.message))));
  failed.catch(() => {});
  const stop = () => {
    proc.kill('SIGKILL');
    rmSync(dir, { recursive: true, force: true });
  };
  for (let i = 0; i < 100; i++) {
    if (await Promise.race([answers(port), failed])) return { port, realm, url: `turn:127.0.0.1:${port}?transport=udp`, stop };
    await delay(50);
  }
  stop();
  throw new Error('turnserver did not answer on port ' + port);
}
