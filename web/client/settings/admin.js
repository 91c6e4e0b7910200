// The administration pages of the settings window: branding, members, account creation, the
// gatekeeper, clean-up, limits, DM and media switches, services, forced updates and the voice
// relay. The server checks every right again; these pages only offer what the user may do.
import { S } from '../state.js';
import { openServerPage } from '../server-pages.js';
import { callHook } from '../hooks.js';
import { api } from '../http.js';
import { emitWithAck } from '../connection.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { el, resolveUrl } from '../helpers.js';
import * as P from '../permissions.js';
import * as R from './rules.js';
import { $, addSectionBuilder, onPageOpened, status, section, button, toggle, NETWORK } from './page.js';

const connected = () => !!(S.socket && S.socket.connected);
const failed = (a) => !a || a.success === false || !!a.error;
const staff = () => P.isAdminOrDeveloper(S.user);
const admin = () => P.isAdmin(S.user);

// The values the saved-with-Save controls had when the pages were filled.
let remembered = {};

// ---- controls bound to settings ----

// Saved-with-Save controls: key -> { read(), write(value) }.
const controls = new Map();

function textField(key, label, { max, placeholder = '', hint = '', type = 'text', step, min, maxNum } = {}) {
  const input = el('input', { id: 'admin-' + key, class: 'settings-input', type, maxlength: max ? String(max) : null, placeholder, step, min, max: maxNum });
  controls.set(key, { read: () => input.value, write: (v) => { input.value = v; } });
  return el('label', { class: 'settings-row' }, el('span', { text: label }), input, hint ? el('small', { class: 'settings-hint', text: hint }) : null);
}

function choiceField(key, label, options, hint = '') {
  const select = el('select', { id: 'admin-' + key });
  for (const [value, text] of options) select.appendChild(el('option', { value, text }));
  controls.set(key, { read: () => select.value, write: (v) => { select.value = v; } });
  return el('label', { class: 'settings-row' }, el('span', { text: label }), select, hint ? el('small', { class: 'settings-hint', text: hint }) : null);
}

function switchField(key, label, hint) {
  const row = toggle('admin-' + key, label, false, () => {}, hint);
  const input = row.querySelector('input');
  controls.set(key, { read: () => input.checked, write: (v) => { input.checked = v === 'true'; } });
  return row;
}

// A switch saved at once; a refused change puts it back.
function instantSwitch(key, label, hint) {
  const row = toggle('admin-' + key, label, R.settingSwitch((S.serverSettings || {})[key], R.SAVED_AT_ONCE[key]), async (on, input) => {
    const answer = connected() ? await emitWithAck('update-server-setting', { key, value: on ? 'true' : 'false' }) : null;
    if (failed(answer)) {
      input.checked = !on;
      showToast((answer && answer.error) || 'Could not save that setting', 'error');
    }
  }, hint);
  row.dataset.instant = key;
  return row;
}

function drawInstant(key) {
  const input = $('admin-' + key);
  if (input) input.checked = R.settingSwitch((S.serverSettings || {})[key], R.SAVED_AT_ONCE[key]);
}

// Fills every control from the server's settings and remembers the values.
export function fillAdminPages() {
  if (!staff()) return;
  const settings = S.serverSettings || {};
  remembered = {};
  for (const key of Object.keys(R.SAVED_WITH_SAVE)) remembered[key] = R.rememberedValue(key, settings);
  for (const [key, c] of controls) c.write(remembered[key]);
  for (const key of Object.keys(R.SAVED_AT_ONCE)) drawInstant(key);
  const dark = $('admin-default_theme')?.querySelector('option[value="nord"]');
  if (dark) dark.disabled = remembered.dark_theme_enabled === 'false';
  drawIcon(settings.server_icon);
  if (admin() && connected()) S.socket.emit('get-gatekeeper');
}

// Another window saved: this one shows the new value and remembers it.
export function followSetting(settings, key) {
  if (R.SAVED_AT_ONCE[key] !== undefined) return drawInstant(key);
  if (key === 'server_icon') return drawIcon(settings.server_icon);
  if (!R.SAVED_WITH_SAVE[key]) return;
  remembered[key] = R.rememberedValue(key, settings);
  const c = controls.get(key);
  if (c) c.write(remembered[key]);
}

