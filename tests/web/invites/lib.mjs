// Pieces of the invitation and greeter browser tests: a signed-in window of any kind (with the
// host double and a record of every emitted event), and a plain socket.io-client user.
import { io } from 'socket.io-client';
import { SERVER_BIN, HOST_DOUBLE, recordEmits } from '../lib/harness.mjs';
export { dbOf, sql, addUsers } from '../lib/harness.mjs';

export { befriend } from '../../lib/state.mjs';

// A window of this page signed in as `login`; `search` is the URL's query ('' for the main window).
export async function openWindow(browser, site, srv, login, search = '', { viewport = { width: 716, height: 600 }, clock = false } = {}) {
  const context = await browser.newContext({ viewport });
  await context.addInitScript({ path: HOST_DOUBLE });
  await context.addInitScript(({ url, token, user }) => {
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_user', JSON.stringify(user));
  }, { url: srv.url, token: login.token, user: login.user });
  await recordEmits(context);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  if (clock) await page.clock.install();
  await page.goto(site.origin + '/index.html' + search);
  return { context, page };
}

// A socket.io-client user that records what it receives.
export async function connectUser(srv, login) {
  const s = io(srv.url, {
    transports: ['websocket'], forceNew: true,
    auth: { token: login.token, isNative: true, deviceId: 'dev-1', macAddresses: [], sessionId: 'node-' + Math.random() },
  });
  s.events = [];
  s.onAny((event, payload) => s.events.push({ event, payload }));
  await new Promise((resolve, reject) => {
    s.once('connect', resolve);
    s.once('connect_error', reject);
  });
  return s;
}

export const ask = (s, event, payload) => s.timeout(5000).emitWithAck(event, payload);

// Window creations the host double saw in this page, by label.
export function created(page, label) {
  return page.evaluate((l) => window.__hostDouble.ops.filter((o) => o.op === 'webview.create' && o.args.label === l)
    .map((o) => o.args.options), label);
}
