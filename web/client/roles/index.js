// Roles in the client: the permission helpers every feature asks (as hooks), "roles-updated",
// the role manager (`role-modal`), the role assignment centre (`role-assign-center-modal`) and
// the roles preview of the settings window.
import { S, saveUser } from '../state.js';
import { redraw } from '../hooks.js';
import { emitWithAck } from '../connection.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { el, getMaxFloatModalZ, injectStyle, validHexColor } from '../helpers.js';
import * as P from '../permissions.js';
import * as R from './rules.js';

const connected = () => !!(S.socket && S.socket.connected);
const ask = (event, payload) => (connected() ? emitWithAck(event, payload) : Promise.resolve({ error: 'Not connected to the server.' }));
const failed = (a) => !a || !!a.error || a.success === false;

function installStyles() {
  injectStyle('roles-styles', `
.roles-backdrop{position:fixed;inset:0;background:rgba(0,0,0,.5);display:flex;align-items:center;justify-content:center}
.roles-dialog{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);border:1px solid var(--border-color,#444);border-radius:10px;box-shadow:0 10px 30px rgba(0,0,0,.4);max-height:90vh;display:flex;flex-direction:column;font-size:13px}
.roles-dialog header{display:flex;align-items:center;gap:8px;padding:12px 16px;border-bottom:1px solid var(--border-color,#444)}
.roles-dialog header h2{margin:0;font-size:16px;flex:1}
.roles-dialog header .sub{opacity:.7;font-size:12px}
.roles-close{background:none;border:0;color:inherit;font-size:16px;cursor:pointer}
.roles-body{display:flex;gap:12px;padding:12px 16px;overflow:auto;min-height:0}
.roles-pane{display:flex;flex-direction:column;gap:6px;min-width:180px;overflow:auto}
.roles-pane h3{margin:0;font-size:12px;text-transform:uppercase;opacity:.7}
.roles-item{display:flex;align-items:center;gap:6px;padding:5px 8px;border-radius:6px;cursor:pointer}
.roles-item:hover{background:var(--bg-hover,rgba(255,255,255,.06))}
.roles-item.selected{background:var(--accent,#5865f2);color:#fff}
.roles-swatch{width:10px;height:10px;border-radius:50%;flex:none}
.roles-avatar{width:24px;height:24px;border-radius:50%;flex:none;display:flex;align-items:center;justify-content:center;font-weight:700;color:#fff;object-fit:cover}
.roles-avatar.square{border-radius:4px}
.roles-muted{opacity:.6}
.roles-perms{display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:2px 12px}
.roles-perms label{display:flex;gap:6px;align-items:center}
.roles-footer{display:flex;gap:8px;justify-content:flex-end;padding:10px 16px;border-top:1px solid var(--border-color,#444)}
.roles-status{min-height:16px;color:var(--color-danger,#e74c3c)}
.roles-badge{font-size:11px;padding:1px 6px;border-radius:8px;background:var(--color-warning,#f39c12);color:#000}
.roles-chip{display:inline-block;padding:2px 8px;border-radius:10px;border:1px solid currentColor;margin:2px;font-size:12px}`);
}

// One overlay at a time per kind, above every other layer; a click on the backdrop closes it.
function openOverlay(id, onClose) {
  document.getElementById(id)?.remove();
  installStyles();
  const backdrop = el('div', { id, class: 'roles-backdrop' });
  backdrop.style.zIndex = String(getMaxFloatModalZ() + 1);
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) onClose();
  });
  document.body.appendChild(backdrop);
  return backdrop;
}

// ---- Role manager ----

const editor = { roles: [], selected: null, isNew: false };

export function openRoleManager() {
  if (!(P.isAdminOrDeveloper(S.user) || P.hasPermission(S.user, 'manage_roles'))) return;
  const close = () => document.getElementById('role-modal')?.remove();
  const root = openOverlay('role-modal', close);
  const dialog = el('div', { class: 'roles-dialog', style: 'width:720px' });
  dialog.append(
    el('header', {}, el('span', { text: '🎭' }), el('div', { style: 'flex:1' }, el('h2', { text: 'Role Manager' }),
      el('div', { class: 'sub', text: 'Create, edit, and remove server roles' })),
    el('button', { class: 'roles-close', id: 'role-modal-close', text: '✕', onclick: close })),
    el('div', { class: 'roles-body' },
      el('div', { class: 'roles-pane', style: 'width:220px' },
        el('button', { id: 'role-new', text: '+ New Role', onclick: newRole }),
        el('div', { id: 'role-list', text: 'Loading...' })),
      el('div', { class: 'roles-pane', id: 'role-form', style: 'flex:1;display:none' })));
  root.appendChild(dialog);
  editor.selected = null;
  editor.isNew = false;
  loadRoleEditor();
}

