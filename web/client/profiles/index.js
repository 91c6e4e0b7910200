// Profiles and status: the own profile's edit dialog, the read-only profile card, the home
// status picker with its custom text, automatic away, and the server's profile events.
import { S, localGet, localSet, saveUser } from '../state.js';
import { escapeHtml, safeMediaUrl, validHexColor, nameColorOf, injectStyle, getMaxFloatModalZ, findCatalogItem,
  crownBadgeHtml } from '../helpers.js';
import { callHook, redraw } from '../hooks.js';
import { showToast } from '../notifications.js';
import { showFieldError, clearFieldErrors } from '../dialogs.js';
import { hostWindowFactory, currentHostWindow } from '../host.js';
import * as W from '../windows/index.js';
import { withNickname } from '../messages/index.js';
import { api } from '../http.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const connected = () => !!(S.socket && S.socket.connected);
const emit = (event, payload) => {
  if (connected()) S.socket.emit(event, payload);
};
const isSelf = (id) => !!S.user && Number(S.user.id) === Number(id);

// Window-local state.
let pendingFile = null;
let chosenShape = 'circle';
let renamePending = false;
let renameCloseTimer = null;
let shownProfileId = null;
let lastProfile = null;
let avatarStatusTimer = null;

// ---- styles ---------------------------------------------------------------------------

const CSS = `
.profile-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
.profile-dialog{background:var(--card,#1e1f24);color:var(--text,#eee);border-radius:12px;padding:16px;width:min(380px,94vw);max-height:94vh;overflow:auto;box-sizing:border-box;display:flex;flex-direction:column;gap:10px}
.profile-dialog h3{margin:0;font-size:16px}
.profile-dialog label{font-size:12px;color:var(--text-muted,#aaa)}
.profile-dialog input[type=text],.profile-dialog textarea{width:100%;box-sizing:border-box}
.profile-row{display:flex;gap:8px;align-items:center}
.profile-hint{font-size:11px;color:var(--text-muted,#aaa)}
.profile-avatar-preview{width:72px;height:72px;border-radius:50%;overflow:hidden;display:flex;align-items:center;justify-content:center;font-size:30px;font-weight:700;color:#fff;background:linear-gradient(135deg,var(--accent,#6c5ce7),var(--accent-2,#a29bfe));flex:none}
.profile-avatar-preview img{width:100%;height:100%;object-fit:cover}
#edit-profile-shapes{flex-wrap:wrap}
.avatar-shape-btn.active{outline:2px solid var(--accent,#6c5ce7)}
.avatar-rounded{border-radius:22%!important}.avatar-squircle{border-radius:35%!important}
.avatar-hex{clip-path:polygon(25% 4%,75% 4%,100% 50%,75% 96%,25% 96%,0 50%);border-radius:0!important}
.avatar-diamond{clip-path:polygon(50% 0,100% 50%,50% 100%,0 50%);border-radius:0!important}
.profile-popout{position:fixed;inset:0;overflow:auto;background:var(--bg,#15161a);color:var(--text,#eee)}
.profile-card{--profile-accent:var(--accent,#6c5ce7);display:flex;flex-direction:column;align-items:center;gap:6px;padding:12px;text-align:center}
.profile-card-avatar{width:88px;height:88px;border-radius:50%;overflow:hidden;display:flex;align-items:center;justify-content:center;font-size:36px;font-weight:700;color:#fff;background:var(--profile-accent)}
.profile-card-avatar img{width:100%;height:100%;object-fit:cover}
.profile-card-name{font-size:18px;font-weight:700;color:var(--profile-accent)}
.profile-card-handle,.profile-card-joined,.profile-card-private{font-size:12px;color:var(--text-muted,#aaa)}
.profile-card-roles{display:flex;flex-wrap:wrap;gap:4px;justify-content:center}
.profile-role-chip{font-size:11px;padding:2px 6px;border-radius:8px;border:1px solid currentColor}
.profile-card-bio{white-space:pre-wrap;word-break:break-word}
.profile-card-buttons{display:flex;gap:6px;flex-wrap:wrap;justify-content:center}
.profile-status-dot{width:10px;height:10px;border-radius:50%;display:inline-block;background:#6b7280}
.profile-status-dot.online{background:var(--success,#2ecc71)}.profile-status-dot.away{background:var(--warning,#f1c40f)}.profile-status-dot.dnd{background:var(--danger,#e74c3c)}
.status-picker{position:fixed;background:var(--card,#1e1f24);color:var(--text,#eee);border-radius:10px;padding:8px;box-shadow:0 6px 24px rgba(0,0,0,.4);display:flex;flex-direction:column;gap:4px;min-width:190px}
.status-picker input{width:100%;box-sizing:border-box}
.status-option{display:flex;align-items:center;gap:8px;background:none;border:0;color:inherit;text-align:left;padding:5px 6px;border-radius:6px;cursor:pointer}
.status-option:hover{background:rgba(127,127,127,.18)}
.home-status-control{cursor:pointer}
`;

