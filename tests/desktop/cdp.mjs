// Drives the real host over the DevTools protocol: starts zorvchat with remote debugging
// on a free port, finds each window's page target and evaluates scripts in it.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it answers a truthy value or the time runs out.
export async function waitFor(fn, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await delay(interval);
  }
}

export class Page {
  constructor(target) {
    this.target = target;
    this.nextId = 1;
    this.pending = new Map();
  }
  async open() {
    this.ws = new WebSocket(this.target.webSocketDebuggerUrl, { perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      this.ws.once('open', resolve);
      this.ws.once('error', reject);
    });
    // A window that closes takes its target with it: fail what was still waiting.
    this.ws.on('close', () => {
      for (const p of this.pending.values()) p.reject(new Error('target closed'));
      this.pending.clear();
    });
    this.ws.on('error', () => {});
    this.ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      const p = msg.id && this.pending.get(msg.id);
      if (!p) return;
      this.pending.delete(msg.id);
      if (msg.error) p.reject(new Error(msg.error.message));
      else p.resolve(msg.result);
    });
    return this;
  }
  send(method, params = {}) {
    // A window that closed answers nothing: fail at once rather than wait for ever.
    if (!this.ws || this.ws.readyState !== WebSocket.OPEN) return Promise.reject(new Error('target closed'));
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
  // Evaluates an expression (awaiting a promise) and answers its JSON value.
  async eval(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) {
      const d = r.exceptionDetails;
      throw new Error((d.exception && (d.exception.description || d.exception.value)) || d.text);
    }
    return r.result.value;
  }
  close() {
    if (this.ws) this.ws.close();
  }
}