export async function saveAdminPages() {
  if (!staff()) return callHook('closeSettingsWindow');
  const values = {};
  for (const [key, c] of controls) values[key] = c.read();
  const changes = R.changedSettings(values, remembered);
  if (!Object.keys(changes).length) {
    showToast('No changes to save.', 'info');
    return callHook('closeSettingsWindow');
  }
  // One request: the server stores every change in one transaction, or none.
  const answer = connected() ? await emitWithAck('update-server-settings', { settings: changes }) : null;
  if (failed(answer)) {
    showToast((answer && answer.error) || 'Some settings failed to save.', 'error');
    return undefined;
  }
  Object.assign(remembered, changes);
  showToast('Settings saved.', 'success');
  return callHook('closeSettingsWindow');
}

// ---- Branding ----

function drawIcon(url) {
  const box = $('admin-icon-preview');
  if (!box) return;
  box.textContent = '';
  const src = url ? resolveUrl(url) : '';
  if (src) box.appendChild(el('img', { src, alt: '', class: 'settings-icon-img' }));
  else box.textContent = '⬡';
}

async function uploadIcon() {
  const file = $('admin-icon-file').files[0];
  if (!file) return showToast('Choose an image file first.', 'error');
  const form = new FormData();
  form.append('image', file);
  const r = await api('/api/upload-server-icon', { method: 'POST', form });
  if (r.status === 0) return showToast(NETWORK, 'error');
  if (!r.ok || !r.body.url) return showToast(r.body.error || 'Upload failed.', 'error');
  const saved = await emitWithAck('update-server-setting', { key: 'server_icon', value: r.body.url });
  if (failed(saved)) return showToast((saved && saved.error) || 'Upload failed.', 'error');
  drawIcon(r.body.url);
  showToast('Server icon updated.', 'success');
  return undefined;
}

async function removeIcon() {
  const answer = await emitWithAck('update-server-setting', { key: 'server_icon', value: '' });
  if (failed(answer)) return showToast((answer && answer.error) || 'Could not save that setting', 'error');
  drawIcon('');
  return undefined;
}

addSectionBuilder('section-branding', (box) => {
  box.append(section('section-branding', 'Branding',
    textField('server_name', 'Server Name', { max: 32 }),
    textField('server_title', 'Login Title', { max: 40, hint: 'Custom title displayed on the login screen below the ZorvCHAT logo.' }),
    el('div', { class: 'settings-row' }, el('span', { text: 'Server icon (square, max 2 MB)' }), el('span', { id: 'admin-icon-preview', class: 'settings-icon' }),
      el('input', { id: 'admin-icon-file', type: 'file', accept: 'image/png,image/jpeg,image/gif,image/webp' }),
      button('admin-icon-upload', 'Upload', uploadIcon), button('admin-icon-remove', 'Remove', removeIcon)),
    choiceField('default_theme', 'Default Theme', [['', 'None (user\'s choice)'], ['nord', 'Dark'], ['daylight', 'Light']], 'New users see this theme on first visit.'),
    switchField('dark_theme_enabled', 'Enable Dark Theme'),
    choiceField('room_button_shape', 'Room Button Shape', [['rounded', 'Rounded'], ['rectangular', 'Rectangular']]),
    choiceField('room_design', 'Room Design', [['studio', 'Studio (classic)'], ['stage', 'Stage']]),
    switchField('username_prefix_enabled', 'Username Prefix', 'When enabled, messages are prefixed with the sender\'s username.')));
});

// ---- Members ----

addSectionBuilder('section-members', (box) => {
  box.append(section('section-members', 'Members',
    choiceField('member_visibility', 'Show Members', [['online', 'Online Only'], ['all', 'All Members'], ['none', 'Hidden']]),
    switchField('update_banner_admin_only', 'Update banner (admins only)'),
    el('div', { class: 'settings-row' },
      button('admin-view-bans', 'View Bans', () => window.openBansDialog && window.openBansDialog()),
      button('admin-view-deleted', 'View Deleted Users', () => window.openDeletedUsersDialog && window.openDeletedUsersDialog()),
      button('admin-view-members', 'View All Members', () => callHook('openMembersDialog')))));
});

