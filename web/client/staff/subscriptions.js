// The subscriptions window (`subscriptions`): every active user, room and crown plan with a
// revoke action, the largest wallets, and the manual GCash payments waiting for approval.
import { S } from '../state.js';
import { showDialog } from '../dialogs.js';
import { el, injectStyle } from '../helpers.js';
import * as R from './rules.js';

const REVOKE_REFRESH_MS = 400;
const state = { groups: null, tab: 'user', search: '', wallets: null, payments: null };

const emit = (event, payload) => {
  if (S.socket && S.socket.connected) S.socket.emit(event, payload);
};
const $ = (id) => document.getElementById(id);

function styles() {
  injectStyle('staff-subs-styles', `
#subscriptions-view{position:fixed;inset:0;display:flex;flex-direction:column;background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);font-size:13px}
.ss-head{display:flex;align-items:center;gap:8px;padding:10px 14px;border-bottom:1px solid var(--border-color,#444)}.ss-head h2{margin:0;font-size:16px}.ss-head .spacer{flex:1}
.ss-cards{display:flex;gap:8px;padding:8px 14px}.ss-card{flex:1;padding:8px;border-radius:8px;background:rgba(255,255,255,.05);cursor:pointer}.ss-card.hot{outline:2px solid #f1c40f}
.ss-tabs{display:flex;gap:4px;padding:0 14px}.ss-tabs button{border:1px solid var(--border-color,#555);background:none;color:inherit;border-radius:12px;padding:3px 10px;cursor:pointer}
.ss-tabs button.active{background:var(--accent,#5865f2);color:#fff}.ss-badge{margin-left:4px;font-size:11px;opacity:.8}
#ss-list{flex:1;overflow:auto;padding:8px 14px}.ss-row{display:flex;gap:10px;align-items:center;padding:6px 0;border-bottom:1px solid var(--border-color,#333)}
.ss-row .ss-main{flex:1;min-width:0}.ss-chip{font-size:11px;padding:0 6px;border-radius:8px;border:1px solid currentColor;margin-left:6px}
.ss-meter{height:4px;background:rgba(255,255,255,.1);border-radius:2px;margin-top:3px}.ss-meter>div{height:100%;background:var(--accent,#5865f2);border-radius:2px}
.ss-row.expired .ss-meter>div{background:#e74c3c}.ss-row.soon .ss-meter>div{background:#f1c40f}
.ss-bar{height:6px;background:var(--accent,#5865f2);border-radius:3px}`);
}

function counts() {
  const now = Date.now();
  const g = state.groups || { user: [], room: [], crown: [] };
  const live = (k) => g[k].filter((e) => R.isLive(e, now)).length;
  const pending = (state.payments || []).filter(R.isPending).length;
  return { user: live('user'), room: live('room'), crown: live('crown'), pending };
}

function drawSummary() {
  const c = counts();
  const g = state.groups || { user: [], room: [], crown: [] };
  for (const [k, label, n] of [['user', 'Member subs', c.user], ['room', 'Room subs', c.room], ['crown', 'Crowns', c.crown], ['gcash', 'Pending GCash', c.pending]]) {
    const card = document.querySelector('#subscriptions-view .ss-card[data-tab="' + k + '"]');
    if (!card) continue;
    card.textContent = '';
    card.append(el('div', { class: 'n', text: String(n) }), el('div', { text: label }));
    if (k === 'gcash') card.classList.toggle('hot', n > 0);
  }
  for (const k of R.SUB_GROUPS) {
    const b = document.querySelector('#subscriptions-view .ss-tabs [data-tab="' + k + '"] .ss-badge');
    if (b) b.textContent = state.groups ? String(g[k].length) : '';
  }
  const w = document.querySelector('#subscriptions-view .ss-tabs [data-tab="wallets"] .ss-badge');
  if (w) w.textContent = state.wallets ? String(state.wallets.length) : '';
  const p = document.querySelector('#subscriptions-view .ss-tabs [data-tab="gcash"] .ss-badge');
  if (p) p.textContent = state.payments ? String(c.pending) : '';
}

