// Emoji in room and DM windows: the community's custom emoji and categories, the pickers with
// recents and favourites, and the ":" suggestions of the composers.
import { S, getToken, localGet, localSet } from '../state.js';
import { escapeHtml, injectStyle } from '../helpers.js';
import { api } from '../http.js';
import { callHook } from '../hooks.js';
import { findCustomEmoji, customEmojiHtml } from '../messages/index.js';
import {
  RECENTS_KEY, parseRecents, pushRecent, emojiValue, categoryList, categoryLabel, suggestionQuery, suggestionsFor,
  searchEmoji, pickerTabs, openingTab, standardTab,
} from './rules.js';

const SIZES = ['xxs', 'xs', 's', 'm', 'l', 'xl', 'xxl'];
const lastTab = { room: null, dm: null };
const saved = {};   // kind:code -> the composer's selection when the picker opened
const acState = {}; // kind:code -> {values, back, active}

async function getJson(path) {
  const r = await api(path);
  if (!r.ok) throw new Error('HTTP ' + r.status);
  return r.body;
}

export async function loadEmojiCategories() {
  try {
    const d = await getJson('/api/emoji-categories');
    if (d && Array.isArray(d.categories)) S.emojiCategories = d.categories;
  } catch { /* keep the list we have */ }
}

export async function loadEmojiPicks() {
  try {
    const d = await getJson('/api/emoji-picks');
    if (d && Array.isArray(d.names)) S.emojiPicks = d.names;
  } catch { /* keep the list we have */ }
}

export async function loadCustomEmojis() {
  if (!getToken()) return;
  await Promise.all([loadEmojiCategories(), loadEmojiPicks()]);
  try {
    const d = await getJson('/api/emojis');
    if (d && Array.isArray(d.emojis)) S.customEmojis = d.emojis;
  } catch { /* keep the list we have */ }
  callHook('renderEmojiManagerList');
  callHook('renderEmojiCategories');
}

export function emojiCategoryList() {
  return categoryList(S.emojiCategories);
}
export const emojiCategoryLabel = categoryLabel;

export function recentEmojis() {
  return parseRecents(localGet(RECENTS_KEY));
}

export function pushRecentEmoji(item) {
  try {
    localSet(RECENTS_KEY, JSON.stringify(pushRecent(recentEmojis(), item)));
  } catch { /* storage refused: no recents */ }
}

function clearRecents() {
  try {
    localStorage.removeItem(RECENTS_KEY);
  } catch { /* nothing stored */ }
}

function picksChanged() {
  document.dispatchEvent(new CustomEvent('emoji-picks-changed'));
}

// Codes added since the messages were drawn become pictures in place.
export function rerenderNewEmojis(names) {
  const tokens = [];
  for (const n of names || []) {
    const e = findCustomEmoji(':' + n + ':');
    if (!e) continue;
    const pic = customEmojiHtml(e);
    if (!pic) continue;
    for (const t of new Set([':' + e.name + ':', e.code].filter(Boolean))) tokens.push({ t, e });
  }
  if (!tokens.length) return;
  tokens.sort((a, b) => b.t.length - a.t.length);
  const skip = 'code,pre,a,.custom-emoji,.spoiler,.inline-code';
  for (const content of document.querySelectorAll('.message-content, .dm-float-msg-content')) {
    if (!tokens.some((x) => content.textContent.includes(x.t))) continue;
    const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
    const nodes = [];
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.parentElement && n.parentElement.closest(skip)) continue;
      if (tokens.some((x) => n.nodeValue.includes(x.t))) nodes.push(n);
    }
    for (const n of nodes) {
      let html = escapeHtml(n.nodeValue);
      for (const { t, e } of tokens) {
        const title = e.code || ':' + e.name + ':';
        const img = customEmojiHtml(e).replace(/alt="[^"]*" title="[^"]*"/,
          'alt="' + escapeHtml(':' + e.name + ':') + '" title="' + escapeHtml(title) + '"');
        html = html.split(escapeHtml(t)).join(img);
      }
      const span = document.createElement('span');
      span.innerHTML = html;
      n.replaceWith(...span.childNodes);
    }
  }
}

