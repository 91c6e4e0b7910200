// The Room Options window of one room: the picture with its crop step, the switches, the room
// type, region and name, the disabled, banned and kicked lists, and the room's log.
import { S } from '../state.js';
import { callHook } from '../hooks.js';
import { api } from '../http.js';
import { escapeHtml, getMaxFloatModalZ, injectStyle, resolveUrl } from '../helpers.js';
import * as R from './rules.js';

const SAVING_MS = 2500;
const STATUS_MS = 3000;

const channelOf = (code) => (S.channels || []).find((c) => c && c.code === code) || null;
const modal = () => document.getElementById('room-options-modal');
export const openFor = (code) => {
  const m = modal();
  return m && m.dataset.code === code ? m : null;
};

function rights(code) {
  const u = S.user;
  const ch = channelOf(code);
  const id = u ? Number(u.id) : -1;
  const admin = !!(u && u.isAdmin);
  const owner = !!(ch && Number(ch.created_by) === id);
  return { admin, owner, ownerOrAdmin: admin || owner, sub: !!(ch && ch.parent_channel_id) };
}

// Sends when there is a socket; the window follows the server's answer events either way.
function emit(event, payload) {
  if (S.socket) S.socket.emit(event, payload);
}

function styles() {
  injectStyle('room-options-styles', `
#room-options-modal{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.45)}
#room-options-modal .ro-box{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);width:min(560px,96vw);max-height:90vh;display:flex;flex-direction:column;border-radius:10px;overflow:hidden;font-size:13px}
.ro-head{display:flex;align-items:center;padding:10px 14px;border-bottom:1px solid var(--border-color,#444)}.ro-head h3{flex:1;margin:0;font-size:15px}
.ro-tabs{display:flex;gap:4px;padding:6px 10px;flex-wrap:wrap}.ro-tabs button{background:none;border:1px solid var(--border-color,#555);color:inherit;border-radius:12px;padding:3px 10px;cursor:pointer}
.ro-tabs button.active{background:var(--accent,#5865f2);color:#fff}
.ro-panel{display:none;padding:10px 14px;overflow:auto}.ro-panel.active{display:block}
.ro-row{display:flex;gap:8px;align-items:center;padding:5px 0;border-bottom:1px solid var(--border-color,#333)}.ro-row .ro-text{flex:1;min-width:0}
.ro-desc{opacity:.7;font-size:12px}.ro-status{min-height:16px;margin-top:6px}.ro-status.error{color:var(--color-danger,#e74c3c)}
.ro-avatar-preview{width:72px;height:72px;border-radius:12px;display:flex;align-items:center;justify-content:center;font-size:30px;background:rgba(255,255,255,.06);overflow:hidden}
.ro-avatar-preview img{width:100%;height:100%;object-fit:cover}
.ro-types button.selected{outline:2px solid var(--accent,#5865f2)}
.room-log-critical{border-left:3px solid #e74c3c;padding-left:6px}.room-log-warning{border-left:3px solid #f1c40f;padding-left:6px}
#room-avatar-crop{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.6)}
#room-avatar-crop .ro-box{padding:12px;gap:8px;display:flex;flex-direction:column;width:auto;align-items:center}
#room-avatar-crop canvas{cursor:crosshair;max-width:460px}`);
}

// Shows a text in a status line, for a while when `ms` is given.
function setStatus(node, text, cls = '', ms = 0) {
  if (!node) return;
  node.textContent = text;
  node.classList.toggle('error', cls === 'error');
  node.classList.toggle('success', cls === 'success');
  clearTimeout(node._t);
  if (ms) {
    node._t = setTimeout(() => {
      node.textContent = '';
    }, ms);
  }
}

const saving = (node) => setStatus(node, 'Saving…', '', SAVING_MS);

// ---- The window ----

