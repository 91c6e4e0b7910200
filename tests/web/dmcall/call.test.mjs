// DM video calls in Chromium against the real server: two users, each with the windows of one
// browser context (a DM window or the main window as the relay, and the call window the relay
// had the host open), fake camera and microphone, media over loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callFixture, openWindow, connected, requestedWindow, waitState, viewText, notices, dmCode, dmShown, until, friendsOnce } from './lib.mjs';

const fx = callFixture(['ann', 'ben', 'cal']);
const opts = { skip: fx.skip, timeout: 120000 };
const friends = friendsOnce(fx, [['ann', 'ben'], ['cal', 'ben']]);

test('ann calls ben from her DM window: his main window rings, he answers, both see each other, the dock follows, and hanging up from the dock ends both', opts, async () => {
  await friends();
  const code = await dmCode(fx, 'ann', 'ben');
  const annDm = await openWindow(fx, fx.login('ann'), '/index.html?popout=dm&code=' + code, { viewport: { width: 380, height: 560 } });
  await dmShown(annDm.page, code);
  const benMain = await openWindow(fx, fx.login('ben'), '/index.html', { viewport: { width: 900, height: 700 } });
  await connected(benMain.page);
  const btn = '#dm-float-call-btn-' + code;
  assert.equal(await annDm.page.getAttribute(btn, 'title'), 'Start video call');

  await annDm.page.click(btn);
  const annWin = await requestedWindow(annDm.page, 'dmcall-' + code);
  assert.equal(annWin.options.title, 'Video call — ben');
  assert.deepEqual([annWin.options.minWidth, annWin.options.minHeight, annWin.options.decorations], [360, 320, false]);
  assert.match(annWin.path, /popout=dmcall&code=.*&name=ben&avatar=&color=&start=1$/);
  const annCall = await openWindow(fx, fx.login('ann'), annWin.path, { context: annDm.context });
  await waitState(annCall.page, 'outgoing');
  assert.equal(await viewText(annCall.page, 'dmcall-timer'), 'Ringing…');
  // The DM window shows the call as its call window publishes it.
  await until(annDm.page, (c) => document.querySelector('#dm-float-body-' + c + ' .dm-call-dock')?.dataset.state === 'outgoing', code);
  assert.equal(await annDm.page.textContent('.dm-call-dock-title'), 'Calling ben…');

  // Ben's main window opens his call window, which asks the ringing caller to ring it.
  const benWin = await requestedWindow(benMain.page, 'dmcall-' + code);
  assert.equal(benWin.options.alwaysOnTop, true);
  const benCall = await openWindow(fx, fx.login('ben'), benWin.path, { context: benMain.context });
  await waitState(benCall.page, 'incoming');
  assert.equal(await viewText(benCall.page, 'dmcall-status'), 'is calling you…');
  assert.equal(await viewText(benCall.page, 'dmcall-name'), 'ann');
  assert.equal(await benCall.page.getAttribute('.dmcall-cam', 'title'), 'Camera on when you answer — click to answer with it off (V)');

  await benCall.page.click('.dmcall-accept');
  await waitState(benCall.page, 'active');
  await waitState(annCall.page, 'active');
  // Both pictures arrive and are shown.
  for (const p of [annCall.page, benCall.page]) {
    await until(p, () => document.getElementById('dmcall-popout-view').classList.contains('video-on'), undefined, { timeout: 20000 });
    await until(p, () => /^0:\d\d$/.test(document.querySelector('.dmcall-timer').textContent));
  }
  await until(annDm.page, (c) => document.querySelector('#dm-float-body-' + c + ' .dm-call-dock')?.dataset.state === 'active', code);
  assert.equal(await annDm.page.textContent('.dm-call-dock-title'), 'Video call with ben');
  assert.equal(await annDm.page.getAttribute(btn, 'title'), 'Return to call');

  // The head: connection quality from the statistics, and whether the partner is heard.
  await until(annCall.page, () => /^Good connection · \d+ ms · \d+(\.\d)?% loss$/.test(document.querySelector('.dmcall-bars').title), undefined, { timeout: 15000 });
  assert.equal(await annCall.page.getAttribute('.dmcall-bars', 'data-level'), '3');
  await until(annCall.page, () => document.querySelector('.dmcall-name').title === 'You can hear ben', undefined, { timeout: 15000 });
  // Window buttons: keep on top through the host, full screen by F while active.
  await annCall.page.click('.dmcall-pin');
  assert.equal(await annCall.page.getAttribute('.dmcall-pin', 'title'), 'Stop keeping on top');
  await until(annCall.page, () => window.__hostDouble.calls.some((c) => c.name === 'set_window_pinned' && c.args.pinned === true));
  await annCall.page.keyboard.press('f');
  await until(annCall.page, () => window.__hostDouble.ops.some((o) => o.op === 'window.setFullscreen'));

  // M mutes: the partner sees the muted mark.
  await annCall.page.keyboard.press('m');
  assert.equal(await annCall.page.getAttribute('.dmcall-mic', 'title'), 'Unmute microphone (M)');
  await until(benCall.page, () => !document.querySelector('.dmcall-muted').hidden);

  await annDm.page.click('.dm-call-dock-hangup');
  await waitState(annCall.page, 'none');
  await waitState(benCall.page, 'none');
  assert.match(await viewText(benCall.page, 'dmcall-status'), /^Call ended · 0:\d\d$/);
  assert.equal(await viewText(benCall.page, 'dmcall-timer'), 'Call ended');
  await until(annDm.page, (c) => /^📹 Call ended · 0:\d\d$/.test(document.querySelector('#dm-float-messages-' + c + ' .dm-call-note')?.textContent || ''), code);
  await until(annDm.page, (c) => !document.querySelector('#dm-float-body-' + c + ' .dm-call-dock'), code);
  // Ben has no DM window: his main window keeps the note as a notification.
  await until(benMain.page, () => (window.__zcCore.S.notifications || []).some((n) => /^Call ended · 0:\d\d$/.test(n.message)));
  // The call windows close themselves after showing the end.
  for (const p of [annCall.page, benCall.page]) await until(p, () => window.__hostDouble.ops.some((o) => o.op === 'window.destroy'));
  // The trace never holds a session description or ICE credentials.
  for (const p of [annCall.page, benCall.page]) {
    const trace = await p.evaluate(() => window.dmCallTrace());
    assert.match(trace, /^dm-call v2\.3\.3 \(host\)\n/);
    assert.doesNotMatch(trace, /v=0|ice-pwd|ice-ufrag|a=fingerprint|credential/);
  }
  assert.deepEqual([...annDm.page.errors, ...annCall.page.errors, ...benMain.page.errors, ...benCall.page.errors], []);
});
