import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emitWithAck, ackResult, classifyConnectError, catchUpAction, uuidV4, DEVICE_ID_RE } from '../../../web/client/ack.js';

// A socket whose acknowledgements the test controls, with timers the test advances.
function fakeSocket(connected = true) {
  const sent = [];
  return { connected, sent, emit(ev, ...args) { sent.push({ ev, args }); } };
}

function fakeTimers() {
  let now = 0;
  const pending = [];
  return {
    setTimeout(fn, ms) { const t = { fn, at: now + ms }; pending.push(t); return t; },
    clearTimeout(t) { const i = pending.indexOf(t); if (i >= 0) pending.splice(i, 1); },
    advance(ms) {
      now += ms;
      for (const t of pending.filter((x) => x.at <= now)) { pending.splice(pending.indexOf(t), 1); t.fn(); }
    },
  };
}

test('acknowledgement kinds', () => {
  const cases = [
    [undefined, { success: true }],
    [true, { success: true }],
    [1, { success: true }],
    ['ok', { success: true }],
    ['', { success: true }],
    [false, { success: false, error: 'The server refused the request.' }],
    ['Room is full', { success: false, error: 'Room is full' }],
    [{ error: 'x' }, { error: 'x' }],
    [{ ok: true, list: [] }, { ok: true, list: [] }],
  ];
  for (const [ack, want] of cases) assert.deepEqual(ackResult(ack), want, JSON.stringify(ack));
  const obj = { success: false, error: 'x' };
  assert.equal(ackResult(obj), obj, 'an object answer is passed on unchanged');
});

test('emitWithAck: not connected answers at once and sends nothing', async () => {
  const s = fakeSocket(false);
  assert.deepEqual(await emitWithAck(s, 'x', {}), { success: false, error: 'Not connected to the server.' });
  assert.equal(s.sent.length, 0);
  assert.deepEqual(await emitWithAck(null, 'x', {}), { success: false, error: 'Not connected to the server.' });
});

test('emitWithAck: time-out, and only the first of time-out and answer counts', async () => {
  const timers = fakeTimers();
  const s = fakeSocket();
  const p = emitWithAck(s, 'get-x', { a: 1 }, 8000, timers);
  timers.advance(7999);
  const ack = s.sent[0].args[1];
  timers.advance(1);
  ack({ success: true });
  assert.deepEqual(await p, { success: false, error: 'No response from server' });

  const p2 = emitWithAck(s, 'get-y', undefined, 8000, timers);
  assert.equal(s.sent[1].args.length, 1, 'no payload means the callback is the only argument');
  s.sent[1].args[0]({ ok: 1 });
  timers.advance(9000);
  assert.deepEqual(await p2, { ok: 1 });
});

test('handshake failure texts and what they mean', () => {
  const cases = [
    ['ACCESS_RESTRICTED', 'maintenance'],
    ['server says access_restricted now', 'maintenance'],
    ['Invalid token', 'logout'],
    ['authentication required', 'logout'],
    ['You are banned from this server', 'banned'],
    ['xhr poll error', 'retry'],
    ['websocket error', 'retry'],
    ['', 'retry'],
  ];
  for (const [msg, want] of cases) assert.equal(classifyConnectError(new Error(msg)), want, msg);
  assert.equal(classifyConnectError(null), 'retry');
});

test('catch-up answers: a full page reloads, fewer merge', () => {
  const st = { pendingCatchup: true };
  assert.equal(catchUpAction(st, 100, true), 'reload');
  assert.deepEqual(st, { pendingCatchup: false, pendingHistory: true });
  assert.equal(catchUpAction(st, 100, true), 'replace');
  assert.equal(st.pendingHistory, false);
  assert.equal(catchUpAction({ pendingCatchup: true }, 99, true), 'merge');
  assert.equal(catchUpAction({ pendingCatchup: true }, 150, false), 'merge');
  assert.equal(catchUpAction({}, 5, true), 'none');
});

test('UUIDs, with and without randomUUID', () => {
  const fallback = { getRandomValues: (b) => { for (let i = 0; i < b.length; i++) b[i] = (i * 37 + 11) & 0xff; return b; } };
  for (const id of [uuidV4(), uuidV4(fallback)]) {
    assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.ok(DEVICE_ID_RE.test(id));
  }
  assert.equal(DEVICE_ID_RE.test('not-a-device-id'), false);
});