function applyEmojiUpdate(p) {
  if (!p || !p.name) return;
  for (const img of document.querySelectorAll('img.custom-emoji')) {
    if (!String(img.alt || '').includes(p.name)) continue;
    if (SIZES.includes(p.size)) {
      for (const s of SIZES) img.classList.remove('size-' + s);
      img.classList.add('size-' + p.size);
    }
    if (p.code !== undefined) img.title = p.code || ':' + p.name + ':';
  }
}

const events = {
  'emoji-categories-updated': async () => {
    await Promise.all([loadEmojiCategories(), loadEmojiPicks()]);
    callHook('renderEmojiManagerList');
    callHook('renderEmojiCategories');
    picksChanged();
  },
  'emoji-picks-updated': (p) => {
    S.emojiPicks = p && Array.isArray(p.names) ? p.names : [];
    picksChanged();
  },
  'emoji-updated': async (p) => {
    applyEmojiUpdate(p);
    await loadCustomEmojis();
    if (p && Array.isArray(p.added) && p.added.length) rerenderNewEmojis(p.added);
    picksChanged();
    callHook('renderEmojiCategories');
  },
};

// ---- Pickers ----

function pickerId(kind, code) {
  return (kind === 'dm' ? 'dm-float-emoji-picker-' : 'room-float-emoji-picker-') + code;
}

function editorOf(kind, code) {
  const comp = (kind === 'dm' ? S.dmEditors : S.roomEditors) || {};
  return comp[code] ? comp[code].editor : document.getElementById((kind === 'dm' ? 'dm-float-input-' : 'room-float-input-') + code);
}

function saveSelection(key, editor) {
  const sel = window.getSelection();
  if (editor && sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).startContainer)) saved[key] = sel.getRangeAt(0).cloneRange();
}

function restoreSelection(key, editor) {
  editor.focus();
  const sel = window.getSelection();
  const r = saved[key];
  if (r && editor.contains(r.startContainer)) {
    sel.removeAllRanges();
    sel.addRange(r);
  } else if (!sel.rangeCount || !editor.contains(sel.getRangeAt(0).startContainer)) {
    const end = document.createRange();
    end.selectNodeContents(editor);
    end.collapse(false);
    sel.removeAllRanges();
    sel.addRange(end);
  }
}

function insertIntoEditor(editor, text) {
  if (!document.execCommand('insertText', false, text)) {
    editor.appendChild(document.createTextNode(text));
    editor.dispatchEvent(new Event('input', { bubbles: true }));
  }
}

function tabIconHtml(tab, kind) {
  if (tab.icon === '★') return '★';
  const ic = String(tab.icon || '');
  if (ic.startsWith(':') || ic.startsWith('=')) {
    const e = findCustomEmoji(ic);
    const pic = e && customEmojiHtml(e);
    if (pic) return pic;
  }
  const ch = Array.from(ic || tab.label || '?')[0] || '?';
  return escapeHtml(kind === 'room' ? ch.toUpperCase() : ch);
}

function itemHtml(item) {
  if (item.emoji) return '<button type="button" class="emoji-item" data-value="' + escapeHtml(item.emoji) + '">' + escapeHtml(item.emoji) + '</button>';
  const e = item.custom;
  const pic = customEmojiHtml(e) || escapeHtml(e.name);
  const fav = (S.emojiPicks || []).some((n) => String(n).toLowerCase() === String(e.name).toLowerCase());
  return '<button type="button" class="emoji-item emoji-item-custom" data-value="' + escapeHtml(emojiValue(e)) + '" data-name="' +
    escapeHtml(e.name) + '" title="' + escapeHtml(e.name) + '">' + pic.replace(/ title="[^"]*"/, '') +
    '<span class="emoji-fav-star' + (fav ? ' is-fav' : '') + '" data-fav-name="' + escapeHtml(e.name) +
    '" title="Toggle Favorites tab">' + (fav ? '★' : '☆') + '</span></button>';
}

