// The settings window (`settings`): one dialog (`native-settings-modal`) with a navigation list
// and pages of sections, the user's own preferences, account security and data, and the roles
// page of administrators. Administration pages are added by `admin.js`; a feature that owns a
// section's content sets the hook "settingsSection:<section id>" (container) => fill, and the
// section's item shows once every one of its sections has content.
import { S, APP_VERSION, localGet, localSet, sessionGet, sessionSet, setToken } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { api, apiDownload } from '../http.js';
import { emitWithAck } from '../connection.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { el, injectStyle, openExternal, badgeIconHtml, findCatalogItem, validHexColor } from '../helpers.js';
import { hostBridge, hostEvents, invokeHost, currentHostWindow } from '../host.js';
import { compareVersions, showUpdateAvailable } from '../flows/index.js';
import { applyPerfMode, applyPerfRoomFeatures } from '../startup.js';
import { openRoleManager, resetRolesToDefault, loadRolesPreview } from '../roles/index.js';
import * as R from './rules.js';
import { SETTINGS_CSS, LAYOUT_CSS } from './styles.js';
import { $, addSectionBuilder, sectionBuilder, onPageOpened, pageOpened, status, section, button, toggle, NETWORK } from './page.js';
import { fillAdminPages, followSetting, saveAdminPages, adminEvents } from './admin.js';

const connected = () => !!(S.socket && S.socket.connected);
const isSettingsWindow = () => !!(S.windowParams && S.windowParams.popout === 'settings');

const view = { current: null, chosen: 'list', built: false };
const hasContent = (id) => !!sectionBuilder(id) || hasHook('settingsSection:' + id);
const itemBuilt = (item) => item.sections.every(hasContent);

// ---- layout preferences in every window ----

export function applyLayout() {
  injectStyle('settings-layout-styles', LAYOUT_CSS);
  const root = document.documentElement;
  for (const name of ['density', 'fontsize', 'emojisize']) {
    const p = R.PICKERS[name];
    root.setAttribute(p.attr, R.pickerValue(p, localGet(p.key)));
  }
  document.body?.classList.toggle('image-mode-full', localGet(R.PICKERS.imagemode.key) === 'full');
}

// ---- the dialog ----

function buildDialog() {
  injectStyle('settings-styles', SETTINGS_CSS);
  const nav = el('nav', { id: 'settings-nav', class: 'settings-nav' },
    el('input', { id: 'settings-search', class: 'settings-search', placeholder: 'Find a setting…', type: 'search' }),
    el('div', { id: 'settings-nav-empty', class: 'settings-nav-empty', text: 'No matches 🤷', hidden: true }));
  const body = el('div', { id: 'settings-body', class: 'settings-body' },
    el('div', { class: 'settings-page-head' },
      el('button', { type: 'button', id: 'settings-back', class: 'settings-back', text: '‹', 'aria-label': 'Back to all settings', title: 'Back to all settings', onclick: () => setView('list') }),
      el('span', { id: 'settings-page-icon', class: 'settings-page-icon' }),
      el('div', {}, el('div', { id: 'settings-page-kicker', class: 'settings-kicker' }), el('h2', { id: 'settings-page-title', class: 'settings-page-title' }))));
  const groups = {};
  for (const item of R.NAV) {
    if (!groups[item.group]) {
      groups[item.group] = el('div', { class: 'settings-nav-group', 'data-group': item.group }, el('div', { class: 'settings-nav-header', text: item.group }));
      nav.appendChild(groups[item.group]);
    }
    const entry = el('div', { class: 'settings-nav-item', tabindex: '0', role: 'link', 'data-page': item.id },
      el('span', { class: 'settings-nav-icon', text: item.icon }), el('span', { text: item.name }));
    entry.addEventListener('click', () => openPage(item.id, true));
    entry.addEventListener('keydown', (e) => navKey(e, item.id));
    groups[item.group].appendChild(entry);
    for (const sid of item.sections) {
      const box = el('div', { class: 'settings-page-part', 'data-page': item.id, 'data-section': sid });
      body.appendChild(box);
    }
  }
  body.appendChild(el('div', { id: 'settings-save-bar', class: 'settings-save-bar' },
    el('button', { type: 'button', id: 'settings-save', class: 'settings-btn primary', text: 'Save Settings', onclick: saveUserPage }),
    el('span', { id: 'settings-save-hint', class: 'settings-hint', text: 'Saved on this device.' })));
  body.appendChild(el('div', { id: 'settings-admin-save-bar', class: 'settings-save-bar', hidden: true },
    el('button', { type: 'button', id: 'settings-admin-save', class: 'settings-btn primary', text: 'Save Settings', onclick: saveAdminPages }),
    el('span', { class: 'settings-hint', text: 'Changes only apply when you click Save. Close (✕) to cancel.' })));
  const dialog = el('div', { class: 'settings-dialog', role: 'dialog', 'aria-label': 'Settings' },
    el('header', { class: 'settings-head' },
      el('div', {}, el('h1', { text: 'Settings' }), el('div', { class: 'settings-sub', text: 'Account, appearance & preferences' })),
      el('button', { type: 'button', id: 'settings-close', class: 'settings-close', text: '✕', onclick: closeSettings })),
    el('div', { class: 'settings-main' }, nav, body));
  const root = el('div', { id: 'native-settings-modal', class: 'settings-backdrop' }, dialog);
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) closeSettings();
  });
  document.body.appendChild(root);
  const search = $('settings-search');
  search.addEventListener('input', () => filterNav(search.value));
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      const first = visibleNavEntries().find((n) => !n.classList.contains('nav-filtered-out'));
      if (first) openPage(first.dataset.page, true);
    } else if (e.key === 'Escape') {
      e.stopPropagation();
      search.value = '';
      filterNav('');
    }
  });
  window.addEventListener('resize', () => setView(view.chosen, false));
}