export class Host {
  // binary: path of the host executable; env: extra environment.
  constructor(binary, { env = {}, home } = {}) {
    this.binary = binary;
    this.env = env;
    this.home = home || mkdtempSync(join(tmpdir(), 'zc-desktop-'));
    this.pages = new Map();
    this.output = '';
  }
  async start() {
    this.port = await freePort();
    this.startedAt = Date.now();
    this.proc = spawn(this.binary, [], {
      env: {
        ...process.env,
        HOME: this.home,
        XDG_DATA_HOME: join(this.home, 'data'),
        XDG_CONFIG_HOME: join(this.home, 'config'),
        QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`,
        ...this.env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
      // Its own process group, so that stop() can wait for the web engine's helper processes too.
      detached: true,
    });
    this.proc.stdout.on('data', (d) => (this.output += d));
    this.proc.stderr.on('data', (d) => (this.output += d));
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    return this;
  }
  async targets() {
    const res = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return (await res.json()).filter((t) => t.type === 'page');
  }
  // The page whose bridge label is `label` (each window's page knows its own label).
  async page(label, timeout = 20000) {
    if (this.pages.has(label)) return this.pages.get(label);
    return waitFor(
      async () => {
        for (const t of await this.targets()) {
          if (!t.webSocketDebuggerUrl) continue;
          const known = [...this.pages.values()].find((p) => p.target.id === t.id);
          if (known) continue;
          const p = await new Page(t).open();
          let l = null;
          try {
            l = await p.eval('window.hostBridge ? hostBridge.label : null');
          } catch (_) {}
          if (l === label) {
            this.pages.set(label, p);
            return p;
          }
          p.close();
        }
        return null;
      },
      { timeout, what: `window ${label}` }
    );
  }
  async stop() {
    for (const p of this.pages.values()) p.close();
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill('SIGTERM');
      const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(t);
    }
    // The web engine's helper processes outlive the host a moment and still write into its
    // home: wait until the whole group is gone, so that the test can remove that home.
    const group = -this.proc.pid;
    const alive = () => {
      try {
        process.kill(group, 0);
        return true;
      } catch {
        return false;
      }
    };
    for (const end = Date.now() + 10000; alive() && Date.now() < end;) await delay(50);
    if (alive()) process.kill(group, 'SIGKILL');
  }
}

// The X tools the desktop tests drive the screen with.
export const xdo = (...args) => execFileSync('xdotool', args.map(String)).toString().trim();

// Moves the real pointer to (x, y) and waits until it is there. xdotool's own --sync waits
// for a motion event, and a pointer already at the spot makes none: it would stall for 15 s.
// A pointer already there steps off and back, since a window that appeared or moved under it
// has had no motion to tell its page where the pointer is.
export function pointTo(x, y) {
  const [cx, cy] = pointer();
  if (cx === x && cy === y) xdo('mousemove', '--sync', x > 0 ? x - 1 : x + 1, y);
  xdo('mousemove', '--sync', x, y);
}

const pointer = () => xdo('getmouselocation', '--shell').match(/X=(\d+)\s+Y=(\d+)/).slice(1).map(Number);

// The place and size of the window the X server has under the pointer, as "x,y wxh".
function windowUnderPointer() {
  const id = /WINDOW=(\d+)/.exec(xdo('getmouselocation', '--shell'))?.[1];
  if (!id) return null;
  const g = xdo('getwindowgeometry', id);
  const at = /Position: (-?\d+),(-?\d+)/.exec(g);
  const size = /Geometry: (\d+)x(\d+)/.exec(g);
  return at && size ? `${at[1]},${at[2]} ${size[1]}x${size[2]}` : null;
}

// Screen position of an element's centre: the window's inner position plus the element's
// place in the page (Xvfb runs at scale 1).
export async function centreOf(page, selector) {
  return waitFor(() => page.eval(`(async () => {
    const el = document.querySelector(${JSON.stringify(selector)});
    if (!el) return null;
    el.scrollIntoView({ block: 'center', inline: 'center' });
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) return null;
    const s = await HostWindow.getCurrent()._state();
    if (!s.visible || s.minimized) return null;
    return { x: Math.round(s.innerPosition.x + r.left + r.width / 2), y: Math.round(s.innerPosition.y + r.top + r.height / 2) };
  })()`), { what: `${selector} on screen` });
}

// A real mouse click on the element, as the user's pointer would make it. The pointer goes
// there first and the page must see it over the element. A window that is still being placed
// or fitted moves under it, and the page's hover stays where the pointer last moved: the click
// waits until the window the X server has under the pointer is where the page's window says it
// is, and pointer, window and element held still between two looks.
export async function click(page, selector, times = 1) {
  let last = null;
  await waitFor(async () => {
    const at = await centreOf(page, selector);
    pointTo(at.x, at.y);
    const seen = await page.eval(`(async () => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el || !(el.matches(':hover') || el.querySelector(':hover'))) return null;
      const r = el.getBoundingClientRect();
      const s = await HostWindow.getCurrent()._state();
      return { box: [r.left, r.top, r.width, r.height].map(Math.round),
        window: s.innerPosition.x + ',' + s.innerPosition.y + ' ' + s.innerSize.width + 'x' + s.innerSize.height };
    })()`);
    const now = seen && seen.window === windowUnderPointer() ? JSON.stringify({ at, seen }) : null;
    const still = now !== null && now === last;
    last = now;
    return still;
  }, { what: `the pointer over ${selector}`, interval: 200 });
  xdo('click', '--repeat', times, '--delay', 80, '1');
}

// Signs the host's main window in as `login` (a sign-in answer) the way a page reload after the
// sign-in card restores it, and waits until its socket is up.
export async function signInMainWindow(main, login) {
  await main.eval(`(() => {
    localStorage.setItem('zc_mic_welcome_done', '1');
    sessionStorage.setItem('lumet_token', ${JSON.stringify(login.token)});
    sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(login.user))});
    location.reload();
    return true;
  })()`).catch(() => {});
  await waitFor(() => main.eval('!!(window.__zcCore && __zcCore.S.socket && __zcCore.S.socket.connected)'),
    { timeout: 30000, what: 'main window signed in' });
}
