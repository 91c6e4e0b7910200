// The call engine's pure rules, read from the page script itself: the end texts, the quality
// table, the view's lines and titles, the blur size and the dock of the DM windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import vm from 'node:vm';
import { ROOT } from '../lib/harness.mjs';

const sandbox = { window: {}, console };
vm.runInNewContext(readFileSync(join(ROOT, 'dist/js/dm-call.js'), 'utf8'), sandbox);
const R = sandbox.window.DmCall.rules;

test('every way a call ends has its note', () => {
  const cases = [
    ['declined-by-peer', 'ben', 0, '📹 ben declined the call'],
    ['busy', 'ben', 0, '📹 ben is on another call'],
    ['missed', 'ann', 0, '📹 Missed video call from ann'],
    ['no-answer', 'ben', 0, '📹 No answer'],
    ['cancelled', 'ben', 0, '📹 Call cancelled'],
    ['declined', 'ann', 0, '📹 Call declined'],
    ['answered-elsewhere', 'ann', 0, '📹 Answered on another device'],
    ['ended', 'ben', 0, '📹 Call ended'],
    ['ended', 'ben', 65000, '📹 Call ended · 1:05'],
    ['ended', 'ben', 3723000, '📹 Call ended · 1:02:03'],
    ['dropped', 'ben', 9000, '📹 Call dropped · 0:09'],
    ['dropped', 'ben', 0, '📹 Call could not connect'],
    ['lost', 'ben', 0, '📹 Call ended — connection lost'],
    ['disabled', '', 0, '📹 Video calls are disabled by an administrator'],
    ['not-connected', '', 0, '📹 Not connected — try again in a moment'],
    ['unsupported', '', 0, '📹 Calls are not supported here'],
  ];
  for (const [reason, name, ms, text] of cases) assert.equal(R.endText(reason, name, ms), text, reason);
  // The call view shows them without the leading emoji.
  assert.equal(R.withoutEmoji('📹 Call ended · 1:05'), 'Call ended · 1:05');
  assert.equal(R.withoutEmoji('🔒 ann only accepts video calls from friends'), 'ann only accepts video calls from friends');
});

test('connection quality from round trip and loss', () => {
  const cases = [
    [0.05, 0, false, 3, 'Good connection · 50 ms · 0% loss'],
    [0.299, 0.029, false, 3, 'Good connection · 299 ms · 2.9% loss'],
    [0.3, 0, false, 2, 'Fair connection · 300 ms · 0% loss'],
    [0.1, 0.05, false, 2, 'Fair connection · 100 ms · 5% loss'],
    [0.59, 0.099, false, 2, 'Fair connection · 590 ms · 9.9% loss'],
    [0.6, 0, false, 1, 'Poor connection · 600 ms · 0% loss'],
    [0.1, 0.1, false, 1, 'Poor connection · 100 ms · 10% loss'],
    [0.05, 0, true, 1, 'Poor connection · 50 ms · 0% loss'],
  ];
  for (const [rtt, loss, shaky, level, title] of cases) {
    const q = R.quality(rtt, loss, shaky);
    assert.deepEqual([q.level, q.title], [level, title], `${rtt} ${loss} ${shaky}`);
  }
});

test('status and timer lines, button titles and the remote picture by state', () => {
  const now = 1_000_000;
  const cases = [
    [{ state: 'idle' }, 'Connecting…', 'Video call'],
    [{ state: 'incoming' }, 'is calling you…', 'Incoming video call'],
    [{ state: 'outgoing' }, 'Calling…', 'Ringing…'],
    [{ state: 'connecting' }, 'Connecting…', 'Connecting…'],
    [{ state: 'connecting', shaky: true }, 'Reconnecting…', 'Reconnecting…'],
    [{ state: 'active', micOn: true, camOn: true, startedAt: now - 61000 }, '', '1:01'],
    [{ state: 'active', micOn: false, camOn: false, startedAt: now - 5000 }, 'Camera is off · Muted', '0:05'],
    [{ state: 'active', micOn: true, camOn: true, shaky: true, startedAt: now - 5000 }, 'Reconnecting…', 'Reconnecting…'],
    [{ state: 'ended', endText: '📹 ben declined the call' }, 'ben declined the call', 'Call ended'],
  ];
  for (const [v, status, timer] of cases) {
    assert.equal(R.statusLine(v), status, JSON.stringify(v));
    assert.equal(R.timerLine(v, now), timer, JSON.stringify(v));
  }
  assert.equal(R.micTitle(true), 'Mute microphone (M)');
  assert.equal(R.micTitle(false), 'Unmute microphone (M)');
  assert.equal(R.camTitle('incoming', false, true), 'Camera on when you answer — click to answer with it off (V)');
  assert.equal(R.camTitle('incoming', false, false), 'Camera off when you answer — click to turn it on (V)');
  assert.equal(R.camTitle('active', true), 'Turn off camera (V)');
  assert.equal(R.camTitle('active', false), 'Turn on camera (V)');

  const live = { state: 'active', remoteCam: true, hasPicture: true };
  const shown = [
    [live, true],
    [{ ...live, state: 'connecting' }, false],
    [{ ...live, remoteCam: false }, false],
    [{ ...live, hasPicture: false }, false],
    [{ ...live, mutedSince: now - 3900 }, true],
    [{ ...live, mutedSince: now - 4100 }, false],
    [{ ...live, mutedSince: now - 9000, shaky: true }, true],
  ];
  for (const [v, want] of shown) assert.equal(R.remoteVideoShown(v, now), want, JSON.stringify(v));
});