// Fills every section once; a section's own content is rebuilt by its page when needed.
function fillSections() {
  for (const part of document.querySelectorAll('#settings-body .settings-page-part')) {
    const sid = part.dataset.section;
    part.textContent = '';
    const fill = sectionBuilder(sid);
    try {
      if (fill) fill(part);
      else callHook('settingsSection:' + sid, part);
    } catch (err) {
      console.error('[settings] section ' + sid + ' failed:', err);
    }
  }
}

const visibleNavEntries = () => Array.from(document.querySelectorAll('#settings-nav .settings-nav-item')).filter((n) => !n.hidden);

function applyVisibility() {
  const visible = new Set(R.visibleItems(S.user, itemBuilt).map((i) => i.id));
  for (const entry of document.querySelectorAll('#settings-nav .settings-nav-item')) entry.hidden = !visible.has(entry.dataset.page);
  for (const group of document.querySelectorAll('#settings-nav .settings-nav-group')) {
    group.hidden = !Array.from(group.querySelectorAll('.settings-nav-item')).some((n) => !n.hidden);
  }
  // A user with only the emoji manager sees it under the Admin header alone.
  if (view.current && !visible.has(view.current)) openPage(R.pageToShow(R.visibleItems(S.user, itemBuilt), null, null), false);
}

function filterNav(query) {
  let any = false;
  for (const entry of document.querySelectorAll('#settings-nav .settings-nav-item')) {
    const item = R.NAV.find((i) => i.id === entry.dataset.page);
    const text = Array.from(document.querySelectorAll('#settings-body .settings-page-part[data-page="' + item.id + '"]')).map((p) => p.textContent).join(' ');
    const match = R.matchesSearch(query, item.name, text);
    entry.classList.toggle('nav-filtered-out', !match);
    if (match && !entry.hidden) any = true;
  }
  for (const group of document.querySelectorAll('#settings-nav .settings-nav-group')) {
    const shown = Array.from(group.querySelectorAll('.settings-nav-item')).some((n) => !n.hidden && !n.classList.contains('nav-filtered-out'));
    group.classList.toggle('nav-filtered-out', !shown);
  }
  $('settings-nav-empty').hidden = any;
}

function navKey(e, id) {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    openPage(id, true);
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const list = visibleNavEntries().filter((n) => !n.classList.contains('nav-filtered-out'));
    const at = list.findIndex((n) => n.dataset.page === id);
    const next = list[at + (e.key === 'ArrowDown' ? 1 : -1)];
    if (next) next.focus();
  }
}

function transition(kind, change) {
  const reduce = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (typeof document.startViewTransition === 'function' && !reduce) {
    document.documentElement.dataset.settingsTransition = kind;
    document.startViewTransition(change);
  } else {
    change();
  }
}

function setView(chosen, animate = true) {
  view.chosen = chosen;
  const root = $('native-settings-modal');
  if (!root) return;
  const shown = R.viewFor(window.innerWidth, chosen);
  if (root.dataset.view === shown) return;
  const change = () => {
    root.dataset.view = shown;
  };
  if (animate) transition(shown === 'page' ? 'forward' : 'back', change);
  else change();
}

function openPage(id, chosenByUser) {
  const item = R.NAV.find((i) => i.id === id);
  if (!item) return;
  const title = R.pageTitle(item, S.user);
  const change = () => {
    view.current = id;
    for (const part of document.querySelectorAll('#settings-body .settings-page-part')) {
      const on = part.dataset.page === id;
      part.classList.toggle('current', on);
      const heading = part.querySelector('.settings-section-title');
      if (heading) heading.hidden = on && [item.name, title].some((t) => heading.textContent.trim().toLowerCase() === t.toLowerCase());
    }
    for (const entry of document.querySelectorAll('#settings-nav .settings-nav-item')) {
      const on = entry.dataset.page === id;
      entry.classList.toggle('active', on);
      if (on) entry.setAttribute('aria-current', 'page');
      else entry.removeAttribute('aria-current');
    }
    $('settings-page-title').textContent = title;
    $('settings-page-kicker').textContent = item.group;
    $('settings-page-icon').textContent = item.icon;
    $('settings-save-bar').hidden = !USER_SAVE_PAGES.has(id);
    $('settings-admin-save-bar').hidden = !ADMIN_SAVE_PAGES.has(id) || !R.isStaff(S.user);
    $('settings-body').scrollTop = 0;
    sessionSet('zc_settings_page', id);
    pageOpened(id);
  };
  if (chosenByUser) transition(view.current ? 'swap' : 'forward', change);
  else change();
  if (chosenByUser) setView('page');
}

// Pages with a switch, list, slider or picker: the user's save bar.
const USER_SAVE_PAGES = new Set(['layout', 'sounds', 'privacy', 'desktop']);
// Administration pages whose fields wait for the panel's Save.
const ADMIN_SAVE_PAGES = new Set(['branding', 'members', 'gatekeeper', 'cleanup', 'limits', 'services', 'force-update']);

function saveUserPage() {
  if (document.activeElement && typeof document.activeElement.blur === 'function') document.activeElement.blur();
  window.dispatchEvent(new CustomEvent('settings:save', { detail: { page: view.current } }));
  const b = $('settings-save');
  const hint = $('settings-save-hint');
  b.textContent = 'Saved ✓';
  hint.textContent = 'Your settings are saved.';
  clearTimeout(view.savedTimer);
  view.savedTimer = setTimeout(() => {
    b.textContent = 'Save Settings';
    hint.textContent = 'Saved on this device.';
  }, 2000);
}

