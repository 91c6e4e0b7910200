// The pure rules of room voice, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import * as R from '../../../web/client/voice/rules.js';

// A socket stand-in with the calls the room's socket view uses.
function fakeSocket() {
  const s = new EventEmitter();
  s.connected = true;
  s.sent = [];
  s.emit = (ev, ...args) => { s.sent.push([ev, ...args]); return true; };
  s.deliver = (ev, payload) => EventEmitter.prototype.emit.call(s, ev, payload);
  return s;
}

test('room socket view: room events reach the room only, the socket events always, cleanup removes all', () => {
  const sock = fakeSocket();
  const proxy = new R.ChannelProxy(sock, 'abc');
  const got = [];
  for (const ev of ['voice-offer', 'error-msg', 'ping-check', 'disconnect']) proxy.on(ev, (p) => got.push([ev, p]));
  const cases = [
    ['voice-offer', { code: 'abc', n: 1 }, true],
    ['voice-offer', { channelCode: 'abc', n: 2 }, true],
    ['voice-offer', { code: 'other', n: 3 }, false],
    ['voice-offer', { n: 4 }, false],
    ['voice-offer', null, false],
    ['error-msg', 'Mic is already in use', true],
    ['ping-check', undefined, true],
    ['disconnect', 'transport close', true],
  ];
  for (const [ev, payload, reaches] of cases) {
    const before = got.length;
    sock.deliver(ev, payload);
    assert.equal(got.length - before, reaches ? 1 : 0, ev + ' ' + JSON.stringify(payload));
  }
  proxy.emit('voice-join', { code: 'abc' });
  const ack = () => {};
  proxy.emit('voice-resume', { code: 'abc' }, ack);
  proxy.emit('ping-check', ack);
  assert.deepEqual(sock.sent, [['voice-join', { code: 'abc' }], ['voice-resume', { code: 'abc' }, ack], ['ping-check', ack]]);
  proxy.cleanup();
  assert.equal(sock.listenerCount('voice-offer') + sock.listenerCount('error-msg'), 0);
  assert.deepEqual(proxy._wrappedHandlers, []);
});

test('SDP session id, politeness and the relay-only switch', () => {
  assert.equal(R.sdpSessionId('v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-'), '4611731400430051336');
  assert.equal(R.sdpSessionId('v=0\r\ns=-'), null);
  assert.equal(R.isPolite(3, 7), true);
  assert.equal(R.isPolite(7, 3), false);
  assert.equal(R.isPolite('10', '9'), false, 'ids compare as numbers');
  const turn = [{ urls: ['stun:127.0.0.1:3478', 'turn:127.0.0.1:3478'] }];
  const cases = [[1, turn, false], [2, turn, true], [3, [{ urls: 'turns:x' }], true], [2, [{ urls: 'stun:x' }], false], [2, [], false]];
  for (const [n, list, want] of cases) assert.equal(R.relayOnly(n, list), want, n + ' ' + JSON.stringify(list));
});

test('video bitrates shrink with the receivers and keep their floors', () => {
  const cases = [
    ['camera', 480, 1, 350000], ['camera', 480, 3, 280000], ['camera', 480, 6, 250000], ['camera', 720, 2, 1200000],
    ['camera', 720, 7, 675000], ['screen', 0, 1, 3000000], ['screen', 720, 5, 900000], ['screen', 1080, 10, 1350000],
    ['screen', 720, 10, 675000],
  ];
  for (const [kind, lines, n, want] of cases) assert.equal(R.videoBitrate(kind, lines, n), want, kind + lines + 'x' + n);
  const order = R.orderCodecs([{ mimeType: 'video/VP9' }, { mimeType: 'video/VP8' }, { mimeType: 'video/H264', p: 1 },
    { mimeType: 'video/rtx' }, { mimeType: 'video/H264', p: 2 }]);
  assert.deepEqual(order.map((c) => c.mimeType + (c.p || '')), ['video/H2641', 'video/H2642', 'video/VP8', 'video/VP9', 'video/rtx']);
});

test('received level: decibels mapped to 0..100, stale samples are silence', () => {
  const now = 1_700_000_000_000;
  const page = 5000;
  const cases = [
    [{ audioLevel: 1, timestamp: now }, 100],
    [{ audioLevel: 0.1, timestamp: now }, 60],
    [{ audioLevel: 0.00316, timestamp: now }, 0],
    [{ audioLevel: 0, timestamp: now }, 0],
    [{ audioLevel: 0.5, timestamp: now - 2000 }, 0],
    [{ audioLevel: 0.1, timestamp: page - 100 }, 60], // the page clock as the time base
    [undefined, 0],
  ];
  for (const [src, want] of cases) assert.ok(Math.abs(R.receivedLevel(src, now, page) - want) < 0.5, JSON.stringify(src));
});

test('a claim holds only on an answer with ok true', () => {
  const cases = [[{ ok: true, micOwnerId: 4 }, true], [{ ok: false, error: 'Mic is already in use' }, false],
    [{ success: false, error: 'No response from server' }, false], [{ error: 'x' }, false], [undefined, false], [true, false], ['ok', false]];
  for (const [ack, want] of cases) assert.equal(R.claimConfirmed(ack), want, JSON.stringify(ack));
});

