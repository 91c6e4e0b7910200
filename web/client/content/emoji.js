// The emoji manager: the custom emoji library with bulk upload, sizes, categories, codes and
// deletion, and the category manager. Every change goes to the server; the lists redraw from
// its answers and from "emoji-updated" / "emoji-categories-updated".
import { S } from '../state.js';
import { callHook } from '../hooks.js';
import { api } from '../http.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { el, getMaxFloatModalZ, injectStyle, resolveUrl } from '../helpers.js';
import * as P from '../permissions.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const enc = encodeURIComponent;
const mayManage = () => P.isAdminOrDeveloper(S.user) || P.hasPermission(S.user, 'manage_emojis');
const maxKb = () => {
  const n = parseInt(S.serverSettings && S.serverSettings.max_emoji_kb, 10);
  return Number.isFinite(n) && n > 0 ? n : 256;
};
const defaultSize = () => {
  const s = (S.serverSettings && S.serverSettings.emoji_size) || (typeof localStorage !== 'undefined' && localStorage.getItem('lumet_emoji_size')) || 'm';
  return R.SIZES.includes(s) ? s : 'm';
};
let search = '';

function styles() {
  injectStyle('emoji-manager-styles', `
#emoji-manager-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
#emoji-manager-modal .em-box{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);width:min(640px,96vw);max-height:90vh;overflow:auto;border-radius:10px;padding:14px;display:flex;flex-direction:column;gap:8px;font-size:13px}
.em-row,.emoji-cat-row{display:flex;align-items:center;gap:6px;padding:4px 0;border-bottom:1px solid var(--border-color,#333)}
.em-row img{width:28px;height:28px;object-fit:contain}.em-row .em-code{flex:1;min-width:0}
.em-sizes button{font-size:10px;padding:1px 4px}.em-sizes button.active{background:var(--accent,#5865f2);color:#fff}
.em-menu{position:relative}.em-menu-list{position:absolute;right:0;top:100%;background:var(--bg-secondary,#2b2d31);border:1px solid #555;z-index:5;min-width:140px}
.em-menu-list [role=option]{padding:3px 8px;cursor:pointer}.em-menu-list [aria-selected=true]{font-weight:600}`);
}

async function reload() {
  await callHook('loadCustomEmojis');
}

async function request(method, path, json) {
  const res = await api(path, { method, json });
  return res;
}

// ---- Library ----

function categoryMenu(e) {
  const wrap = el('span', { class: 'em-menu' });
  const button = el('button', { class: 'em-cat-btn', title: 'Category', 'aria-haspopup': 'listbox', text: '🏷️' });
  wrap.append(button);
  const close = () => wrap.querySelector('.em-menu-list')?.remove();
  const choose = async (key) => {
    close();
    const res = await request('PUT', '/api/emojis/' + enc(e.name) + '/category', { category: key });
    if (res.ok) showToast('Category → ' + String(key || 'others').toUpperCase(), 'success');
    else showToast('Category update failed', 'error');
    reload();
  };
  const open = () => {
    close();
    const list = el('div', { class: 'em-menu-list', role: 'listbox' });
    for (const c of S.emojiCategories || []) {
      const o = el('div', { role: 'option', tabindex: '-1', 'data-key': c.key, 'aria-selected': String((e.category || '') === c.key), text: c.name || c.key });
      o.addEventListener('click', () => choose(c.key));
      o.addEventListener('keydown', (ev) => {
        const items = Array.from(list.children);
        const i = items.indexOf(o);
        if (ev.key === 'Enter' || ev.key === ' ') {
          ev.preventDefault();
          choose(c.key);
        } else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
          ev.preventDefault();
          items[(i + (ev.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length].focus();
        } else if (ev.key === 'Escape') {
          close();
          button.focus();
        }
      });
      list.append(o);
    }
    wrap.append(list);
    return list;
  };
  button.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (wrap.querySelector('.em-menu-list')) close();
    else open();
  });
  button.addEventListener('keydown', (ev) => {
    if (ev.key === 'ArrowDown') {
      ev.preventDefault();
      open().firstChild?.focus();
    } else if (ev.key === 'Escape') close();
  });
  return wrap;
}