export function openSettings() {
  if (!$('native-settings-modal')) buildDialog();
  if (!view.built || !isSettingsWindow()) {
    fillSections();
    view.built = true;
  }
  const root = $('native-settings-modal');
  root.hidden = false;
  applyVisibility();
  const first = R.pageToShow(R.visibleItems(S.user, itemBuilt), view.current, sessionGet('zc_settings_page'));
  view.chosen = 'list';
  root.dataset.view = '';
  setView('list', false);
  if (first) openPage(first, false);
  fillAdminPages();
}

export function closeSettings() {
  const root = $('native-settings-modal');
  if (isSettingsWindow()) {
    const w = S.currentWindow || currentHostWindow();
    if (w && typeof w.close === 'function') {
      Promise.resolve(w.close()).catch(() => {});
      return;
    }
  }
  if (root) root.hidden = true;
}

// ---- App ----

addSectionBuilder('section-app', (box) => {
  box.append(section('section-app', 'App',
    el('p', { id: 'settings-app-version', text: 'Current version: v' + APP_VERSION }),
    button('settings-update-now', 'Update Now', checkForUpdate, 'primary'),
    el('div', { id: 'settings-update-status', class: 'settings-status' })));
});

async function checkForUpdate() {
  const b = $('settings-update-now');
  b.disabled = true;
  b.textContent = 'Checking…';
  status('settings-update-status', 'Checking for updates…', 'info');
  try {
    const r = await api('/api/native/version?platform=' + encodeURIComponent(S.platform || 'windows'), { cache: 'no-store', auth: false });
    if (!r.ok) throw new Error('unreachable');
    const latest = r.body.latestVersion;
    if (latest && compareVersions(latest, APP_VERSION) > 0) {
      status('settings-update-status', 'Version ' + latest + ' is available.', 'info');
      showUpdateAvailable(r.body);
    } else {
      status('settings-update-status', 'You’re on the latest version — clearing cache…', 'info');
      if (window.caches) for (const k of await caches.keys()) await caches.delete(k);
      location.reload();
    }
  } catch {
    status('settings-update-status', 'Could not reach the update server. Please try again.');
  } finally {
    b.disabled = false;
    b.textContent = 'Update Now';
  }
}

// ---- Profile ----

addSectionBuilder('section-profile', (box) => {
  box.append(section('section-profile', 'Profile',
    button('settings-edit-profile', '✏️ Edit My Profile', () => callHook('openEditProfileWindow'), 'primary'),
    el('p', { id: 'settings-server-line', class: 'settings-hint', text: 'Server: ' + (S.apiBase || '') })));
});

// ---- Layout ----

const PICKER_SECTIONS = [
  ['section-density', 'Spacing', 'density'],
  ['section-font-size', 'Text Size', 'fontsize'],
  ['section-emoji-size', 'Reaction Emoji Size', 'emojisize'],
  ['section-image-mode', 'Image Previews', 'imagemode'],
];

for (const [sid, title, name] of PICKER_SECTIONS) {
  addSectionBuilder(sid, (box) => {
    const p = R.PICKERS[name];
    const row = el('div', { class: 'settings-picker', 'data-picker': name });
    const mark = () => {
      const v = R.pickerValue(p, localGet(p.key));
      for (const b of row.querySelectorAll('button')) b.classList.toggle('active', b.dataset.value === v);
    };
    for (const [value, label] of p.options) {
      row.appendChild(el('button', { type: 'button', class: 'settings-btn', 'data-value': value, text: label, onclick: () => {
        const before = R.pickerValue(p, localGet(p.key));
        localSet(p.key, value);
        applyLayout();
        mark();
        // Every window follows the text size; choosing the current size again sends nothing.
        if (name === 'fontsize' && before !== value) {
          const bus = hostEvents();
          if (bus && typeof bus.emit === 'function') Promise.resolve(bus.emit('zorvchat-fontsize-changed', { fontsize: value })).catch(() => {});
        }
      } }));
    }
    mark();
    box.append(section(sid, title, row));
  });
}

// ---- Sounds ----

function playPreview(soundKey, volumeKey) {
  if (localGet('lumet_notif_enabled') === 'false') return;
  const v = parseFloat(localGet(volumeKey));
  const vol = Number.isFinite(v) ? v : volumeKey === 'lumet_notif_mention_volume' ? 0.8 : 0.5;
  callHook('playNotifySound', soundKey, vol);
}

addSectionBuilder('section-sounds', (box) => {
  const s = section('section-sounds', 'Sounds');
  const savers = [];
  for (const [key, label, def] of R.SOUND_SWITCHES) {
    const row = toggle('set-' + key, label, R.switchOn(localGet(key), def), (on) => localSet(key, on ? 'true' : 'false'));
    savers.push(() => localSet(key, row.querySelector('input').checked ? 'true' : 'false'));
    s.append(row);
  }
  for (const [key, label, def] of [['lumet_notif_volume', 'Sound Volume', 0.5], ['lumet_notif_mention_volume', 'Mention Volume', 0.8]]) {
    const input = el('input', { type: 'range', id: 'set-' + key, min: '0', max: '100', value: String(R.sliderValue(localGet(key), def)) });
    input.addEventListener('input', () => localSet(key, String(Number(input.value) / 100)));
    savers.push(() => localSet(key, String(Number(input.value) / 100)));
    s.append(el('label', { class: 'settings-row' }, el('span', { text: label }), input));
  }
  for (const [key, label, def, volumeKey] of R.SOUND_LISTS) {
    const select = el('select', { id: 'set-' + key });
    const stored = localGet(key) || def;
    for (const [value, name] of R.soundOptions(def)) select.appendChild(el('option', { value, text: name, selected: value === stored }));
    select.addEventListener('change', () => {
      localSet(key, select.value);
      playPreview(select.value, volumeKey);
    });
    savers.push(() => localSet(key, select.value));
    s.append(el('label', { class: 'settings-row' }, el('span', { text: label }), select));
  }
  if (hasHook('openSoundManager')) {
    s.append(button('settings-sound-manager', 'Sound Manager', () => callHook('openSoundManager', { mode: 'user' })),
      el('small', { class: 'settings-hint', text: 'Explore sounds and pick which one plays for each event.' }));
  }
  window.addEventListener('settings:save', () => {
    if (view.current === 'sounds') for (const save of savers) save();
  });
  box.append(s);
});

