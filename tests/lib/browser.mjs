// The browser fixture of the web tests: the real chat server on a free port with a temporary
// database, Debian's Chromium, and the front end served from loopback, started once for a test
// file and stopped after it. Pages open signed in, already pointed at the server.
//
//   const fx = browserFixture({ users: ['ann', 'ben'] });
//   test('...', async () => { const { page } = await fx.home('ann'); ... });
//
// Users are made with the server's operator command and signed in once (fx.users[name] is that
// sign-in answer, the password is name + '-password'); fx.admin is the administrator's. Everything else
// a test needs it sets up through the product's own requests (fx.socket for a published-client
// socket, the operator commands of the harness).
import { before, after } from 'node:test';
import { readFileSync } from 'node:fs';
import { befriend } from './state.mjs';
import { ChatServer, launchBrowser, serveDist, openPage, until, addUser, connectClient, haveServer, HOST_DOUBLE,
  recordEmits,
} from '../web/lib/harness.mjs';

// What the web tests use beside the fixture: waits on a page, the page clock, the socket
// recorder, the operator commands and reading the server's database.
export { until, pauseSoon, runClock, socketSettled, recordEmits, nextEvent, connectClient, setSetting, sql, dbOf } from '../web/lib/harness.mjs';

export const passwordOf = (name) => name + '-password';

// An acknowledged request on a published-client socket.
export const ask = (s, event, payload) => (payload === undefined ? s.emitWithAck(event) : s.emitWithAck(event, payload));

// A main window, or with `path` a pop-out, signed in with `login` (a sign-in answer). `host`
// installs the host double, with its configuration object when it is one.
export async function openSignedIn(fx, login, { path = '/index.html', local = {}, session = {}, host = null, ...rest } = {}) {
  const bridge = host ? `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: fx.srv.url, ...(host === true ? {} : host) })};\n` +
    readFileSync(HOST_DOUBLE, 'utf8') : null;
  const p = await openPage(fx.browser, fx.site.origin, {
    path, bridge, ...rest,
    local: { zorvchat_server_url: fx.srv.url, zc_mic_welcome_done: '1', ...local },
    session: login ? { lumet_token: login.token, lumet_user: JSON.stringify(login.user), ...session } : session,
  });
  fx.pages.push(p);
  return p;
}

// Windows of one sign-in that share the origin's storage and the host's event bus, as the windows
// of the desktop client do: `open(query)` loads index.html with that query (a pop-out) in a new
// page of the same context.
export async function userWindows(fx, who, { viewport = { width: 760, height: 640 } } = {}) {
  const login = typeof who === 'string' ? await fx.signIn(who) : who;
  const context = await fx.browser.newContext({ viewport });
  await context.addInitScript({ path: HOST_DOUBLE });
  await context.addInitScript(({ url, token, user }) => {
    localStorage.setItem('zorvchat_server_url', url);
    localStorage.setItem('zc_mic_welcome_done', '1');
    localStorage.setItem('zc_room_design', 'studio');
    sessionStorage.setItem('lumet_token', token);
    sessionStorage.setItem('lumet_user', JSON.stringify(user));
  }, { url: fx.srv.url, token: login.token, user: login.user });
  await recordEmits(context);
  fx.pages.push({ context });
  const open = async (query) => {
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.goto(fx.site.origin + '/index.html' + query);
    return page;
  };
  return { context, login, open };
}

// The main window's home screen, shown and connected.
export const homeShown = () => !document.getElementById('home-screen').hidden && window.__zcCore.S.socket?.connected;

// `env`: variables the server starts with (test switches); `server: false` for pages that need
// no chat server; `browserArgs`: extra Chromium switches (fake media devices); `setup(fx)`:
// runs once everything is up; `serverArgs`: extra flags of the chat server.
export function browserFixture({ users = [], env = {}, server = true, browserArgs = [], serverArgs = [], setup = null } = {}) {
  const fx = {
    skip: haveServer() ? false : 'zorvchat-server is not built',
    srv: null, browser: null, site: null, admin: null, users: {}, pages: [], sockets: [],
    // A user made now, signed in.
    async addUser(name, password = passwordOf(name)) {
      addUser(fx.srv, name, password);
      fx.users[name] = await fx.srv.login(name, password);
      return fx.users[name];
    },
    login: (name) => (name === 'admin' ? fx.admin : fx.users[name]),
    // A fresh sign-in of a user by name, so that a page that signs out leaves the others alone.
    signIn: (name) => (name === 'admin' ? fx.srv.login() : fx.srv.login(name, passwordOf(name))),
    // A page signed in as `who`: a name (signed in anew), a sign-in answer, or null (signed out).
    async open(who, opts) {
      return openSignedIn(fx, typeof who === 'string' ? await fx.signIn(who) : who, opts);
    },
    // The signed-in main window of a user (a name or a sign-in answer), home shown and connected.
    async home(who, opts = {}) {
      const p = await fx.open(who, opts);
      await until(p.page, homeShown, undefined, { timeout: 15000 });
      return p;
    },
    // Two users become friends through the requests the friends list sends.
    befriend: (a, b) => befriend(fx.srv, fx.login(a), fx.login(b)),
    // A published-client socket of a user, closed after the file.
    async socket(who) {
      const login = typeof who === 'string' ? fx.login(who) : who;
      const s = await connectClient(fx.srv, login.token, 'fx' + fx.sockets.length);
      fx.sockets.push(s);
      return s;
    },
  };
  if (!server) fx.skip = false;
  before(async () => {
    if (fx.skip) return;
    if (!server) {
      [fx.browser, fx.site] = await Promise.all([launchBrowser(browserArgs), serveDist()]);
      if (setup) await setup(fx);
      return;
    }
    fx.srv = new ChatServer({ args: serverArgs });
    const saved = Object.fromEntries(Object.keys(env).map((k) => [k, process.env[k]]));
    Object.assign(process.env, env);
    try {
      await fx.srv.start();
    } finally {
      for (const [k, v] of Object.entries(saved)) {
        if (v === undefined) delete process.env[k];
        else process.env[k] = v;
      }
    }
    fx.admin = await fx.srv.login();
    for (const name of users) await fx.addUser(name);
    [fx.browser, fx.site] = await Promise.all([launchBrowser(browserArgs), serveDist()]);
    if (setup) await setup(fx);
  });
  after(async () => {
    for (const s of fx.sockets) s.disconnect();
    for (const p of fx.pages) await p.context.close().catch(() => {});
    await fx.browser?.close();
    await fx.site?.close();
    await fx.srv?.dispose();
  });
  return fx;
}
