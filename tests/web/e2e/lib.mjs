// Devices of the end-to-end encryption tests: browser contexts signed in through the form from
// a country (the fronting proxy's header), their DM windows, and reading what they show.
import { passwordOf, until } from '../../lib/browser.mjs';
import { dmShown } from '../dm/lib.mjs';
import { fillLogin } from '../signin/lib.mjs';

export const COUNTRY_HEADER = 'x-zc-country';

export async function signInFrom(f, name, country) {
  const r = await fetch(f.srv.url + '/api/auth/login', {
    method: 'POST',
    headers: { 'content-type': 'application/json', [COUNTRY_HEADER]: country },
    body: JSON.stringify({ username: name, password: passwordOf(name) }),
  });
  return r.json();
}

export const e2eReady = () => !!(window.__zcCore.S.e2e && window.__zcCore.S.e2e.ready);
export const publicX = (page) => page.evaluate(() => window.__zcCore.S.e2e.publicKeyJwk.x);

// A device: a browser context of its own, signed in through the form from `country`. `lose`
// drops the server's answer about the key backup on the way, as a flaky network would.
export async function device(fx, name, { country = 'DE', context = null, lose = false, ready = true, password = passwordOf(name) } = {}) {
  const ctx = context || (await fx.browser.newContext({ viewport: { width: 900, height: 700 } }));
  if (!context) {
    await ctx.route('**/api/auth/login', (r) => r.continue({ headers: { ...r.request().headers(), [COUNTRY_HEADER]: country } }));
    await ctx.addInitScript((url) => {
      localStorage.setItem('zorvchat_server_url', url);
      localStorage.setItem('zc_mic_welcome_done', '1');
    }, fx.srv.url);
    fx.pages.push({ context: ctx });
  }
  const page = await ctx.newPage();
  page.logs = [];
  page.on('console', (m) => page.logs.push(m.text()));
  if (lose) {
    await page.addInitScript(() => {
      let real;
      Object.defineProperty(window, 'io', {
        configurable: true,
        get: () => real,
        set(v) {
          real = v;
          const emit = v.Socket.prototype.emit;
          v.Socket.prototype.emit = function (event, ...args) {
            return event === 'get-encrypted-key' ? this : emit.call(this, event, ...args);
          };
        },
      });
    });
  }
  await page.goto(fx.site.origin + '/index.html');
  await until(page, () => !document.getElementById('auth-screen').hidden && !!document.getElementById('login-form'));
  await fillLogin(page, name, password);
  await until(page, () => !document.getElementById('home-screen').hidden && window.__zcCore.S.socket?.connected, undefined, { timeout: 15000 });
  if (ready) await until(page, e2eReady, undefined, { timeout: 20000 });
  return { context: ctx, page };
}

// The DM window of a device: a pop-out page of the same context, handed the main window's session.
export async function dmWindow(fx, dev, code) {
  const session = await dev.page.evaluate(() => ({ token: sessionStorage.getItem('lumet_token'), user: sessionStorage.getItem('lumet_user') }));
  const page = await dev.context.newPage();
  page.logs = [];
  page.on('console', (m) => page.logs.push(m.text()));
  await page.addInitScript((s) => {
    if (sessionStorage.getItem('lumet_token')) return;
    sessionStorage.setItem('lumet_token', s.token);
    sessionStorage.setItem('lumet_user', s.user);
  }, session);
  await page.goto(fx.site.origin + '/index.html?popout=dm&code=' + encodeURIComponent(code));
  await dmShown(page, code);
  await until(page, e2eReady, undefined, { timeout: 15000 });
  return page;
}

export const shows = (page, code, text) => until(page, ([c, t]) => Array.from(document.querySelectorAll('#dm-float-messages-' + c + ' .dm-float-msg-content'))
  .some((e) => e.textContent.includes(t)), [code, text], { timeout: 15000 });

