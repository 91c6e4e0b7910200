// The mic gift catalogue manager of the settings window (staff): adding gifts, the searchable
// list with its name fields, enabled switches and deletion, and one editor at a time for cost,
// art and the room effect, with a preview. The server checks every change; the list is always
// redrawn from its answer.
import { api } from '../http.js';
import { showDialog } from '../dialogs.js';
import { showToast } from '../notifications.js';
import { el, getMaxFloatModalZ, injectStyle, safeMediaUrl } from '../helpers.js';
import * as R from './rules.js';
import { MANAGER_CSS } from './styles.js';
import { playMicGiftFx } from './view.js';

const $ = (id) => document.getElementById(id);
let gifts = [];
// The open editor: the gift's id and its element, kept across redraws so that a change made
// elsewhere does not throw away what is being typed.
let editor = null;
let loadCatalog = async () => {};
let previews = 0;

export function setCatalogLoader(fn) {
  loadCatalog = fn;
}

// At sign-out: nothing of the staff's list stays for the next user.
export function forgetGifts() {
  closeEditor();
  gifts = [];
}

async function loadAll() {
  const res = await api('/api/gifts?all=1');
  if (res.ok && Array.isArray(res.body.gifts)) gifts = res.body.gifts;
}

const failureText = (res) => (res.status && res.body.error) || (res.status ? 'Request failed (' + res.status + ')' : 'Failed');

// After a request of the list: the window's mic gifts and the list follow the server.
async function settled(res) {
  if (!res.ok) showToast(failureText(res), 'error');
  else await loadCatalog();
  await loadAll();
  drawGiftList();
}

const put = (g, fields, icon) => {
  const form = new FormData();
  for (const [k, v] of Object.entries(fields)) form.append(k, v);
  if (icon) form.append('icon', icon, icon.name);
  return api('/api/admin/gifts/' + encodeURIComponent(g.id), { method: 'PUT', form });
};

function art(g, cls) {
  const src = safeMediaUrl(g.iconUrl);
  return src ? el('img', { class: cls, src, alt: '' }) : el('span', { class: cls, text: g.emoji || '🎁' });
}

function closeEditor() {
  if (!editor) return;
  editor.node.remove();
  if (editor.objectUrl) URL.revokeObjectURL(editor.objectUrl);
  editor = null;
}

