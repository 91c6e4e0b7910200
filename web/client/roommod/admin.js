// Administrator dialogs opened from the user menu: Edit Username and Add ZC Coins.
import { S } from '../state.js';
import { callHook } from '../hooks.js';
import { emitWithAck } from '../connection.js';
import { getMaxFloatModalZ, injectStyle, escapeHtml, validHexColor } from '../helpers.js';
import * as R from './rules.js';
import { showToast } from '../notifications.js';

function styles() {
  injectStyle('roommod-admin-styles', `
.rm-admin-backdrop{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
.rm-admin-card{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);border-radius:8px;padding:16px;width:min(380px,92vw);display:flex;flex-direction:column;gap:8px}
.rm-admin-card .rm-admin-header{font-weight:600;font-size:15px}
.rm-admin-card .rm-admin-hint{font-size:12px;opacity:.75}
.rm-admin-card .rm-admin-hint.good{color:var(--color-success,#2ecc71);opacity:1}
.rm-admin-card .rm-admin-hint.bad{color:var(--color-danger,#e74c3c);opacity:1}
.rm-admin-card .rm-admin-error{color:var(--color-danger,#e74c3c);min-height:1em;font-size:12px}
.rm-admin-card .rm-admin-buttons{display:flex;justify-content:flex-end;gap:8px}`);
}

function backdrop(id, html) {
  styles();
  const old = document.getElementById(id);
  if (old) {
    old.remove();
    return null;
  }
  const el = document.createElement('div');
  el.id = id;
  el.className = 'rm-admin-backdrop';
  el.style.zIndex = String(Math.max(100000020, getMaxFloatModalZ() + 1000));
  el.innerHTML = '<div class="rm-admin-card">' + html + '</div>';
  el.addEventListener('mousedown', (e) => {
    if (e.target === el) el.remove();
  });
  document.body.appendChild(el);
  return el;
}

export function openEditUsernameDialog(userId, name) {
  const current = String(name || '');
  const el = backdrop('elu-dialog',
    '<div class="rm-admin-header">🪪 Edit Username</div>' +
    '<input type="text" class="elu-name" maxlength="26">' +
    '<div class="rm-admin-hint elu-hint"></div>' +
    '<div class="elu-note">⚠️ Changes <b>' + escapeHtml(current) + '</b>\'s login credential and signs out their active sessions.</div>' +
    '<div class="elu-pass-row"><input type="password" class="elu-pass" placeholder="Enter your password to confirm">' +
    '<button type="button" class="elu-toggle" title="Show password">👁</button></div>' +
    '<div class="rm-admin-error elu-error"></div>' +
    '<div class="rm-admin-buttons"><button type="button" class="elu-cancel">Cancel</button>' +
    '<button type="button" class="primary elu-ok">Change Username</button></div>');
  if (!el) return null;
  const q = (s) => el.querySelector(s);
  const field = q('.elu-name');
  const pass = q('.elu-pass');
  const hint = q('.elu-hint');
  const error = q('.elu-error');
  const ok = q('.elu-ok');
  field.value = current;
  const check = () => {
    const c = R.usernameCheck(field.value, current);
    hint.textContent = c.text;
    hint.classList.toggle('good', c.ok);
    hint.classList.toggle('bad', !c.ok && !c.neutral);
    return c;
  };
  field.addEventListener('input', check);
  check();
  q('.elu-toggle').addEventListener('click', () => {
    const show = pass.type === 'password';
    pass.type = show ? 'text' : 'password';
    q('.elu-toggle').title = show ? 'Hide password' : 'Show password';
  });
  const press = async () => {
    if (ok.disabled) return;
    if (!check().ok) {
      field.focus();
      return;
    }
    if (!pass.value) {
      error.textContent = 'Password is required.';
      pass.focus();
      return;
    }
    error.textContent = '';
    ok.disabled = true;
    ok.textContent = 'Changing…';
    const newUsername = field.value.trim();
    const answer = await emitWithAck('admin-rename-username', { userId, newUsername, password: pass.value });
    if (!el.isConnected) return;
    if (answer && answer.success && !answer.error) {
      el.remove();
      callHook('updateMemberNames', userId, answer.username || newUsername, answer.displayName);
      return;
    }
    error.textContent = (answer && answer.error) || 'Could not change the username';
    ok.disabled = false;
    ok.textContent = 'Change Username';
    pass.value = '';
    pass.focus();
  };
  ok.addEventListener('click', press);
  for (const f of [field, pass]) {
    f.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        press();
      }
    });
  }
  q('.elu-cancel').addEventListener('click', () => el.remove());
  field.focus();
  return el;
}

