// What the DM windows and the call window offer around a call, in Chromium against the real
// server: the locked button of a non-friend, the call preference switch and auto-declining,
// busy for a second caller, a dropped socket rebound within the call, and the call window's URL
// parameters kept to text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callFixture, openWindow, connected, startCall, requestedWindow, waitState, viewText, notices, dmCode, dmShown, until, friendsOnce } from './lib.mjs';

const fx = callFixture(['ann', 'ben', 'cal', 'dan']);
const opts = { skip: fx.skip, timeout: 120000 };
const friends = friendsOnce(fx, [['ann', 'ben'], ['cal', 'ben']]);
const dmWindow = async (who, other) => {
  const code = await dmCode(fx, who, other);
  const w = await openWindow(fx, fx.login(who), '/index.html?popout=dm&code=' + code, { viewport: { width: 380, height: 560 } });
  await dmShown(w.page, code);
  return { ...w, code };
};
const noteIn = (page, code, text) => until(page, ([c, t]) => Array.from(document.querySelectorAll('#dm-float-messages-' + c + ' .dm-call-note')).some((n) => n.textContent === t), [code, text]);

test('a non-friend finds the call button locked, and pressing it says why', opts, async () => {
  await friends();
  const w = await dmWindow('cal', 'ann');
  const btn = '#dm-float-call-btn-' + w.code;
  await until(w.page, (b) => document.querySelector(b).classList.contains('locked'), btn);
  assert.equal(await w.page.getAttribute(btn, 'aria-disabled'), 'true');
  assert.equal(await w.page.getAttribute(btn, 'title'), 'ann only accepts video calls from friends — add them as a friend first');
  // A real click: aria-disabled only tells assistive tools that the button does nothing now.
  await w.page.click(btn, { force: true });
  await noteIn(w.page, w.code, '🔒 ann only accepts video calls from friends');
  assert.equal(await w.page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'webview.create').length), 0);
});

test('the call preference switch: off auto-declines and tells both sides; on again lets calls ring', opts, async () => {
  await friends();
  const main = await openWindow(fx, fx.login('ben'), '/index.html', { viewport: { width: 900, height: 700 } });
  await connected(main.page);
  const pref = '#friends-call-pref .call-pref';
  await until(main.page, (p) => !!document.querySelector(p), pref);
  assert.equal(await main.page.getAttribute(pref, 'title'), 'You can receive video calls — click to auto-decline them');
  assert.equal(await main.page.textContent(pref + ' .call-pref-sub'), 'Ringing allowed');
  await main.page.click(pref);
  assert.equal(await main.page.getAttribute(pref, 'title'), 'Incoming video calls are auto-declined — click to accept calls');
  assert.equal(await main.page.textContent(pref + ' .call-pref-sub'), 'Auto-declining');
  await until(main.page, () => window.__zcCore.S.user.dmCallsOff === true);
  // The server has it: the next sign-in carries it.
  assert.equal((await fx.signIn('ben')).user.dmCallsOff, true);

  const w = await dmWindow('ann', 'ben');
  await w.page.click('#dm-float-call-btn-' + w.code);
  const call = await openWindow(fx, fx.login('ann'), (await requestedWindow(w.page, 'dmcall-' + w.code)).path, { context: w.context });
  await until(call.page, () => document.querySelector('.dmcall-status')?.textContent === 'ben is not taking video calls right now', undefined, { timeout: 15000 });
  await noteIn(w.page, w.code, '📹 ben is not taking video calls right now');
  await until(main.page, () => (window.__zcCore.S.notifications || []).some((n) => n.message === 'ann tried to video call you — your video calls are off'));

  await main.page.click(pref);
  await until(main.page, () => window.__zcCore.S.user.dmCallsOff === false);
  assert.equal((await fx.signIn('ben')).user.dmCallsOff, false);
});

test('in a call: a second caller hears busy, and a dropped socket is rebound without ending the call', opts, async () => {
  await friends();
  const { caller, callee, code } = await startCall(fx, 'ann', 'ben', { answer: true });
  const w = await dmWindow('cal', 'ben');
  await w.page.click('#dm-float-call-btn-' + w.code);
  const cal = await openWindow(fx, fx.login('cal'), (await requestedWindow(w.page, 'dmcall-' + w.code)).path, { context: w.context });
  await until(cal.page, () => document.querySelector('.dmcall-status')?.textContent === 'ben is on another call', undefined, { timeout: 15000 });
  await noteIn(w.page, w.code, '📹 ben is on another call');
  assert.equal(await callee.evaluate(() => window.__zcCore.S.dmCall.call.state), 'active');

  // Ben's connection drops and comes back with a new socket id: ann follows it.
  const before = await callee.evaluate(() => window.__zcCore.S.socket.id);
  await callee.evaluate(() => window.__zcCore.S.socket.io.engine.close());
  await until(callee, (old) => window.__zcCore.S.socket.connected && window.__zcCore.S.socket.id !== old, before, { timeout: 15000 });
  const after = await callee.evaluate(() => window.__zcCore.S.socket.id);
  await until(caller, (sid) => window.__zcCore.S.dmCall.call?.peerSid === sid, after, { timeout: 15000 });
  assert.equal(await caller.evaluate(() => window.__zcCore.S.dmCall.call.state), 'active');
  assert.equal(await callee.evaluate(() => window.__zcCore.S.dmCall.call.state), 'active');
  // Media flags still reach the new socket.
  await callee.keyboard.press('v');
  await until(caller, () => window.__zcCore.S.dmCall.call.remoteCam === false);
  assert.equal(await viewText(callee, 'dmcall-status'), 'Camera is off');
  await caller.click('.dmcall-end');
  await waitState(callee, 'none');
  assert.match(await viewText(callee, 'dmcall-status'), /^Call ended · \d+:\d\d$/);
  void code;
});

test("the call window's name, picture and colour from its URL stay text and checked values", opts, async () => {
  await friends();
  const code = await dmCode(fx, 'dan', 'ann');
  const name = '<img src=x onerror="window.__xss=1">';
  const path = '/index.html?popout=dmcall&code=' + code + '&name=' + encodeURIComponent(name) +
    '&avatar=' + encodeURIComponent('javascript:window.__xss=2') + '&color=' + encodeURIComponent('red;background:url(https://x.invalid)');
  const w = await openWindow(fx, fx.login('dan'), path);
  await until(w.page, () => !!document.querySelector('#dmcall-popout-view .dmcall-name'));
  assert.equal(await viewText(w.page, 'dmcall-name'), name);
  assert.equal(await w.page.title(), 'Video call — ' + name);
  const seen = await w.page.evaluate(() => ({
    xss: window.__xss, imgs: document.querySelectorAll('#dmcall-popout-view img').length,
    bg: document.querySelector('.dmcall-avatar').style.background,
  }));
  assert.deepEqual(seen, { xss: undefined, imgs: 0, bg: '' });
  assert.equal(await viewText(w.page, 'dmcall-avatar'), '<');
  assert.deepEqual(await notices(w.page), []);
});
