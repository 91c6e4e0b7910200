// The chat-font manager: the server's font catalogue with upload, labels, order, the enabled
// switch and deletion. Every change reloads the chat fonts of the window.
import { api } from '../http.js';
import { callHook } from '../hooks.js';
import { showDialog } from '../dialogs.js';
import { showToast } from '../notifications.js';
import { el, getMaxFloatModalZ, injectStyle, resolveUrl } from '../helpers.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
let fonts = [];

// Font faces for the samples: families and addresses as the server made them, addresses only
// when they resolve to the server or the front end.
function sampleFaces() {
  const css = fonts.filter((f) => f.src_url && /^[A-Za-z0-9 _-]+$/.test(f.family || '')).map((f) => {
    const url = resolveUrl(f.src_url);
    return url ? "@font-face{font-family:'" + f.family + "';src:url(\"" + encodeURI(url) + '")' + (/^[a-z0-9]+$/.test(f.format || '') ? ' format("' + f.format + '")' : '') + ';font-display:swap}' : '';
  }).join('');
  injectStyle('font-manager-faces', css);
  const tag = document.getElementById('font-manager-faces');
  if (tag) tag.textContent = css;
}

async function loadFonts() {
  const res = await api('/api/fonts?all=1');
  if (res.ok && Array.isArray(res.body.fonts)) fonts = res.body.fonts;
}

async function changed(res) {
  if (!res.ok) {
    showToast((res.status && res.body.error) || (res.status ? 'Request failed (' + res.status + ')' : 'Failed'), 'error');
  } else {
    await callHook('loadChatFonts');
  }
  await loadFonts();
  renderFontManager();
}

export function renderFontManager() {
  const list = $('font-manager-list');
  if (!list) return;
  sampleFaces();
  list.textContent = fonts.length ? '' : 'No fonts yet';
  fonts.forEach((f, i) => {
    const sample = el('span', { class: 'fm-sample', text: 'Aa' });
    if (/^[A-Za-z0-9 _-]+$/.test(f.family || '')) sample.style.fontFamily = "'" + f.family + "', " + (f.fallback || 'cursive');
    const label = el('input', { class: 'fm-label', maxlength: '40', value: f.label || '' });
    label.addEventListener('change', async () => {
      const v = label.value.trim();
      if (v && v !== f.label) changed(await api('/api/fonts/' + encodeURIComponent(f.key), { method: 'PUT', json: { label: v } }));
    });
    const swap = (step) => async () => {
      const order = R.moved(fonts, i, step);
      if (!order) return;
      const j = i + step;
      const a = await api('/api/fonts/' + encodeURIComponent(f.key), { method: 'PUT', json: { sort_order: fonts[j].sort_order } });
      const b = await api('/api/fonts/' + encodeURIComponent(fonts[j].key), { method: 'PUT', json: { sort_order: f.sort_order } });
      changed(a.ok ? b : a);
    };
    const enabled = el('input', { type: 'checkbox', class: 'fm-enabled', title: 'Enabled' });
    enabled.checked = !!f.enabled;
    enabled.addEventListener('change', async () => changed(await api('/api/fonts/' + encodeURIComponent(f.key), { method: 'PUT', json: { enabled: enabled.checked } })));
    const del = el('button', { class: 'fm-delete', text: '🗑', disabled: !!f.is_system, title: f.is_system ? "Built-in fonts can't be deleted" : 'Delete' });
    del.addEventListener('click', async () => {
      if (!(await showDialog({ title: 'Delete font', text: 'Delete "' + f.label + '"? Messages already using it fall back to the default font.', okLabel: 'Delete', danger: true }))) return;
      changed(await api('/api/fonts/' + encodeURIComponent(f.key), { method: 'DELETE' }));
    });
    list.append(el('div', { class: 'fm-row', 'data-key': f.key }, sample, el('div', { class: 'fm-main' }, label,
      el('div', { class: 'fm-meta', text: (f.is_system ? 'built-in' : 'uploaded') + ' · ' + String(f.format || '').toUpperCase() })),
    el('button', { class: 'fm-up', text: '↑', disabled: i === 0, onclick: swap(-1) }), el('button', { class: 'fm-down', text: '↓', disabled: i === fonts.length - 1, onclick: swap(1) }),
    enabled, del));
  });
}

export async function openFontManager() {
  $('font-manager-modal')?.remove();
  injectStyle('font-manager-styles', `
#font-manager-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
#font-manager-modal .fm-box{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);width:min(560px,96vw);max-height:90vh;overflow:auto;border-radius:10px;padding:14px;display:flex;flex-direction:column;gap:8px;font-size:13px}
.fm-row{display:flex;gap:6px;align-items:center;border-bottom:1px solid var(--border-color,#333);padding:4px 0}.fm-row .fm-main{flex:1}.fm-sample{font-size:22px;width:40px}`);
  const root = el('div', { id: 'font-manager-modal' });
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const close = () => root.remove();
  root.addEventListener('click', (e) => {
    if (e.target === root) close();
  });
  const file = el('input', { id: 'font-manager-file', type: 'file', accept: '.ttf,.otf,.woff,.woff2' });
  const name = el('input', { id: 'font-manager-label', maxlength: '40', placeholder: 'Display name' });
  const fallback = el('select', { id: 'font-manager-fallback' }, ...['cursive', 'sans-serif', 'serif', 'monospace'].map((v) => el('option', { value: v, text: v })));
  const status = el('div', { id: 'font-manager-status' });
  const add = el('button', { id: 'font-manager-add', text: 'Add font' });
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    if (f && !name.value.trim()) name.value = R.fontLabelFromFile(f.name);
  });
  add.addEventListener('click', async () => {
    const f = file.files && file.files[0];
    status.style.color = 'var(--color-danger,#e74c3c)';
    if (!f) return (status.textContent = 'Pick a font file first');
    if (f.size > 5 * 1024 * 1024) return (status.textContent = 'Font file is larger than 5 MB');
    add.disabled = true;
    status.style.color = '';
    status.textContent = 'Uploading…';
    const form = new FormData();
    form.append('font', f, f.name);
    form.append('label', name.value.trim());
    form.append('fallback', fallback.value);
    const res = await api('/api/upload-font', { method: 'POST', form });
    add.disabled = false;
    if (!res.ok) {
      status.style.color = 'var(--color-danger,#e74c3c)';
      status.textContent = (res.status && res.body.error) || 'Upload failed (' + res.status + ')';
      return;
    }
    file.value = '';
    name.value = '';
    fallback.value = 'cursive';
    status.style.color = 'var(--color-success,#2ecc71)';
    status.textContent = 'Font added';
    await callHook('loadChatFonts');
    await loadFonts();
    renderFontManager();
  });
  root.append(el('div', { class: 'fm-box' }, el('b', { text: '🔤 Chat Fonts' }),
    el('div', { text: 'Upload custom fonts for the message formatting menu — changes reach everyone instantly.' }),
    el('div', { class: 'fm-add' }, file, el('div', { class: 'fm-hint', text: 'TTF, OTF, WOFF or WOFF2 · up to 5 MB' }), name, fallback, add, status),
    el('div', { id: 'font-manager-list' }), el('button', { id: 'font-manager-close', text: 'Close', onclick: close })));
  document.body.appendChild(root);
  renderFontManager();
  await callHook('loadChatFonts');
  await loadFonts();
  renderFontManager();
}

// "fonts-updated": an open manager follows the server's list.
export async function onFontsUpdated() {
  if (!$('font-manager-modal')) return;
  await loadFonts();
  renderFontManager();
}