addSectionBuilder('section-create-account', (box) => {
  box.append(section('section-create-account', 'Create Account',
    el('p', { class: 'settings-hint', text: 'Make an account for someone and hand them its password.' }),
    button('admin-create-account', 'Create Account', () => window.openCreateAccountDialog && window.openCreateAccountDialog(), 'primary')));
});

// ---- Gatekeeper ----

let searchTimer = null;

function drawInvites(list) {
  const box = $('admin-gate-list');
  if (!box) return;
  box.textContent = '';
  if (!Array.isArray(list) || !list.length) {
    box.textContent = 'No invited users yet.';
    return;
  }
  for (const u of list) {
    box.appendChild(el('div', { class: 'settings-row', 'data-invited': u.username }, el('span', { text: u.username }),
      button('', 'Remove', () => S.socket && S.socket.emit('gatekeeper-invite-remove', { username: u.username }))));
  }
}

function drawSearch(p) {
  const field = $('admin-gate-input');
  const box = $('admin-gate-results');
  if (!field || !box || !p || p.query !== field.value.trim()) return;
  box.textContent = '';
  box.hidden = false;
  if (!Array.isArray(p.users) || !p.users.length) {
    box.textContent = 'No matching users';
    return;
  }
  for (const u of p.users) {
    const row = el('div', { class: 'settings-gate-result' + (u.invited ? ' invited' : ''), 'data-user': u.username },
      el('span', { text: u.username }), el('span', { text: u.invited ? 'invited' : '+ invite' }));
    if (!u.invited) row.addEventListener('mousedown', (e) => {
      e.preventDefault();
      invite(u.username);
    });
    box.appendChild(row);
  }
}

function invite(name) {
  const username = String(name || '').trim();
  if (!username || !connected()) return;
  S.socket.emit('gatekeeper-invite-add', { username });
  $('admin-gate-input').value = '';
  $('admin-gate-results').hidden = true;
}

addSectionBuilder('section-gatekeeper', (box) => {
  const input = el('input', { id: 'admin-gate-input', class: 'settings-input', maxlength: '26', placeholder: 'Search username to invite...' });
  const results = el('div', { id: 'admin-gate-results', class: 'settings-gate-results', hidden: true });
  input.addEventListener('input', () => {
    clearTimeout(searchTimer);
    const q = input.value.trim();
    if (!q) {
      results.hidden = true;
      return;
    }
    searchTimer = setTimeout(() => connected() && S.socket.emit('gatekeeper-user-search', { query: q }), 220);
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') invite(input.value);
    else if (e.key === 'Escape') results.hidden = true;
  });
  input.addEventListener('blur', () => setTimeout(() => { results.hidden = true; }, 150));
  box.append(section('section-gatekeeper', 'Gatekeeper',
    el('p', { class: 'settings-hint', text: 'When enabled, only the admin and invited users can sign in. Everyone else is blocked — including existing sessions.' }),
    switchField('gatekeeper_enabled', 'Enabled'),
    el('div', { class: 'settings-row' }, input, button('admin-gate-invite', 'Invite', () => invite(input.value))),
    results,
    el('div', { id: 'admin-gate-list', text: 'Loading...' })));
});

// ---- Cleanup ----

async function runCleanup() {
  const yes = await showDialog({ title: 'Run Cleanup Now', text: 'Delete the messages the clean-up rules select now? Pinned and archived messages are kept. This cannot be undone.', okLabel: 'Run Cleanup', danger: true });
  if (yes !== true) return;
  const b = $('admin-cleanup-run');
  b.disabled = true;
  status('admin-cleanup-status', 'Cleaning up…', 'info');
  const answer = connected() ? await emitWithAck('run-cleanup-now', {}, 120000) : null;
  b.disabled = false;
  if (failed(answer)) return status('admin-cleanup-status', (answer && answer.error) || 'Cleanup failed.');
  const n = Number(answer.removed) || 0;
  status('admin-cleanup-status', 'Cleanup removed ' + n + ' message' + (n === 1 ? '' : 's') + '.', 'ok');
  showToast('Cleanup triggered.', 'success');
  return undefined;
}