// ---- overlays -------------------------------------------------------------------------

function overlay(id, html, onBackdrop) {
  $(id)?.remove();
  const root = document.createElement('div');
  root.id = id;
  root.className = 'profile-overlay';
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.innerHTML = html;
  if (onBackdrop) root.addEventListener('click', (e) => { if (e.target === root) onBackdrop(); });
  document.body.appendChild(root);
  return root;
}

// ---- home status ----------------------------------------------------------------------

export function renderHomeStatus() {
  const user = S.user;
  if (!user) return;
  const dot = $('home-status-dot');
  if (dot) dot.className = 'status-dot ' + (['away', 'dnd', 'invisible'].includes(user.status) ? user.status : 'online');
  const el = $('home-status-text');
  if (!el) return;
  const text = typeof user.statusText === 'string' ? user.statusText : '';
  const links = window.StatusLinks;
  if (text && links && typeof links.html === 'function') el.innerHTML = links.html(text);
  else el.textContent = text;
  el.hidden = !text;
}

function closeStatusPicker() {
  $('status-picker')?.remove();
  document.removeEventListener('mousedown', outsidePicker, true);
}

function outsidePicker(e) {
  const picker = $('status-picker');
  const control = $('home-status-control');
  if (picker && !picker.contains(e.target) && !(control && control.contains(e.target))) closeStatusPicker();
}

function toggleStatusPicker() {
  if ($('status-picker')) return closeStatusPicker();
  const anchor = $('home-status-dot') || $('home-status-control');
  if (!anchor || !S.user) return;
  const picker = document.createElement('div');
  picker.id = 'status-picker';
  picker.className = 'status-picker';
  picker.style.zIndex = String(getMaxFloatModalZ() + 500);
  picker.innerHTML = `<input type="text" id="status-picker-text" maxlength="${R.STATUS_TEXT_MAX}" placeholder="Set a custom status…">` +
    R.STATUSES.map(([value, label]) => `<button type="button" class="status-option" data-status="${value}">` +
      `<span class="status-dot ${value}"></span>${escapeHtml(label)}</button>`).join('');
  document.body.appendChild(picker);
  const input = $('status-picker-text');
  input.value = S.user.statusText || '';
  const rect = anchor.getBoundingClientRect();
  const place = R.pickerPlacement(rect, window.innerHeight);
  picker.style.left = Math.max(4, rect.left) + 'px';
  if (place.side === 'below') picker.style.top = place.top + 'px';
  else picker.style.bottom = place.bottom + 'px';
  picker.dataset.side = place.side;
  picker.addEventListener('click', (e) => {
    const btn = e.target.closest('.status-option');
    if (!btn) return;
    const text = input.value.trim();
    closeStatusPicker();
    applyStatus(btn.dataset.status, text);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const text = input.value.trim();
    closeStatusPicker();
    applyStatus(S.user.status || 'online', text);
  });
  document.addEventListener('mousedown', outsidePicker, true);
  input.focus();
}

async function openRoomCount() {
  let n = (callHook('visibleRoomCodes') || []).length;
  const HW = hostWindowFactory();
  if (HW && typeof HW.getAll === 'function') {
    try {
      for (const w of await HW.getAll()) if (String(w && w.label).startsWith('room-')) n += 1;
    } catch {
      /* no window list: count this window's rooms only */
    }
  }
  return n;
}

function confirmInvisible() {
  return new Promise((resolve) => {
    const done = (answer) => {
      $('invisible-confirm')?.remove();
      resolve(answer);
    };
    const root = overlay('invisible-confirm', '<div class="profile-dialog"><h3>Go invisible?</h3>' +
      '<p>While your status is Invisible you can\'t be in any rooms. Any rooms you have open will be closed.</p>' +
      '<div class="profile-row"><button type="button" class="btn btn-primary" id="invisible-confirm-ok">Go Invisible</button>' +
      '<button type="button" class="btn btn-secondary" id="invisible-confirm-cancel">Cancel</button></div></div>', () => done(false));
    root.querySelector('#invisible-confirm-ok').addEventListener('click', () => done(true));
    root.querySelector('#invisible-confirm-cancel').addEventListener('click', () => done(false));
  });
}