// ---- Privacy ----

addSectionBuilder('section-privacy', (box) => {
  const s = section('section-privacy', 'Privacy',
    el('a', { href: '#', 'data-open-privacy': '', text: 'Privacy Policy', onclick: (e) => {
      e.preventDefault();
      openExternal(S.apiBase + '/privacy');
    } }),
    toggle('set-dm-friends-only', 'Only Friends Can Message Me', !!(S.user && S.user.dmFriendsOnly),
      (on) => callHook('setPrivacySetting', 'dm_friends_only', on), 'Only your friends can send you direct messages. Admins can still reach you.'),
    toggle('set-profile-private', 'Private Profile', !!(S.user && S.user.profilePrivate),
      (on) => callHook('setPrivacySetting', 'profile_private', on), 'Only your friends can see your bio, roles, and the date you joined.'),
    el('h4', { text: 'Secure Messaging' }),
    el('p', { class: 'settings-hint', text: 'Your direct messages are encrypted with a key kept on your devices. Resetting it makes a new key: messages encrypted to the old one can no longer be read on any device.' }),
    button('settings-e2e-reset', 'Reset Encryption Keys', resetKeysFlow, 'danger'),
    el('div', { id: 'settings-e2e-status', class: 'settings-status' }));
  box.append(s);
});

function syncPrivacySwitches() {
  const a = $('set-dm-friends-only');
  const b = $('set-profile-private');
  if (a && S.user) a.checked = !!S.user.dmFriendsOnly;
  if (b && S.user) b.checked = !!S.user.profilePrivate;
}

async function resetKeysFlow() {
  const sure = await showDialog({ title: 'Reset Encryption Keys',
    text: 'A new key pair replaces yours on every device. Direct messages encrypted to your old key can no longer be read anywhere. Continue?',
    okLabel: 'Reset Keys', danger: true });
  if (sure !== true) return;
  const password = await showDialog({ title: 'Reset Encryption Keys', text: 'Enter your password to make the new key.', value: '',
    inputType: 'password', placeholder: 'Password', okLabel: 'Reset', danger: true, maxLength: 128 });
  if (!password) return;
  const check = await api('/api/auth/check-password', { method: 'POST', json: { password } });
  if (check.status === 0) return status('settings-e2e-status', NETWORK);
  if (!check.ok) return status('settings-e2e-status', check.body.error || 'Incorrect password.');
  const done = await callHook('e2eResetKeys', password);
  if (done === true) {
    status('settings-e2e-status', 'New encryption keys are in use on this device.', 'ok');
    showToast('Encryption keys reset', 'success');
  } else {
    status('settings-e2e-status', 'Could not reset the encryption keys. Nothing was changed.');
  }
}

// ---- Badges ----

let chosenBadge = null;

addSectionBuilder('section-badges', (box) => {
  box.append(section('section-badges', 'Badges on Your Name',
    el('p', { class: 'settings-hint', text: 'Pick a badge to appear beside your name in chat rooms.' }),
    el('div', { id: 'settings-badge-list', class: 'settings-picker' }),
    button('settings-badge-save', 'Save Badge', saveBadge, 'primary')));
  drawBadges();
});

export function drawBadges() {
  const list = $('settings-badge-list');
  if (!list || !S.user) return;
  const tiers = Array.isArray(S.user.badgeTiers) ? S.user.badgeTiers : [];
  if (chosenBadge === null) chosenBadge = Array.isArray(S.user.badgeDisplay) && S.user.badgeDisplay.length ? S.user.badgeDisplay[0] : '';
  list.textContent = '';
  for (const tier of [...tiers, '']) {
    const entry = tier ? findCatalogItem('badge', tier) : null;
    const b = el('button', { type: 'button', class: 'settings-btn' + (chosenBadge === tier ? ' active' : ''), 'data-badge': tier });
    if (!tier) b.textContent = 'None';
    else if (entry) {
      const icon = el('span');
      icon.innerHTML = badgeIconHtml(entry.badge || entry.icon, entry.badgeScale);
      b.append(icon, ' ' + (entry.name || tier));
    } else b.textContent = tier;
    b.addEventListener('click', () => {
      chosenBadge = tier;
      drawBadges();
    });
    list.appendChild(b);
  }
}

async function saveBadge() {
  if (!connected()) return showToast('Not connected to the server.', 'error');
  const answer = await emitWithAck('set-badge-display', { badges: chosenBadge ? [chosenBadge] : [] });
  if (!answer || answer.success === false || answer.error) return showToast((answer && answer.error) || 'Could not update the badge display.', 'error');
  showToast('Badge display updated', 'success');
}

// ---- Password ----

