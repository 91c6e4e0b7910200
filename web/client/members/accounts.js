// Account dialogs opened from the user menu and the members window: Edit ZC Balance and
// Transfer Admin. Each shows the server's answer in its own message line.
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
