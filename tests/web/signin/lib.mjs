// Shared pieces of the sign-in tests: users and account states on the real server, the
// page with or without the host double, and reading the notification centre and notices.
import { execFileSync } from 'node:child_process';
import { createHmac, pbkdf2Sync } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { SERVER_BIN, HOST_DOUBLE, openPage, until } from '../lib/harness.mjs';

export const dbOf = (srv) => join(srv.dir, 'zc.db');

export function addUser(srv, name, password) {
  execFileSync(SERVER_BIN, ['add-user', '--username', name, '--db', dbOf(srv)], { input: password + '\n', stdio: ['pipe', 'ignore', 'pipe'] });
}

export function sql(srv, statement) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 3000', dbOf(srv), statement]).toString().trim();
}

// Account states of the sign-in feature, written the way an operator's tool would.
export function setProfile(srv, name, columns) {
  sql(srv, `INSERT OR IGNORE INTO auth_profiles(user_id, created_at) SELECT id, 0 FROM users WHERE username = '${name}'`);
  const sets = Object.entries(columns).map(([k, v]) => `${k} = ${typeof v === 'string' ? `'${v}'` : v}`).join(', ');
  sql(srv, `UPDATE auth_profiles SET ${sets} WHERE user_id = (SELECT id FROM users WHERE username = '${name}')`);
}

export const sessionCount = (srv) => Number(sql(srv, 'SELECT COUNT(*) FROM sessions'));

export async function api(srv, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  const r = await fetch(srv.url + path, { method: 'POST', headers, body: JSON.stringify(body || {}) });
  return { status: r.status, body: await r.json() };
}

function base32Decode(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0;
  let value = 0;
  const out = [];
  for (const c of text.replace(/=+$/, '')) {
    value = (value << 5) | alphabet.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

// The authenticator app's code for a step (30 s each) of the given time.
export function totpCode(secret, ms = Date.now(), stepOffset = 0) {
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(ms / 30000) + stepOffset));
  const mac = createHmac('sha1', base32Decode(secret)).update(counter).digest();
  const o = mac[mac.length - 1] & 15;
  const n = (mac.readUInt32BE(o) & 0x7fffffff) % 1000000;
  return String(n).padStart(6, '0');
}

// Turns the second factor on through the API, as the settings window does.
export async function enrolTotp(srv, name, password) {
  const { body } = await api(srv, '/api/auth/login', { username: name, password });
  const setup = await api(srv, '/api/auth/totp/setup', {}, body.token);
  const on = await api(srv, '/api/auth/totp/enable', { code: totpCode(setup.body.secret) }, body.token);
  await api(srv, '/api/auth/logout', {}, body.token);
  return { secret: setup.body.secret, backupCodes: on.body.backupCodes };
}

export const expectedWrap = (password) => pbkdf2Sync(password, 'zorvchat-wrap-salt-v1', 210000, 32, 'sha256').toString('hex');

const doubleSource = () => readFileSync(HOST_DOUBLE, 'utf8');

// The sign-in page against `srv`: in a plain browser, or with the host double (`host`:
// its config, e.g. {commands: {...}}).
export async function openSignIn(browser, site, srv, { host = null, local = {}, session = {} } = {}) {
  const bridge = host ? `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url, ...host })};\n${doubleSource()}` : null;
  const p = await openPage(browser, site.origin, { local: { zorvchat_server_url: srv.url, zc_mic_welcome_done: '1', ...local }, session, bridge });
  await until(p.page, () => !document.getElementById('auth-screen').hidden && !!document.getElementById('login-form'));
  return p;
}

export async function fillLogin(page, username, password, { age = true, save = false } = {}) {
  await page.fill('#login-username', username);
  await page.fill('#login-password', password);
  if (age) await page.check('#age-verify-login');
  if (save) await page.check('#save-password');
  await page.keyboard.press('Escape');
  await page.click('#login-form button[type=submit]');
}

// The open notice card's texts.
export async function notice(page) {
  await page.waitForSelector('.zcan-card', { timeout: 10000 });
  return page.evaluate(() => {
    const card = document.querySelector('.zcan-card');
    const t = (sel) => (card.querySelector(sel) ? card.querySelector(sel).textContent.trim() : null);
    return {
      tone: card.getAttribute('data-tone'),
      eyebrow: t('.zcan-eyebrow'),
      title: t('.zcan-title'),
      message: t('.zcan-message'),
      messageHtml: card.querySelector('.zcan-message') ? card.querySelector('.zcan-message').innerHTML : '',
      note: t('.zcan-note-text'),
      details: Array.from(card.querySelectorAll('.zcan-details dt')).map((dt) => [dt.textContent, dt.nextElementSibling.textContent]),
      buttons: Array.from(card.querySelectorAll('.zcan-btn, .zcan-link')).map((b) => b.textContent),
    };
  });
}

export async function closeNotice(page) {
  await page.evaluate(() => window.ZorvAuthNotice.close());
  await page.waitForSelector('.zcan-overlay', { state: 'detached' });
}

export const entries = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((e) => e.title + ': ' + e.message));

export async function waitEntry(page, text) {
  await until(page, (t) => window.__zcCore.S.notifications.some((e) => (e.title + ': ' + e.message) === t), text);
}

export const homeShown = () => !document.getElementById('home-screen').hidden && document.getElementById('auth-screen').hidden;

export const fieldMessage = (page, id) => page.evaluate((i) => {
  const f = document.getElementById(i);
  const hint = f.closest('.auth-field') ? f.closest('.auth-field').querySelector('.input-hint, .field-error-msg') : null;
  return { error: f.classList.contains('field-error'), text: hint ? hint.textContent : '' };
}, id);