function subscriptionRow(e, type) {
  const now = Date.now();
  const x = R.expiryOf(e.expires_at, now);
  const name = String(e.username || '');
  const chip = el('span', { class: 'ss-chip', text: R.tierName(S._serviceCatalog, type, e.tier) });
  chip.style.color = R.tierColor(S._serviceCatalog, type, e.tier);
  const meter = el('div', {});
  meter.style.width = x.meter + '%';
  const revoke = el('button', { class: 'ss-revoke danger', title: 'Revoke subscription', text: 'Revoke' });
  revoke.addEventListener('click', async () => {
    const yes = await showDialog({ title: 'Revoke Subscription', text: 'Revoke this subscription?', okLabel: 'Revoke', danger: true });
    if (!yes) return;
    emit('admin-revoke-subscription', { userId: e.user_id, subType: type });
    setTimeout(() => emit('admin-get-subscriptions'), REVOKE_REFRESH_MS);
  });
  return el('div', { class: 'ss-row ' + x.state, 'data-user-id': e.user_id },
    el('span', { class: 'ss-initial', text: (Array.from(name)[0] || '?').toUpperCase() }),
    el('div', { class: 'ss-main' }, el('div', {}, el('b', { text: name }), chip, e.room_name ? el('span', { class: 'ss-room', text: ' #' + e.room_name }) : ''),
      el('div', { class: 'ss-expiry', text: x.text }), el('div', { class: 'ss-meter' }, meter)),
    revoke);
}

export function renderSubscriptionLists() {
  const list = $('ss-list');
  if (!list) return;
  list.textContent = '';
  const tab = state.tab;
  if (tab === 'wallets') return renderWalletRichList();
  if (tab === 'gcash') return renderGcashPayments();
  if (!state.groups) {
    list.textContent = 'Loading…';
    return;
  }
  const rows = state.groups[tab].filter((e) => R.matchesSubscription(e, state.search, S._serviceCatalog, tab));
  if (!rows.length) {
    list.textContent = state.search.trim() ? 'No results for "' + state.search.trim() + '".' : 'No active subscriptions.';
    return;
  }
  for (const e of rows) list.append(subscriptionRow(e, tab));
}

export function renderWalletRichList() {
  const list = $('ss-list');
  if (!list || state.tab !== 'wallets') return;
  list.textContent = '';
  if (!state.wallets) {
    list.textContent = 'Loading…';
    return;
  }
  if (!state.wallets.length) {
    list.textContent = 'No wallet balances found.';
    return;
  }
  const largest = Math.max(...state.wallets.map((w) => Number(w.balance) || 0));
  state.wallets.forEach((w, i) => {
    const bar = el('div', { class: 'ss-bar' });
    bar.style.width = R.walletBar(Number(w.balance) || 0, largest) + '%';
    list.append(el('div', { class: 'ss-row ss-wallet' }, el('span', { class: 'ss-rank', text: R.rankLabel(i) }),
      el('div', { class: 'ss-main' }, el('b', { text: String(w.username || '') }), el('div', {}, bar)), el('span', { class: 'ss-amount', text: R.pesos(w.balance) })));
  });
}