addSectionBuilder('section-password', (box) => {
  const field = (id, placeholder) => el('input', { type: 'password', id, placeholder, maxlength: '128', autocomplete: 'off', class: 'settings-input' });
  box.append(section('section-password', 'Password',
    field('settings-pw-current', 'Current password'),
    field('settings-pw-new', 'New password (at least 8 characters)'),
    field('settings-pw-again', 'Type the new password again'),
    button('settings-pw-save', 'Update Password', changePassword, 'primary'),
    el('div', { id: 'settings-pw-status', class: 'settings-status' })));
});

// The new token replaces this window's and reaches the others.
function takeToken(token) {
  if (!token) return;
  setToken(token);
  if (S.socket && S.socket.auth) S.socket.auth.token = token;
  callHook('broadcastSession');
}

async function changePassword() {
  const current = $('settings-pw-current').value;
  const fresh = $('settings-pw-new').value;
  const again = $('settings-pw-again').value;
  const problem = R.passwordProblem(current, fresh, again);
  if (problem) return status('settings-pw-status', problem);
  const b = $('settings-pw-save');
  b.disabled = true;
  status('settings-pw-status', '', 'info');
  try {
    // The key backup re-wrapped under the new password travels in the same request, so that the
    // change never strands the encrypted history.
    let secret = null;
    let backup = null;
    try {
      const made = await callHook('e2eNewPasswordBackup', fresh, current);
      if (made) ({ secret, backup } = made);
    } catch (err) {
      console.warn('[E2E] Re-wrap after password change failed:', err && err.message);
    }
    const body = { currentPassword: current, newPassword: fresh };
    if (backup) body.e2eBackup = backup;
    const r = await api('/api/auth/change-password', { method: 'POST', json: body });
    if (r.status === 0) return status('settings-pw-status', NETWORK);
    if (!r.ok) return status('settings-pw-status', r.body.error || 'Failed to change password.');
    takeToken(r.body.token);
    if (secret) callHook('e2eKeepWrap', secret);
    for (const id of ['settings-pw-current', 'settings-pw-new', 'settings-pw-again']) $(id).value = '';
    status('settings-pw-status', 'Password changed successfully.', 'ok');
  } finally {
    b.disabled = false;
  }
}

// ---- Two-Factor ----

const TWO_FA_AREAS = ['settings-2fa-enable', 'settings-2fa-setup', 'settings-2fa-backup', 'settings-2fa-manage'];
function show2fa(area) {
  for (const id of TWO_FA_AREAS) {
    const a = $(id);
    if (a) a.hidden = id !== area;
  }
}

addSectionBuilder('section-2fa', (box) => {
  box.append(section('section-2fa', 'Two-Factor Authentication',
    el('div', { id: 'settings-2fa-enable', hidden: true },
      el('p', { class: 'settings-hint', text: 'Protect your account with a code from an authenticator app.' }),
      button('settings-2fa-start', 'Turn On Two-Factor Authentication', start2fa, 'primary')),
    el('div', { id: 'settings-2fa-setup', hidden: true },
      el('img', { id: 'settings-2fa-qr', class: 'settings-qr', alt: 'QR code' }),
      el('p', { class: 'settings-hint', text: 'Can\'t scan it? Type this key in instead:' }),
      el('code', { id: 'settings-2fa-secret' }),
      button('settings-2fa-copy', 'Copy', () => copyText($('settings-2fa-secret').textContent, 'Secret copied')),
      el('input', { id: 'settings-2fa-code', class: 'settings-input', inputmode: 'numeric', maxlength: '6', placeholder: '6-digit code' }),
      button('settings-2fa-confirm', 'Confirm & Turn On', confirm2fa, 'primary'),
      button('settings-2fa-cancel', 'Cancel', () => show2fa('settings-2fa-enable'))),
    el('div', { id: 'settings-2fa-backup', hidden: true },
      el('h4', { text: '🗝️ Backup Codes' }),
      el('p', { class: 'settings-hint', text: 'Keep these codes in a safe place. If you lose your authenticator, each code lets you sign in once.' }),
      el('pre', { id: 'settings-2fa-codes', class: 'settings-codes' }),
      button('settings-2fa-copy-codes', 'Copy All Codes', () => copyText($('settings-2fa-codes').textContent, 'Backup codes copied')),
      button('settings-2fa-done', 'Done', load2faStatus, 'primary')),
    el('div', { id: 'settings-2fa-manage', hidden: true },
      el('p', { id: 'settings-2fa-on' }),
      el('input', { id: 'settings-2fa-password', type: 'password', class: 'settings-input', maxlength: '128', placeholder: 'Enter your password to make changes' }),
      button('settings-2fa-disable', 'Turn Off 2FA', disable2fa, 'danger'),
      button('settings-2fa-regen', 'Get New Backup Codes', regenerate2fa)),
    el('div', { id: 'settings-2fa-status', class: 'settings-status' })));
});

async function copyText(text, done) {
  try {
    await navigator.clipboard.writeText(text);
    showToast(done, 'success');
  } catch {
    showToast('Could not copy to the clipboard.', 'error');
  }
}

async function load2faStatus() {
  show2fa(null);
  status('settings-2fa-status', '');
  const r = await api('/api/auth/totp/status');
  if (!r.ok) return status('settings-2fa-status', 'Could not load 2FA status.');
  if (r.body.enabled) {
    const left = r.body.backupCodesRemaining;
    $('settings-2fa-on').textContent = '✅ Two-factor authentication is on' + (left !== undefined && left !== null ? ' — ' + left + ' backup codes remaining' : '');
    show2fa('settings-2fa-manage');
  } else {
    show2fa('settings-2fa-enable');
  }
}