function recentHtml(v) {
  const e = /^[:=]/.test(v) ? findCustomEmoji(v) : null;
  const pic = e ? customEmojiHtml(e) : null;
  return '<button type="button" class="emoji-item emoji-recent" data-value="' + escapeHtml(v) + '">' + (pic || escapeHtml(v)) + '</button>';
}

function allTabs() {
  return [...pickerTabs(S.customEmojis, S.emojiCategories, S.emojiPicks), standardTab()];
}

function drawGrid(picker, kind, search) {
  const grid = picker.querySelector('.emoji-grid');
  const tabs = allTabs();
  let items;
  if (search) {
    items = searchEmoji(search, S.customEmojis);
    grid.innerHTML = items.length ? items.map(itemHtml).join('') : '<div class="emoji-empty">No results</div>';
    return;
  }
  const key = picker.dataset.tab;
  const tab = tabs.find((t) => t.key === key);
  items = !tab ? [] : tab.standard ? tab.items : tab.items.map((e) => ({ custom: e }));
  if (key === '__picks' && !items.length) grid.innerHTML = '<div class="emoji-empty">Tap ☆ on any emoji to add it to your Favorites tab</div>';
  else grid.innerHTML = items.map(itemHtml).join('');
  for (const b of picker.querySelectorAll('.emoji-tab')) b.classList.toggle('active', b.dataset.tab === key);
}

function buildPicker(picker, kind) {
  const tabs = allTabs();
  picker.dataset.tab = openingTab(tabs, lastTab[kind], kind) || '';
  const recents = recentEmojis().slice(0, 5);
  const head = kind === 'room'
    ? '<input class="rep-search" type="text" placeholder="Search emojis…" maxlength="30">' +
      (recents.length ? '<div class="emoji-recent-row"><span class="emoji-recent-label">Recent</span>' + recents.map(recentHtml).join('') +
        '<button type="button" class="emoji-recent-clear" title="Clear recently used">✕</button></div>' : '')
    : '<input class="emoji-search-input" type="text" placeholder="Search emoji…" maxlength="30">' +
      '<div class="emoji-recent-row"><span class="emoji-recent-label">' + (recents.length ? 'Recently Used' : '') + '</span>' +
      recents.map(recentHtml).join('') +
      (recents.length ? '<button type="button" class="emoji-recent-clear" title="Clear recently used emojis">🗑️</button>' : '') + '</div>';
  picker.innerHTML = head + '<div class="emoji-tabs">' + tabs.map((t) => '<button type="button" class="emoji-tab" data-tab="' +
    escapeHtml(t.key) + '" title="' + escapeHtml(t.label) + '">' + tabIconHtml(t, kind) + '</button>').join('') + '</div>' +
    '<div class="emoji-grid"></div>';
  drawGrid(picker, kind, '');
}

function choose(kind, code, value, record) {
  const editor = editorOf(kind, code);
  pushRecentEmoji(record || value);
  if (!editor) return;
  restoreSelection(kind + ':' + code, editor);
  insertIntoEditor(editor, value);
  saveSelection(kind + ':' + code, editor);
}

// Hides a shown picker; answers whether one was shown.
export function closeEmojiPicker(kind, code) {
  const picker = document.getElementById(pickerId(kind === 'dm' ? 'dm' : 'room', code));
  if (!picker || picker.style.display !== 'flex') return false;
  picker.style.display = 'none';
  return true;
}