export async function loadRoleEditor() {
  const list = document.getElementById('role-list');
  if (!list) return;
  const answer = await ask('get-roles', {});
  editor.roles = !failed(answer) && Array.isArray(answer.roles) ? answer.roles : [];
  drawRoleList();
}

function drawRoleList() {
  const list = document.getElementById('role-list');
  if (!list) return;
  list.textContent = '';
  if (!editor.roles.length) list.textContent = 'No roles yet.';
  for (const role of editor.roles) {
    const item = el('div', { class: 'roles-item' + (editor.selected && editor.selected.id === role.id ? ' selected' : ''), 'data-role-id': role.id,
      onclick: () => selectRole(role) },
    el('span', { class: 'roles-swatch' }), el('span', { text: role.name, style: 'flex:1' }), el('span', { class: 'roles-muted', text: 'lv.' + role.level }));
    item.querySelector('.roles-swatch').style.background = validHexColor(role.color) || '#888';
    list.appendChild(item);
  }
}

function selectRole(role) {
  editor.selected = role;
  editor.isNew = false;
  drawRoleList();
  drawRoleForm(role);
}

function newRole() {
  editor.selected = null;
  editor.isNew = true;
  drawRoleList();
  drawRoleForm({ name: 'New Role', level: 25, color: '#7c9dff', auto_assign: false, permissions: [] });
}

function drawRoleForm(role) {
  const form = document.getElementById('role-form');
  if (!form) return;
  form.style.display = '';
  form.textContent = '';
  const perms = new Set(role.permissions || []);
  const grid = el('div', { class: 'roles-perms' });
  for (const name of R.PERMISSION_NAMES) {
    grid.appendChild(el('label', {}, el('input', { type: 'checkbox', 'data-perm': name, checked: perms.has(name) }), R.permissionLabel(name)));
  }
  form.append(
    el('label', {}, 'Name ', el('input', { id: 'role-name', maxlength: '30', value: role.name || '' })),
    el('label', {}, 'Level ', el('input', { id: 'role-level', type: 'number', min: '1', max: '99', value: String(role.level) })),
    el('label', {}, 'Colour ', el('input', { id: 'role-color', type: 'color', value: validHexColor(role.color) || '#7c9dff' })),
    el('label', {}, el('input', { id: 'role-auto', type: 'checkbox', checked: !!role.auto_assign }), 'Auto-assign to new members'),
    el('h3', { text: 'Permissions' }), grid,
    el('div', { class: 'roles-status', id: 'role-status' }),
    el('div', { style: 'display:flex;gap:8px' },
      el('button', { id: 'role-save', text: 'Save Role', onclick: saveRole }),
      editor.isNew ? null : el('button', { id: 'role-delete', class: 'danger', text: 'Delete Role', onclick: deleteRole })));
}

async function saveRole() {
  const $ = (id) => document.getElementById(id);
  const status = $('role-status');
  const name = $('role-name').value.trim();
  if (!name) {
    status.textContent = 'Name is required.';
    return;
  }
  const payload = {
    name,
    level: R.editorLevel($('role-level').value),
    color: $('role-color').value,
    autoAssign: $('role-auto').checked,
    permissions: Array.from(document.querySelectorAll('#role-form [data-perm]')).filter((c) => c.checked).map((c) => c.dataset.perm),
  };
  const answer = editor.isNew || !editor.selected ? await ask('create-role', payload) : await ask('update-role', { roleId: editor.selected.id, ...payload });
  if (failed(answer)) {
    status.textContent = (answer && answer.error) || 'Failed to save role.';
    return;
  }
  status.textContent = '';
  showToast('Role saved.', 'success');
  if (answer.role) editor.selected = answer.role;
  editor.isNew = false;
  await loadRoleEditor();
  loadRolesPreview();
}

