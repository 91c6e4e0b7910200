// The audit-log window (`auditlogs`): the server's record of staff actions, paged, with
// category tabs, severity, search and a date range, and summary figures.
import { api } from '../http.js';
import { el, injectStyle } from '../helpers.js';
import * as R from './rules.js';

const q = { page: 1, limit: 50, category: '', severity: '', search: '', from: '', to: '', total: 0, pages: 1 };
let loadSeq = 0;
const $ = (id) => document.getElementById(id);

function styles() {
  injectStyle('staff-audit-styles', `
#auditlogs-view{position:fixed;inset:0;display:flex;flex-direction:column;background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);font-size:13px}
.al-head{display:flex;align-items:center;gap:8px;padding:10px 14px;border-bottom:1px solid var(--border-color,#444)}.al-head h2{margin:0;font-size:16px}.al-head .spacer{flex:1}
#al-figures{display:flex;gap:8px;padding:8px 14px}#al-figures>div{flex:1;padding:8px;border-radius:8px;background:rgba(255,255,255,.05)}
.al-tabs,.al-filters{display:flex;gap:6px;padding:4px 14px;flex-wrap:wrap}.al-tabs button{border:1px solid var(--border-color,#555);background:none;color:inherit;border-radius:12px;padding:3px 10px;cursor:pointer}
.al-tabs button.active{background:var(--accent,#5865f2);color:#fff}
#al-list{flex:1;overflow:auto;padding:4px 14px}.al-day{font-weight:600;margin:10px 0 4px;opacity:.8}
.al-row{display:flex;gap:8px;padding:5px 0;border-bottom:1px solid var(--border-color,#333)}.al-row .al-main{flex:1;min-width:0}
.al-pill{font-size:10px;padding:0 6px;border-radius:8px;border:1px solid currentColor;margin-left:4px}.al-pill.critical{color:#e74c3c}.al-pill.warning{color:#f1c40f}.al-pill.info{color:#3498db}
.al-skeleton{height:34px;margin:4px 0;border-radius:6px;background:rgba(255,255,255,.06)}
.al-pager{display:flex;gap:8px;align-items:center;padding:6px 14px;border-top:1px solid var(--border-color,#444)}`);
}

async function loadFigures() {
  const box = $('al-figures');
  const res = await api('/api/admin/audit-logs/stats');
  if (!box || !box.isConnected) return;
  if (!res.ok) {
    box.hidden = true;
    return;
  }
  const f = R.auditFigures(res.body);
  box.textContent = '';
  for (const [icon, label, value, key] of [['⚡', 'Last 24 hours', f.last24h, 'last24h'], ['📚', 'Total entries', f.total, 'total'],
    ['🚨', 'Critical events', f.critical, 'critical'], ['🏆', 'Most active', f.topActor, 'top']]) {
    box.append(el('div', { 'data-figure': key }, el('div', { text: icon + ' ' + label }), el('b', { class: 'n', text: String(value) })));
  }
  box.hidden = false;
}

function message(title, text) {
  const list = $('al-list');
  list.textContent = '';
  list.append(el('div', { class: 'al-message' }, el('b', { text: title }), el('div', { text })));
}

function drawPage(body) {
  const list = $('al-list');
  const logs = Array.isArray(body.logs) ? body.logs : [];
  q.total = Number(body.total) || 0;
  q.pages = Math.max(1, Number(body.pages) || 1);
  const pager = $('al-pager');
  if (!logs.length) {
    message('No entries match the current filters', 'Try a different category, severity or date range.');
    pager.hidden = true;
    return;
  }
  list.textContent = '';
  const now = Date.now();
  let heading = '';
  for (const e of logs) {
    const day = R.dayHeading(e.created_at, now);
    if (day !== heading) {
      heading = day;
      list.append(el('div', { class: 'al-day', text: day }));
    }
    const who = (e.actor_name || 'System') + (e.target_user_name ? ' → ' + e.target_user_name : e.target_channel_name ? ' → #' + e.target_channel_name : '');
    const age = el('span', { class: 'al-age', text: R.ageText(e.created_at, now), title: new Date(e.created_at).toLocaleString() });
    list.append(el('div', { class: 'al-row', 'data-action': e.action },
      el('span', { text: R.actionIcon(e.action) }),
      el('div', { class: 'al-main' },
        el('div', {}, el('b', { class: 'al-action', text: String(e.action || '').replace(/_/g, ' ') }),
          el('span', { class: 'al-pill ' + (e.severity || 'info'), text: e.severity || 'info' }), el('span', { class: 'al-pill', text: e.category || '' })),
        el('div', { class: 'al-who', text: who }),
        el('div', { class: 'al-details', text: R.auditDetails(e.metadata) })),
      el('div', {}, age, el('div', { class: 'al-ip', text: e.ip_address || '' }))));
  }
  pager.hidden = false;
  $('al-page').textContent = 'Page ' + q.page + ' of ' + q.pages;
  $('al-total').textContent = q.total + ' entries';
  $('al-prev').disabled = q.page <= 1;
  $('al-next').disabled = q.page >= q.pages;
}

