// The sign-in card: forms and tabs, the remembered accounts, sign-in with its second step,
// the password reset request, the notices of refused sign-ins, and storing the session.
import { S, sessionSet, localGet, localSet } from '../state.js';
import { openExternal } from '../helpers.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { showFieldError, clearFieldErrors, setButtonBusy } from '../dialogs.js';
import { enterHome } from '../startup.js';
import { api, endServerSession } from '../http.js';
import * as hist from './history.js';
import { deriveWrapSecret } from './wrap.js';
import * as creds from './host-creds.js';

const $ = (id) => document.getElementById(id);
export const ENTER_HOME_DELAY_MS = 600;

// Page memory of the sign-in: the second-factor step between its two requests, and the guard
// against a second submit.
export const signin = { totp: null, inProgress: false };

// POSTs JSON without a session token. Answers {ok, status, body}, or null when no answer came.
export async function postJson(path, body) {
  const r = await api(path, { method: 'POST', json: body, auth: false });
  return r.status === 0 ? null : r;
}

// Forms and tabs.

const FORMS = ['login-form', 'register-form', 'forgot-form', 'totp-form'];

export function showAuthForm(id) {
  for (const f of FORMS) {
    const el = $(f);
    if (!el) continue;
    const on = f === id;
    el.classList.toggle('active', on);
    el.classList.toggle('show', on);
    el.classList.toggle('hidden', !on);
  }
  const tabs = $('auth-toggle');
  if (tabs) tabs.style.display = id === 'login-form' || id === 'register-form' ? 'flex' : 'none';
  for (const b of document.querySelectorAll('.auth-toggle .toggle-btn')) {
    b.classList.toggle('active', (b.dataset.tab === 'register') === (id === 'register-form'));
  }
  const slider = document.querySelector('.auth-toggle .toggle-slider');
  if (slider) slider.style.transform = id === 'register-form' ? 'translateX(100%)' : 'translateX(0)';
  callHook('fitMainWindow');
}

export function flashError(el) {
  if (!el) return;
  el.classList.add('error');
  setTimeout(() => el.classList.remove('error'), 1000);
}

// A missing age confirmation flashes its box and says why beside it, until the box is ticked.
export function refuseUnconfirmedAge(boxId, text) {
  flashError($(boxId + '-label'));
  const msg = $(boxId + '-msg');
  if (msg) msg.hidden = false;
  showToast(text, 'warning');
}

function wireAgeMessage(boxId) {
  const box = $(boxId);
  const msg = $(boxId + '-msg');
  if (box && msg) box.addEventListener('change', () => { if (box.checked) msg.hidden = true; });
}

// Remembered accounts.

function loadHistory() {
  return hist.parseHistory(localGet(hist.HISTORY_KEY));
}

function storeHistory(list) {
  localSet(hist.HISTORY_KEY, JSON.stringify(list));
}

export function rememberLogin(name) {
  if (!name) return;
  storeHistory(hist.withRemembered(loadHistory(), name));
  renderLoginHistory('');
}

export function forgetLogin(name) {
  storeHistory(hist.withoutName(loadHistory(), name));
  creds.deleteSavedPassword(name);
  renderLoginHistory('');
}

export function renderLoginHistory(filter) {
  const box = $('login-username-dropdown');
  if (!box) return;
  const all = loadHistory();
  const shown = hist.filterHistory(all, filter);
  box.textContent = '';
  if (!shown.length) {
    const empty = document.createElement('div');
    empty.className = 'username-dropdown-empty';
    empty.textContent = all.length ? 'No matching accounts' : 'No saved accounts yet';
    box.appendChild(empty);
    return;
  }
  for (const name of shown) {
    const row = document.createElement('div');
    row.className = 'username-dropdown-item';
    row.setAttribute('role', 'option');
    const initial = document.createElement('span');
    initial.className = 'ud-initial';
    initial.textContent = name.charAt(0).toUpperCase();
    const label = document.createElement('span');
    label.className = 'ud-name';
    label.textContent = name;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'ud-remove';
    remove.title = 'Forget this account';
    remove.textContent = '×';
    row.append(initial, label, remove);
    row.addEventListener('mousedown', (e) => {
      e.preventDefault();
      if (e.target === remove) forgetLogin(name);
      else pickLoginHistory(name);
    });
    box.appendChild(row);
  }
}