export async function applyStatus(status, statusText = '') {
  if (!R.STATUSES.some(([v]) => v === status) || !S.user) return;
  if (status === 'invisible' && !S.user.isAdmin && (await openRoomCount()) > 0 && !(await confirmInvisible())) return;
  S.statusIsManual = status !== 'online';
  const pair = { status, statusText };
  if (connected()) {
    S.socket.emit('set-status', pair);
  } else {
    S.pendingStatus = pair;
    showToast('Status will be applied once reconnected.', 'info');
  }
}

function onStatusUpdated(p) {
  if (!p || !S.user || typeof p.status !== 'string') return;
  const old = S.user.status;
  S.user.status = p.status;
  S.user.statusText = typeof p.statusText === 'string' ? p.statusText : '';
  saveUser();
  if (p.status === 'invisible' && !S.user.isAdmin) {
    for (const code of callHook('visibleRoomCodes') || []) callHook('leaveRoom', code);
    for (const code of Object.keys(S.roomModalStates || {})) callHook('leaveRoomVoice', code);
  }
  redraw('homeHeader', 'friendsPanel');
  renderHomeStatus();
  if (old === 'invisible' && p.status !== 'invisible') redraw('roomList', 'createRoomButton');
}

// ---- automatic away -------------------------------------------------------------------

let awayTimer = null;
let backTimer = null;

function armAway(ms) {
  clearTimeout(awayTimer);
  awayTimer = setTimeout(onAwayTimer, ms);
}

function setAutoStatus(status) {
  S.user.status = status;
  saveUser();
  renderHomeStatus();
  const pair = { status, statusText: S.user.statusText || '' };
  // Offline, the automatic change waits for the next connect like a picked one.
  if (connected()) S.socket.emit('set-status', pair);
  else S.pendingStatus = pair;
}

function onAwayTimer() {
  awayTimer = null;
  if (S.user && R.awayOnTimer(S.user.status, S.statusIsManual)) setAutoStatus('away');
}

function onActivity() {
  armAway(document.hidden ? R.AWAY_HIDDEN_MS : R.AWAY_MS);
  if (!S.user || backTimer || !R.backOnActivity(S.user.status, S.statusIsManual)) return;
  backTimer = setTimeout(() => {
    backTimer = null;
    if (S.user && R.backOnActivity(S.user.status, S.statusIsManual)) setAutoStatus('online');
  }, R.BACK_DELAY_MS);
}

function installAutoAway() {
  for (const ev of ['keydown', 'click', 'scroll', 'touchstart', 'mousedown']) {
    window.addEventListener(ev, onActivity, { capture: true, passive: true });
  }
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) armAway(R.AWAY_HIDDEN_MS);
    else onActivity();
  });
  armAway(R.AWAY_MS);
}

// ---- edit profile ---------------------------------------------------------------------

function studioTier() {
  const t = callHook('colorStudioPerkTier');
  return typeof t === 'string' ? t : '';
}

function tierLimit(tier) {
  if (!tier) return null;
  try {
    const item = findCatalogItem('user', tier);
    return item && item.nicknameCharLimit;
  } catch {
    return null;
  }
}

function nicknameLimits() {
  const tier = R.perkTierOf(S.user, studioTier());
  const field = $('edit-profile-name');
  return R.nicknameField(S.user, { studioTier: studioTier(), tierLimit: tierLimit(tier), current: field ? field.value : '' });
}

export function refreshNicknameField() {
  const field = $('edit-profile-name');
  const hint = $('edit-profile-name-hint');
  if (!field || !S.user) return;
  const l = nicknameLimits();
  field.disabled = !l.enabled;
  if (l.enabled) {
    field.maxLength = l.fieldMax;
    field.minLength = l.min;
  } else {
    field.removeAttribute('maxlength');
  }
  if (hint) hint.textContent = l.hint;
}

function currentShape() {
  return (S.user && S.user.avatarShape) || localGet('lumet_avatar_shape') || 'circle';
}

function renderAvatarPreview(dataUrl = null) {
  const el = $('edit-profile-avatar-preview');
  if (!el || !S.user) return;
  el.className = 'profile-avatar-preview avatar-' + (R.validShape(chosenShape) ? chosenShape : 'circle');
  const src = dataUrl || safeMediaUrl(S.user.avatar);
  if (src) {
    el.innerHTML = `<img src="${escapeHtml(src)}" alt="">`;
    el.querySelector('img').addEventListener('error', () => { el.textContent = R.letterOf(S.user.displayName || S.user.username); },
      { once: true });
  } else {
    el.textContent = R.letterOf(S.user.displayName || S.user.username);
  }
}