function wirePicker(picker, kind, code) {
  const search = picker.querySelector('input');
  // Escape inside the picker closes it and hands the keyboard back to the composer.
  picker.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    closeEmojiPicker(kind, code);
    const editor = editorOf(kind, code);
    if (editor) editor.focus();
  });
  search.addEventListener('input', () => drawGrid(picker, kind, search.value.trim()));
  picker.addEventListener('click', (e) => {
    const tab = e.target.closest('.emoji-tab');
    if (tab) {
      picker.dataset.tab = tab.dataset.tab;
      lastTab[kind] = tab.dataset.tab;
      search.value = '';
      drawGrid(picker, kind, '');
      return;
    }
    if (e.target.closest('.emoji-recent-clear')) {
      clearRecents();
      const row = picker.querySelector('.emoji-recent-row');
      if (kind === 'room' && row) row.remove();
      else if (row) row.innerHTML = '<span class="emoji-recent-label"></span>';
      return;
    }
    const item = e.target.closest('.emoji-item');
    if (!item || e.target.closest('.emoji-fav-star')) return;
    const rec = item.dataset.name ? findCustomEmoji(':' + item.dataset.name + ':') : null;
    choose(kind, code, item.dataset.value, rec || item.dataset.value);
  });
}

function togglePicker(kind, code, givenPicker, givenEditor) {
  const editor = givenEditor || editorOf(kind, code);
  // Some windows hand over the button that was pressed rather than a picker of their own.
  const own = givenPicker && givenPicker.tagName !== 'BUTTON' ? givenPicker : null;
  let picker = own || document.getElementById(pickerId(kind, code));
  if (!picker) {
    const holder = editor && (editor.closest('.room-float-composer, .dm-float-composer') || editor.parentElement);
    if (!holder) return;
    picker = document.createElement('div');
    picker.id = pickerId(kind, code);
    picker.className = 'emoji-picker ' + (kind === 'dm' ? 'dm-emoji-picker' : 'room-emoji-picker');
    picker.style.display = 'none';
    holder.appendChild(picker);
  }
  picker.classList.add('emoji-picker');
  if (picker.style.display === 'flex') {
    picker.style.display = 'none';
    return;
  }
  saveSelection(kind + ':' + code, editor);
  picker.dataset.kind = kind;
  picker.dataset.code = code;
  buildPicker(picker, kind);
  if (!picker.dataset.wired) {
    picker.dataset.wired = '1';
    wirePicker(picker, kind, code);
  }
  picker.style.display = 'flex';
  picker.querySelector('input').focus();
}

export function toggleRoomEmojiPicker(code, picker, editor) {
  togglePicker('room', code, picker, editor);
}

export function toggleDmEmojiPicker(code) {
  togglePicker('dm', code);
}

// Favourite stars: one handler for the window, ahead of the pickers' own.
function onStarClick(e) {
  const star = e.target.closest && e.target.closest('.emoji-fav-star');
  if (!star) return;
  e.preventDefault();
  e.stopPropagation();
  if (!getToken()) return;
  const name = star.dataset.favName;
  const picks = Array.isArray(S.emojiPicks) ? S.emojiPicks.slice() : [];
  const i = picks.findIndex((n) => String(n).toLowerCase() === String(name).toLowerCase());
  if (i >= 0) picks.splice(i, 1);
  else picks.push(name);
  S.emojiPicks = picks;
  api('/api/emoji-picks', { method: 'PUT', json: { names: picks } });
  picksChanged();
}

function redrawOpenPickers() {
  for (const p of document.querySelectorAll('.emoji-picker')) {
    if (p.style.display !== 'flex') continue;
    const scroll = p.querySelector('.emoji-grid') ? p.querySelector('.emoji-grid').scrollTop : 0;
    buildPicker(p, p.dataset.kind || 'room');
    const g = p.querySelector('.emoji-grid');
    if (g) g.scrollTop = scroll;
  }
}

// The emoji button of each composer, and closing the picker on a click elsewhere.
function composerMounted(kind, code, container) {
  const prefix = kind === 'dm' ? 'dm-float-' : 'room-float-';
  const id = prefix + 'emoji-btn-' + code;
  // A window whose template has its own emoji button wires it through toggleEmojiPicker.
  if (container.querySelector('#' + CSS.escape(id)) || document.getElementById(id)) return;
  const send = container.querySelector('#' + CSS.escape(prefix + 'send-btn-' + code));
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.id = id;
  btn.className = 'composer-emoji-btn';
  btn.title = 'Emoji';
  btn.textContent = '😊';
  if (send && send.parentElement) send.parentElement.insertBefore(btn, send);
  else container.appendChild(btn);
  btn.addEventListener('mousedown', (e) => e.preventDefault());
  btn.addEventListener('click', () => togglePicker(kind, code));
}