addSectionBuilder('section-cleanup', (box) => {
  box.append(section('section-cleanup', 'Auto-Cleanup',
    switchField('cleanup_enabled', 'Enabled'),
    textField('cleanup_max_age_days', 'Max Age (days)', { type: 'number', min: '0', maxNum: '3650', hint: 'Delete messages older than N days (0 = off).' }),
    textField('cleanup_max_size_mb', 'Max DB Size (MB)', { type: 'number', min: '0', maxNum: '100000', hint: 'Trim oldest messages when DB exceeds N MB (0 = off).' }),
    button('admin-cleanup-run', 'Run Cleanup Now', runCleanup, 'danger'),
    el('div', { id: 'admin-cleanup-status', class: 'settings-status' })));
});

// ---- Limits ----

addSectionBuilder('section-limits', (box) => {
  box.append(section('section-limits', 'Limits',
    textField('max_upload_mb', 'Max Upload Size (MB)', { type: 'number', min: '1', maxNum: '2048' }),
    textField('max_sound_kb', 'Max Sound File Size (KB)', { type: 'number', min: '256', maxNum: '10240' }),
    textField('max_emoji_kb', 'Max Emoji File Size (KB)', { type: 'number', min: '64', maxNum: '1024' }),
    textField('max_poll_options', 'Max Poll Options', { type: 'number', min: '2', maxNum: '25' })));
});

// ---- Direct Messages and media ----

addSectionBuilder('section-dm-features', (box) => {
  box.append(section('section-dm-features', 'Direct Messages',
    instantSwitch('dm_auto_popup', 'Auto-Popup on Incoming DM'),
    instantSwitch('dm_sound_alerts', 'Sound Alerts'),
    instantSwitch('dm_read_status', 'Read Status (Read Receipts)'),
    instantSwitch('dm_attachments_enabled', 'Allow Attachments in DMs')));
});
addSectionBuilder('section-media-perms', (box) => {
  box.append(section('section-media-perms', 'Media Permissions',
    instantSwitch('voice_global_enabled', 'Voice Enabled'),
    instantSwitch('camera_global_enabled', 'Camera Enabled'),
    instantSwitch('screen_share_global_enabled', 'Screen Sharing Enabled'),
    instantSwitch('co_mic_enabled', 'Podcasting')));
});
addSectionBuilder('section-link-previews', (box) => box.append(section('section-link-previews', 'Link Previews', instantSwitch('link_preview_enabled', 'Link Previews Enabled'))));
addSectionBuilder('section-chat-lite', (box) => box.append(section('section-chat-lite', 'Chat Lite',
  instantSwitch('chat_lite_enabled', 'Chat Lite Enabled', 'The light web app at /chat-lite for older phones and slow connections.'))));
addSectionBuilder('section-remote-control', (box) => box.append(section('section-remote-control', 'Remote Control', instantSwitch('remote_control_enabled', 'Remote Control Enabled'))));

// ---- Services ----