export function toggleRoomOptions(code) {
  const open = modal();
  if (open) {
    const same = open.dataset.code === code;
    open.remove();
    if (same) return;
  }
  styles();
  const r = rights(code);
  const tabs = [['avatar', 'Avatar'], ['settings', 'Settings'], ['disabled', 'Disabled'], ['banned', 'Banned'], ['kicked', 'Kicked']];
  if (r.ownerOrAdmin) tabs.push(['logs', 'Logs']);
  const root = document.createElement('div');
  root.id = 'room-options-modal';
  root.dataset.code = code;
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.innerHTML = '<div class="ro-box" role="dialog" aria-label="Room Options"><div class="ro-head"><h3>👑 Room Options</h3>' +
    '<button type="button" class="ro-close" aria-label="Close">✕</button></div>' +
    '<div class="ro-tabs">' + tabs.map(([k, l], i) => '<button type="button" data-tab="' + k + '"' + (i === 0 ? ' class="active"' : '') + '>' + l + '</button>').join('') + '</div>' +
    tabs.map(([k], i) => '<div class="ro-panel' + (i === 0 ? ' active' : '') + '" data-panel="' + k + '">' + (k === 'avatar' ? '' : '<div class="ro-list">Loading…</div>') +
      (k === 'logs' ? '<button type="button" class="ro-more" style="display:none">Load more</button>' : '') + '</div>').join('') + '</div>';
  document.body.appendChild(root);
  root.addEventListener('click', (e) => {
    if (e.target === root || e.target.closest('.ro-close')) root.remove();
  });
  root.querySelector('.ro-tabs').addEventListener('click', (e) => {
    const b = e.target.closest('button[data-tab]');
    if (b) chooseTab(root, code, b.dataset.tab);
  });
  root.querySelector('.ro-more')?.addEventListener('click', () => emit('get-room-logs', { channelCode: code, offset: Number(root.dataset.logOffset) || 0 }));
  renderAvatarTab(code, root);
}

function chooseTab(root, code, tab) {
  for (const b of root.querySelectorAll('.ro-tabs button')) b.classList.toggle('active', b.dataset.tab === tab);
  for (const p of root.querySelectorAll('.ro-panel')) p.classList.toggle('active', p.dataset.panel === tab);
  if (tab === 'logs') emit('get-room-logs', { channelCode: code });
  else if (tab !== 'avatar') emit('get-room-options-data', { channelCode: code });
  if (tab === 'settings') renderRoomSettingsTab(code, root);
}

const panel = (root, name) => root.querySelector('.ro-panel[data-panel="' + name + '"]');

// ---- Avatar ----

function roomGlyph(ch) {
  if (ch && ch.is_private) return '🔒';
  if (ch && Number(ch.voice_enabled) === 0) return '#';
  return '🔊';
}

function renderAvatarTab(code, root) {
  const p = panel(root, 'avatar');
  const ch = channelOf(code);
  p.innerHTML = '<div class="ro-row"><div class="ro-avatar-preview" title="Current avatar"></div><div class="ro-text">Current avatar' +
    '<div class="ro-desc">JPEG, PNG, GIF or WebP · Max 2 MB</div></div></div>' +
    '<div style="display:flex;gap:6px;margin-top:8px"><button type="button" class="ro-upload">Upload Image</button>' +
    '<input type="file" class="ro-file" accept="image/jpeg,image/png,image/gif,image/webp" style="display:none"></div>' +
    '<div class="ro-status"></div>';
  const preview = p.querySelector('.ro-avatar-preview');
  const status = p.querySelector('.ro-status');
  const buttons = p.querySelector('.ro-upload').parentElement;
  const showPicture = (url) => {
    preview.textContent = '';
    const src = url ? resolveUrl(url) : '';
    if (src) {
      const img = document.createElement('img');
      img.alt = '';
      img.src = src;
      preview.appendChild(img);
    } else {
      preview.textContent = roomGlyph(ch);
    }
    let remove = p.querySelector('.ro-remove');
    if (src && !remove) {
      remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'ro-remove';
      remove.textContent = 'Remove';
      remove.addEventListener('click', () => removeRoomAvatar(code, { status, showPicture }));
      buttons.appendChild(remove);
    } else if (!src && remove) {
      remove.remove();
    }
  };
  showPicture(ch && ch.avatar);
  const file = p.querySelector('.ro-file');
  p.querySelector('.ro-upload').addEventListener('click', () => file.click());
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    file.value = '';
    if (!f) return;
    cropRoomAvatar(f, (chosen) => uploadAvatar(code, chosen, { status, showPicture }));
  });
}

async function uploadAvatar(code, file, view) {
  setStatus(view.status, 'Uploading…');
  const form = new FormData();
  form.append('avatar', file, file.name || 'avatar.jpg');
  const res = await api('/api/upload-room-avatar?channelCode=' + encodeURIComponent(code), { method: 'POST', form });
  if (res.status === 0) return setStatus(view.status, 'Upload failed', 'error');
  if (!res.ok || !res.body.url) return setStatus(view.status, res.body.error || 'Upload failed', 'error');
  setStatus(view.status, 'Avatar updated!', 'success', STATUS_MS);
  view.showPicture(res.body.url);
  callHook('applyRoomAvatar', code, res.body.url);
}