function libraryRow(e) {
  const size = R.SIZES.includes(e.size) ? e.size : defaultSize();
  const img = el('img', { alt: e.name, src: resolveUrl(e.url) || '', class: 'custom-emoji emoji-size-' + size });
  const sizes = el('span', { class: 'em-sizes' }, ...R.SIZES.map((s) => el('button', { 'data-size': s, class: s === size ? 'active' : '', text: s.toUpperCase() })));
  sizes.addEventListener('click', async (ev) => {
    const b = ev.target.closest('button[data-size]');
    if (!b) return;
    for (const x of sizes.children) x.classList.toggle('active', x === b);
    img.className = 'custom-emoji emoji-size-' + b.dataset.size;
    const res = await request('PUT', '/api/emojis/' + enc(e.name) + '/size', { size: b.dataset.size });
    if (res.ok) {
      showToast('Size set to ' + b.dataset.size.toUpperCase(), 'success');
      reload();
    } else {
      showToast(res.status ? res.body.error || 'Failed to save size' : 'Failed to save size: network error', 'error');
    }
  });
  const edit = el('button', { class: 'em-edit', title: 'Edit code', text: '✏️' });
  edit.addEventListener('click', async () => {
    const answer = await showDialog({ title: 'Edit code', text: 'Enter emoji code for :' + e.name + ': (e.g., smile, :), =D, =->, =8->, =b-), =:bz)',
      value: R.codeForEdit(e.code), maxLength: 40 });
    const code = R.cleanCode(answer);
    if (code === null) return;
    if (code.length > R.MAX_CODE) return showToast('Code too long (max 20)', 'error');
    const res = await request('PUT', '/api/emojis/' + enc(e.name) + '/code', { code });
    if (res.ok) {
      showToast(R.codeReport(code), 'success');
      reload();
    } else {
      showToast('Failed to update code', 'error');
    }
  });
  const del = el('button', { class: 'em-delete danger', title: 'Delete', text: '🗑️' });
  del.addEventListener('click', async () => {
    // Deleting cannot be undone: it asks first.
    const yes = await showDialog({ title: 'Delete Emoji', text: 'Delete :' + e.name + ':? Messages that use it will show its code instead.', okLabel: 'Delete', danger: true });
    if (!yes) return;
    const res = await request('DELETE', '/api/emojis/' + enc(e.name));
    if (res.ok) {
      showToast('Emoji :' + e.name + ': deleted', 'success');
      reload();
    } else {
      showToast('Delete failed', 'error');
    }
  });
  return el('div', { class: 'em-row', 'data-name': e.name }, img,
    el('div', { class: 'em-code' }, el('b', { text: R.shortcutOf(e) }), el('div', { class: 'em-sub', text: e.code || 'no code' })),
    sizes, edit, String(e.name).startsWith('yahoo_') ? '' : categoryMenu(e), del);
}

export function renderEmojiManagerList() {
  const list = $('emoji-manager-list');
  if (!list) return;
  const all = Array.isArray(S.customEmojis) ? S.customEmojis : [];
  const count = $('emoji-manager-count');
  const cats = Array.isArray(S.emojiCategories) ? S.emojiCategories.length : 0;
  count.textContent = R.headerCount(all.length, cats);
  count.hidden = !all.length;
  list.textContent = '';
  if (!all.length) {
    list.textContent = 'No custom emojis uploaded';
    return;
  }
  const shown = all.filter((e) => R.matchesEmoji(e, search));
  if (!shown.length) {
    list.textContent = 'No emojis match your search';
    return;
  }
  for (const e of shown) list.append(libraryRow(e));
}

async function bulkUpload(input) {
  const files = Array.from(input.files || []);
  input.value = '';
  if (!files.length) return;
  const limit = maxKb();
  const { keep, skipped } = R.splitBySize(files, limit * 1024);
  if (!keep.length) return showToast('All files exceeded the ' + limit + ' KB limit', 'error');
  showToast('Uploading ' + keep.length + (keep.length === 1 ? ' emoji' : ' emojis') + '...', 'info');
  const form = new FormData();
  for (const f of keep) form.append('emojis', f, f.name);
  const res = await api('/api/upload-emojis', { method: 'POST', form });
  if (res.status === 0) return showToast('Bulk upload failed', 'error');
  if (!res.ok) return showToast(res.body.error || 'Upload failed (' + res.status + ')', 'error');
  const uploaded = Array.isArray(res.body.uploaded) ? res.body.uploaded.length : 0;
  const errors = Array.isArray(res.body.errors) ? res.body.errors.length : 0;
  const s = R.uploadSummary(uploaded, errors, skipped.length);
  showToast(s.text, s.type);
  reload();
}

// ---- Categories ----

function categoryIcon(c) {
  const icon = String(c.icon || '');
  if (/^[:=]/.test(icon)) {
    const hit = (S.customEmojis || []).find((e) => e && (e.code === icon || ':' + e.name + ':' === icon));
    if (hit) return el('img', { src: resolveUrl(hit.url) || '', alt: icon, style: 'width:20px;height:20px' });
  }
  return el('span', { text: icon || (Array.from(String(c.name || c.key))[0] || '?').toUpperCase() });
}

