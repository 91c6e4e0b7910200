// Shared pieces of the DM window tests: users made for one test file, DMs opened over a
// plain socket, and a DM pop-out page signed in as one of them (with the host double).
import { join } from 'node:path';
import { io } from 'socket.io-client';
import { SERVER_BIN, HOST_DOUBLE, until, recordEmits, dbOf, sql, addUsers, setSetting } from '../lib/harness.mjs';
export { dbOf, sql, addUsers, setSetting } from '../lib/harness.mjs';

// Runs `fn(socket)` on a short-lived socket of the user.
async function withSocket(srv, login, fn) {
  const s = io(srv.url, { transports: ['websocket'], auth: { token: login.token, sessionId: 'tab-' + Math.random() }, reconnection: false });
  try {
    await new Promise((resolve, reject) => {
      s.once('connect', resolve);
      s.once('connect_error', reject);
    });
    return await fn(s);
  } finally {
    s.close();
  }
}

// Opens (or finds) the DM of two users over a socket of the first; answers its code.
export function dmCode(srv, login, targetId) {
  return withSocket(srv, login, async (s) => {
    const answer = await s.timeout(5000).emitWithAck('start-dm', { targetUserId: targetId });
    if (!answer.success) throw new Error('start-dm failed: ' + JSON.stringify(answer));
    return answer.code;
  });
}

export function sendAs(srv, login, code, content) {
  return withSocket(srv, login, async (s) => {
    const answer = await s.timeout(5000).emitWithAck('send-message', { code, content });
    if (!answer.success) throw new Error('send-message failed: ' + JSON.stringify(answer));
    return answer.id;
  });
}

// Stores messages straight into the conversation: [{user, content, at}] with `at` in ms. Back-dated
// history only time makes, and the server's clock cannot be moved from a test.
export function seedMessages(srv, code, rows) {
  const values = rows.map((r) => `((SELECT id FROM channels WHERE code = '${code}'), ${Number(r.user)}, '${String(r.content).replace(/'/g, "''")}', ${Number(r.at)})`);
  sql(srv, 'INSERT INTO messages(channel_id, user_id, content, created_at) VALUES ' + values.join(', ') + ';');
}

// A DM pop-out of `code` (or with `main`, the main window) signed in with `login` (the sign-in answer), in its own context.
export async function openDmPopout(browser, site, srv, login, code, { query = '', local = {}, main = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 380, height: 560 } });
  await context.addInitScript({ path: HOST_DOUBLE });
  await context.addInitScript(({ url, token, user, local }) => {
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_user', JSON.stringify(user));
  }, { url: srv.url, token: login.token, user: login.user, local });
  await recordEmits(context);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(site.origin + '/index.html' + (main ? '' : '?popout=dm&code=' + encodeURIComponent(code) + query));
  return { context, page };
}

// The window is shown and its first history page is in.
export function dmShown(page, code) {
  return until(page, (c) => {
    const st = window.__zcCore && window.__zcCore.S.dmModalStates[c];
    const el = document.getElementById('dm-float-modal-' + c);
    return st && st.visible && !st.pendingAutoShow && el && el.style.display === 'flex' &&
      !!window.__zcCore.S.socket && window.__zcCore.S.socket.connected;
  }, code, { timeout: 15000 });
}

// The rows of the message list: "--date", "[New Messages]", or the message text.
export function listRows(page, code) {
  return page.evaluate((c) => Array.from(document.getElementById('dm-float-messages-' + c).children).map((e) => {
    if (e.classList.contains('dm-float-date-sep')) return '--date';
    if (e.classList.contains('dm-float-unread-marker')) return '[New Messages]';
    if (e.classList.contains('dm-float-history-loading')) return '[loading]';
    const box = e.querySelector('.dm-float-msg-content');
    if (!box) return '?' + e.className;
    const clone = box.cloneNode(true);
    for (const t of clone.querySelectorAll('.dm-float-grouped-time')) t.remove();
    return (e.classList.contains('dm-float-msg-wrap-grouped') ? '+' : '') + clone.textContent.trim();
  }), code);
}

export function notices(page) {
  return page.evaluate(() => (window.__zcCore.S.notifications || []).map((n) => n.message));
}

export async function say(page, code, text) {
  await page.locator('#dm-float-input-' + code).click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}
