import { test } from 'node:test';
import assert from 'node:assert/strict';
import { registerEvents, registerGameEvent, installDispatcher } from '../../../web/client/dispatcher.js';

function fakeSocket() {
  const on = new Map();
  return {
    on(ev, fn) { if (!on.has(ev)) on.set(ev, []); on.get(ev).push(fn); },
    fire(ev, ...a) { for (const fn of on.get(ev) || []) fn(...a); },
    count: (ev) => (on.get(ev) || []).length,
  };
}

test('one handler under several names, several owners per event, failures isolated', () => {
  const seen = [];
  registerEvents('t1', { 'x-a|x-b': (p) => seen.push('t1:' + p), 'x-c': () => { throw new Error('boom'); } });
  registerEvents('t2', { 'x-c': (p) => seen.push('t2:' + p) });
  const s = fakeSocket();
  const origError = console.error;
  console.error = () => {};
  installDispatcher(s);
  s.fire('x-a', 1);
  s.fire('x-b', 2);
  s.fire('x-c', 3);
  console.error = origError;
  assert.deepEqual(seen, ['t1:1', 't1:2', 't2:3']);
  const again = fakeSocket();
  installDispatcher(again);
  assert.equal(again.count('x-a'), 1, 'a new connection object gets exactly one set');
});

test('game events: registered and forwarded in room windows, never in a game pop-out', () => {
  const got = [];
  registerGameEvent('g-state', (p) => got.push(['handled', p]));
  const room = fakeSocket();
  installDispatcher(room, { forwardGameEvent: (ev, p) => got.push(['forwarded', ev, p]) });
  room.fire('g-state', 7);
  assert.deepEqual(got, [['handled', 7], ['forwarded', 'g-state', 7]]);
  const popout = fakeSocket();
  installDispatcher(popout, { gamePopout: true });
  assert.equal(popout.count('g-state'), 0);
});
