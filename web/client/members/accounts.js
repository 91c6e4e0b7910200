// Account dialogs opened from the user menu and the members window: Edit ZC Balance and
// Transfer Admin. Each shows the server's answer in its own message line.
import { S } from '../state.js';
import { emitWithAck } from '../connection.js';
import { showToast } from '../notifications.js';
import { getMaxFloatModalZ } from '../helpers.js';

function box(id, title) {
  document.getElementById(id)?.remove();
  const root = document.createElement('div');
  root.id = id;
  root.className = 'mm-overlay';
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const inner = document.createElement('div');
  inner.className = 'mm-box';
  const h = document.createElement('h3');
  h.textContent = title;
  inner.appendChild(h);
  root.appendChild(inner);
  const close = () => root.remove();
  root.addEventListener('click', (e) => {
    if (e.target === root) close();
  });
  document.body.appendChild(root);
  return { root, inner, close };
}

function add(parent, tag, props = {}) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  parent.appendChild(e);
  return e;
}

// The new balance the preview shows: never below zero.
export const previewBalance = (balance, amount) => Math.max(0, (Number(balance) || 0) + amount);

export function openEditBalanceDialog(userId, name, balance, onDone = null) {
  const { inner, close } = box('edit-balance-modal', '🪙 Edit ZC Balance');
  add(inner, 'div', { textContent: 'Member: ' + name });
  add(inner, 'div', { textContent: 'Current balance: ' + (Number.isFinite(Number(balance)) ? Number(balance) : '—') + ' ZC' });
  const amount = add(inner, 'input', { id: 'edit-balance-amount', type: 'number', min: -10000000, max: 10000000, placeholder: 'Amount to add (use a negative number to deduct)' });
  const note = add(inner, 'input', { id: 'edit-balance-note', maxLength: 200, placeholder: 'Note (optional)' });
  const preview = add(inner, 'div', { id: 'edit-balance-preview', className: 'mm-line' });
  const apply = add(inner, 'button', { id: 'edit-balance-apply', textContent: 'Apply' });
  add(inner, 'button', { textContent: 'Cancel', onclick: close });
  amount.addEventListener('input', () => {
    const n = Number(amount.value);
    preview.textContent = Number.isInteger(n) && n !== 0 ? 'New balance: ' + previewBalance(balance, n) + ' ZC' : '';
  });
  apply.addEventListener('click', async () => {
    const n = Number(amount.value);
    if (!Number.isInteger(n) || n === 0) {
      amount.style.borderColor = 'var(--color-danger,#e74c3c)';
      return;
    }
    apply.disabled = true;
    apply.textContent = 'Applying…';
    const answer = await emitWithAck('admin-add-wallet-currency', { userId, currency: 'coins', amount: n, note: note.value.trim() });
    if (answer && answer.error) {
      preview.textContent = answer.error;
      apply.disabled = false;
      apply.textContent = 'Apply';
      return;
    }
    // Shown as done only once the server says it is stored.
    if (answer && answer.ok === true && Number.isFinite(answer.zcBalance) && onDone) onDone(answer.zcBalance);
    close();
  });
}

export function openTransferAdminDialog(userId, name) {
  const { inner, close } = box('transfer-admin-modal', '🔑 Transfer Admin');
  add(inner, 'div', { textContent: 'This will transfer your server admin rights to ' + name + '. You will lose admin access immediately.' });
  add(inner, 'div', { className: 'mm-line', textContent: 'This can only be reversed by the new admin (or a server operator).' });
  const pass = add(inner, 'input', { id: 'transfer-admin-password', type: 'password', placeholder: 'Confirm your password' });
  const error = add(inner, 'div', { id: 'transfer-admin-error', className: 'mm-error' });
  const go = add(inner, 'button', { id: 'transfer-admin-confirm', className: 'danger', textContent: 'Transfer Admin' });
  add(inner, 'button', { textContent: 'Cancel', onclick: close });
  const submit = async () => {
    if (!pass.value) {
      error.textContent = 'Password is required.';
      return;
    }
    go.disabled = true;
    go.textContent = 'Transferring…';
    const answer = await emitWithAck('transfer-admin', { userId, password: pass.value });
    if (!answer || answer.error || answer.success === false) {
      error.textContent = (answer && answer.error) || 'Transfer failed.';
      go.disabled = false;
      go.textContent = 'Transfer Admin';
      pass.value = '';
      return;
    }
    close();
    showToast('Admin rights transferred to ' + name + '.', 'success');
  };
  go.addEventListener('click', submit);
  pass.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit();
  });
  pass.focus();
}

// ---- Ban and deleted-user lists, account creation ----

const socketOk = () => !!(S.socket && S.socket.connected);

function listRows(id, rows, empty, line) {
  const list = document.querySelector('#' + id + ' .mm-list');
  if (!list) return;
  list.textContent = '';
  if (!rows.length) add(list, 'div', { textContent: empty });
  for (const r of rows) add(list, 'div', { className: 'mm-line', textContent: line(r) });
}

export function openBansDialog() {
  const { inner } = box('bans-modal', '⛔ Banned Users');
  add(inner, 'div', { className: 'mm-line', textContent: 'Users currently banned from this server' });
  add(inner, 'div', { className: 'mm-list', textContent: 'Loading...' });
  if (socketOk()) S.socket.emit('get-bans');
}