export function openAddCurrencyDialog(userId, name) {
  const el = backdrop('add-currency-dialog',
    '<div class="rm-admin-header">💰 Add ZC Coins</div>' +
    '<div>Recipient: <b>' + escapeHtml(name || '') + '</b></div>' +
    '<label>Amount (ZC Coins)<input type="number" class="acd-amount" min="1" max="1000000" step="1" placeholder="0"></label>' +
    '<label>Note (optional)<input type="text" class="acd-note" maxlength="200" placeholder="Reason or note…"></label>' +
    '<div class="rm-admin-error acd-error"></div><div class="rm-admin-buttons"><button type="button" class="acd-cancel">Cancel</button>' +
    '<button type="button" class="primary acd-ok">Add Currency</button></div>');
  if (!el) return null;
  const q = (s) => el.querySelector(s);
  const amount = q('.acd-amount');
  const confirm = async () => {
    const n = R.coinAmount(amount.value);
    if (n === null) {
      amount.style.borderColor = 'var(--color-danger, #e74c3c)';
      amount.focus();
      return;
    }
    const ok = q('.acd-ok');
    if (ok.disabled) return;
    ok.disabled = true;
    ok.textContent = 'Adding…';
    // Money is shown as added only when the server says it was.
    const answer = await emitWithAck('admin-add-wallet-currency', { userId, amount: n, note: q('.acd-note').value.trim() });
    if (!el.isConnected) return;
    if (answer && answer.ok === true) {
      el.remove();
      showToast('Added ' + n + ' ZC to ' + (name || 'the user') + '.', 'success');
      return;
    }
    q('.acd-error').textContent = (answer && answer.error) || 'Could not add the coins.';
    ok.disabled = false;
    ok.textContent = 'Add Currency';
  };
  q('.acd-ok').addEventListener('click', confirm);
  q('.acd-cancel').addEventListener('click', () => el.remove());
  for (const f of [amount, q('.acd-note')]) {
    f.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        confirm();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        el.remove();
      }
    });
  }
  amount.focus();
  return el;
}

const ARM_MS = 3500;