addSectionBuilder('section-services', (box) => {
  box.append(section('section-services', 'Services',
    instantSwitch('services_enabled', 'Enable Subscription Services'),
    textField('zc_conversion_rate', 'ZC per ₱1 (conversion rate)', { type: 'number', min: '0.1', maxNum: '100', step: '0.1', hint: 'e.g. 2 = ₱100 top-up gives 200 ZC' }),
    textField('points_per_hour', 'ZC Coins per hour of stay', { type: 'number', min: '0', maxNum: '10000', step: '0.5' }),
    switchField('referral_enabled', 'Enable Referrals'),
    textField('referral_reward_zc', 'Referral reward (ZC Coins)', { type: 'number', min: '0', maxNum: '10000000' }),
    textField('referral_batch_size', 'Referrals per reward', { type: 'number', min: '1', maxNum: '1000' }),
    textField('referral_active_days', 'Days active before a referral counts', { type: 'number', min: '0', maxNum: '365' }),
    el('div', { class: 'settings-row' },
      button('admin-open-subscriptions', 'Manage Active Subscriptions', () => window.__zcWindows && window.__zcWindows.openSubscriptionsWindow && window.__zcWindows.openSubscriptionsWindow()),
      button('admin-open-service-items', 'Manage Service Items ↗', () => openServerPage('/ManageServices'))),
    el('small', { class: 'settings-hint', text: 'Add, edit, or retire the User/Room/Crown tiers and Badges sold in the room ✨ Services menu. Opens in your browser.' })));
});

// ---- Emojis, Fonts and Gifts ----

addSectionBuilder('section-emojis', (box) => {
  box.append(section('section-emojis', 'Emojis',
    el('p', { class: 'settings-hint', text: 'Upload custom emojis, organise them into categories, and fine-tune sizes.' }),
    button('admin-open-emojis', 'Manage Emojis', () => callHook('openEmojiManager'), 'primary')));
});

addSectionBuilder('section-fonts', (box) => {
  box.append(section('section-fonts', 'Fonts',
    el('p', { class: 'settings-hint', text: 'Upload custom fonts for the message formatting menu — changes reach everyone instantly.' }),
    button('admin-open-fonts', 'Manage Fonts', () => callHook('openFontManager'), 'primary')));
});

// The gift catalogue's manager belongs to the gifts feature.
addSectionBuilder('section-gifts', (box) => {
  box.append(section('section-gifts', 'Gifts',
    el('p', { class: 'settings-hint', text: 'The mic gifts members send in rooms: names, prices, icons and effects.' }),
    button('admin-open-gifts', 'Manage Gifts', () => callHook('openGiftManager'), 'primary')));
});

// ---- Audit Logs and Reports ----

addSectionBuilder('section-audit-logs', (box) => {
  box.append(section('section-audit-logs', 'Audit Logs',
    el('p', { class: 'settings-hint', text: 'Complete record of administrative and moderation actions.' }),
    button('admin-open-audit-logs', '📜 Open Audit Logs', () => window.__zcWindows && window.__zcWindows.openAuditLogsWindow && window.__zcWindows.openAuditLogsWindow(), 'primary')),
  section('section-reports', 'Reports',
    el('p', { class: 'settings-hint', text: 'What members reported about users, rooms and the app. Opens in your browser.' }),
    button('admin-open-reports', '🚩 Open Reports', () => callHook('openReportsAdmin'))));
});

// ---- Force Updates ----

async function loadVersions() {
  const r = await api('/api/admin/version-info', { cache: 'no-store' });
  if (!r.ok) return showToast('Failed to load version info.', 'error');
  const b = r.body;
  $('admin-ver-server').textContent = b.serverVersion || '—';
  $('admin-ver-min').textContent = b.minVersion || '—';
  $('admin-ver-total').textContent = b.totalConnected === undefined ? '—' : String(b.totalConnected);
  const list = $('admin-ver-list');
  list.textContent = '';
  const rows = Array.isArray(b.byVersion) ? b.byVersion : [];
  if (!rows.length) list.textContent = 'No connected clients.';
  for (const v of rows) list.appendChild(el('div', { class: 'settings-row', 'data-version': v.version }, el('span', { text: v.version }), el('span', { text: v.count + ' user' + (v.count === 1 ? '' : 's') })));
  return undefined;
}

async function setMinVersion() {
  const v = $('admin-min-version').value.trim();
  if (!R.isVersionText(v)) return status('admin-min-status', 'Enter a version like 3.1.0');
  const r = await api('/api/admin/min-version', { method: 'POST', json: { minVersion: v } });
  if (!r.ok) return status('admin-min-status', r.body.error || 'Failed to set version.');
  status('admin-min-status', 'Minimum version updated.', 'ok');
  return loadVersions();
}