export function renderGcashPayments() {
  const list = $('ss-list');
  if (!list || state.tab !== 'gcash') return;
  list.textContent = '';
  if (!state.payments) {
    list.textContent = 'Loading…';
    return;
  }
  if (!state.payments.length) {
    list.textContent = 'No GCash payments yet.';
    return;
  }
  for (const p of state.payments) {
    const when = new Date(p.created_at).toLocaleString('en-PH', { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
    const card = el('div', { class: 'ss-row ss-payment', 'data-ref': p.ref_code },
      el('div', { class: 'ss-main' },
        el('b', { text: R.tierName(null, '', p.tier) + ' · ' + (p.sub_type || '') }),
        el('div', { text: String(p.username || '') }),
        el('div', { text: 'Ref ' + p.ref_code + ' · TXN ' + (p.gcash_ref || 'awaiting') }),
        el('div', { text: '₱' + p.amount_php + ' · ' + when })),
      el('span', { class: 'ss-status', text: String(p.status || '') }));
    if (R.isPending(p)) {
      const approve = el('button', { class: 'ss-approve', text: 'Approve' });
      approve.addEventListener('click', async () => {
        if (await showDialog({ title: 'Approve GCash Payment', text: 'Approve GCash payment ' + p.ref_code + '?', okLabel: 'Approve' })) {
          emit('admin-approve-gcash-payment', { refCode: p.ref_code });
        }
      });
      const reject = el('button', { class: 'ss-reject danger', text: 'Reject' });
      reject.addEventListener('click', async () => {
        const notes = await showDialog({ title: 'Reject GCash Payment', text: 'Reason for rejecting ' + p.ref_code + ' (optional):',
          value: '', placeholder: 'Reason (optional)', okLabel: 'Reject', danger: true, maxLength: 200 });
        if (notes !== null) emit('admin-reject-gcash-payment', { refCode: p.ref_code, notes: notes.trim() });
      });
      card.append(approve, reject);
    }
    list.append(card);
  }
}

function chooseTab(tab) {
  state.tab = tab;
  for (const b of document.querySelectorAll('#subscriptions-view .ss-tabs button')) b.classList.toggle('active', b.dataset.tab === tab);
  if (tab === 'wallets') emit('admin-get-wallet-richlist');
  if (tab === 'gcash') emit('admin-get-gcash-payments');
  renderSubscriptionLists();
}

export function renderSubscriptionHero(close) {
  styles();
  document.getElementById('subscriptions-view')?.remove();
  const search = el('input', { id: 'ss-search', placeholder: 'Search by username or tier…' });
  const clear = el('button', { class: 'ss-clear', text: '✕', hidden: true });
  search.addEventListener('input', () => {
    state.search = search.value;
    clear.hidden = !search.value;
    renderSubscriptionLists();
  });
  clear.addEventListener('click', () => {
    search.value = '';
    state.search = '';
    clear.hidden = true;
    renderSubscriptionLists();
  });
  const tabs = el('div', { class: 'ss-tabs' }, ...[['user', 'User'], ['room', 'Room'], ['crown', 'Crown'], ['wallets', 'Wallets'], ['gcash', 'GCash']]
    .map(([k, l]) => el('button', { 'data-tab': k, class: k === state.tab ? 'active' : '', onclick: () => chooseTab(k) }, l, el('span', { class: 'ss-badge' }))));
  const cards = el('div', { class: 'ss-cards' }, ...['user', 'room', 'crown', 'gcash'].map((k) => el('div', { class: 'ss-card', 'data-tab': k, onclick: () => chooseTab(k) })));
  const root = el('div', { id: 'subscriptions-view' },
    el('div', { class: 'ss-head' }, el('div', {}, el('h2', { text: 'Active Subscriptions' }), el('div', { class: 'ss-sub', text: 'View and manage user, room, and crown subscriptions' })),
      el('span', { class: 'spacer' }), el('button', { id: 'ss-refresh', text: 'Refresh', onclick: () => emit('admin-get-subscriptions') }),
      el('button', { id: 'ss-close', text: '✕', title: 'Close', onclick: close })),
    cards, el('div', { class: 'ss-bar-row', style: 'padding:0 14px 6px' }, search, clear), tabs, el('div', { id: 'ss-list', text: 'Loading…' }));
  document.body.appendChild(root);
  drawSummary();
}

export const events = {
  'admin-subscriptions': (list) => {
    state.groups = R.groupSubscriptions(list);
    drawSummary();
    renderSubscriptionLists();
  },
  'admin-wallet-richlist': (list) => {
    state.wallets = Array.isArray(list) ? list : [];
    drawSummary();
    renderWalletRichList();
  },
  'admin-gcash-payments': (list) => {
    state.payments = Array.isArray(list) ? list : [];
    drawSummary();
    renderGcashPayments();
  },
};

export function resetSubscriptions() {
  Object.assign(state, { groups: null, tab: 'user', search: '', wallets: null, payments: null });
  document.getElementById('subscriptions-view')?.remove();
}