async function deleteRole() {
  if (!editor.selected) return;
  const yes = await showDialog({ title: 'Delete Role', text: 'Delete this role? This cannot be undone.', okLabel: 'Delete', danger: true });
  if (yes !== true) return;
  const answer = await ask('delete-role', { roleId: editor.selected.id });
  if (failed(answer)) {
    showToast((answer && answer.error) || 'Failed to delete role.', 'error');
    return;
  }
  showToast('Role deleted.', 'success');
  editor.selected = null;
  const form = document.getElementById('role-form');
  if (form) form.style.display = 'none';
  await loadRoleEditor();
  loadRolesPreview();
}

// ---- Settings preview ----

// The settings window's Roles page shows the first eight roles as chips.
export async function loadRolesPreview() {
  const box = document.getElementById('settings-roles-preview');
  if (!box) return;
  const answer = await ask('get-roles', {});
  const roles = !failed(answer) && Array.isArray(answer.roles) ? answer.roles : [];
  box.textContent = '';
  if (!roles.length) box.textContent = 'No roles yet.';
  for (const role of roles.slice(0, 8)) {
    const chip = el('span', { class: 'roles-chip', text: role.name });
    chip.style.color = validHexColor(role.color) || '#888';
    box.appendChild(chip);
  }
}

export async function resetRolesToDefault() {
  const yes = await showDialog({ title: 'Reset Roles to Default', text: 'This replaces all custom roles with deployment defaults. Continue?', okLabel: 'Reset', danger: true });
  if (yes !== true) return;
  const answer = await ask('reset-roles-to-default', {});
  if (failed(answer)) return showToast('Failed to reset roles.', 'error');
  showToast('Roles reset to default.', 'success');
  loadRolesPreview();
}

// ---- Assignment centre ----

const centre = { data: null, pending: new Map(), userId: null, scope: undefined, search: '' };

export function openRoleAssignCenter(userId = null) {
  const close = () => {
    centre.pending.clear();
    document.getElementById('role-assign-center-modal')?.remove();
  };
  const root = openOverlay('role-assign-center-modal', close);
  // Above every other dialog, the members window included.
  root.style.zIndex = String(getMaxFloatModalZ() + 2);
  centre.pending = new Map();
  centre.userId = null;
  centre.scope = undefined;
  centre.search = '';
  const isManager = P.isAdmin(S.user) || P.hasPermission(S.user, 'manage_roles');
  const dialog = el('div', { class: 'roles-dialog', style: 'width:900px;height:600px' });
  dialog.append(
    el('header', {}, el('div', { style: 'flex:1' }, el('h2', { text: '👑 Role Assignment' }),
      el('div', { class: 'sub', text: 'Select a user, then a channel, then configure their role.' })),
    el('button', { class: 'roles-close', text: '✕', onclick: close })),
    el('div', { class: 'roles-body', style: 'flex:1' },
      el('div', { class: 'roles-pane', style: 'width:240px' }, el('h3', { text: 'Users' }),
        el('input', { id: 'rac-search', placeholder: 'Search users…', oninput: (e) => {
          centre.search = e.target.value;
          drawUsers();
        } }),
        el('div', { id: 'rac-users', text: 'Loading…' })),
      el('div', { class: 'roles-pane', style: 'width:220px' }, el('h3', { text: 'Channels' }), el('div', { id: 'rac-channels', text: '← Select a user' })),
      el('div', { class: 'roles-pane', style: 'flex:1' }, el('h3', { text: 'Role Configuration' }), el('div', { id: 'rac-config', text: '← Select a channel' }))),
    el('div', { class: 'roles-footer' },
      isManager ? el('button', { id: 'rac-manage', text: '⚙️ Manage Roles', onclick: () => {
        close();
        openRoleManager();
      } }) : null,
      el('button', { id: 'rac-cancel', text: 'Cancel', onclick: close }),
      el('button', { id: 'rac-save', text: 'Save Changes', disabled: true, onclick: saveAssignments })));
  root.appendChild(dialog);
  loadAssignmentData(userId);
}

async function loadAssignmentData(preselect = null) {
  const answer = await ask('get-role-assignment-data', { channelId: null });
  if (!document.getElementById('role-assign-center-modal')) return;
  if (failed(answer) || !Array.isArray(answer.users)) {
    centre.data = null;
    const box = document.getElementById('rac-users');
    if (box) box.textContent = (answer && answer.error) || 'Failed to load.';
    return;
  }
  centre.data = answer;
  if (preselect !== null && preselect !== undefined) {
    if (answer.users.some((u) => Number(u.id) === Number(preselect))) centre.userId = Number(preselect);
    else showToast('You can only manage roles for users below your rank that you share a channel with.', 'warning');
  }
  drawAll();
}