export async function removeRoomAvatar(code, view) {
  const res = await api('/api/remove-room-avatar', { method: 'POST', json: { channelCode: code } });
  if (!res.ok) return setStatus(view.status, (res.status && res.body.error) || 'Failed to remove avatar', 'error');
  view.showPicture('');
  setStatus(view.status, 'Avatar removed', 'success', STATUS_MS);
  callHook('applyRoomAvatar', code, '');
}

// The crop step: the whole file, the cut selection, or nothing when closed.
export function cropRoomAvatar(file, upload) {
  document.getElementById('room-avatar-crop')?.remove();
  const url = URL.createObjectURL(file);
  const img = new Image();
  img.onerror = () => {
    URL.revokeObjectURL(url);
    upload(file);
  };
  img.onload = () => {
    const s = R.cropScale(img.naturalWidth, img.naturalHeight);
    const cw = Math.max(1, Math.round(img.naturalWidth * s));
    const chh = Math.max(1, Math.round(img.naturalHeight * s));
    const root = document.createElement('div');
    root.id = 'room-avatar-crop';
    root.style.zIndex = String(getMaxFloatModalZ() + 2);
    root.innerHTML = '<div class="ro-box"><div class="ro-head" style="width:100%"><h3>Choose Upload Area</h3><button type="button" class="ro-close" aria-label="Close">✕</button></div>' +
      '<canvas></canvas><div class="ro-desc">Drag to move · Drag corners/edges to resize</div>' +
      '<div style="display:flex;gap:8px"><button type="button" class="ro-full">Upload Full Image</button><button type="button" class="ro-crop">Crop &amp; Upload</button></div></div>';
    document.body.appendChild(root);
    const canvas = root.querySelector('canvas');
    canvas.width = cw;
    canvas.height = chh;
    const g = canvas.getContext('2d');
    let sel = R.initialSelection(cw, chh);
    const draw = () => {
      g.clearRect(0, 0, cw, chh);
      g.drawImage(img, 0, 0, cw, chh);
      g.fillStyle = 'rgba(0,0,0,0.58)';
      g.fillRect(0, 0, cw, sel.y);
      g.fillRect(0, sel.y + sel.h, cw, chh - sel.y - sel.h);
      g.fillRect(0, sel.y, sel.x, sel.h);
      g.fillRect(sel.x + sel.w, sel.y, cw - sel.x - sel.w, sel.h);
      g.strokeStyle = '#fff';
      g.lineWidth = 1.5;
      g.strokeRect(sel.x, sel.y, sel.w, sel.h);
      g.strokeStyle = 'rgba(255,255,255,0.22)';
      g.beginPath();
      for (const f of [1 / 3, 2 / 3]) {
        g.moveTo(sel.x + sel.w * f, sel.y);
        g.lineTo(sel.x + sel.w * f, sel.y + sel.h);
        g.moveTo(sel.x, sel.y + sel.h * f);
        g.lineTo(sel.x + sel.w, sel.y + sel.h * f);
      }
      g.stroke();
      g.fillStyle = '#fff';
      for (const [hx, hy] of [[0, 0], [0.5, 0], [1, 0], [1, 0.5], [1, 1], [0.5, 1], [0, 1], [0, 0.5]]) {
        g.fillRect(sel.x + sel.w * hx - 4.5, sel.y + sel.h * hy - 4.5, 9, 9);
      }
    };
    draw();
    const point = (e) => {
      const b = canvas.getBoundingClientRect();
      return { x: ((e.clientX - b.left) * cw) / b.width, y: ((e.clientY - b.top) * chh) / b.height };
    };
    let drag = null;
    canvas.addEventListener('pointerdown', (e) => {
      const at = point(e);
      drag = { mode: R.hitTest(sel, at.x, at.y) || 'new', at, start: { ...sel } };
      canvas.setPointerCapture(e.pointerId);
    });
    canvas.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const at = point(e);
      sel = drag.mode === 'new' ? R.drawnSelection(drag.at.x, drag.at.y, at.x, at.y, cw, chh)
        : R.dragSelection(drag.mode, drag.start, at.x - drag.at.x, at.y - drag.at.y, cw, chh);
      draw();
    });
    canvas.addEventListener('pointerup', () => {
      drag = null;
    });
    const close = () => {
      root.remove();
      URL.revokeObjectURL(url);
    };
    root.querySelector('.ro-close').addEventListener('click', close);
    root.querySelector('.ro-full').addEventListener('click', () => {
      close();
      upload(file);
    });
    root.querySelector('.ro-crop').addEventListener('click', () => {
      const src = R.cropSource(sel, s);
      if (!src) {
        close();
        return upload(file);
      }
      const out = document.createElement('canvas');
      out.width = src.w;
      out.height = src.h;
      out.getContext('2d').drawImage(img, src.x, src.y, src.w, src.h, 0, 0, src.w, src.h);
      const type = R.cropType(file.type);
      out.toBlob((blob) => {
        close();
        upload(blob ? new File([blob], 'avatar.jpg', { type }) : file);
      }, type, 0.92);
    });
  };
  img.src = url;
}

