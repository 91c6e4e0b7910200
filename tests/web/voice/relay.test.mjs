// Room voice through a TURN relay, in Chromium against the real server: coturn on loopback with
// the shared secret the server is given through the operator command, and a network where the
// two windows cannot reach each other directly (every candidate but a relay one is lost on the
// way). The windows take the TURN entry from /api/ice-servers and the mic owner is heard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { setSetting } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { startCoturn } from '../../lib/coturn.mjs';
import { captureFile, mediaArgs, openRoomPopout, roomShown, inVoice, hears, ownerSeen } from './lib.mjs';

const CODE = 'lounge';
const SECRET = 'room-turn-secret-' + randomBytes(6).toString('hex');
const fx = browserFixture({ users: ['rafa', 'sol'], browserArgs: mediaArgs(captureFile('tone')) });
const id = (name) => Number(fx.login(name).user.id);
let turn;

before(async () => {
  if (fx.skip) return;
  turn = await startCoturn({ secret: SECRET, loopbackPeers: true });
  setSetting(fx.srv, 'turn_urls', turn.url);
  setSetting(fx.srv, 'secret_turn_shared_secret', SECRET);
});

after(() => turn?.stop());

// Only relay candidates arrive, trickled or inside a description.
function relayOnlyNetwork() {
  const relay = (line) => / typ relay/.test(line);
  const P = RTCPeerConnection.prototype;
  const addCandidate = P.addIceCandidate;
  P.addIceCandidate = function (c, ...rest) {
    const line = c && (typeof c === 'string' ? c : c.candidate);
    if (line && !relay(line)) return Promise.resolve();
    return addCandidate.call(this, c, ...rest);
  };
  const setRemote = P.setRemoteDescription;
  P.setRemoteDescription = function (d, ...rest) {
    if (d && d.sdp) d = { type: d.type, sdp: d.sdp.split('\r\n').filter((l) => !l.startsWith('a=candidate:') || relay(l)).join('\r\n') };
    return setRemote.call(this, d, ...rest);
  };
}

async function open(name) {
  const w = await openRoomPopout(fx.browser, fx.site, fx.srv, fx.login(name), CODE,
    { viewport: { width: 1000, height: 700 }, design: 'stage', init: relayOnlyNetwork });
  fx.pages.push(w);
  await roomShown(w.page, CODE);
  await inVoice(w.page, CODE);
  return w;
}

// The candidate types of the pair a connection uses.
const pathOf = (page, uid) => page.evaluate(async ([c, u]) => {
  const peer = window.getActiveVoice(c).peers.get(u);
  const stats = await peer.connection.getStats();
  let pair = null;
  stats.forEach((s) => { if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') pair = s; });
  return pair ? [stats.get(pair.localCandidateId).candidateType, stats.get(pair.remoteCandidateId).candidateType] : null;
}, [CODE, uid]);

test('two users without a direct path talk through the TURN relay', { skip: fx.skip, timeout: 90000 }, async () => {
  const rafa = await open('rafa');
  const sol = await open('sol');
  const servers = await sol.page.evaluate((c) => window.getActiveVoice(c).rtcConfig.iceServers, CODE);
  const entry = servers.find((e) => [].concat(e.urls).includes(turn.url));
  assert.ok(entry && entry.username && entry.credential, JSON.stringify(servers));
  assert.notEqual(entry.credential, SECRET);

  await rafa.page.click('#room-float-sb-lock-' + CODE);
  await ownerSeen(sol.page, CODE, id('rafa'));
  await hears(sol.page, CODE, id('rafa'));
  const path = await pathOf(sol.page, id('rafa'));
  assert.ok(path && path.includes('relay'), 'the audio goes through the relay: ' + JSON.stringify(path));
  for (const w of [rafa, sol]) assert.deepEqual(w.page.errors, []);
});