function onOutsideClick(e) {
  for (const p of document.querySelectorAll('.emoji-picker')) {
    if (p.style.display !== 'flex' || p.contains(e.target)) continue;
    const btn = document.getElementById((p.dataset.kind === 'dm' ? 'dm-float-' : 'room-float-') + 'emoji-btn-' + p.dataset.code);
    if (btn && btn.contains(e.target)) continue;
    p.style.display = 'none';
  }
  for (const ac of document.querySelectorAll('.emoji-ac')) {
    if (ac.style.display !== 'none' && !ac.contains(e.target)) ac.style.display = 'none';
  }
}

// ---- ":" suggestions ----

function acElement(kind, code) {
  return document.getElementById((kind === 'dm' ? 'dm-float-emoji-ac-' : 'room-float-emoji-ac-') + code);
}

function textBeforeCaret(editor) {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount) return '';
  const r = sel.getRangeAt(0);
  if (!editor.contains(r.endContainer)) return '';
  const pre = document.createRange();
  pre.selectNodeContents(editor);
  pre.setEnd(r.endContainer, r.endOffset);
  return pre.toString();
}

function suggestionHtml(s, i) {
  const preview = s.custom ? customEmojiHtml(s.custom) || '' : escapeHtml(s.emoji);
  const codeText = s.custom ? s.value : ':' + s.name + ':';
  return '<div class="emoji-ac-item' + (i === 0 ? ' active' : '') + '" data-index="' + i + '">' +
    '<span class="emoji-ac-preview">' + preview + '</span><span class="emoji-ac-name">' + escapeHtml(s.name) + '</span>' +
    '<span class="emoji-ac-code">' + escapeHtml(codeText) + '</span><span class="emoji-ac-hint">↵\u00a0enter</span></div>';
}

export function updateEmojiAutocomplete(kind, code, editor) {
  const el = acElement(kind, code);
  if (!el) return;
  const q = editor ? suggestionQuery(textBeforeCaret(editor)) : null;
  const list = q ? suggestionsFor(q.query, S.customEmojis) : [];
  if (!list.length) {
    el.style.display = 'none';
    delete acState[kind + ':' + code];
    return;
  }
  acState[kind + ':' + code] = { values: list.map((s) => s.value), back: q.back, active: 0 };
  el.innerHTML = '<div class="emoji-ac-head"><span class="emoji-ac-icon">😊</span> Emoji suggestions <span class="emoji-ac-count">' +
    list.length + '</span></div><div class="emoji-ac-list">' + list.map(suggestionHtml).join('') + '</div>' +
    '<div class="emoji-ac-foot"><span>↑ ↓ navigate</span><span>↵ select</span><span>esc dismiss</span></div>';
  el.style.display = 'block';
  if (!el.dataset.wired) {
    el.dataset.wired = '1';
    el.addEventListener('mousedown', (e) => e.preventDefault());
    el.addEventListener('click', (e) => {
      const item = e.target.closest('.emoji-ac-item');
      if (item) acceptEmojiSuggestion(kind, code, Number(item.dataset.index));
    });
  }
}

export function moveEmojiSuggestion(kind, code, step) {
  const st = acState[kind + ':' + code];
  const el = acElement(kind, code);
  if (!st || !el) return;
  const n = st.values.length;
  st.active = (st.active + step + n) % n;
  el.querySelectorAll('.emoji-ac-item').forEach((it, i) => it.classList.toggle('active', i === st.active));
}