async function sendForceUpdate(body, okText) {
  const r = await api('/api/admin/force-update', { method: 'POST', json: body });
  if (r.status === 0) return status('admin-force-status', NETWORK);
  if (!r.ok) return status('admin-force-status', r.body.error || 'Failed to send.');
  return status('admin-force-status', okText(r.body.recipients), 'ok');
}

function forceFromForm() {
  const target = $('admin-force-target').value;
  const body = {
    updateType: $('admin-force-type').value,
    message: $('admin-force-message').value.trim(),
    autoRefresh: $('admin-force-refresh').checked,
    countdownSecs: R.clampInt($('admin-force-countdown').value, 3, 60),
  };
  if (target === 'room') body.targetRoom = $('admin-force-room').value.trim();
  if (target === 'user') body.targetUserId = $('admin-force-user').value.trim();
  return sendForceUpdate(body, (n) => 'Update broadcast sent to ' + n + '.');
}

async function forceRefreshAll() {
  const yes = await showDialog({ title: 'Force Refresh All', text: 'Force-refresh ALL connected users? They will be reloaded immediately.', okLabel: 'Refresh All', danger: true });
  if (yes !== true) return undefined;
  return sendForceUpdate({ updateType: 'mandatory', message: 'A critical update has been applied. ZorvChat is refreshing now.', autoRefresh: true, countdownSecs: 5 },
    (n) => 'Force refresh sent to ' + (n || 'all users') + '.');
}

addSectionBuilder('section-force-update', (box) => {
  const target = el('select', { id: 'admin-force-target' }, el('option', { value: 'all', text: 'All Users' }), el('option', { value: 'room', text: 'Specific Room' }), el('option', { value: 'user', text: 'Specific User' }));
  const room = el('input', { id: 'admin-force-room', class: 'settings-input', placeholder: 'Room code', hidden: true });
  const user = el('input', { id: 'admin-force-user', class: 'settings-input', placeholder: 'User name', hidden: true });
  target.addEventListener('change', () => {
    room.hidden = target.value !== 'room';
    user.hidden = target.value !== 'user';
  });
  const countdownRow = el('label', { class: 'settings-row', id: 'admin-force-countdown-row', hidden: true }, el('span', { text: 'Countdown (seconds)' }),
    el('input', { id: 'admin-force-countdown', class: 'settings-input', type: 'number', min: '3', max: '60', value: '10' }));
  const refresh = toggle('admin-force-refresh', 'Auto-refresh clients', false, (on) => { countdownRow.hidden = !on; });
  box.append(section('section-force-update', 'Force Update Manager',
    el('div', { class: 'settings-row' }, el('span', { text: 'Server Version' }), el('b', { id: 'admin-ver-server', text: '—' }),
      el('span', { text: 'Min Supported' }), el('b', { id: 'admin-ver-min', text: '—' }),
      el('span', { text: 'Connected Users' }), el('b', { id: 'admin-ver-total', text: '—' }), button('admin-ver-refresh', 'Refresh', loadVersions)),
    el('h4', { text: 'Users by Version' }), el('div', { id: 'admin-ver-list' }),
    el('h4', { text: 'Minimum Supported Version' }),
    el('div', { class: 'settings-row' }, el('input', { id: 'admin-min-version', class: 'settings-input', placeholder: '3.1.0' }), button('admin-min-save', 'Set', setMinVersion)),
    el('small', { class: 'settings-hint', text: 'Clients below this version will be blocked from connecting.' }),
    el('div', { id: 'admin-min-status', class: 'settings-status' }),
    el('h4', { text: 'Broadcast Update' }),
    el('textarea', { id: 'admin-force-message', class: 'settings-input', maxlength: '500', rows: '3', placeholder: 'Message' }),
    el('select', { id: 'admin-force-type' }, el('option', { value: 'mandatory', text: 'Mandatory (blocks usage)' }), el('option', { value: 'optional', text: 'Optional (dismissible toast)' })),
    el('div', { class: 'settings-row' }, target, room, user), refresh, countdownRow,
    el('div', { class: 'settings-row' }, button('admin-force-send', 'Send Force Update', forceFromForm, 'primary'), button('admin-force-all', 'Force Refresh All', forceRefreshAll, 'danger')),
    el('div', { id: 'admin-force-status', class: 'settings-status' }),
    el('h4', { text: 'Native Desktop App' }),
    textField('native_latest_version', 'Latest Version', { max: 20 }),
    textField('native_min_version', 'Minimum Required Version', { max: 20 }),
    textField('native_download_url', 'Download URL', { max: 500 }),
    textField('native_release_notes', 'Release Notes (shown on the update-required screen)', { max: 500 }),
    el('small', { class: 'settings-hint', text: 'Installs below the minimum version are blocked entirely until updated. Saved with the button below.' })));
});