function setAvatarStatus(text, kind = '') {
  const el = $('edit-profile-avatar-status');
  if (!el) return;
  clearTimeout(avatarStatusTimer);
  el.textContent = text;
  el.style.color = kind === 'success' ? 'var(--success,#2ecc71)' : kind === 'danger' ? 'var(--danger,#e74c3c)' : '';
}

function updateBioCount() {
  const bio = $('edit-profile-bio');
  const count = $('edit-profile-bio-count');
  if (bio && count) count.textContent = String(Array.from(bio.value).length);
}

function markShape() {
  for (const b of document.querySelectorAll('#edit-profile-modal .avatar-shape-btn')) {
    b.classList.toggle('active', b.dataset.shape === chosenShape);
  }
}

function editDialogHtml() {
  return '<div class="profile-dialog" role="dialog" aria-label="Edit Profile"><h3>Edit Profile</h3>' +
    '<div class="profile-row"><div id="edit-profile-avatar-preview" class="profile-avatar-preview"></div>' +
    '<div><button type="button" class="btn btn-secondary" id="edit-profile-upload">Upload</button>' +
    '<input type="file" id="edit-profile-file" accept="image/jpeg,image/png,image/gif,image/webp" hidden>' +
    '<div class="profile-hint">JPG, PNG, GIF, WebP · Max 5 MB</div></div></div>' +
    '<div class="profile-row" id="edit-profile-shapes">' +
    R.SHAPES.map(([v, title]) => `<button type="button" class="avatar-shape-btn avatar-${v}" data-shape="${v}" title="${title}">${title}</button>`).join('') +
    '</div><div class="profile-row"><button type="button" class="btn btn-secondary" id="edit-profile-avatar-save">Save</button>' +
    '<span id="edit-profile-avatar-status" class="profile-hint"></span></div>' +
    '<label for="edit-profile-name">Display name</label>' +
    '<div class="profile-row"><input type="text" id="edit-profile-name" autocomplete="off">' +
    '<button type="button" class="btn btn-secondary" id="remove-display-name-btn">Remove</button></div>' +
    '<div id="edit-profile-name-hint" class="profile-hint"></div>' +
    `<label for="edit-profile-bio">Bio</label><textarea id="edit-profile-bio" rows="3" maxlength="${R.BIO_MAX}"></textarea>` +
    `<div class="profile-hint"><span id="edit-profile-bio-count">0</span> / ${R.BIO_MAX}</div>` +
    '<div class="profile-row"><button type="button" class="btn btn-primary" id="edit-profile-save">Save</button>' +
    '<button type="button" class="btn btn-secondary" id="edit-profile-cancel">Cancel</button></div></div>';
}

export function openEditProfileDialog() {
  if (!S.user) return;
  const u = S.user;
  const root = overlay('edit-profile-modal', editDialogHtml(), closeEditProfileDialog);
  const name = $('edit-profile-name');
  name.value = u.displayName || u.username || '';
  refreshNicknameField();
  const remove = $('remove-display-name-btn');
  remove.style.display = u.displayName && u.displayName !== u.username ? '' : 'none';
  remove.disabled = false;
  $('edit-profile-bio').value = '';
  updateBioCount();
  pendingFile = null;
  chosenShape = currentShape();
  if (!R.validShape(chosenShape)) chosenShape = 'circle';
  markShape();
  setAvatarStatus('');
  renderAvatarPreview();
  emit('get-user-profile', { userId: u.id });

  name.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveProfile();
    }
  });
  $('edit-profile-bio').addEventListener('input', updateBioCount);
  $('edit-profile-save').addEventListener('click', saveProfile);
  $('edit-profile-cancel').addEventListener('click', closeEditProfileDialog);
  remove.addEventListener('click', () => {
    remove.disabled = true;
    emit('remove-display-name');
  });
  $('edit-profile-upload').addEventListener('click', () => $('edit-profile-file').click());
  $('edit-profile-file').addEventListener('change', (e) => chooseAvatarFile(e.target.files && e.target.files[0]));
  root.querySelector('#edit-profile-shapes').addEventListener('click', (e) => {
    const b = e.target.closest('.avatar-shape-btn');
    if (!b) return;
    chosenShape = b.dataset.shape;
    markShape();
    renderAvatarPreview(pendingFile ? $('edit-profile-avatar-preview').querySelector('img')?.src : null);
  });
  $('edit-profile-avatar-save').addEventListener('click', saveAvatarSettings);
  name.focus();
}

