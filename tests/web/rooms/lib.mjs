// Shared pieces of the room window tests: the real server with its demo rooms, users made
// for one test file, and a room pop-out page signed in as one of them (with the host double).
import { SERVER_BIN, HOST_DOUBLE, until, recordEmits, dbOf, sql, addUsers, setSetting } from '../lib/harness.mjs';
export { dbOf, sql, addUsers, setSetting } from '../lib/harness.mjs';

// A room pop-out of `code` (or with `main`, the main window) signed in with `login` (the sign-in answer), in its own context.
// `design`: the room design stored in the window ("studio", the classic layout these tests click
// through, unless a test asks for "stage"). `routes(context)` sets the context's request routes first.
export async function openRoomPopout(browser, site, srv, login, code, { viewport = { width: 716, height: 600 }, user = null, main = false, clock = false,
  design = 'studio', init = null, routes = null } = {}) {
  const context = await browser.newContext({ viewport });
  if (routes) await routes(context);
  await context.addInitScript({ path: HOST_DOUBLE });
  if (init) await context.addInitScript(init);
  await context.addInitScript(({ url, token, user, design }) => {
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
    localStorage.setItem('zc_room_design', design);
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_user', JSON.stringify(user));
  }, { url: srv.url, token: login.token, user: user || login.user, design });
  await recordEmits(context);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (clock) await page.clock.install();
  await page.goto(site.origin + '/index.html' + (main ? '' : '?popout=room&code=' + encodeURIComponent(code)));
  return { context, page };
}

export function roomShown(page, code) {
  return until(page, (c) => {
    const st = window.__zcCore && window.__zcCore.S.roomModalStates[c];
    const el = document.getElementById('room-float-modal-' + c);
    return st && st.visible && el && el.style.display === 'flex' && !st.pendingHistory;
  }, code, { timeout: 15000 });
}

// The texts of the room's message list, in order.
export function listTexts(page, code) {
  return page.evaluate((c) => Array.from(document.getElementById('room-float-messages-' + c).children)
    .map((e) => (e.classList.contains('room-float-date-sep') ? '--' : '') + (e.querySelector('.message-content') || e).textContent.trim()), code);
}

// Types into the room's composer and presses Enter.
export async function say(page, code, text) {
  const editor = page.locator('#room-float-input-' + code);
  await editor.click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}

// Posts `count` messages "<prefix> 1".."<prefix> count" to a room, in that order, through the product's
// own requests. Sending is limited per user, so each poster signs in, sends a burst and leaves.
export const SEND_BURST = 8;
export async function postHistory(srv, code, count, { prefix = 'line', tag = 'poster' } = {}) {
  const { addUser, connectClient } = await import('../lib/harness.mjs');
  const ask = (s, ev, p) => new Promise((resolve) => s.emit(ev, p, resolve));
  let sent = 0;
  for (let u = 0; sent < count; u++) {
    const name = `${tag}_${u}`;
    addUser(srv, name, name + '-pass-123');
    const login = await srv.login(name, name + '-pass-123');
    const s = await connectClient(srv, login.token, name);
    try {
      await ask(s, 'join-channel', { code });
      const entered = await ask(s, 'request-online-users', { code });
      if (!entered || entered.success === false) throw new Error('could not enter ' + code + ': ' + JSON.stringify(entered));
      for (let i = 0; i < SEND_BURST && sent < count; i++) {
        const a = await ask(s, 'send-message', { code, content: `${prefix} ${++sent}` });
        if (!a || a.success === false) throw new Error('send failed: ' + JSON.stringify(a));
      }
    } finally {
      s.close();
    }
  }
}