export function openLoginHistory(forced, filter = '') {
  if (!forced && !loadHistory().length) return;
  renderLoginHistory(filter);
  $('login-username-dropdown').classList.remove('hidden');
  $('login-username-combo').classList.add('open');
}

export function closeLoginHistory() {
  const box = $('login-username-dropdown');
  if (box) box.classList.add('hidden');
  const combo = $('login-username-combo');
  if (combo) combo.classList.remove('open');
}

function historyIsOpen() {
  const box = $('login-username-dropdown');
  return !!box && !box.classList.contains('hidden');
}

async function fillSavedPassword(name, { focus = false } = {}) {
  const password = await creds.getSavedPassword(name);
  // The field may have moved on to another name while the host answered.
  if (password !== null && $('login-username').value.trim().toLowerCase() === name.toLowerCase()) {
    $('login-password').value = password;
    $('save-password').checked = true;
  }
  if (focus) $('login-password').focus();
}

export function pickLoginHistory(name) {
  $('login-username').value = name;
  closeLoginHistory();
  return fillSavedPassword(name, { focus: true });
}

// Session storage.

export async function storeSignIn(answer, password) {
  if (password) {
    const wrap = await deriveWrapSecret(password);
    if (wrap) sessionSet('lumet_e2e_wrap', wrap);
  }
  sessionSet('lumet_token', answer.token);
  sessionSet('lumet_user', JSON.stringify(answer.user));
  S.user = answer.user;
  callHook('broadcastSession');
}

// Notices.

function authNotice() {
  const n = window.ZorvAuthNotice;
  return n && typeof n.forLogin === 'function' ? n : null;
}

export function supportEmail() {
  const n = window.ZorvAuthNotice;
  return (n && n.supportEmail) || 'support@zorvchat.example';
}

export function authNoticeActions(username) {
  return {
    username,
    onForgot: () => showAuthForm('forgot-form'),
    onRegister: () => {
      const tab = document.querySelector('.auth-toggle .toggle-btn[data-tab="register"]');
      if (tab) tab.click();
    },
    onSupport: () => openExternal(S.apiBase + '/support'),
    onGuidelines: () => openExternal(S.apiBase + '/guidelines'),
    onRetry: () => {
      showAuthForm('login-form');
      $('login-form').requestSubmit();
    },
    onRestart: () => {
      signin.totp = null;
      showAuthForm('login-form');
      $('login-password').focus();
    },
    onFixUsername: () => {
      $('login-username').focus();
      $('login-username').select();
    },
    onFixPassword: () => {
      $('login-password').focus();
      $('login-password').select();
    },
  };
}

export function showLoginError(status, body, username) {
  const n = authNotice();
  if (n) return n.forLogin(status, body || {}, authNoticeActions(username));
  showToast((body && body.error) || 'Login failed.', 'error');
  return undefined;
}

export function showBanNotice(ban) {
  const n = window.ZorvAuthNotice;
  if (n && typeof n.forBan === 'function') return n.forBan(ban || {}, authNoticeActions(''));
  showToast('You have been banned from this server. If you believe this was a mistake, you can appeal by contacting support at ' +
    supportEmail() + '.', 'error');
  return undefined;
}

// The end of every successful sign-in: the login lock, the remembered name and password, the
// session, then home. Answers false when another running copy holds the account.
export async function completeSignIn(answer, password, { remember, savePassword, successText }) {
  const name = answer.user && answer.user.username;
  if (!(await creds.acquireLoginLock(name))) {
    endServerSession(answer.token);
    return false;
  }
  if (remember) {
    rememberLogin(name);
    if (savePassword) {
      creds.saveSavedPassword(name, password).then((r) => {
        if (!r.ok) showToast('Your password could not be saved: ' + (r.error || 'unknown error'), 'warning');
      });
    } else {
      creds.deleteSavedPassword(name);
    }
  }
  await storeSignIn(answer, password);
  return { name, successText, user: answer.user };
}

function enterHomeSoon(user, text) {
  showToast(text, 'success');
  setTimeout(() => enterHome(user), ENTER_HOME_DELAY_MS);
}

// Sign-in.

function micBlocks() {
  return callHook('micStepRequired') === true;
}

