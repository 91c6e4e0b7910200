// The call timers on the page's own clock: the caller gives up after 45 s, a ringing call window
// takes the call as missed after 50 s, and a call window that never got a call closes after 25 s.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callFixture, advance, openWindow, startCall, waitState, viewText, notices, until, friendsOnce } from './lib.mjs';

const fx = callFixture(['ann', 'ben']);
const opts = { skip: fx.skip, timeout: 120000 };
const friends = friendsOnce(fx, [['ann', 'ben']]);

test('nobody answers: after 45 s the caller cancels with "No answer" and the ringing window calls it missed', opts, async () => {
  await friends();
  const { caller, callee, main, dm, code } = await startCall(fx, 'ann', 'ben', { callerClock: true });
  // The page's clock also ran while the windows opened: well short of 45 s it still rings.
  await advance(caller, 30000);
  assert.equal(await viewText(caller, 'dmcall-timer'), 'Ringing…');
  await advance(caller, 16000);
  await waitState(caller, 'none');
  assert.equal(await viewText(caller, 'dmcall-status'), 'No answer');
  await waitState(callee, 'none');
  assert.equal(await viewText(callee, 'dmcall-status'), 'Missed video call from ann');
  await until(main.page, () => (window.__zcCore.S.notifications || []).some((n) => n.message === 'Missed video call from ann'));
  await until(dm.page, (c) => document.querySelector('#dm-float-messages-' + c + ' .dm-call-note')?.textContent === '📹 No answer', code);
  assert.ok((await notices(main.page)).includes('Missed video call from ann'));
});

test('a ringing call window takes the call as missed after 50 s; the caller hangs up then', opts, async () => {
  await friends();
  const { caller, callee } = await startCall(fx, 'ann', 'ben', { calleeClock: true });
  await advance(callee, 35000);
  assert.equal(await viewText(callee, 'dmcall-status'), 'is calling you…');
  await advance(callee, 16000);
  await waitState(callee, 'none');
  assert.equal(await viewText(callee, 'dmcall-status'), 'Missed video call from ann');
  await caller.click('.dmcall-end');
  await waitState(caller, 'none');
  assert.equal(await viewText(caller, 'dmcall-status'), 'Call cancelled');
});

test('a call window that never gets a call shows "Connecting…" and closes after 25 s', opts, async () => {
  await friends();
  const s = await fx.socket('ben');
  const code = (await s.timeout(5000).emitWithAck('start-dm', { targetUserId: fx.login('ann').user.id })).code;
  const w = await openWindow(fx, fx.login('ben'), '/index.html?popout=dmcall&code=' + code + '&name=ann', { clock: true });
  await until(w.page, () => !!document.querySelector('#dmcall-popout-view .dmcall-status'));
  assert.equal(await viewText(w.page, 'dmcall-status'), 'Connecting…');
  assert.equal(await viewText(w.page, 'dmcall-timer'), 'Video call');
  const closed = () => w.page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.destroy'));
  await advance(w.page, 15000);
  assert.equal(await closed(), false);
  await advance(w.page, 11000);
  await until(w.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.destroy'));
});