function openEditor(g, row) {
  const again = editor && editor.id === g.id;
  closeEditor();
  if (again) return;
  const fx = R.fxOf(g);
  const state = { icon: null };
  const cost = el('input', { class: 'gm-cost', type: 'number', min: '1', max: String(R.MAX_GIFT_COST), step: '1', value: String(g.cost) });
  const emoji = el('input', { class: 'gm-emoji', maxlength: '16', value: g.emoji || '', placeholder: g.iconUrl ? '(using icon)' : '🎁' });
  const file = el('input', { class: 'gm-icon', type: 'file', accept: 'image/jpeg,image/png,image/gif,image/webp', hidden: true });
  const fileBtn = el('button', { type: 'button', class: 'gm-icon-btn', text: g.iconUrl ? 'Replace icon…' : 'Upload icon…', onclick: () => file.click() });
  const fileName = el('span', { class: 'gm-icon-name' });
  const animate = el('select', { class: 'gm-animate' }, el('option', { value: 'true', text: 'Animated' }), el('option', { value: 'false', text: 'Steady' }));
  animate.value = String(fx.fxAnimate);
  const confetti = el('input', { class: 'gm-confetti', type: 'checkbox' });
  confetti.checked = fx.fxConfetti;
  const size = el('input', { class: 'gm-size', type: 'range', min: '25', max: '300', step: '5', value: String(fx.fxSize) });
  const sizeOut = el('span', { class: 'gm-size-value', text: fx.fxSize + '%' });
  const duration = el('input', { class: 'gm-duration', type: 'range', min: '1', max: '30', step: '1', value: String(fx.fxDuration) });
  const durationOut = el('span', { class: 'gm-duration-value', text: fx.fxDuration + 's' });
  size.addEventListener('input', () => (sizeOut.textContent = size.value + '%'));
  duration.addEventListener('input', () => (durationOut.textContent = duration.value + 's'));
  const status = el('div', { class: 'gm-editor-status' });
  const stage = el('div', { class: 'gm-stage' });
  const save = el('button', { type: 'button', class: 'gm-save', text: 'Save' });
  const values = () => ({ cost: cost.value, emoji: emoji.value, fxAnimate: animate.value === 'true', fxConfetti: confetti.checked, fxSize: Number(size.value), fxDuration: Number(duration.value) });
  file.addEventListener('change', () => {
    state.icon = (file.files && file.files[0]) || null;
    fileName.textContent = state.icon ? state.icon.name : '';
    if (editor && editor.objectUrl) URL.revokeObjectURL(editor.objectUrl);
    if (editor) editor.objectUrl = state.icon ? URL.createObjectURL(state.icon) : null;
  });
  const preview = () => {
    const v = values();
    playMicGiftFx({ channelCode: 'gift-preview-' + ++previews, giftId: g.id, emoji: v.emoji.trim() || g.emoji, iconUrl: g.iconUrl,
      localIcon: editor && editor.objectUrl, fxAnimate: v.fxAnimate, fxConfetti: v.fxConfetti, fxSize: v.fxSize, fxDuration: v.fxDuration }, stage);
  };
  save.addEventListener('click', async () => {
    const v = values();
    const problem = R.giftFormError({ ...v, needName: false, iconSize: state.icon && state.icon.size, hasIcon: !!(state.icon || g.iconUrl) });
    if (problem) return (status.textContent = problem);
    const fields = R.changedGiftFields(g, v);
    if (!Object.keys(fields).length && !state.icon) return closeEditor();
    save.disabled = true;
    status.textContent = 'Saving…';
    const res = await put(g, fields, state.icon);
    if (!res.ok) {
      save.disabled = false;
      status.textContent = (res.status && res.body.error) || 'Save failed';
      return;
    }
    closeEditor();
    await settled(res);
  });
  const line = (label, ...controls) => el('label', { class: 'gm-line' }, el('span', { class: 'gm-line-label', text: label }), ...controls);
  const node = el('div', { class: 'gm-editor', 'data-id': g.id },
    line('Cost (ZC)', cost), line('Emoji', emoji), line('Icon image', fileBtn, fileName, file),
    line('In room', animate), line('Confetti', confetti, el('span', { text: 'Burst around the gift' })),
    line('Size', size, sizeOut), line('Duration', duration, durationOut), stage, status,
    el('div', { class: 'gm-editor-actions' }, el('button', { type: 'button', class: 'gm-preview', text: 'Preview', onclick: preview }),
      el('button', { type: 'button', class: 'gm-cancel', text: 'Cancel', onclick: closeEditor }), save));
  editor = { id: g.id, node, objectUrl: null };
  row.after(node);
}

function giftRow(g) {
  const name = el('input', { class: 'gm-name', maxlength: '40', value: g.name || '' });
  name.addEventListener('change', async () => {
    const v = name.value.trim();
    if (v && v !== g.name) settled(await put(g, { name: v }));
  });
  const enabled = el('input', { type: 'checkbox', class: 'gm-enabled', title: 'Enabled' });
  enabled.checked = g.enabled !== false;
  enabled.addEventListener('change', async () => settled(await put(g, { enabled: String(enabled.checked) })));
  const del = el('button', { type: 'button', class: 'gm-delete', text: '🗑', disabled: !!g.isSystem, title: g.isSystem ? "Built-in gifts can't be deleted" : 'Delete' });
  del.addEventListener('click', async () => {
    if (!(await showDialog({ title: 'Delete gift', text: 'Delete "' + g.name + '"?', okLabel: 'Delete', danger: true }))) return;
    settled(await api('/api/admin/gifts/' + encodeURIComponent(g.id), { method: 'DELETE' }));
  });
  const row = el('div', { class: 'gm-row' + (g.enabled === false ? ' gm-off' : ''), 'data-id': g.id },
    art(g, 'gm-art'), el('div', { class: 'gm-main' }, name,
      el('div', { class: 'gm-badges' }, ...R.giftBadges(g).map((b) => el('span', { class: 'gm-badge', text: b })))),
    el('button', { type: 'button', class: 'gm-edit', text: '✏️', title: 'Edit' }), enabled, del);
  row.querySelector('.gm-edit').addEventListener('click', () => openEditor(g, row));
  return row;
}