async function onLoginSubmit(e) {
  e.preventDefault();
  if (signin.inProgress || micBlocks()) return;
  const form = $('login-form');
  clearFieldErrors(form);
  const userEl = $('login-username');
  const passEl = $('login-password');
  const username = userEl.value.trim();
  const password = passEl.value;
  if (!username) return showFieldError(userEl, 'Username is required.');
  if (!password) return showFieldError(passEl, 'Password is required.');
  if (!$('age-verify-login').checked) {
    refuseUnconfirmedAge('age-verify-login', 'You must confirm you are 18 or older to continue.');
    return undefined;
  }
  const button = form.querySelector('button[type=submit]');
  const done = () => {
    setButtonBusy(button, false);
    signin.inProgress = false;
  };
  signin.inProgress = true;
  setButtonBusy(button, true, 'Signing in…');
  closeLoginHistory();
  const r = await postJson('/api/auth/login', { username, password });
  if (!r) {
    done();
    return showLoginError(0, { code: 'NETWORK' }, username);
  }
  if (!r.ok) {
    done();
    const message = r.body.error || 'Login failed.';
    if (message === 'Username is invalid.') userEl.classList.add('field-error');
    if (message === 'Incorrect password.') passEl.classList.add('field-error');
    return showLoginError(r.status, r.body, username);
  }
  if (r.body.requiresTOTP) {
    done();
    signin.totp = { challengeToken: r.body.challengeToken, password };
    showAuthForm('totp-form');
    $('totp-code').value = '';
    $('totp-code').focus();
    return undefined;
  }
  const ok = await completeSignIn(r.body, password, { remember: true, savePassword: $('save-password').checked });
  done();
  if (!ok) return showLoginError(0, { code: 'ALREADY_SIGNED_IN' }, (r.body.user && r.body.user.username) || username);
  enterHomeSoon(ok.user, 'Welcome back.');
  return undefined;
}

// Second factor.

let backupMode = false;

function setBackupMode(on) {
  backupMode = on;
  const code = $('totp-code');
  code.placeholder = on ? 'XXXX-XXXX' : '000000';
  code.maxLength = on ? 9 : 6;
  code.inputMode = on ? 'text' : 'numeric';
  if (on) code.removeAttribute('pattern');
  else code.setAttribute('pattern', '[0-9]*');
  $('totp-use-backup').textContent = on ? 'Use authenticator code instead' : 'Use a backup code instead';
  code.value = '';
  code.focus();
}

async function onTotpSubmit(e) {
  e.preventDefault();
  const form = $('totp-form');
  clearFieldErrors(form);
  const codeEl = $('totp-code');
  if (!signin.totp) {
    showToast('Session expired — sign in again.', 'warning');
    return undefined;
  }
  const code = codeEl.value.trim();
  if (!code) return showFieldError(codeEl, 'Please enter your authentication code.');
  const button = form.querySelector('button[type=submit]');
  setButtonBusy(button, true, 'Verifying…');
  const state = signin.totp;
  const r = await postJson('/api/auth/totp/validate', { challengeToken: state.challengeToken, code });
  const typedName = $('login-username').value.trim();
  if (!r) {
    setButtonBusy(button, false);
    const n = authNotice();
    if (n) n.forLogin(0, { code: 'NETWORK' }, { username: typedName });
    else showToast('Unable to connect to server.', 'error');
    return undefined;
  }
  if (!r.ok) {
    setButtonBusy(button, false);
    const n = authNotice();
    const noticeCode = n && typeof n.codeOf === 'function' ? n.codeOf(r.status, r.body) : '';
    if (!noticeCode || noticeCode === 'INVALID_CODE' || noticeCode === 'GENERIC')
      return showFieldError(codeEl, r.body.error || 'Verification failed.');
    if (noticeCode === 'CHALLENGE_EXPIRED') {
      signin.totp = null;
      showAuthForm('login-form');
    }
    return showLoginError(r.status, r.body, typedName);
  }
  const ok = await completeSignIn(r.body, state.password, { remember: true, savePassword: $('save-password').checked });
  setButtonBusy(button, false);
  signin.totp = null;
  if (!ok) {
    showAuthForm('login-form');
    return showLoginError(0, { code: 'ALREADY_SIGNED_IN' }, (r.body.user && r.body.user.username) || typedName);
  }
  enterHomeSoon(ok.user, 'Welcome back.');
  return undefined;
}

// Password reset.