// ---- TURN ----

const TURN_FIELDS = ['urls', 'username', 'password', 'secret'];
const SOURCE_TEXT = { db: 'saved', env: 'from .env' };

async function loadTurn() {
  const pill = $('admin-turn-state');
  const r = await api('/api/admin/turn', { cache: 'no-store' });
  if (!r.ok || !r.body.fields) return;
  const f = r.body.fields;
  $('admin-turn-urls').value = String((f.urls && f.urls.value) || '').split(',').filter(Boolean).join('\n');
  $('admin-turn-username').value = (f.username && f.username.value) || '';
  for (const name of ['password', 'secret']) {
    const input = $('admin-turn-' + name);
    input.value = '';
    input.placeholder = f[name] && f[name].configured ? 'current: ' + f[name].preview + ' — blank keeps it' : name === 'secret' ? 'not set (optional)' : 'not set';
  }
  for (const name of TURN_FIELDS) $('admin-turn-src-' + name).textContent = SOURCE_TEXT[f[name] && f[name].source] || 'not set';
  pill.textContent = r.body.relayActive ? 'Relay active · ' + r.body.mode + ' auth' : 'STUN only — no relay';
}

function typedTurn() {
  return {
    urls: $('admin-turn-urls').value.split('\n').map((u) => u.trim()).filter(Boolean).join(','),
    username: $('admin-turn-username').value.trim(),
    password: $('admin-turn-password').value,
    secret: $('admin-turn-secret').value,
  };
}

async function saveTurn(body) {
  const r = await api('/api/admin/turn', { method: 'POST', json: body });
  if (r.status === 0) return status('admin-turn-status', 'Network error');
  if (!r.ok) return status('admin-turn-status', r.body.error || 'Save failed');
  status('admin-turn-status', 'Saved — new calls use the updated relay.', 'ok');
  setTimeout(() => status('admin-turn-status', ''), 4000);
  return loadTurn();
}

function saveTurnForm() {
  const t = typedTurn();
  const fields = {};
  const clear = [];
  for (const name of ['urls', 'username']) {
    if (t[name]) fields[name] = t[name];
    else clear.push(name);
  }
  for (const name of ['password', 'secret']) if (t[name]) fields[name] = t[name];
  return saveTurn({ fields, clear });
}

async function resetTurn() {
  const yes = await showDialog({ title: 'Reset to .env', text: 'Clear all saved TURN settings and fall back to the server\'s environment variables?', okLabel: 'Reset', danger: true });
  if (yes === true) await saveTurn({ fields: {}, clear: TURN_FIELDS.slice() });
}