const userOf = (id) => ((centre.data && centre.data.users) || []).find((u) => Number(u.id) === Number(id)) || null;
const roleOf = (id) => ((centre.data && centre.data.roles) || []).find((r) => Number(r.id) === Number(id)) || null;
const nickOf = (id) => (S.localNicknames || {})[id] || '';

function drawAll() {
  drawUsers();
  drawChannels();
  drawConfig();
  const save = document.getElementById('rac-save');
  if (save) save.disabled = centre.pending.size === 0;
}

function drawUsers() {
  const box = document.getElementById('rac-users');
  if (!box || !centre.data) return;
  box.textContent = '';
  const q = centre.search.trim().toLowerCase();
  const shown = centre.data.users.filter((u) => !q || [u.username, u.displayName, nickOf(u.id)].some((t) => String(t || '').toLowerCase().includes(q)));
  if (!shown.length) box.textContent = 'No users you can manage.';
  for (const u of shown) {
    const server = R.rolesInScope(u, null).map((r) => r.name);
    const name = nickOf(u.id) || u.displayName || u.username;
    const avatar = u.avatar ? el('img', { class: 'roles-avatar' + (u.avatarShape === 'square' ? ' square' : ''), src: u.avatar, alt: '' })
      : el('span', { class: 'roles-avatar' + (u.avatarShape === 'square' ? ' square' : ''), text: String(u.username || '?')[0].toUpperCase() });
    if (!u.avatar) avatar.style.background = '#5865f2';
    box.appendChild(el('div', { class: 'roles-item' + (centre.userId === Number(u.id) ? ' selected' : ''), 'data-user-id': u.id,
      onclick: () => {
        centre.userId = Number(u.id);
        centre.scope = undefined;
        drawAll();
      } }, avatar, el('div', {}, el('div', { text: name }), el('div', { class: 'roles-muted', text: (server.join(', ') || 'No role') + ' – Lv.' + u.serverLevel }))));
  }
}

function scopeSummary(user, channelId) {
  const change = centre.pending.get(R.scopeKey(user.id, channelId));
  if (change) return change.revokeRoleIds ? 'revoked' : ((roleOf(change.roleId) || {}).name || '') + ' ✎';
  return R.rolesInScope(user, channelId).map((r) => r.name).join(', ');
}

function drawChannels() {
  const box = document.getElementById('rac-channels');
  if (!box || !centre.data) return;
  const user = userOf(centre.userId);
  if (!user) {
    box.textContent = '← Select a user';
    return;
  }
  box.textContent = '';
  const scopes = R.scopeList(centre.data, user.id);
  if (!scopes.length) box.textContent = 'No shared channels.';
  for (const s of scopes) {
    const label = (s.icon ? s.icon + ' ' : s.sub ? '└ ' : '#') + s.name;
    box.appendChild(el('div', { class: 'roles-item' + (centre.scope !== undefined && String(centre.scope) === String(s.id) ? ' selected' : ''),
      'data-scope': s.id === null ? 'server' : s.id, onclick: () => {
        centre.scope = s.id;
        drawAll();
      } }, el('div', {}, el('div', { text: label }), el('div', { class: 'roles-muted', text: scopeSummary(user, s.id) }))));
  }
}