async function onForgotSubmit(e) {
  e.preventDefault();
  const form = $('forgot-form');
  clearFieldErrors(form);
  const el = $('forgot-username');
  const username = el.value.trim();
  if (!username) return showFieldError(el, 'Username is required.');
  const button = form.querySelector('button[type=submit]');
  setButtonBusy(button, true, 'Sending…');
  const r = await postJson('/api/auth/forgot-password', { username });
  setButtonBusy(button, false);
  if (!r) showToast('Unable to connect to server.', 'error');
  else if (!r.ok) showToast(r.body.error || 'Failed to send reset email.', 'error');
  else showToast('If that username has an email on file, we sent a reset link.', 'info');
  return undefined;
}

// Legal links anywhere in the page (the home footer and the wallet use the same attributes).
const LEGAL = [
  ['data-open-terms', '/terms'], ['data-open-privacy', '/privacy'], ['data-open-refund', '/refund'],
  ['data-open-guidelines', '/guidelines'], ['data-open-account-deletion', '/account_deletion'],
];

function onLegalClick(e) {
  const t = e.target instanceof Element ? e.target : null;
  if (!t) return;
  for (const [attr, path] of LEGAL) {
    const el = t.closest('[' + attr + ']');
    if (!el) continue;
    e.preventDefault();
    openExternal(S.apiBase + path);
    return;
  }
}

export function installSignIn() {
  for (const b of document.querySelectorAll('.auth-toggle .toggle-btn')) {
    b.addEventListener('click', () => showAuthForm(b.dataset.tab === 'register' ? 'register-form' : 'login-form'));
  }
  const link = (id, fn) => $(id).addEventListener('click', (e) => {
    e.preventDefault();
    fn();
  });
  link('forgot-password-show', () => showAuthForm('forgot-form'));
  link('forgot-back-btn', () => showAuthForm('login-form'));
  link('totp-back-btn', () => {
    signin.totp = null;
    showAuthForm('login-form');
  });
  link('totp-use-backup', () => setBackupMode(!backupMode));

  const userEl = $('login-username');
  // Focus and typing show the remembered names that match, and nothing over the password
  // field when none does.
  const showMatches = () => {
    const text = userEl.value.trim();
    if (hist.filterHistory(loadHistory(), text).length) openLoginHistory(true, text);
    else closeLoginHistory();
    return text;
  };
  userEl.addEventListener('focus', showMatches);
  userEl.addEventListener('input', () => {
    const known = hist.rememberedName(loadHistory(), showMatches());
    if (known) fillSavedPassword(known);
  });
  $('login-username-combo').addEventListener('focusout', (e) => {
    if (!e.relatedTarget || !$('login-username-combo').contains(e.relatedTarget)) closeLoginHistory();
  });
  userEl.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeLoginHistory();
  });
  $('login-username-toggle').addEventListener('click', () => {
    if (historyIsOpen()) return closeLoginHistory();
    openLoginHistory(true, '');
    userEl.focus();
    return undefined;
  });
  document.addEventListener('mousedown', (e) => {
    const combo = $('login-username-combo');
    if (combo && historyIsOpen() && !combo.contains(e.target)) closeLoginHistory();
  });
  document.addEventListener('click', onLegalClick);

  for (const btn of document.querySelectorAll('.auth-pw-toggle')) {
    const tp = window.togglePassword;
    if (typeof tp !== 'function') continue;
    btn.addEventListener('click', () => tp(btn.dataset.toggleFor, btn));
    if (typeof tp.render === 'function') tp.render(btn, false);
  }

  wireAgeMessage('age-verify-login');
  wireAgeMessage('age-verify-register');
  $('login-form').addEventListener('submit', onLoginSubmit);
  $('totp-form').addEventListener('submit', onTotpSubmit);
  $('forgot-form').addEventListener('submit', onForgotSubmit);
}

// Shown again at every logout: the session's wrap secret goes, and the card starts afresh.
export function resetForSignIn() {
  sessionSet('lumet_e2e_wrap', null);
  signin.totp = null;
  signin.inProgress = false;
  showAuthForm('login-form');
  // No password of the last session stays in either form.
  for (const id of ['login-password', 'reg-password', 'reg-confirm']) {
    const pw = $(id);
    if (pw) pw.value = '';
  }
  clearFieldErrors($('register-form'));
}