async function start2fa() {
  show2fa('settings-2fa-setup');
  $('settings-2fa-code').value = '';
  const r = await api('/api/auth/totp/setup', { method: 'POST' });
  if (r.status === 0) return status('settings-2fa-status', NETWORK);
  if (!r.ok) return status('settings-2fa-status', r.body.error || 'Failed to start 2FA setup.');
  const qr = String(r.body.qrDataUrl || '');
  // Only a picture of our own server's making: a data URL of an image type.
  if (/^data:image\/(png|svg\+xml);base64,/.test(qr)) $('settings-2fa-qr').src = qr;
  $('settings-2fa-secret').textContent = r.body.base32Secret || '';
  status('settings-2fa-status', '');
}

function showCodes(preId, codes, area) {
  $(preId).textContent = (codes || []).join('\n');
  show2fa(area);
}

async function confirm2fa() {
  const code = $('settings-2fa-code').value.trim();
  if (!R.isTotpCode(code)) return status('settings-2fa-status', 'Enter the 6-digit code from your app.');
  const r = await api('/api/auth/totp/verify-setup', { method: 'POST', json: { code } });
  if (r.status === 0) return status('settings-2fa-status', NETWORK);
  if (!r.ok) return status('settings-2fa-status', r.body.error || 'Invalid code.');
  takeToken(r.body.token);
  status('settings-2fa-status', '');
  if (Array.isArray(r.body.backupCodes) && r.body.backupCodes.length) showCodes('settings-2fa-codes', r.body.backupCodes, 'settings-2fa-backup');
  else load2faStatus();
  showToast('Two-factor authentication enabled', 'success');
}

async function withPassword(fieldId, statusId, run) {
  const field = $(fieldId);
  if (!field.value) return status(statusId, 'Enter your password to continue.');
  await run(field.value, field);
}

function disable2fa() {
  return withPassword('settings-2fa-password', 'settings-2fa-status', async (password, field) => {
    const r = await api('/api/auth/totp/disable', { method: 'POST', json: { password } });
    if (r.status === 0) return status('settings-2fa-status', NETWORK);
    if (!r.ok) return status('settings-2fa-status', r.body.error || 'Failed to disable 2FA.');
    field.value = '';
    showToast('Two-factor authentication disabled', 'success');
    load2faStatus();
  });
}

function regenerate2fa() {
  return withPassword('settings-2fa-password', 'settings-2fa-status', async (password, field) => {
    const r = await api('/api/auth/totp/regenerate-backup', { method: 'POST', json: { password } });
    if (r.status === 0) return status('settings-2fa-status', NETWORK);
    if (!r.ok) return status('settings-2fa-status', r.body.error || 'Failed to regenerate backup codes.');
    field.value = '';
    status('settings-2fa-status', '');
    showCodes('settings-2fa-codes', r.body.backupCodes, 'settings-2fa-backup');
  });
}

// ---- Recovery ----

addSectionBuilder('section-recovery', (box) => {
  box.append(section('section-recovery', 'Account Recovery',
    el('p', { id: 'settings-recovery-count' }),
    el('div', { id: 'settings-recovery-generate' },
      el('input', { id: 'settings-recovery-password', type: 'password', class: 'settings-input', maxlength: '128', placeholder: 'Password' }),
      button('settings-recovery-make', 'Create Recovery Codes', makeRecoveryCodes, 'primary')),
    el('div', { id: 'settings-recovery-codes-box', hidden: true },
      el('p', { class: 'settings-hint', text: 'Save these codes now — you won\'t see them again. Each one works only once.' }),
      el('pre', { id: 'settings-recovery-codes', class: 'settings-codes' }),
      button('settings-recovery-copy', 'Copy All Codes', () => copyText($('settings-recovery-codes').textContent, 'Recovery codes copied')),
      button('settings-recovery-done', 'Done', () => {
        $('settings-recovery-codes-box').hidden = true;
        $('settings-recovery-generate').hidden = false;
        loadRecoveryStatus();
      }, 'primary')),
    el('div', { id: 'settings-recovery-status', class: 'settings-status' })));
});

async function loadRecoveryStatus() {
  const r = await api('/api/auth/recovery-codes/status');
  $('settings-recovery-count').textContent = r.ok ? R.recoveryStatusText(r.body) : '';
}

function makeRecoveryCodes() {
  return withPassword('settings-recovery-password', 'settings-recovery-status', async (password, field) => {
    const r = await api('/api/auth/recovery-codes/generate', { method: 'POST', json: { password } });
    if (r.status === 0) return status('settings-recovery-status', NETWORK);
    if (!r.ok) return status('settings-recovery-status', r.body.error || 'Failed to generate codes.');
    field.value = '';
    status('settings-recovery-status', '');
    $('settings-recovery-generate').hidden = true;
    $('settings-recovery-codes').textContent = (r.body.codes || []).join('\n');
    $('settings-recovery-codes-box').hidden = false;
  });
}

// ---- Account & Data ----

addSectionBuilder('section-delete-account', (box) => {
  box.append(section('section-delete-account', 'Account & Data',
    el('h4', { text: 'Your Data' }),
    button('settings-download-data', 'Download My Data', downloadMyData, 'primary'),
    el('a', { href: '#', text: 'Privacy Policy', onclick: (e) => {
      e.preventDefault();
      openExternal(S.apiBase + '/privacy');
    } }),
    el('h4', { text: 'Delete Account' }),
    button('settings-delete-account', 'Permanently Delete Account', deleteAccount, 'danger'),
    el('a', { href: '#', 'data-open-account-deletion': '', text: 'Account Deletion page', onclick: (e) => {
      e.preventDefault();
      openExternal(S.apiBase + '/account_deletion');
    } })));
});