export function closeEditProfileDialog() {
  clearTimeout(renameCloseTimer);
  renameCloseTimer = null;
  $('edit-profile-modal')?.remove();
  if (S.windowParams && S.windowParams.popout === 'editprofile') {
    const win = currentHostWindow();
    if (win && typeof win.close === 'function') Promise.resolve(win.close()).catch(() => {});
  }
}

function chooseAvatarFile(file) {
  if (!file) return;
  const error = R.avatarFileError(file);
  if (error) {
    setAvatarStatus(error, 'danger');
    return;
  }
  pendingFile = file;
  setAvatarStatus('');
  const reader = new FileReader();
  reader.onload = () => renderAvatarPreview(String(reader.result));
  reader.readAsDataURL(file);
}

export function saveProfile() {
  if (!connected()) {
    showToast('Not connected to the server.', 'warning');
    return;
  }
  const field = $('edit-profile-name');
  const bio = $('edit-profile-bio');
  if (!field || !bio) return;
  clearFieldErrors($('edit-profile-modal'));
  let renamed = false;
  const limits = nicknameLimits();
  if (limits.enabled) {
    const name = R.normaliseName(field.value);
    const error = R.displayNameError(name, limits.max);
    if (error) {
      showFieldError(field, error);
      return;
    }
    if (name !== R.normaliseName(S.user.displayName || S.user.username)) {
      S.socket.emit('rename-user', { username: name });
      renamePending = true;
      renamed = true;
    }
  }
  S.socket.emit('set-bio', { bio: bio.value });
  if (!renamed) return closeEditProfileDialog();
  const save = $('edit-profile-save');
  save.disabled = true;
  save.textContent = 'Saving…';
  clearTimeout(renameCloseTimer);
  renameCloseTimer = setTimeout(closeEditProfileDialog, 4000);
}

export async function saveAvatarSettings() {
  if (!S.user) return;
  const shapeChanged = chosenShape !== (S.user.avatarShape || 'circle');
  if (!pendingFile && !shapeChanged) return;
  try {
    if (pendingFile) {
      setAvatarStatus('Saving…');
      const form = new FormData();
      form.append('avatar', pendingFile);
      const { ok, body } = await api('/api/upload-avatar', { method: 'POST', form });
      if (!ok || typeof body.url !== 'string') throw new Error((body && body.error) || 'Upload failed');
      S.user.avatar = body.url;
      saveUser();
      pendingFile = null;
      redraw('homeHeader');
      renderAvatarPreview();
      emit('set-avatar', { url: body.url });
    }
    if (shapeChanged) {
      const shape = chosenShape;
      const { ok } = await api('/api/set-avatar-shape', { method: 'POST', json: { shape } });
      if (!ok) throw new Error('Failed to save shape');
      S.user.avatarShape = shape;
      localSet('lumet_avatar_shape', shape);
      saveUser();
      redraw('homeHeader');
      emit('set-avatar-shape', { shape });
    }
    setAvatarStatus('✅ Saved!', 'success');
    avatarStatusTimer = setTimeout(() => setAvatarStatus(''), 3000);
  } catch (err) {
    console.error('[profile] avatar settings failed:', err);
    setAvatarStatus('Failed to save', 'danger');
    showToast('Failed to save avatar settings', 'error');
  }
}

function onRenamed(displayName) {
  const field = $('edit-profile-name');
  if (field) {
    field.value = displayName;
    refreshNicknameField();
  }
  if (renamePending && S.windowParams && S.windowParams.popout === 'editprofile') {
    renamePending = false;
    closeEditProfileDialog();
  }
  renamePending = false;
}

// ---- profile card ---------------------------------------------------------------------

function accentOf(p) {
  if (validHexColor(p.subColor)) return p.subColor;
  const role = Array.isArray(p.roles) ? p.roles[0] : null;
  if (role && validHexColor(role.color)) return role.color;
  return '';
}

function joinDate(value) {
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
}

const STATUS_TITLES = { online: 'Online', away: 'Away', dnd: 'Do Not Disturb', offline: 'Offline' };