function applySearch() {
  const list = $('gift-manager-list');
  const input = $('gift-manager-search');
  if (!list || !input) return;
  const q = input.value;
  let shown = 0;
  for (const row of list.querySelectorAll('.gm-row')) {
    const g = gifts.find((x) => x.id === row.dataset.id);
    const match = !!g && R.matchesGift(g, q);
    row.hidden = !match;
    if (editor && editor.id === row.dataset.id) editor.node.hidden = !match;
    shown += match;
  }
  const empty = $('gift-manager-empty');
  if (empty) empty.textContent = !gifts.length ? 'No gifts yet' : shown ? '' : 'No gifts match “' + q.trim() + '”';
}

function drawGiftList() {
  const list = $('gift-manager-list');
  if (!list) return;
  $('gift-manager-count').textContent = R.managerCount(gifts);
  const keep = editor && gifts.some((g) => g.id === editor.id) ? editor : null;
  if (editor && !keep) closeEditor();
  if (keep) keep.node.remove();
  list.textContent = '';
  for (const g of gifts) {
    const row = giftRow(g);
    list.appendChild(row);
    if (keep && keep.id === g.id) row.after(keep.node);
  }
  applySearch();
}

// Redraws an open manager from the server's list ("gifts-updated").
export async function renderGiftManager() {
  if (!$('gift-modal')) return;
  await loadAll();
  drawGiftList();
}

function addForm() {
  const name = el('input', { id: 'gift-manager-name', maxlength: '40', placeholder: 'Gift name' });
  const emoji = el('input', { id: 'gift-manager-emoji', maxlength: '16', placeholder: 'Emoji' });
  const cost = el('input', { id: 'gift-manager-cost', type: 'number', min: '1', max: String(R.MAX_GIFT_COST), step: '1', placeholder: 'Cost (ZC)' });
  const icon = el('input', { id: 'gift-manager-icon', type: 'file', accept: 'image/jpeg,image/png,image/gif,image/webp' });
  const status = el('div', { id: 'gift-manager-status' });
  const add = el('button', { type: 'button', id: 'gift-manager-add', text: 'Add gift' });
  add.addEventListener('click', async () => {
    const file = (icon.files && icon.files[0]) || null;
    status.classList.remove('ok');
    const problem = R.giftFormError({ name: name.value, emoji: emoji.value, cost: cost.value, iconSize: file && file.size, hasIcon: !!file });
    if (problem) return (status.textContent = problem);
    add.disabled = true;
    status.textContent = 'Uploading…';
    const form = new FormData();
    form.append('name', name.value.trim());
    form.append('cost', String(R.costOf(cost.value)));
    if (emoji.value.trim()) form.append('emoji', emoji.value.trim());
    if (file) form.append('icon', file, file.name);
    const res = await api('/api/admin/gifts', { method: 'POST', form });
    add.disabled = false;
    if (!res.ok) return (status.textContent = (res.status && res.body.error) || 'Upload failed (' + res.status + ')');
    for (const f of [name, emoji, cost, icon]) f.value = '';
    status.classList.add('ok');
    status.textContent = 'Gift added';
    await settled(res);
  });
  return el('div', { class: 'gm-add' }, name, emoji, cost,
    el('label', { class: 'gm-upload' }, el('span', { text: 'Upload icon (optional)' }), icon), add, status);
}

export async function openGiftManager() {
  $('gift-modal')?.remove();
  closeEditor();
  injectStyle('gift-manager-styles', MANAGER_CSS);
  const root = el('div', { id: 'gift-modal' });
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const close = () => {
    closeEditor();
    root.remove();
  };
  root.addEventListener('click', (e) => {
    if (e.target === root) close();
  });
  const search = el('input', { id: 'gift-manager-search', type: 'search', placeholder: 'Search gifts...' });
  search.addEventListener('input', applySearch);
  root.append(el('div', { class: 'gm-box', role: 'dialog', 'aria-label': 'Mic Gifts' },
    el('div', { class: 'gm-head' }, el('b', { text: '🎁 Mic Gifts' }), el('span', { id: 'gift-manager-count' })),
    addForm(), search, el('div', { id: 'gift-manager-empty' }), el('div', { id: 'gift-manager-list' }),
    el('button', { type: 'button', id: 'gift-manager-close', text: 'Close', onclick: close })));
  document.body.appendChild(root);
  drawGiftList();
  await loadCatalog();
  await loadAll();
  drawGiftList();
}