// ---- Settings ----

export function renderRoomSettingsTab(code, root = openFor(code)) {
  if (!root) return;
  const p = panel(root, 'settings');
  const settings = S.roomSettings[code] || {};
  const ch = channelOf(code);
  const r = rights(code);
  if (p.dataset.built) {
    // Redrawn from the server's answer: the values follow, the status lines stay.
    for (const box of p.querySelectorAll('[data-switch]')) box.checked = R.switchOn(settings, box.dataset.switch);
    const type = R.roomTypeOf(ch);
    for (const b of p.querySelectorAll('[data-type]')) b.classList.toggle('selected', b.dataset.type === type);
    const region = p.querySelector('.ro-region select');
    if (region && ch) region.value = ch.country_code || '';
    return;
  }
  p.dataset.built = '1';
  let html = '<div><b>Room Feature Toggles</b><div class="ro-desc">Control which features are available to users in this room.</div></div>';
  for (const [key, label, icon, desc] of R.SWITCHES) {
    html += '<label class="ro-row"><span>' + icon + '</span><span class="ro-text">' + escapeHtml(label) + '<div class="ro-desc">' + escapeHtml(desc) +
      '</div></span><input type="checkbox" data-switch="' + key + '"' + (R.switchOn(settings, key) ? ' checked' : '') + '></label>';
  }
  html += '<button type="button" class="ro-save">Save Settings</button><div class="ro-status ro-save-status"></div>';
  if (r.ownerOrAdmin && !r.sub) {
    const type = R.roomTypeOf(ch);
    html += '<div style="margin-top:12px"><b>Room Type</b><div class="ro-desc">Private rooms are invite-only and hidden from the room browser. General and 18+ rooms are listed under their own tab.</div>' +
      '<div class="ro-types">' + R.ROOM_TYPES.map(([k, l, i]) => '<button type="button" data-type="' + k + '"' + (k === type ? ' class="selected"' : '') + '>' + i + ' ' + l + '</button>').join('') + '</div>' +
      '<div class="ro-region"></div><div class="ro-status ro-type-status"></div></div>';
  }
  const tier = R.roomTierOf(S._serviceCatalog, ch && ch.owner_sub_tier);
  const showRename = r.owner && !r.sub && R.roomTierCanRename(tier);
  if (showRename) {
    const limit = R.roomNameLimitOf(tier);
    const label = R.tierLabel(tier.id);
    html += '<div style="margin-top:12px" class="ro-rename"><b>✏️ Rename Room</b> <span class="ro-tier-badge"></span>' +
      '<div class="ro-desc">Change the name of your room. Your ' + escapeHtml(label) + ' subscription allows special characters, up to ' + limit + ' characters.</div>' +
      '<input type="text" class="ro-name" maxlength="' + limit + '"> <button type="button" class="ro-rename-btn">Rename</button><div class="ro-status ro-rename-status"></div></div>';
  }
  p.innerHTML = html;
  const q = (s) => p.querySelector(s);
  q('.ro-save').addEventListener('click', () => {
    const checked = {};
    for (const box of p.querySelectorAll('[data-switch]')) checked[box.dataset.switch] = box.checked;
    emit('room-save-settings', R.switchPayload(code, checked));
    saving(q('.ro-save-status'));
  });
  if (q('.ro-types')) {
    const regionHost = q('.ro-region');
    const region = window.RoomRegion;
    if (region && typeof region.pickerHtml === 'function') {
      regionHost.innerHTML = region.pickerHtml('room-options-region-' + code, ch && ch.country_code);
      regionHost.querySelector('select')?.addEventListener('change', (e) => {
        emit('set-room-region', { channelCode: code, countryCode: e.target.value });
        saving(q('.ro-type-status'));
      });
    }
    q('.ro-types').addEventListener('click', async (e) => {
      const b = e.target.closest('button[data-type]');
      if (!b || b.dataset.type === R.roomTypeOf(channelOf(code))) return;
      if (b.dataset.type === 'adult' && window.AdultRooms && !(await window.AdultRooms.confirm('switch'))) return;
      emit('set-room-type', { channelCode: code, type: b.dataset.type });
      saving(q('.ro-type-status'));
    });
  }
  if (showRename) {
    const badge = q('.ro-tier-badge');
    badge.textContent = R.tierLabel(tier.id);
    badge.style.color = /^#[0-9a-f]{3,8}$/i.test(tier.color || '') ? tier.color : '#888';
    const field = q('.ro-name');
    field.placeholder = (ch && ch.name) || '';
    const rename = () => {
      const name = field.value.trim();
      if (!name) return setStatus(q('.ro-rename-status'), 'Enter a name first.', 'error');
      emit('rename-channel', { code, name });
      saving(q('.ro-rename-status'));
      field.value = '';
    };
    q('.ro-rename-btn').addEventListener('click', rename);
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') rename();
    });
  }
}