export function renderProfileView(container, profile, { loading = false, crownTier = '' } = {}) {
  if (!container || !profile) return;
  const p = profile;
  const own = isSelf(p.id);
  const accent = accentOf(p);
  const name = R.shownName(p);
  const dot = p.online && ['online', 'away', 'dnd'].includes(p.status) ? p.status : 'offline';
  const src = safeMediaUrl(p.avatar);
  const letter = escapeHtml(R.letterOf(name));
  const nickname = own ? '' : callHook('nicknameOf', Number(p.id));
  const crown = crownTier ? crownBadgeHtml(crownTier, 'profile-crown') : '';
  const roles = Array.isArray(p.roles) ? p.roles : [];
  let rolesHtml = roles.map((r) => `<span class="profile-role-chip" style="color:${validHexColor(r && r.color) ? r.color : '#888'}">` +
    `${escapeHtml(r && r.name)}</span>`).join('');
  if (p.subTier) {
    const tierName = String(p.subTier).charAt(0).toUpperCase() + String(p.subTier).slice(1);
    rolesHtml += `<span class="profile-role-chip profile-tier-chip" style="color:${accent || '#888'}">` +
      `${crown || '⭐ '}${escapeHtml(tierName)}</span>`;
  }
  const buttons = loading ? '' : own
    ? '<button type="button" class="btn btn-secondary" data-action="edit">Edit Profile</button>'
    : '<button type="button" class="btn btn-primary" data-action="message">Message</button>' +
      `<button type="button" class="btn btn-secondary" data-action="nickname">${nickname ? '✏️ Edit Nickname' : '🏷️ Set Nickname'}</button>`;
  const showDetails = !loading && !p.isPrivate;
  container.innerHTML = `<div class="profile-card" data-user-id="${escapeHtml(p.id)}">` +
    `<div class="profile-card-avatar avatar-${R.validShape(p.avatarShape) ? p.avatarShape : 'circle'}"` +
    ` style="border-radius:${p.avatarShape === 'square' ? '18%' : '50%'}">` +
    (src ? `<img src="${escapeHtml(src)}" alt="">` : letter) + '</div>' +
    `<div><span class="profile-status-dot ${dot}" title="${STATUS_TITLES[dot]}"></span></div>` +
    (nickname ? `<div class="profile-card-nickname">🏷️ ${escapeHtml(nickname)}</div>` : '') +
    `<div class="profile-card-name">${escapeHtml(name)}${crown}</div>` +
    (p.username && p.username !== name ? `<div class="profile-card-handle">@${escapeHtml(p.username)}</div>` : '') +
    (loading ? '<div class="profile-card-bio">Loading…</div>' : '') +
    (!loading && p.isPrivate ? '<div class="profile-card-private">This profile is private</div>' : '') +
    (showDetails && p.bio ? `<div class="profile-card-bio">${escapeHtml(p.bio)}</div>` : '') +
    (showDetails && rolesHtml ? `<div class="profile-card-roles">${rolesHtml}</div>` : '') +
    (showDetails && p.createdAt && joinDate(p.createdAt) ? `<div class="profile-card-joined">Joined ${escapeHtml(joinDate(p.createdAt))}</div>` : '') +
    `<div class="profile-card-buttons">${buttons}</div></div>`;
  const card = container.firstElementChild;
  if (accent) card.style.setProperty('--profile-accent', accent);
  const img = card.querySelector('.profile-card-avatar img');
  if (img) img.addEventListener('error', () => { img.parentElement.textContent = R.letterOf(name); }, { once: true });
  card.querySelector('.profile-card-buttons').addEventListener('click', (e) => {
    const action = e.target.closest('button')?.dataset.action;
    if (action === 'edit') openEditProfile();
    else if (action === 'message') callHook('openDmWithUser', Number(p.id));
    else if (action === 'nickname') callHook('openNicknameDialog', Number(p.id), p.displayName || p.username || 'this user');
  });
}

function profileContainer() {
  return $('profile-card-body') || $('profile-popout-body');
}

let shownLoading = false;

function renderShownProfile(loading = false) {
  if (!lastProfile) return;
  shownLoading = loading;
  renderProfileView(profileContainer(), lastProfile, { loading, crownTier: lastProfile.__crown || '' });
}

// A new private nickname shows on the open card of that user.
export function refreshProfileViewOf(userId) {
  if (shownProfileId !== null && Number(userId) === shownProfileId) renderShownProfile(shownLoading);
}

function placeholderProfile(userId, name, colour, crown, subTier) {
  return { id: Number(userId), username: name || '', displayName: name || '', subColor: validHexColor(colour) ? colour : '',
    subTier: subTier || '', online: false, status: 'offline', __crown: crown || '' };
}