test('camera errors, blur size, the person label, corners, the dock and the call button', () => {
  for (const [name, text] of [['NotAllowedError', 'Camera permission was denied'], ['SecurityError', 'Camera permission was denied'],
    ['NotFoundError', 'No camera found'], ['OverconstrainedError', 'No camera found'], ['NotReadableError', 'Camera is in use by another app'],
    ['AbortError', 'Camera is in use by another app'], ['TypeError', 'Could not start camera']]) {
    assert.equal(R.cameraErrorText({ name }), text);
  }
  assert.equal(R.micErrorText({ name: 'NotAllowedError' }), 'Microphone permission was denied');
  assert.equal(R.micErrorText({ name: 'NotReadableError' }), 'Microphone unavailable');
  // E = max(8, round(longest / 40)); radius = max(2, round(E / 4)).
  assert.equal(R.blurRadius(640, 360), 4);
  assert.equal(R.blurRadius(1280, 720), 8);
  assert.equal(R.blurRadius(160, 90), 2);
  assert.equal(R.personLabelIndex(['background', 'person']), 1);
  assert.equal(R.personLabelIndex(['Selfie', 'other']), 0);
  assert.equal(R.personLabelIndex(['a', 'b', 'c']), 1);
  assert.equal(R.personLabelIndex(['only']), 0);
  assert.deepEqual([R.nearestCorner(10, 10, 100, 100), R.nearestCorner(90, 90, 100, 100), R.nearestCorner(90, 10, 100, 100)], ['tl', 'br', 'tr']);

  const now = 100000;
  const dock = (snap) => { const d = R.dockContent(snap, 'ben', now); return d && [d.state, d.title, d.sub]; };
  assert.deepEqual(dock({ state: 'incoming' }), ['incoming', 'Incoming video call', 'ben']);
  assert.deepEqual(dock({ state: 'outgoing' }), ['outgoing', 'Calling ben…', 'Ringing']);
  assert.deepEqual(dock({ state: 'connecting' }), ['connecting', 'Video call with ben', 'Connecting…']);
  assert.deepEqual(dock({ state: 'active', startedAt: now - 12000 }), ['active', 'Video call with ben', '0:12']);
  assert.deepEqual(dock({ state: 'active', startedAt: now - 12000, shaky: true }), ['active', 'Video call with ben', 'Reconnecting…']);
  assert.equal(dock(null), null);

  const btn = (snap, lock, allowed) => { const b = R.callButtonState(snap, lock, allowed); return [b.shown, b.cls, b.title]; };
  assert.deepEqual(btn(null, 'ann only accepts video calls from friends', true),
    [true, 'locked', 'ann only accepts video calls from friends — add them as a friend first']);
  assert.deepEqual(btn(null, '', true), [true, '', 'Start video call']);
  assert.deepEqual(btn(null, '', false), [false, '', 'Start video call']);
  assert.deepEqual(btn({ state: 'incoming' }, '', false), [true, 'ringing', 'Incoming video call']);
  assert.deepEqual(btn({ state: 'active' }, '', false), [true, 'active', 'Return to call']);

  // Signals without a room code or addressed to another socket are not this socket's.
  assert.equal(R.signalForMe({ kind: 'ring' }, 's1'), false);
  assert.equal(R.signalForMe({ channelCode: 'dm', kind: 'ring', toSocketId: 's2' }, 's1'), false);
  assert.equal(R.signalForMe({ channelCode: 'dm', kind: 'ring', toSocketId: 's1' }, 's1'), true);
  assert.deepEqual(R.orderCodecs([{ mimeType: 'video/VP9' }, { mimeType: 'video/VP8' }, { mimeType: 'video/H264', n: 1 }, { mimeType: 'video/H264', n: 2 }])
    .map((c) => c.mimeType + (c.n || '')), ['video/H2641', 'video/H2642', 'video/VP8', 'video/VP9']);
  assert.match(R.makeCallId(0, () => 0.5), /^[a-z0-9]{9}$/);
});
