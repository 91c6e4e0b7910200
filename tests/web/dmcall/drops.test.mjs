// Calls that lose a side, in Chromium against the real server: the partner's socket goes for
// good (the server's dm-call-gone after its grace period, then the call ends 20 s later on the
// page's clock), and a call answered on another device of the callee.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setSetting } from '../../lib/browser.mjs';
import { callFixture, advance, openWindow, startCall, waitState, viewText, until, friendsOnce } from './lib.mjs';

const fx = callFixture(['ann', 'ben', 'cyd']);
const opts = { skip: fx.skip, timeout: 120000 };
const friends = friendsOnce(fx, [['ann', 'ben'], ['ann', 'cyd']]);

test("the partner's connection goes for good: Reconnecting…, then after 20 s the call ends as lost", opts, async () => {
  await friends();
  setSetting(fx.srv, 'dm_call_grace_ms', '300');
  const { caller, callee } = await startCall(fx, 'ann', 'ben', { callerClock: true, answer: true });
  // Ben's window loses its connection and never gets it back: his machine goes offline too,
  // or the window's own liveness check would reconnect it, and the call would live on to answer
  // the next test's ring with "busy".
  await callee.context().setOffline(true);
  await callee.evaluate(() => {
    const s = window.__zcCore.S.socket;
    s.io.reconnection(false);
    s.io.engine.close();
  });
  await until(caller, () => window.__zcCore.S.dmCall.call?.peerGone === true, undefined, { timeout: 15000 });
  // Its liveness check comes round meanwhile, as it does every 20 s, and finds no way back.
  await callee.evaluate(() => window.__zcCore.checkConnection());
  assert.equal(await viewText(caller, 'dmcall-status'), 'Reconnecting…');
  assert.equal(await viewText(caller, 'dmcall-timer'), 'Reconnecting…');
  await advance(caller, 12000);
  assert.equal(await caller.evaluate(() => window.__zcCore.S.dmCall.call?.state), 'active');
  await advance(caller, 9000);
  await waitState(caller, 'none');
  assert.equal(await viewText(caller, 'dmcall-status'), 'Call ended — connection lost');
  // Ben's own window saw its socket go and ends the same way within its own 20 s.
  assert.equal(await callee.evaluate(() => window.__zcCore.S.dmCall.call?.sigLost), true);
  // The server let the call go with Ann's window: she is free to call someone else at once.
  const next = await startCall(fx, 'ann', 'cyd');
  await next.caller.click('.dmcall-end');
  await waitState(next.callee, 'none');
});

test('answered on another device: the other ringing window of the callee stops with that note', opts, async () => {
  await friends();
  const { caller, callee, code } = await startCall(fx, 'ann', 'ben');
  // Ben's second device, its own main window and call window.
  const other = await openWindow(fx, fx.login('ben'), '/index.html', { viewport: { width: 900, height: 700 } });
  const second = await openWindow(fx, fx.login('ben'), '/index.html?popout=dmcall&code=' + code + '&name=ann', { context: other.context });
  await waitState(second.page, 'incoming');
  await callee.click('.dmcall-accept');
  await waitState(second.page, 'none');
  assert.equal(await viewText(second.page, 'dmcall-status'), 'Answered on another device');
  await waitState(caller, 'active');
  await caller.click('.dmcall-end');
  await waitState(callee, 'none');
});
