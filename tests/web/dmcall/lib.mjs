// Shared pieces of the DM call tests: windows of one user in one browser context (so that the
// host double's event bus joins them, as the host's does), the call window a relay asked the
// host to open, and what a page's call engine says.
import { readFileSync } from 'node:fs';
import { until, socketSettled, HOST_DOUBLE } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { captureFile, mediaArgs } from '../voice/lib.mjs';

export { until };

// The heartbeat's time-out is longer than every call timer, so that a page clock moved on by a
// minute does not also end the page's connection.
export function callFixture(users) {
  return browserFixture({ users, browserArgs: mediaArgs(captureFile('tone')), serverArgs: ['--ping-interval', '5000', '--ping-timeout', '120000'] });
}

// A window of `login` in `context` (a new context when none), with the host double.
export async function openWindow(fx, login, path, { context = null, clock = false, local = {}, init = null, viewport = { width: 560, height: 460 } } = {}) {
  const ctx = context || await fx.browser.newContext({ viewport });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.addInitScript(({ url, token, user, local }) => {
    if (sessionStorage.getItem('__zc_seeded')) return;
    sessionStorage.setItem('__zc_seeded', '1');
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_user', JSON.stringify(user));
  }, { url: fx.srv.url, token: login.token, user: login.user, local });
  await page.addInitScript(`window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: fx.srv.url })};\n` + readFileSync(HOST_DOUBLE, 'utf8'));
  if (init) await page.addInitScript(init);
  if (clock) await page.clock.install();
  if (!context) fx.pages.push({ context: ctx, page });
  await page.goto(fx.site.origin + path);
  return { context: ctx, page };
}

export const connected = (page) => until(page, () => !!(window.__zcCore && window.__zcCore.S.socket && window.__zcCore.S.socket.connected), undefined, { timeout: 15000 });

// The page the relay in `page` asked the host to open for `label`, as a path.
export async function requestedWindow(page, label) {
  await until(page, (l) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === l), label, { timeout: 15000 });
  const op = await page.evaluate((l) => window.__hostDouble.ops.filter((o) => o.op === 'webview.create' && o.args.label === l).at(-1), label);
  return { path: '/' + op.args.options.url, options: op.args.options };
}

// What the call engine of a page holds: its call's state, or "none".
export const callState = (page) => page.evaluate(() => {
  const c = window.__zcCore.S.dmCall.call;
  return c ? c.state : 'none';
});

export const waitState = (page, state, timeout = 20000) =>
  until(page, (s) => { const c = window.__zcCore.S.dmCall.call; return (c ? c.state : 'none') === s; }, state, { timeout });

export const viewText = (page, cls) => page.evaluate((c) => document.querySelector('#dmcall-popout-view .' + c).textContent, cls);

export const notices = (page) => page.evaluate(() => (window.__zcCore.S.notifications || []).map((n) => n.message));

export const destroyed = (page) => page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'window.destroy' && o.args.label === window.__hostDouble.label));

export async function dmCode(fx, a, b) {
  const s = await fx.socket(a);
  const answer = await s.timeout(5000).emitWithAck('start-dm', { targetUserId: fx.login(b).user.id });
  if (!answer.success) throw new Error('start-dm failed: ' + JSON.stringify(answer));
  return answer.code;
}

export function dmShown(page, code) {
  return until(page, (c) => {
    const st = window.__zcCore && window.__zcCore.S.dmModalStates[c];
    const el = document.getElementById('dm-float-modal-' + c);
    return st && st.visible && el && el.style.display === 'flex' && window.__zcCore.S.socket && window.__zcCore.S.socket.connected;
  }, code, { timeout: 15000 });
}

// `a` calls `b` from a DM window; `b`'s main window opens the call window. Answers every page,
// with both call windows ringing (or, with `answer`, in the call).
export async function startCall(fx, a, b, { callerClock = false, calleeClock = false, answer = false, callerInit = null, callerLocal = {} } = {}) {
  const code = await dmCode(fx, a, b);
  const dm = await openWindow(fx, fx.login(a), '/index.html?popout=dm&code=' + code, { viewport: { width: 380, height: 560 } });
  await dmShown(dm.page, code);
  const main = await openWindow(fx, fx.login(b), '/index.html', { viewport: { width: 900, height: 700 } });
  await connected(main.page);
  await dm.page.click('#dm-float-call-btn-' + code);
  const callerWin = await openWindow(fx, fx.login(a), (await requestedWindow(dm.page, 'dmcall-' + code)).path, { context: dm.context, clock: callerClock, init: callerInit, local: callerLocal });
  await waitState(callerWin.page, 'outgoing');
  const calleeWin = await openWindow(fx, fx.login(b), (await requestedWindow(main.page, 'dmcall-' + code)).path, { context: main.context, clock: calleeClock });
  await waitState(calleeWin.page, 'incoming');
  if (answer) {
    await calleeWin.page.click('.dmcall-accept');
    await waitState(calleeWin.page, 'active');
    await waitState(callerWin.page, 'active');
  }
  return { code, dm, main, caller: callerWin.page, callee: calleeWin.page };
}

// Moves a page's clock on in steps of a few seconds, each waiting for the answers the page's
// socket asked for, so that the window's liveness requests get theirs before their time-out
// and its connection stays up.
export async function advance(page, ms) {
  for (let left = ms; left > 0; left -= 3000) {
    await page.clock.fastForward(Math.min(3000, left));
    await socketSettled(page);
  }
}

// Makes the pairs friends the first time a test of the file asks.
export function friendsOnce(fx, pairs) {
  let done = null;
  return () => (done ||= (async () => {
    for (const [a, b] of pairs) await fx.befriend(a, b);
  })());
}
