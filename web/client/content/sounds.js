// The sound manager: the community's notification sounds with a preview, and for
// administrators upload and deletion of uploaded sounds.
import { S } from '../state.js';
import { api } from '../http.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { el, getMaxFloatModalZ, resolveUrl } from '../helpers.js';
import * as P from '../permissions.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const staff = () => P.isAdminOrDeveloper(S.user);

async function loadSounds() {
  const list = $('sound-manager-list');
  if (!list) return;
  list.textContent = 'Loading...';
  const res = await api('/api/sounds');
  if (!list.isConnected) return;
  if (!res.ok) {
    list.textContent = 'Failed to load sounds.';
    return;
  }
  const sounds = Array.isArray(res.body.sounds) ? res.body.sounds : [];
  list.textContent = sounds.length ? '' : 'No sounds available.';
  for (const s of sounds) {
    const play = el('button', { class: 'sm-play', title: 'Preview', text: '▶️' });
    play.addEventListener('click', () => {
      const src = resolveUrl(s.url);
      if (src) new Audio(src).play().catch(() => {});
    });
    const row = el('div', { class: 'sm-row', 'data-name': s.name }, el('span', { class: 'sm-name', text: String(s.name || '') }), play);
    if (staff() && R.isUploadedSound(s)) {
      const del = el('button', { class: 'sm-delete danger', title: 'Delete', text: '🗑️' });
      del.addEventListener('click', async () => {
        if (!(await showDialog({ title: 'Delete Sound', text: 'Delete "' + s.name + '"?', okLabel: 'Delete', danger: true }))) return;
        const r = await api('/api/sounds/' + encodeURIComponent(s.name), { method: 'DELETE' });
        if (!r.ok) showToast('Failed to delete.', 'error');
        loadSounds();
      });
      row.append(del);
    }
    list.append(row);
  }
}

export function openSoundManager() {
  $('sound-manager-modal')?.remove();
  const root = el('div', { id: 'sound-manager-modal', class: 'mm-overlay', style: 'position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)' });
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const close = () => root.remove();
  root.addEventListener('click', (e) => {
    if (e.target === root) close();
  });
  const box = el('div', { class: 'sm-box', style: 'background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);padding:14px;border-radius:10px;min-width:360px;max-height:85vh;overflow:auto;display:flex;flex-direction:column;gap:8px' },
    el('b', { text: '🔊 Sound Manager' }), el('div', { text: 'Browse, preview, and manage notification sounds' }));
  if (staff()) {
    const file = el('input', { id: 'sound-manager-file', type: 'file', accept: 'audio/*' });
    const name = el('input', { id: 'sound-manager-name', maxlength: '32', placeholder: 'Name (optional)' });
    const status = el('div', { id: 'sound-manager-status' });
    const upload = el('button', { id: 'sound-manager-upload', text: 'Upload' });
    upload.addEventListener('click', async () => {
      const f = file.files && file.files[0];
      if (!f) {
        status.textContent = 'Choose an audio file.';
        return;
      }
      const form = new FormData();
      form.append('sound', f, f.name);
      if (name.value.trim()) form.append('name', name.value.trim());
      const res = await api('/api/upload-sound', { method: 'POST', form });
      if (res.status === 0) {
        status.textContent = 'Network error.';
        return;
      }
      if (!res.ok) {
        status.textContent = res.body.error || 'Upload failed.';
        return;
      }
      file.value = '';
      name.value = '';
      status.textContent = 'Sound uploaded.';
      loadSounds();
    });
    box.append(el('div', { class: 'sm-upload' }, file, name, upload), status);
  }
  box.append(el('div', { id: 'sound-manager-list' }), el('button', { id: 'sound-manager-close', text: 'Close', onclick: close }));
  root.append(box);
  document.body.appendChild(root);
  loadSounds();
}