test('the mic gate opens for the confirmed active owner or a co-mic guest, never while muted', () => {
  const cases = [
    [{ owner: true, active: true, confirmed: true }, true],
    [{ owner: true, active: true, confirmed: false }, false],
    [{ owner: true, active: false, confirmed: true }, false],
    [{ coMicGuest: true }, true],
    [{ muted: true, owner: true, active: true, confirmed: true }, false],
    [{ muted: true, coMicGuest: true }, false],
    [{}, false],
  ];
  for (const [state, want] of cases) assert.equal(R.gateOpen(state), want, JSON.stringify(state));
});

test('capture constraints: music is raw stereo unless echo is forced, voice processes', () => {
  assert.deepEqual(R.voiceAudioConstraints('music', false, null),
    { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 2 });
  assert.equal(R.voiceAudioConstraints('music', true, null).echoCancellation, true);
  const v = R.voiceAudioConstraints('voice', false, 'dev1');
  assert.equal(v.channelCount, 1);
  assert.equal(v.noiseSuppression && v.autoGainControl && v.googTypingNoiseDetection, true);
  assert.deepEqual(v.deviceId, { exact: 'dev1' });
});

test('dead-mic re-capture back-off', () => {
  const t = 100000;
  const cases = [
    [{ times: [] }, t, true],
    [{ times: [t - 2000] }, t, false],
    [{ times: [t - 3000] }, t, true],
    [{ times: [t - 20000, t - 15000, t - 10000, t - 5000] }, t, false], // four in 30 s: once per 15 s
    [{ times: [t - 29000, t - 28000, t - 27000, t - 16000] }, t, true],
    [{ haveCapture: false, lastFailure: t - 7000 }, t, false],
    [{ haveCapture: false, lastFailure: t - 8000 }, t, true],
  ];
  for (const [opts, now, want] of cases) assert.equal(R.recaptureAllowed(now, opts), want, JSON.stringify(opts));
});

test('queue time stamps: rosters take equal stamps, hand updates need newer ones', () => {
  assert.equal(R.rosterQueueFresh(10, 10), true);
  assert.equal(R.rosterQueueFresh(9, 10), false);
  assert.equal(R.rosterQueueFresh(11, undefined), true);
  assert.equal(R.handsUpdateFresh(10, 10), false);
  assert.equal(R.handsUpdateFresh(11, 10), true);
  assert.equal(R.handsUpdateFresh(1, undefined), true);
});

test('the voice toolbar follows the state table', () => {
  const base = { inVoice: true, holds: false, otherHolds: false, armed: false, handRaised: false, snatchEnabled: true, muted: false };
  const cases = [
    [{ inVoice: false }, ['🎙️ LOCK', false], ['✋ RAISE', false], ['⚡ SNATCH', false]],
    [{}, ['🎙️ LOCK', true], ['✋ RAISE', true], ['⚡ SNATCH', true]],
    [{ holds: true }, ['🎙️ USED', false], ['🎤 HAS MIC', false], ['Release Mic', true]],
    [{ otherHolds: true }, ['MIC USED', false], ['✋ RAISE', true], ['⚡ SNATCH', true]],
    [{ armed: true, handRaised: true }, ['🎙️ SNATCHING', false], ['✋ LOWER', false], ['⚡ ACTIVATED', true]],
    [{ handRaised: true }, ['🎙️ LOCK', true], ['✋ LOWER', true], ['⚡ SNATCH', true]],
    [{ snatchEnabled: false }, ['🎙️ LOCK', true], ['✋ RAISE', true], ['SNATCH OFF', false]],
  ];
  for (const [over, lock, raise, jump] of cases) {
    const s = R.toolbarStates({ ...base, ...over });
    assert.deepEqual([s.lock.label, s.lock.enabled], lock, JSON.stringify(over));
    assert.deepEqual([s.raise.label, s.raise.enabled], raise, JSON.stringify(over));
    assert.deepEqual([s.jump.label, s.jump.enabled], jump, JSON.stringify(over));
  }
  const armedHand = R.toolbarStates({ ...base, armed: true, handRaised: true }).raise;
  assert.equal(armedHand.title, 'Deactivate SNATCH first to lower your hand');
  assert.deepEqual(R.toolbarStates({ ...base, muted: true }).selfmute, { label: '🔇 MIC MUTED', enabled: true, cls: ['muted'], title: 'Unmute your microphone' });
});

test('panel texts: pod speaking label, meter bars, volumes', () => {
  assert.equal(R.podSpeakingLabel([]), '');
  assert.equal(R.podSpeakingLabel(['Ann']), 'Ann');
  assert.equal(R.podSpeakingLabel(['Ann', 'Ben']), 'Ann & Ben');
  assert.equal(R.podSpeakingLabel(['Ann', 'Ben', 'Cy', 'Di']), 'Ann +3');
  assert.deepEqual(R.meterBars(0), { lit: 0, height: 3 });
  assert.deepEqual(R.meterBars(51), { lit: 11, height: 3 + 0.51 * 16 });
  assert.equal(R.meterBars(100).lit, 20);
  assert.deepEqual([0, 30, 50, 51].map(R.volumeIcon), ['🔇', '🔉', '🔉', '🔊']);
  const cases = [[null, null, 100], [null, '40', 40], [null, '0', 100], ['0', '40', 0], ['75', '40', 75], ['x', '120', 100]];
  for (const [v, last, want] of cases) assert.equal(R.storedVolume(v, last), want, v + '/' + last);
  assert.equal(R.muteKey(7, 'r1'), 'lumet_voice_muted_7_r1');
  assert.equal(R.muteKey(null, 'r1'), 'lumet_voice_muted__r1');
  assert.equal(R.packetLoss({ lost: 2, received: 100 }, { lost: 7, received: 195 }), 5);
});