// Without host windows the card is a dialog over the current window.
function openProfileDialog(userId, name, colour, crown, subTier) {
  overlay('profile-card-modal', '<div class="profile-dialog"><div id="profile-card-body"></div>' +
    '<button type="button" class="btn btn-secondary" id="profile-card-close">Close</button></div>', closeProfileDialog);
  $('profile-card-close').addEventListener('click', closeProfileDialog);
  shownProfileId = Number(userId);
  lastProfile = placeholderProfile(userId, name, colour, crown, subTier);
  renderShownProfile(true);
  emit('get-user-profile', { userId: Number(userId) });
}

function closeProfileDialog() {
  $('profile-card-modal')?.remove();
  shownProfileId = null;
  lastProfile = null;
}

export function openProfileWindow(userId, name, colour, crown, subTier) {
  if (userId === null || userId === undefined || !Number.isFinite(Number(userId))) return null;
  if (hostWindowFactory()) return W.openProfileWindow(userId, name, colour, crown, subTier);
  openProfileDialog(userId, name, colour, crown, subTier);
  return null;
}

export function openEditProfile() {
  if (hostWindowFactory() && !(S.windowParams && S.windowParams.popout === 'editprofile')) return W.openEditProfileWindow();
  openEditProfileDialog();
  return null;
}

export function renderProfilePopout() {
  const params = S.windowParams || {};
  document.title = params.name ? params.name + '’s Profile' : 'Profile';
  let body = $('profile-popout-body');
  if (!body) {
    const view = document.createElement('div');
    view.id = 'profile-popout';
    view.className = 'profile-popout';
    view.style.zIndex = String(getMaxFloatModalZ() + 1);
    view.innerHTML = '<div id="profile-popout-body"></div>';
    document.body.appendChild(view);
    body = $('profile-popout-body');
  }
  S.popoutRendered = true;
  shownProfileId = Number(params.code);
  lastProfile = placeholderProfile(params.code, params.name, params.color, params.crown, params.subTier);
  renderShownProfile(true);
}

export function renderEditProfilePopout() {
  document.title = 'Edit Profile';
  openEditProfileDialog();
  if ($('edit-profile-modal')) S.popoutRendered = true;
}

function onUserProfile(p) {
  if (!p || p.id === undefined) return;
  if (shownProfileId !== null && Number(p.id) === shownProfileId) {
    const crown = lastProfile && lastProfile.__crown;
    lastProfile = { ...p, __crown: crown || '' };
    renderShownProfile(false);
  }
  if (isSelf(p.id)) {
    const bio = $('edit-profile-bio');
    if (bio) {
      bio.value = typeof p.bio === 'string' ? p.bio : '';
      updateBioCount();
    }
  }
}

// ---- applying changes -----------------------------------------------------------------

function messageAvatarHtml(user, name, shape) {
  const src = safeMediaUrl(user.avatar);
  const cls = 'avatar-' + (R.validShape(shape) ? shape : 'circle');
  if (src) return `<img class="message-avatar message-avatar-img ${cls}" src="${escapeHtml(src)}" alt="" draggable="false">`;
  return `<div class="message-avatar ${cls}" style="background:${escapeHtml(nameColorOf(user))}">${escapeHtml(R.letterOf(name))}</div>`;
}

function refreshRenderedMessages(id, p) {
  const msgs = document.querySelectorAll(`.message[data-user-id="${CSS_escape(String(id))}"]`);
  if (!msgs.length) return;
  const source = isSelf(id) ? S.user : p;
  const name = p.displayName || source.displayName || p.username || '';
  for (const el of msgs) {
    if (el.classList.contains('webhook') || el.classList.contains('imported') || el.dataset.webhook || el.dataset.imported) continue;
    const author = el.querySelector('.message-author');
    if (author && name) author.textContent = withNickname(id, name);
    const old = el.querySelector('.message-avatar');
    if (old) {
      const shape = p.avatarShape ?? Array.from(old.classList).find((c) => c.startsWith('avatar-'))?.slice(7);
      const avatar = 'avatar' in p ? p.avatar : (old.tagName === 'IMG' ? old.getAttribute('src') : '');
      const wrap = document.createElement('div');
      wrap.innerHTML = messageAvatarHtml({ avatar, username: source.username, role: source.role, subColor: source.subColor },
        name || author?.textContent, shape);
      old.replaceWith(wrap.firstElementChild);
    }
  }
}