// The host writes a download into the Downloads folder and says when the file is on disk; the
// page's own download (a plain browser) is handed over without an answer.
function waitForHostDownload(url, ms = 120000) {
  const bus = hostEvents();
  if (!hostBridge() || !bus || typeof bus.listen !== 'function') return null;
  return new Promise((resolve) => {
    let stop = null;
    const timer = setTimeout(() => finish({ state: 'interrupted', error: 'The download did not finish.' }), ms);
    function finish(result) {
      clearTimeout(timer);
      if (typeof stop === 'function') stop();
      resolve(result);
    }
    Promise.resolve(bus.listen('download-finished', (e) => {
      const p = e && e.payload;
      if (p && p.url === url) finish(p);
    })).then((un) => {
      stop = un;
    }).catch(() => {});
  });
}

export async function saveBlobAsDownload(blob, name) {
  const url = URL.createObjectURL(blob);
  const finished = waitForHostDownload(url);
  const a = el('a', { href: url, download: name, style: 'display:none' });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
  if (!finished) return { state: 'completed' };
  return finished;
}

async function downloadMyData() {
  const b = $('settings-download-data');
  b.disabled = true;
  showToast('Preparing your data…', 'info');
  try {
    const r = await apiDownload('/api/account/export');
    if (!r.ok) throw new Error((r.body && r.body.error) || 'Export failed');
    const name = R.dispositionName(r.headers.get('Content-Disposition'), 'zorvchat-data.json');
    const done = await saveBlobAsDownload(r.blob, name);
    if (done.state !== 'completed') throw new Error(done.error || 'The download did not finish.');
    showToast('Your data was saved to your Downloads folder.', 'success');
  } catch (err) {
    showToast((err && err.message) || 'Export failed.', 'error');
  } finally {
    b.disabled = false;
  }
}

async function deleteAccount() {
  const password = await showDialog({ title: 'Delete My Account', text: 'Enter your password to permanently delete your account. This cannot be undone.',
    value: '', inputType: 'password', placeholder: 'Password', okLabel: 'Delete Account', danger: true, maxLength: 128 });
  if (password === null) return;
  if (!password) return showToast('Password is required.', 'error');
  if (!connected()) return showToast('Failed to delete account.', 'error');
  const answer = await emitWithAck('self-delete-account', { password, scrubMessages: false });
  if (!answer || answer.success === false || answer.error) return showToast((answer && answer.error) || 'Failed to delete account.', 'error');
  await callHook('e2eForgetDevice');
  sessionSet('lumet_token', null);
  sessionSet('lumet_user', null);
  location.reload();
}

// ---- Desktop App ----

addSectionBuilder('section-desktop-app', (box) => {
  const perfOn = localGet('lumet_perf_mode') !== 'false';
  const dropped = String(localGet('lumet-perf-room') || '').split(',').filter(Boolean);
  const room = el('div', { id: 'settings-perf-room', class: 'settings-sub-block' + (perfOn ? '' : ' is-off') },
    el('small', { class: 'settings-hint', text: 'Also hide these inside rooms' }),
    toggle('set-perf-avatars', 'Avatars', dropped.includes('avatars'), (on) => {
      const list = new Set(String(localGet('lumet-perf-room') || '').split(',').filter(Boolean));
      if (on) list.add('avatars');
      else list.delete('avatars');
      localSet('lumet-perf-room', Array.from(list).join(','));
      applyPerfRoomFeatures();
    }));
  const lowEnd = el('select', { id: 'set-low-end', disabled: !hostBridge() },
    el('option', { value: 'auto', text: 'Automatic (turns on for slower PCs)' }), el('option', { value: 'on', text: 'On' }), el('option', { value: 'off', text: 'Off' }));
  lowEnd.addEventListener('change', async () => {
    if (!hostBridge()) return;
    const r = await invokeHost('set_low_end_pref', { pref: lowEnd.value });
    if (!r.ok) showToast('Could not save Low-end PC Mode', 'error');
    loadLowEnd();
  });
  box.append(section('section-desktop-app', 'Desktop App',
    toggle('set-minimize-tray', 'Keep Running in the Tray When Closed', localGet('lumet_minimize_to_tray') !== 'false',
      (on) => localSet('lumet_minimize_to_tray', on ? 'true' : 'false')),
    toggle('set-perf-mode', 'Performance Mode', perfOn, (on) => {
      localSet('lumet_perf_mode', on ? 'true' : 'false');
      applyPerfMode();
      room.classList.toggle('is-off', !on);
    }),
    room,
    el('label', { class: 'settings-row' }, el('span', { text: 'Mode for Slower PCs' }), lowEnd),
    el('p', { id: 'settings-low-end-status', class: 'settings-hint' }),
    toggle('set-start-login', 'Open When My Computer Starts', localGet('lumet_pref_start_on_login') === 'true',
      (on) => localSet('lumet_pref_start_on_login', on ? 'true' : 'false'), 'Not available in this version yet — it\'s coming in a future update.'),
    toggle('set-force-sdr', 'Use Standard Colors (SDR/sRGB)', localGet('lumet_pref_force_sdr') === 'true',
      (on) => localSet('lumet_pref_force_sdr', on ? 'true' : 'false'), 'Not available in this version yet — it\'s coming in a future update.'),
    el('p', { id: 'settings-server-version', class: 'settings-hint', text: 'ZorvChat · server v?' })));
});

async function loadLowEnd() {
  const line = $('settings-low-end-status');
  const select = $('set-low-end');
  if (!line || !hostBridge()) return;
  const r = await invokeHost('low_end_info', {});
  if (!r.ok || !r.value) return;
  if (['auto', 'on', 'off'].includes(r.value.pref)) select.value = r.value.pref;
  line.textContent = R.lowEndStatus(r.value, S.platform);
}