// ---- Lists ----

function listRows(list, rows, empty, make) {
  list.innerHTML = '';
  if (!rows.length) {
    list.textContent = empty;
    return;
  }
  for (const row of rows) list.appendChild(make(row));
}

function actionRow(name, line, reason, label, act) {
  const row = document.createElement('div');
  row.className = 'ro-row';
  row.innerHTML = '<div class="ro-text"><b></b><div class="ro-desc ro-by"></div><div class="ro-desc ro-reason"></div></div><button type="button"></button>';
  row.querySelector('b').textContent = name;
  row.querySelector('.ro-by').textContent = line;
  row.querySelector('.ro-reason').textContent = reason;
  const b = row.querySelector('button');
  b.textContent = label;
  b.addEventListener('click', () => {
    b.disabled = true;
    act();
  });
  return row;
}

export function drawLists(code, data, root) {
  const undo = (event, userId) => {
    emit(event, { userId, channelCode: code, ...(event === 'room-disable-user' ? { remove: true } : {}) });
    // The lists follow what the server now holds.
    setTimeout(() => emit('get-room-options-data', { channelCode: code }), 400);
  };
  const by = (name, at) => 'By ' + (name || 'Unknown') + ' · ' + R.shortDate(at);
  if (Array.isArray(data.bans)) {
    listRows(panel(root, 'banned').querySelector('.ro-list'), data.bans, 'No banned users', (b) =>
      actionRow(b.username, by(b.banned_by_name, b.created_at), b.reason || 'No reason', 'Unban', () => undo('room-unban-user', b.user_id)));
  }
  if (Array.isArray(data.kicks)) {
    listRows(panel(root, 'kicked').querySelector('.ro-list'), data.kicks, 'No kicked users', (k) =>
      actionRow(k.username, by(k.banned_by_name, k.created_at), k.reason || 'No reason', 'Unkick', () => undo('unkick-user', k.user_id)));
  }
  if (Array.isArray(data.disabled)) {
    listRows(panel(root, 'disabled').querySelector('.ro-list'), data.disabled, 'No disabled users', (d) =>
      actionRow(d.display_name || d.username, by(d.disabled_by_name, d.created_at), d.reason || 'No reason given', 'Re-enable',
        () => undo('room-disable-user', d.user_id)));
  }
}

// ---- Logs ----

export function renderRoomLogs(data) {
  const root = data && openFor(data.channelCode);
  const p = root && panel(root, 'logs');
  if (!p) return;
  const list = p.querySelector('.ro-list');
  const logs = Array.isArray(data.logs) ? data.logs : [];
  const offset = Number(data.offset) || 0;
  if (!offset) {
    list.innerHTML = '';
    if (!logs.length) list.textContent = 'No log entries yet';
  }
  for (const entry of logs) {
    const row = document.createElement('div');
    row.className = 'ro-row room-log-entry room-log-' + (entry.severity || 'info');
    const text = document.createElement('div');
    text.className = 'ro-text';
    const head = document.createElement('div');
    head.textContent = (R.CATEGORY_ICONS[entry.category] || '') + ' ' + (entry.actor_name || 'Unknown');
    const line = document.createElement('div');
    line.className = 'ro-log-action';
    line.textContent = R.logAction(entry, data.roomId) + ' · ' + R.logTime(entry.created_at);
    text.append(head, line);
    for (const l of R.roomLogLines(entry, entry.metadata)) {
      const d = document.createElement('div');
      d.className = 'ro-desc';
      d.textContent = l;
      text.appendChild(d);
    }
    row.appendChild(text);
    list.appendChild(row);
  }
  root.dataset.logOffset = String(offset + logs.length);
  p.querySelector('.ro-more').style.display = data.hasMore ? '' : 'none';
}