function drawConfig() {
  const box = document.getElementById('rac-config');
  if (!box || !centre.data) return;
  const user = userOf(centre.userId);
  if (!user || centre.scope === undefined) {
    box.textContent = '← Select a channel';
    return;
  }
  box.textContent = '';
  const data = centre.data;
  const key = R.scopeKey(user.id, centre.scope);
  const change = centre.pending.get(key);
  const current = R.rolesInScope(user, centre.scope)[0];
  const currentLine = el('div', { id: 'rac-current' }, 'Current: ');
  if (current) {
    const dot = el('span', { class: 'roles-swatch' });
    dot.style.background = validHexColor(current.color) || '#888';
    currentLine.append(dot, ' ' + current.name + ' — Lv.' + current.level);
  } else currentLine.append('No role assigned');
  if (change) currentLine.append(' ', el('span', { class: 'roles-badge', text: 'Modified' }));
  box.appendChild(currentLine);

  const chosenId = change ? (change.revokeRoleIds ? null : change.roleId) : current ? current.role_id : null;
  const select = el('select', { id: 'rac-role' }, el('option', { value: '', text: '-- No Role --' }));
  for (const r of R.assignableRoles(data)) select.appendChild(el('option', { value: r.id, text: '● ' + r.name + ' — Lv.' + r.level, selected: Number(chosenId) === Number(r.id) }));
  select.addEventListener('change', () => {
    const role = roleOf(select.value);
    if (role) R.chooseRole(centre.pending, key, role);
    else R.chooseNoRole(centre.pending, key, user, centre.scope);
    drawAll();
  });
  box.append(el('label', {}, 'Assign role ', select));

  const role = chosenId ? roleOf(chosenId) : null;
  if (!role) return;
  const max = R.maxLevel(data);
  const shown = R.shownAssignment(change, user, centre.scope, role);
  // Edits start from what is shown, as a pending assignment of that role.
  const editable = () => {
    let c = centre.pending.get(key);
    if (!c || c.roleId !== role.id) {
      c = { roleId: role.id, level: shown.level, customPerms: [...shown.perms], applyToSubs: false };
      centre.pending.set(key, c);
    }
    return c;
  };
  const level = el('input', { id: 'rac-level', type: 'number', min: '1', max: String(max), value: String(shown.level) });
  level.addEventListener('change', () => {
    editable().level = R.clampLevel(level.value, max);
    drawAll();
  });
  box.append(el('label', {}, 'Level ', el('span', { class: 'roles-muted', text: '(max ' + max + ')' }), ' ', level,
    el('span', { class: 'roles-muted', text: ' preset Lv.' + role.level })));
  if (centre.scope !== null && R.subChannelsOf(data, centre.scope).length) {
    const subs = el('input', { id: 'rac-subs', type: 'checkbox', checked: !!(change && change.applyToSubs) });
    subs.addEventListener('change', () => {
      editable().applyToSubs = subs.checked;
      drawAll();
    });
    box.append(el('label', {}, subs, 'Apply to sub-channels'));
  }
  const grid = el('div', { class: 'roles-perms' });
  for (const name of R.PERMISSION_NAMES) {
    const box2 = el('input', { type: 'checkbox', 'data-perm': name, checked: shown.perms.includes(name), disabled: R.permissionDisabled(data, name, true) });
    box2.addEventListener('change', () => {
      R.togglePermission(editable(), name, box2.checked);
      drawAll();
    });
    grid.appendChild(el('label', {}, box2, R.permissionLabel(name)));
  }
  box.append(el('h3', {}, 'Permissions ', el('span', { class: 'roles-muted', text: '(customize)' })), grid);
}

async function saveAssignments() {
  if (!centre.data || !centre.pending.size) return;
  const requests = R.batchRequests(centre.pending, centre.data);
  const answers = await Promise.all(requests.map((r) => ask(r.event, r.payload)));
  const error = answers.find(failed);
  centre.pending.clear();
  const save = document.getElementById('rac-save');
  if (save) save.disabled = true;
  if (error) {
    showToast((error && error.error) || 'Failed to save changes.', 'error');
    await loadAssignmentData();
  } else {
    document.getElementById('role-assign-center-modal')?.remove();
  }
  setTimeout(() => redraw('membersList'), 400);
}

// ---- Events and install ----

const events = {
  'roles-updated': (payload) => {
    if (!S.user) return;
    P.applyRolesUpdate(S.user, payload);
    saveUser();
    if (connected()) S.socket.emit('get-reports-count');
    loadRolesPreview();
    loadRoleEditor();
    redraw('homeHeader', 'createRoomButton', 'roomList');
  },
};

const hooks = {
  hasPermission: (name) => P.hasPermission(S.user, name),
  isDeveloper: () => P.isDeveloper(S.user),
  isAdminOrDeveloper: () => P.isAdminOrDeveloper(S.user),
  hasModLevel: () => P.hasModLevel(S.user),
  canViewAllMembers: () => P.canViewAllMembers(S.user),
  canViewReports: () => P.canViewReports(S.user),
  canCreateRoom: () => P.canCreateRoom(S.user),
  openRoleAssignCenter,
  openRoleManager,
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  Object.assign(window, { openRoleManager, openRoleAssignCenter, loadRoleEditor, loadRolesPreview, resetRolesToDefault });
}