export function renderBanList(rows) {
  if (!Array.isArray(rows)) return;
  const list = document.querySelector('#bans-modal .mm-list');
  if (!list) return;
  list.textContent = '';
  if (!rows.length) add(list, 'div', { textContent: 'No banned users.' });
  for (const r of rows) {
    const row = add(list, 'div', { className: 'mm-line', textContent: r.username + ' · ' + (r.reason || 'No reason given') + ' · ' + (r.created_at || '') + ' ' });
    add(row, 'button', { textContent: '✅', title: 'Unban', onclick: () => {
      S.socket.emit('unban-user', { userId: r.user_id });
      setTimeout(() => socketOk() && S.socket.emit('get-bans'), 400);
    } });
  }
}

export function openDeletedUsersDialog() {
  const { inner } = box('deleted-users-modal', '🗑️ Deleted Users');
  add(inner, 'div', { className: 'mm-line', textContent: 'Read-only log of self-deleted and removed accounts' });
  add(inner, 'div', { className: 'mm-list', textContent: 'Loading...' });
  if (socketOk()) S.socket.emit('get-deleted-users');
}

export const renderDeletedUsers = (rows) => Array.isArray(rows) &&
  listRows('deleted-users-modal', rows, 'No deleted users.', (r) => (r.display_name || r.username) + ' · ' + (r.reason || 'Self-deleted') + ' · ' + r.deleted_at);

// Create Account: the name is checked for availability 450 ms after the last keystroke, and only
// the answer for the name still in the field counts.
const create = { available: null, timer: null };

function nameHint(name) {
  if (!name) return '1–50 characters · letters, numbers, spaces, and special characters allowed';
  if ([...name].length > 50) return 'Must be 50 characters or fewer.';
  // Control characters (codes 0-31 and 127) are refused here; the server refuses more.
  if ([...name].some((ch) => ch.charCodeAt(0) < 32 || ch.charCodeAt(0) === 127)) return 'Control characters are not allowed.';
  return '';
}

function passwordHint(p) {
  if (!p) return '8–128 characters';
  if (p.length < 8) return 'Must be at least 8 characters.';
  if (p.length > 128) return 'Must be 128 characters or fewer.';
  return 'Meets length requirement.';
}

function refreshCreate() {
  const root = document.getElementById('create-account-modal');
  if (!root) return;
  const name = root.querySelector('#ca-username').value.trim();
  const pass = root.querySelector('#ca-password').value;
  root.querySelector('#ca-create').disabled = !(name && !nameHint(name) && create.available === true && passwordHint(pass) === 'Meets length requirement.');
}

export function openCreateAccountDialog() {
  const { inner } = box('create-account-modal', 'Create Account');
  create.available = null;
  const name = add(inner, 'input', { id: 'ca-username', maxLength: 50, placeholder: 'Username' });
  const nameLine = add(inner, 'div', { id: 'ca-username-hint', className: 'mm-line', textContent: nameHint('') });
  const pass = add(inner, 'input', { id: 'ca-password', type: 'password', placeholder: 'Password (8+ chars)' });
  const passLine = add(inner, 'div', { id: 'ca-password-hint', className: 'mm-line', textContent: passwordHint('') });
  const email = add(inner, 'input', { id: 'ca-email', maxLength: 120, placeholder: 'Email (optional)' });
  const age = add(inner, 'input', { id: 'ca-age', type: 'number', min: 13, max: 120, placeholder: 'Age (optional)' });
  add(inner, 'div', { id: 'ca-status', className: 'mm-error' });
  const go = add(inner, 'button', { id: 'ca-create', textContent: 'Create', disabled: true });
  name.addEventListener('input', () => {
    clearTimeout(create.timer);
    create.available = null;
    const v = name.value.trim();
    nameLine.textContent = nameHint(v) || '';
    refreshCreate();
    if (!v || nameHint(v)) return;
    create.timer = setTimeout(() => {
      nameLine.textContent = 'Checking availability…';
      if (socketOk()) S.socket.emit('admin-check-username', { username: v });
    }, 450);
  });
  pass.addEventListener('input', () => {
    passLine.textContent = passwordHint(pass.value);
    refreshCreate();
  });
  go.addEventListener('click', () => {
    go.disabled = true;
    S.socket.emit('admin-create-account', { username: name.value.trim(), password: pass.value, email: email.value.trim(),
      age: age.value === '' ? null : parseInt(age.value, 10) });
  });
}

export function onUsernameAvailability(p) {
  const root = document.getElementById('create-account-modal');
  if (!root || !p || p.username !== root.querySelector('#ca-username').value.trim()) return;
  create.available = !!p.available;
  root.querySelector('#ca-username-hint').textContent = p.available ? 'Username is available.' : 'This username is already taken.';
  refreshCreate();
}

export function onAccountCreated() {
  if (!document.getElementById('create-account-modal')) return;
  showToast('Account created.', 'success');
  document.getElementById('create-account-modal').remove();
}

export function onAdminError(text) {
  const message = typeof text === 'string' ? text : '';
  const root = document.getElementById('create-account-modal');
  if (root) {
    if (message.startsWith('Username')) {
      create.available = null;
      root.querySelector('#ca-username-hint').textContent = message;
    } else if (message.startsWith('Password')) root.querySelector('#ca-password-hint').textContent = message;
    else root.querySelector('#ca-status').textContent = message;
    refreshCreate();
  }
  showToast(message || 'Request failed.', 'error');
}
