// Shared pieces of the room window tests: the real server with its demo rooms, users made
// for one test file, and a room pop-out page signed in as one of them (with the host double).
import { SERVER_BIN, HOST_DOUBLE, until, recordEmits, dbOf, sql, addUsers, setSetting } from '../lib/harness.mjs';
export { dbOf, sql, addUsers, setSetting } from '../lib/harness.mjs';

// A room pop-out of `code` (or with `main`, the main window) signed in with `login` (the sign-in answer), in its own context.
export async function openRoomPopout(browser, site, srv, login, code, { viewport = { width: 716, height: 600 }, user = null, main = false, clock = false } = {}) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript({ path: HOST_DOUBLE });
  await context.addInitScript(({ url, token, user }) => {
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_user', JSON.stringify(user));
  }, { url: srv.url, token: login.token, user: user || login.user });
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