// Revoke Color: the user's colours, each revoked with two clicks, or all at once.
export function openRevokeColorDialog(userId, name) {
  const el = backdrop('revoke-color-dialog',
    '<div class="rm-admin-header">🎨 Revoke Color</div>' +
    '<div>User: <b>' + escapeHtml(name || '') + '</b></div>' +
    '<div class="rm-admin-hint">Revoking removes the color right away on every device. Click a button twice to confirm.</div>' +
    '<div class="rcd-status"></div><div class="rcd-list">Loading colors…</div>' +
    '<div class="rm-admin-buttons"><button type="button" class="rcd-close">Close</button>' +
    '<button type="button" class="danger rcd-all" disabled>Revoke All</button></div>');
  if (!el) return null;
  const q = (s) => el.querySelector(s);
  const list = q('.rcd-list');
  const status = q('.rcd-status');
  const all = q('.rcd-all');
  const onKey = (e) => {
    if (e.key === 'Escape') close();
  };
  const close = () => {
    document.removeEventListener('keydown', onKey, true);
    el.remove();
  };
  document.addEventListener('keydown', onKey, true);
  q('.rcd-close').addEventListener('click', close);
  let rows = [];
  const buttons = () => Array.from(el.querySelectorAll('.rcd-revoke, .rcd-all, .rcd-close'));

  const armed = (button, armLabel, label, send) => {
    let timer = null;
    button.addEventListener('click', () => {
      if (button.disabled) return;
      if (timer) {
        clearTimeout(timer);
        timer = null;
        send();
        return;
      }
      button.textContent = armLabel;
      timer = setTimeout(() => {
        timer = null;
        button.textContent = label;
      }, ARM_MS);
    });
  };

  const draw = (holdings) => {
    rows = R.colorRows(holdings);
    list.innerHTML = '';
    if (!rows.length) list.textContent = 'This user has no active colors.';
    for (const r of rows) {
      const row = document.createElement('div');
      row.className = 'rcd-row';
      const sw = document.createElement('span');
      sw.className = 'rcd-swatch';
      if (validHexColor(r.color)) sw.style.background = r.color;
      else sw.title = 'No solid color picked';
      sw.style.cssText += ';display:inline-block;width:14px;height:14px;border-radius:3px;border:1px solid #888;margin-right:6px';
      const text = document.createElement('span');
      text.innerHTML = '<b></b><div class="rcd-line"></div>';
      text.querySelector('b').textContent = r.title;
      text.querySelector('.rcd-line').textContent = r.line;
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'danger rcd-revoke';
      b.textContent = 'Revoke';
      armed(b, 'Confirm', 'Revoke', () => revoke({ kind: r.kind, tier: r.tier, roomId: r.roomId }));
      row.append(sw, text, b);
      list.appendChild(row);
    }
    all.textContent = R.revokeAllLabel(rows.length);
    all.disabled = rows.length === 0;
  };

  const load = async () => {
    if (!S.socket) {
      list.textContent = 'Not connected.';
      return;
    }
    list.textContent = 'Loading colors…';
    all.disabled = true;
    const timer = setTimeout(() => {
      if (el.isConnected) list.textContent = 'The server did not respond. Close and try again.';
    }, 8000);
    const answer = await emitWithAck('admin-get-user-colors', { userId }, 8500);
    clearTimeout(timer);
    if (!el.isConnected) return;
    if (!answer || answer.error || !answer.holdings) {
      list.textContent = (answer && answer.error && answer.error !== 'No response from server' && answer.error) || 'Failed to load colors.';
      if (answer && answer.error === 'No response from server') list.textContent = 'The server did not respond. Close and try again.';
      all.disabled = true;
      return;
    }
    draw(answer.holdings);
  };

  const revoke = async (what) => {
    for (const b of buttons()) b.disabled = true;
    status.textContent = 'Revoking…';
    const timer = setTimeout(() => {
      if (!el.isConnected) return;
      status.textContent = 'The server did not answer — reloading the list to show what was revoked.';
      load();
    }, 10000);
    const payload = what.kind === 'all' ? { userId, kind: 'all' } : { userId, kind: what.kind, tier: what.tier, roomId: what.roomId };
    const answer = await emitWithAck('admin-revoke-color', payload, 10500);
    clearTimeout(timer);
    if (!el.isConnected || (answer && answer.error === 'No response from server')) return;
    q('.rcd-close').disabled = false;
    if (answer && !answer.error) {
      const text = answer.message || 'Color revoked.';
      showToast(text, 'success');
      status.textContent = text;
    } else {
      const text = (answer && answer.error) || 'Failed to revoke color.';
      showToast(text, 'error');
      status.textContent = text;
    }
    if (answer && answer.holdings) draw(answer.holdings);
    else load();
  };
  armed(all, 'Confirm Revoke All', 'Revoke All', () => revoke({ kind: 'all' }));
  load();
  return el;
}