export function renderEmojiCategories() {
  const box = $('emoji-manager-categories');
  if (!box) return;
  box.textContent = '';
  box.hidden = !mayManage();
  if (!mayManage()) return;
  const cats = Array.isArray(S.emojiCategories) ? S.emojiCategories : [];
  const after = async (res, failure) => {
    if (!res.ok) showToast((res.status && res.body.error) || failure, 'error');
    await callHook('loadCustomEmojis');
  };
  cats.forEach((c, i) => {
    const name = el('input', { class: 'ec-name', maxlength: '30', value: c.name || '' });
    name.addEventListener('change', async () => {
      const v = name.value.trim();
      if (v && v !== c.name) after(await request('PUT', '/api/emoji-categories/' + enc(c.key), { name: v }), 'Failed to rename category');
    });
    const icon = el('button', { class: 'ec-icon', title: 'Set tab icon', text: '🏷️' });
    icon.addEventListener('click', async () => {
      const answer = await showDialog({ title: 'Tab icon', text: 'Tab icon — a custom emoji code (e.g. :biggrin:) or =)) or a plain emoji. Leave blank to clear.', value: '' });
      if (answer !== null) after(await request('PUT', '/api/emoji-categories/' + enc(c.key), { icon_code: answer.trim() }), 'Failed to set the icon');
    });
    const move = (step) => async () => {
      const order = R.moved(cats, i, step);
      if (!order) return;
      const results = await Promise.all(order.map((x, k) => request('PUT', '/api/emoji-categories/' + enc(x.key), { sort_order: k })));
      after(results.find((r) => !r.ok) || results[0], 'Failed to move category');
    };
    const up = el('button', { class: 'ec-up', title: 'Move up', text: '▲', disabled: i === 0, onclick: move(-1) });
    const down = el('button', { class: 'ec-down', title: 'Move down', text: '▼', disabled: i === cats.length - 1, onclick: move(1) });
    const row = el('div', { class: 'emoji-cat-row', 'data-key': c.key }, categoryIcon(c), name, icon, up, down);
    if (!c.is_system) {
      const del = el('button', { class: 'ec-delete danger', title: 'Delete category', text: '🗑️' });
      del.addEventListener('click', async () => {
        if (!(await showDialog({ title: 'Delete category', text: 'Delete category "' + c.key + '"? Its emojis move to Others.', okLabel: 'Delete', danger: true }))) return;
        after(await request('DELETE', '/api/emoji-categories/' + enc(c.key)), 'Failed to delete category');
      });
      row.append(del);
    }
    box.append(row);
  });
  const fresh = el('input', { id: 'emoji-cat-new', maxlength: '30', placeholder: 'New category name' });
  const add = el('button', { id: 'emoji-cat-add', text: '➕ Add category' });
  add.addEventListener('click', async () => {
    const v = fresh.value.trim();
    if (!v) return;
    const res = await request('POST', '/api/emoji-categories', { name: v });
    if (res.ok) fresh.value = '';
    after(res, 'Failed to add category');
  });
  box.append(el('div', { class: 'emoji-cat-add-row' }, fresh, add));
}

// ---- The dialog ----

export function openEmojiManager() {
  if (!mayManage()) return;
  styles();
  $('emoji-manager-modal')?.remove();
  const root = el('div', { id: 'emoji-manager-modal' });
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const file = el('input', { id: 'emoji-manager-file', type: 'file', multiple: true, accept: 'image/png,image/gif,image/webp,image/jpeg', hidden: true });
  file.addEventListener('change', () => bulkUpload(file));
  const searchBox = el('input', { id: 'emoji-manager-search', placeholder: 'Search emojis...' });
  const clear = el('button', { class: 'em-clear', text: '✕' });
  searchBox.addEventListener('input', () => {
    search = searchBox.value;
    renderEmojiManagerList();
  });
  clear.addEventListener('click', () => {
    searchBox.value = '';
    search = '';
    renderEmojiManagerList();
  });
  const close = () => root.remove();
  root.addEventListener('click', (e) => {
    if (e.target === root) close();
  });
  root.append(el('div', { class: 'em-box' },
    el('div', {}, el('b', { text: '😎 Emoji Management' }), ' ', el('span', { id: 'emoji-manager-count' })),
    el('div', { class: 'em-desc', text: 'Upload custom emojis, organise them into categories, and fine-tune sizes.' }),
    el('button', { id: 'emoji-manager-upload', onclick: () => file.click() }, el('b', { text: 'Bulk upload emojis' }), el('div', { text: 'Click to choose PNG, GIF, WebP or JPG files' })),
    file, el('div', {}, searchBox, clear), el('div', { id: 'emoji-manager-list' }),
    el('div', { id: 'emoji-manager-categories' }),
    el('button', { id: 'emoji-manager-close', text: 'Close', onclick: close })));
  document.body.appendChild(root);
  search = '';
  renderEmojiManagerList();
  renderEmojiCategories();
  reload();
}

// A click outside closes every open category menu.
export function closeMenusOnOutsideClick(e) {
  if (!e.target.closest || !e.target.closest('.em-menu')) for (const m of document.querySelectorAll('.em-menu-list')) m.remove();
}
