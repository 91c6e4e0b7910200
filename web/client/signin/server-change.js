// The card's footer: whether the server answers, and the change of server behind an
// administrator's sign-in on the current server.
import { S, localSet } from '../state.js';
import { showToast } from '../notifications.js';
import { isAllowedServerUrl, trimSlashes } from '../boot.js';
import { KNOWN_SERVERS } from '../startup.js';
import { api, endServerSession } from '../http.js';
import { postJson } from './signin.js';

const $ = (id) => document.getElementById(id);
const GATE_FOCUS_DELAY_MS = 50;

export const withoutScheme = (url) => String(url || '').replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');

function showActiveServer() {
  const el = $('auth-active-server');
  if (el) el.textContent = 'Server: ' + withoutScheme(S.apiBase);
}

export async function checkServerStatus() {
  const dot = $('server-status-dot');
  const label = $('server-status-label');
  showActiveServer();
  if (!dot || !label) return false;
  dot.className = 'server-status-dot';
  label.textContent = 'Checking server…';
  let ok = false;
  try {
    ok = (await api('/api/version', { auth: false, cache: 'no-store' })).ok;
  } catch {
    ok = false;
  }
  dot.className = 'server-status-dot ' + (ok ? 'online' : 'offline');
  label.textContent = ok ? withoutScheme(S.apiBase) : 'Server unreachable — click to configure';
  if (ok) $('auth-version').textContent = 'v' + S.appVersion;
  return ok;
}

// Page memory of the administrator check.
export const gate = { target: '', challengeToken: '' };

function panelOpen() {
  return $('server-settings').style.display === 'flex';
}

function togglePanel() {
  const panel = $('server-settings');
  if (panelOpen()) {
    panel.style.display = 'none';
    return;
  }
  panel.style.display = 'flex';
  const input = $('server-url-input');
  input.value = S.apiBase;
  input.focus();
}

// Only https, or plain http to this machine: anything else would send passwords in the clear.
export function serverUrlProblem(value) {
  if (!/^https?:\/\/.+/i.test(value) || !isAllowedServerUrl(value)) return 'Enter a valid URL, e.g. ' + KNOWN_SERVERS[0];
  return null;
}

function onSave() {
  const value = trimSlashes($('server-url-input').value.trim());
  const problem = serverUrlProblem(value);
  if (problem) return showToast(problem, 'warning');
  if (value === S.apiBase) return showToast('That is already the active server.', 'info');
  return openServerGate(value);
}

function gateError(text) {
  const el = $('admin-gate-error');
  el.textContent = text;
  el.style.display = '';
  const verify = $('admin-gate-verify');
  verify.disabled = false;
  verify.textContent = 'Verify & Save';
}

function gateShown() {
  return $('admin-gate-overlay').style.display === 'flex';
}

export function openServerGate(target) {
  gate.target = target;
  gate.challengeToken = '';
  $('admin-gate-current-host').textContent = withoutScheme(S.apiBase);
  $('admin-gate-target-url').textContent = target;
  for (const id of ['admin-gate-username', 'admin-gate-password', 'admin-gate-totp']) $(id).value = '';
  $('admin-gate-totp').style.display = 'none';
  $('admin-gate-error').style.display = 'none';
  const verify = $('admin-gate-verify');
  verify.disabled = false;
  verify.textContent = 'Verify & Save';
  $('admin-gate-overlay').style.display = 'flex';
  setTimeout(() => $('admin-gate-username').focus(), GATE_FOCUS_DELAY_MS);
}

export function closeServerGate() {
  $('admin-gate-overlay').style.display = 'none';
  gate.target = '';
  gate.challengeToken = '';
}

function applyServerChange(url) {
  S.apiBase = url;
  localSet('zorvchat_server_url', url);
  if (KNOWN_SERVERS.includes(url)) localSet('zorvchat_server_active', url);
  closeServerGate();
  $('server-settings').style.display = 'none';
  showToast('Server updated.', 'success');
  checkServerStatus();
}

// The administrator's own answer: change the server, or say why not. The verifying session
// is never used, so it is ended on the current server at once.
function onAdminAnswer(body, deniedText) {
  const user = body.user;
  if (body.token) endServerSession(body.token);
  if (!user || !user.isAdmin) return gateError(deniedText);
  return applyServerChange(gate.target);
}

async function onVerify() {
  const verify = $('admin-gate-verify');
  const host = withoutScheme(S.apiBase);
  const unreachable = 'Unable to reach ' + host + ' to verify.';
  if (gate.challengeToken) {
    const code = $('admin-gate-totp').value.trim();
    if (!code) return gateError('Enter your authentication code.');
    verify.disabled = true;
    verify.textContent = 'Verifying…';
    const r = await postJson('/api/auth/totp/validate', { challengeToken: gate.challengeToken, code });
    if (!r) return gateError(unreachable);
    if (!r.ok) return gateError(r.body.error || 'Verification failed.');
    return onAdminAnswer(r.body, 'Administrator access required.');
  }
  const username = $('admin-gate-username').value.trim();
  const password = $('admin-gate-password').value;
  if (!username || !password) return gateError('Enter your admin username and password.');
  verify.disabled = true;
  verify.textContent = 'Verifying…';
  const r = await postJson('/api/auth/login', { username, password });
  if (!r) return gateError(unreachable);
  if (!r.ok) return gateError(r.body.error || 'Sign-in failed.');
  if (r.body.requiresTOTP) {
    gate.challengeToken = r.body.challengeToken || '';
    const totp = $('admin-gate-totp');
    totp.style.display = '';
    totp.focus();
    verify.disabled = false;
    verify.textContent = 'Verify Code';
    return undefined;
  }
  return onAdminAnswer(r.body, 'Administrator access required — that account is not an admin.');
}

export function installServerChange() {
  $('server-url-input').placeholder = KNOWN_SERVERS[0];
  $('server-settings-toggle').addEventListener('click', togglePanel);
  $('server-url-save').addEventListener('click', onSave);
  $('server-url-input').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') onSave();
  });
  $('admin-gate-cancel').addEventListener('click', closeServerGate);
  $('admin-gate-verify').addEventListener('click', onVerify);
  $('admin-gate-overlay').addEventListener('mousedown', (e) => {
    if (e.target === $('admin-gate-overlay')) closeServerGate();
  });
  for (const id of ['admin-gate-username', 'admin-gate-password', 'admin-gate-totp']) {
    $(id).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') onVerify();
    });
  }
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && gateShown()) closeServerGate();
  });
}