async function loadServerVersion() {
  const r = await api('/api/version', { cache: 'no-store', auth: false });
  const line = $('settings-server-version');
  if (line) line.textContent = 'ZorvChat · server v' + ((r.ok && r.body.version) || '?');
}

// ---- Shortcuts ----

addSectionBuilder('section-desktop-shortcuts', (box) => {
  const s = section('section-desktop-shortcuts', 'Shortcuts');
  for (const name of ['Mute / Unmute', 'Deafen / Undeafen', 'Push-to-Talk']) {
    s.append(el('div', { class: 'settings-row' }, el('span', { text: name }),
      el('button', { type: 'button', class: 'settings-btn', disabled: true, text: 'Set Key' }),
      el('button', { type: 'button', class: 'settings-btn', disabled: true, text: 'Clear' })));
  }
  s.append(el('small', { class: 'settings-hint', text: 'Not available in this version yet — it\'s coming in a future update.' }));
  box.append(s);
});

// ---- Roles (administrators) ----

addSectionBuilder('section-roles', (box) => {
  box.append(section('section-roles', 'Role Management',
    el('p', { class: 'settings-hint', text: 'Create and manage roles. Assign roles to users from the Members list.' }),
    button('settings-manage-roles', 'Manage Roles', () => openRoleManager(), 'primary'),
    el('button', { type: 'button', id: 'settings-reset-roles', class: 'settings-btn danger', title: 'Reset all roles to deployment defaults', text: 'Reset to Default', onclick: () => resetRolesToDefault() }),
    el('div', { id: 'settings-roles-preview', class: 'settings-roles-preview', text: 'Loading…' }),
    el('h4', { text: '✨ Subscription Roles' }),
    el('p', { class: 'settings-hint', text: 'Auto-assigned when a user claims a colored nickname tier via Services. Read-only — colors are defined per tier.' }),
    el('div', { id: 'settings-sub-roles' })));
});

async function drawSubscriptionRoles() {
  const box = $('settings-sub-roles');
  if (!box) return;
  if (!S._serviceCatalog || !Array.isArray(S._serviceCatalog.user)) await callHook('loadServiceCatalog');
  const tiers = ((S._serviceCatalog && S._serviceCatalog.user) || []).filter((t) => t && t.active !== false && t.active !== 0);
  box.textContent = '';
  if (!tiers.length) box.textContent = 'No subscription tiers configured.';
  for (const t of tiers) {
    const colour = validHexColor(t.color) || '#aaa';
    const dot = el('span', { class: 'roles-swatch' });
    dot.style.background = colour;
    const name = el('span', { text: t.name || t.id });
    name.style.color = colour;
    box.appendChild(el('div', { class: 'settings-row' }, dot, name, el('span', { class: 'settings-tag', text: 'Subscription' })));
  }
}

onPageOpened('2fa', load2faStatus);
onPageOpened('recovery', loadRecoveryStatus);
onPageOpened('desktop', () => {
  loadLowEnd();
  loadServerVersion();
});
onPageOpened('roles', () => {
  loadRolesPreview();
  drawSubscriptionRoles();
});
onPageOpened('privacy', syncPrivacySwitches);
onPageOpened('badges', drawBadges);

// ---- the window ----

function renderSettingsPopout() {
  document.title = 'Settings';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('Settings')).catch(() => {});
  openSettings();
  // The state starts with empty lists, so an empty badge list means the catalogue was never loaded.
  const badges = S._serviceCatalog && S._serviceCatalog.badge;
  if (!Array.isArray(badges) || !badges.length) Promise.resolve(callHook('loadServiceCatalog')).then(drawBadges).catch(() => {});
  S.popoutRendered = true;
}

let started = false;
function startSettingsPopout() {
  if (started || !isSettingsWindow()) return;
  started = true;
  renderSettingsPopout();
}

// From the home screen: the window, or the dialog in this page without host windows.
export function openSettingsFromHome() {
  const W = window.__zcWindows;
  if (W && typeof W.openSettingsWindow === 'function' && window.HostWindow) return W.openSettingsWindow();
  return openSettings();
}

export function install(core) {
  core.hooks({
    openSettings: openSettingsFromHome,
    refreshSettingsBadges: drawBadges,
    renderSettingsPopout,
    closeSettingsWindow: closeSettings,
    'popoutStart:settings': startSettingsPopout,
  });
  core.events({
    'user-privacy-setting-updated': syncPrivacySwitches,
    'badge-display-updated': () => {
      chosenBadge = null;
      drawBadges();
    },
    'roles-updated': () => $('native-settings-modal') && applyVisibility(),
  });
  core.events(adminEvents);
  // The pages follow the server's settings: the whole set fills them, a change by anyone updates
  // the one control (and what it remembers).
  core.onSetting(Object.keys({ ...R.SAVED_WITH_SAVE, ...R.SAVED_AT_ONCE, server_icon: 1 }), (settings, key) => {
    if (!$('native-settings-modal')) return;
    if (key === undefined) fillAdminPages();
    else followSetting(settings, key);
  });
  core.onPopoutConnect('settings', () => startSettingsPopout());
  core.onSignOut(() => {
    chosenBadge = null;
    $('native-settings-modal')?.remove();
    view.current = null;
    view.built = false;
  });
  applyLayout();
  window.addEventListener('storage', (e) => {
    if (e.key === null || Object.values(R.PICKERS).some((p) => p.key === e.key)) applyLayout();
  });
  Object.assign(window, { openSettings: openSettingsFromHome, closeSettings, renderSettingsPopout });
  window.__zcSettings = { openSettings, closeSettings, addSectionBuilder, onPageOpened, saveBlobAsDownload, R };
}