function CSS_escape(s) {
  return window.CSS && CSS.escape ? CSS.escape(s) : s.replace(/["\\]/g, '\\$&');
}

export function applyProfileChange(p) {
  try {
    if (!p || typeof p !== 'object') return;
    const id = Number(p.userId);
    const out = R.applyProfileChangeToState(S, p);
    if (out.self) {
      if ('avatarShape' in p && R.validShape(p.avatarShape)) localSet('lumet_avatar_shape', p.avatarShape);
      saveUser();
      if (out.look) {
        redraw('homeHeader');
        if ($('edit-profile-modal') && !pendingFile) renderAvatarPreview();
      }
    }
    for (const code of out.rooms) callHook('scheduleMemberSidebar', code);
    if (out.friend || out.self) redraw('friendsPanel');
    for (const code of out.dms) {
      const st = S.dmModalStates && S.dmModalStates[code];
      const ch = (S.channels || []).find((c) => c && c.code === code);
      if (st && ch && 'dmTarget' in st) st.dmTarget = ch.dm_target;
    }
    if (out.dms.length && out.look) {
      redraw('roomList');
      for (const code of out.dms) callHook('refreshDmHeader', code);
    }
    if (out.look) refreshRenderedMessages(id, p);
    if (shownProfileId !== null && id === shownProfileId && lastProfile) {
      for (const k of ['displayName', 'username', 'avatar', 'avatarShape', 'bio']) if (k in p) lastProfile[k] = p[k];
      renderShownProfile(false);
    }
  } catch (err) {
    console.error('[profile-sync] apply failed:', err);
  }
}

const PRIVACY_FIELDS = { dm_friends_only: 'dmFriendsOnly', profile_private: 'profilePrivate', dm_calls_off: 'dmCallsOff' };

function onPrivacyUpdated(p) {
  if (!p || !S.user || typeof p.value !== 'boolean') return;
  const field = PRIVACY_FIELDS[p.key];
  if (!field) return;
  S.user[field] = p.value;
  if (p.key === 'dm_calls_off') {
    const call = S.dmCall || window.DmCall;
    if (call && typeof call.setCallPref === 'function') call.setCallPref(p.value);
  }
  saveUser();
}

export function setPrivacy(key, value) {
  if (!PRIVACY_FIELDS[key]) return;
  emit('update-user-privacy-setting', { key, value: !!value });
}

// ---- registration ---------------------------------------------------------------------

function bindHomeControls() {
  $('home-status-control')?.addEventListener('click', toggleStatusPicker);
  // The home screen opens a pop-out; without host windows the editor is a dialog here.
  $('home-edit-profile')?.addEventListener('click', () => {
    if (!hostWindowFactory()) openEditProfileDialog();
  });
}

export function install(core) {
  injectStyle('zc-profiles-style', CSS);
  core.hooks({
    renderProfileView, renderHomeStatus, applyProfileChange, refreshNicknameField, renderEditProfilePopout,
    renderProfilePopout, openEditProfileWindow: openEditProfile, openProfileWindow, onRenamed, applyStatus,
    setPrivacySetting: setPrivacy, refreshProfileViewOf,
    'redraw:statusControl': renderHomeStatus,
    'popoutStart:editprofile': renderEditProfilePopout,
    'popoutStart:profile': renderProfilePopout,
  });
  core.onPopoutConnect('editprofile', () => {
    if (S.user) emit('get-user-profile', { userId: S.user.id });
    emit('get-my-subscription');
    callHook('loadServiceCatalog');
    refreshNicknameField();
  });
  core.onPopoutConnect('profile', () => {
    if (shownProfileId !== null) emit('get-user-profile', { userId: shownProfileId });
  });
  core.events({
    'user-profile': onUserProfile,
    'user-profile-changed': applyProfileChange,
    'user-privacy-setting-updated': onPrivacyUpdated,
    'badge-display-updated': (p) => {
      if (!S.user) return;
      S.user.badgeDisplay = p && Array.isArray(p.badges) ? p.badges : [];
      saveUser();
    },
    'my-subscription|my-namecolor|user-sub-updated': () => refreshNicknameField(),
  });
  core.events({ 'status-updated': onStatusUpdated });
  bindHomeControls();
  installAutoAway();
  Object.assign(window, { openProfileWindow, openEditProfile, renderProfileView, applyProfileChange, renderHomeStatus });
}

// A status chosen while offline goes out once the window is back, last after a connect.
export const pendingStatusAtConnect = {
  install: (core) => core.afterConnect((s) => {
    if (!S.pendingStatus) return;
    s.emit('set-status', S.pendingStatus);
    S.pendingStatus = null;
  }),
};