export async function loadAuditPage() {
  const list = $('al-list');
  if (!list) return;
  const seq = ++loadSeq;
  list.textContent = '';
  for (let i = 0; i < 6; i++) list.append(el('div', { class: 'al-skeleton' }));
  const res = await api('/api/admin/audit-logs?' + R.auditQuery(q));
  if (seq !== loadSeq || !list.isConnected) return;
  if (!res.ok) {
    $('al-pager').hidden = true;
    return message('Failed to load audit logs.', 'Check your connection and try again.');
  }
  drawPage(res.body);
}

function fromPageOne() {
  q.page = 1;
  loadAuditPage();
}

export function renderAuditLogsPopout(close) {
  styles();
  $('auditlogs-view')?.remove();
  Object.assign(q, { page: 1, limit: 50, category: '', severity: '', search: '', from: '', to: '' });
  const search = el('input', { id: 'al-search', placeholder: 'Search by actor, target, action, or details…', maxlength: '100' });
  const severity = el('select', { id: 'al-severity' }, ...[['', 'All severities'], ['critical', '🔴 Critical'], ['warning', '🟡 Warning'], ['info', '🔵 Info']]
    .map(([v, l]) => el('option', { value: v, text: l })));
  const from = el('input', { id: 'al-from', type: 'date' });
  const to = el('input', { id: 'al-to', type: 'date' });
  const tabs = el('div', { class: 'al-tabs' }, ...R.CATEGORIES.map(([key, icon, label]) => el('button', {
    'data-category': key, class: key === '' ? 'active' : '', text: icon + ' ' + label,
    onclick: (e) => {
      q.category = key;
      for (const b of tabs.querySelectorAll('button')) b.classList.toggle('active', b === e.currentTarget);
      fromPageOne();
    },
  })));
  const apply = () => {
    Object.assign(q, { search: search.value, severity: severity.value, from: from.value, to: to.value });
    fromPageOne();
  };
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') apply();
  });
  const root = el('div', { id: 'auditlogs-view' },
    el('div', { class: 'al-head' }, el('div', {}, el('h2', { text: 'Audit Logs' }), el('div', { text: 'Complete record of administrative and moderation actions' })),
      el('span', { class: 'spacer' }), el('button', { id: 'al-close', text: '✕', title: 'Close', onclick: close })),
    el('div', { id: 'al-figures', hidden: true }), tabs,
    el('div', { class: 'al-filters' }, search, severity, from, to, el('button', { id: 'al-apply', text: 'Apply', onclick: apply }),
      el('button', { id: 'al-clear', text: 'Clear', onclick: () => {
        search.value = '';
        severity.value = '';
        from.value = '';
        to.value = '';
        apply();
      } })),
    el('div', { id: 'al-list' }),
    el('div', { id: 'al-pager', class: 'al-pager', hidden: true },
      el('button', { id: 'al-prev', text: '‹ Prev', onclick: () => {
        if (q.page > 1) {
          q.page -= 1;
          loadAuditPage();
        }
      } }),
      el('span', { id: 'al-page' }), el('span', { id: 'al-total' }),
      el('button', { id: 'al-next', text: 'Next ›', onclick: () => {
        if (q.page < q.pages) {
          q.page += 1;
          loadAuditPage();
        }
      } })));
  document.body.appendChild(root);
  loadFigures();
  loadAuditPage();
}