// Dials the relay with the ICE servers the test endpoint built: the first relay candidate,
// the end of gathering or 12 s end it.
function probe(iceServers) {
  return new Promise((resolve) => {
    const found = { relay: null, srflx: false, errors: [] };
    let pc;
    try {
      pc = new RTCPeerConnection({ iceServers, iceTransportPolicy: 'all' });
    } catch (err) {
      resolve({ fatal: 'RTCPeerConnection unavailable: ' + (err && err.message) });
      return;
    }
    let over = false;
    const end = () => {
      if (over) return;
      over = true;
      clearTimeout(timer);
      try { pc.close(); } catch { /* closed */ }
      resolve(found);
    };
    const timer = setTimeout(end, 12000);
    pc.onicecandidate = (e) => {
      if (!e.candidate) return end();
      const c = e.candidate;
      if (c.type === 'relay') {
        found.relay = (c.address || '') + ':' + c.port;
        end();
      } else if (c.type === 'srflx') found.srflx = true;
      return undefined;
    };
    pc.onicecandidateerror = (e) => found.errors.push('ICE error ' + e.errorCode + (e.errorText ? ' (' + e.errorText + ')' : '') + (e.url ? ' @ ' + e.url : ''));
    pc.createDataChannel('probe');
    pc.createOffer().then((o) => pc.setLocalDescription(o)).catch((err) => {
      found.errors.push(err && err.message);
      end();
    });
  });
}

async function testTurn() {
  const b = $('admin-turn-test');
  b.disabled = true;
  b.textContent = 'Testing…';
  status('admin-turn-result', 'Requesting credentials…', 'info');
  try {
    const r = await api('/api/admin/turn/test', { method: 'POST', json: { fields: typedTurn() } });
    if (!r.ok) return status('admin-turn-result', '✗ ' + (r.body.error || 'Could not build test config'));
    status('admin-turn-result', 'Dialing ' + (r.body.urls || []).join(', ') + ' …', 'info');
    const got = await probe(r.body.iceServers || []);
    if (got.fatal) return status('admin-turn-result', got.fatal);
    const verdict = R.turnVerdict(got, r.body.mode);
    return status('admin-turn-result', verdict.text, verdict.ok ? 'ok' : 'error');
  } catch (err) {
    return status('admin-turn-result', '✗ ' + ((err && err.message) || 'Test failed'));
  } finally {
    b.disabled = false;
    b.textContent = 'Test connection';
  }
}

addSectionBuilder('section-turn', (box) => {
  const field = (name, label, input) => el('label', { class: 'settings-row' }, el('span', { text: label }), input, el('span', { id: 'admin-turn-src-' + name, class: 'settings-tag', text: 'not set' }));
  box.append(section('section-turn', 'TURN / Voice Relay',
    el('p', { class: 'settings-hint', text: 'Fallback relay for voice & video when a direct peer-to-peer connection fails (restrictive NAT / firewalls).' }),
    el('div', { id: 'admin-turn-state', class: 'settings-tag', text: 'Checking…' }),
    field('urls', 'URLs (one per line)', el('textarea', { id: 'admin-turn-urls', class: 'settings-input', rows: '3' })),
    field('username', 'User name', el('input', { id: 'admin-turn-username', class: 'settings-input' })),
    field('password', 'Password', el('input', { id: 'admin-turn-password', class: 'settings-input', type: 'password', autocomplete: 'off' })),
    field('secret', 'Shared secret', el('input', { id: 'admin-turn-secret', class: 'settings-input', type: 'password', autocomplete: 'off' })),
    el('div', { class: 'settings-row' }, button('admin-turn-save', 'Save configuration', saveTurnForm, 'primary'),
      button('admin-turn-reset', 'Reset to .env', resetTurn), button('admin-turn-test', 'Test connection', testTurn)),
    el('div', { id: 'admin-turn-status', class: 'settings-status' }),
    el('pre', { id: 'admin-turn-result', class: 'settings-status' })));
});

onPageOpened('force-update', loadVersions);
onPageOpened('turn', loadTurn);

// ---- the server's events ----

export const adminEvents = {
  'gatekeeper-list': (list) => drawInvites(list),
  'gatekeeper-user-search-results': (p) => drawSearch(p),
  // A forced update from the administrators: a blocking notice or a dismissible entry, and a
  // reload after the countdown when asked.
  'force-update': (p) => {
    if (!p || typeof p !== 'object') return;
    const text = String(p.message || 'A new version is available.');
    if (p.updateType === 'mandatory') showDialog({ title: 'Update Required', text, notice: true });
    else showToast(text, 'warning');
    if (p.autoRefresh) setTimeout(() => location.reload(), R.clampInt(p.countdownSecs, 3, 60) * 1000);
  },
};