export function acceptEmojiSuggestion(kind, code, index) {
  const st = acState[kind + ':' + code];
  const el = acElement(kind, code);
  const editor = editorOf(kind, code);
  if (!st || !editor) return;
  const i = Number.isInteger(index) ? index : st.active;
  const value = st.values[i] ?? st.values[0];
  if (el) el.style.display = 'none';
  delete acState[kind + ':' + code];
  editor.focus();
  const sel = window.getSelection();
  for (let k = 0; k < st.back; k++) sel.modify('extend', 'backward', 'character');
  insertIntoEditor(editor, value + ' ');
}

const STYLE = `
.room-float-composer,.dm-float-composer{position:relative}
.composer-emoji-btn{background:none;border:0;cursor:pointer;font-size:18px;padding:2px 4px}
.emoji-picker{position:absolute;bottom:100%;left:6px;width:300px;max-height:320px;flex-direction:column;gap:4px;padding:6px;
  background:var(--card,#1e1f24);color:var(--text,#e8e8ea);border:1px solid var(--border,#333);border-radius:8px;
  box-shadow:0 6px 24px rgba(0,0,0,.35);z-index:60}
.emoji-picker input{width:100%;box-sizing:border-box;padding:4px 6px;border-radius:4px;border:1px solid var(--border,#333);background:transparent;color:inherit}
.emoji-recent-row,.emoji-tabs{display:flex;gap:2px;align-items:center;flex-wrap:wrap}
.emoji-recent-label{font-size:11px;color:var(--text-muted,#999);margin-right:4px}
.emoji-tab{background:none;border:0;border-bottom:2px solid transparent;cursor:pointer;color:inherit;padding:2px 4px}
.emoji-tab.active{border-bottom-color:var(--accent,#e74c3c)}
.emoji-grid{display:flex;flex-wrap:wrap;gap:2px;overflow-y:auto;min-height:60px}
.emoji-item{position:relative;background:none;border:0;cursor:pointer;font-size:20px;padding:2px;border-radius:4px;color:inherit}
.emoji-item:hover{background:rgba(127,127,127,.2)}
.emoji-fav-star{position:absolute;right:-2px;top:-4px;font-size:10px;color:#f1c40f}
.emoji-empty{font-size:12px;color:var(--text-muted,#999);padding:8px}
.emoji-ac{position:absolute;bottom:100%;left:6px;min-width:240px;background:var(--card,#1e1f24);border:1px solid var(--border,#333);
  border-radius:8px;z-index:61;font-size:12px;box-shadow:0 6px 24px rgba(0,0,0,.35)}
.emoji-ac-head,.emoji-ac-foot{display:flex;gap:8px;padding:4px 8px;color:var(--text-muted,#999)}
.emoji-ac-item{display:flex;gap:8px;align-items:center;padding:3px 8px;cursor:pointer}
.emoji-ac-item.active{background:rgba(127,127,127,.25)}
.emoji-ac-code{color:var(--text-muted,#999);flex:1}.emoji-ac-hint{opacity:.6}
`;

const hooks = {
  composerMounted,
  updateEmojiAutocomplete: (kind, code, editor) => updateEmojiAutocomplete(kind, code, editor),
  moveEmojiSuggestion: (kind, code, step) => moveEmojiSuggestion(kind, code, step),
  acceptEmojiSuggestion: (kind, code, index) => acceptEmojiSuggestion(kind, code, index),
  toggleEmojiPicker: (kind, code, picker, editor) => togglePicker(kind === 'dm' ? 'dm' : 'room', code, picker, editor),
  closeEmojiPicker, toggleRoomEmojiPicker, toggleDmEmojiPicker, pushRecentEmoji, recentEmojis, loadCustomEmojis, rerenderNewEmojis,
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.afterConnect(() => loadCustomEmojis());
  document.addEventListener('click', onStarClick, true);
  document.addEventListener('click', onOutsideClick);
  document.addEventListener('emoji-picks-changed', redrawOpenPickers);
  if (document.head) injectStyle('zc-emoji-css', STYLE);
  else document.addEventListener('DOMContentLoaded', () => injectStyle('zc-emoji-css', STYLE));
}
