// The room context menu of the browser's list: join, and for the room's managers rename,
// visibility and delete.
import { S } from '../state.js';
import { escapeHtml, getMaxFloatModalZ } from '../helpers.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import * as R from './rules.js';
import { findChannel, isConnected, scheduleChannelRefresh, openListedRoom } from './view.js';
import { NOT_CONNECTED } from './create.js';

const MENU_ID = 'home-room-ctx';

export function closeRoomContextMenu() {
  document.getElementById(MENU_ID)?.remove();
}

function needConnection() {
  if (isConnected()) return true;
  showToast(NOT_CONNECTED, 'warning');
  return false;
}

const quoted = (name) => '"' + name + '"';

async function runAction(action, code) {
  const ch = findChannel(code);
  if (!ch) return;
  if (action === 'join') {
    openListedRoom(code);
    return;
  }
  if (!needConnection()) return;
  const name = ch.name || ch.code;
  if (action === 'rename') {
    const answer = await showDialog({ title: 'Rename Room', text: 'Enter a new name for ' + quoted(name) + ':', value: name, maxLength: R.MAX_NAME,
      okLabel: 'Rename' });
    const next = typeof answer === 'string' ? answer.trim() : '';
    if (!next || next === name) return;
    if (!needConnection()) return;
    S.socket.emit('rename-channel', { code, name: next });
    scheduleChannelRefresh();
  } else if (action === 'visibility') {
    S.socket.emit('toggle-channel-private', { code });
    scheduleChannelRefresh();
  } else if (action === 'delete') {
    const first = await showDialog({ title: 'Delete Room', text: 'Delete ' + quoted(name) + '? This cannot be undone.',
      okLabel: 'Delete', danger: true });
    if (first !== true) return;
    const second = await showDialog({ title: 'Delete Room',
      text: 'Are you sure? All messages in ' + quoted(name) + ' will be permanently deleted.', okLabel: 'Delete Forever', danger: true });
    if (second !== true) return;
    if (!needConnection()) return;
    S.socket.emit('delete-channel', { code });
    scheduleChannelRefresh();
  }
}

function openMenu(ch, x, y) {
  closeRoomContextMenu();
  const items = R.menuItems(S.user, ch);
  if (!items) return;
  const menu = document.createElement('div');
  menu.id = MENU_ID;
  menu.className = 'room-ctx-menu';
  menu.setAttribute('role', 'menu');
  menu.innerHTML = items.map((it) => (it.divider ? '<div class="room-ctx-divider"></div>'
    : '<button type="button" role="menuitem" class="room-ctx-item' + (it.danger ? ' danger' : '') + '" data-action="' + it.action +
      '"><span class="room-ctx-icon">' + it.icon + '</span>' + escapeHtml(it.label) + '</button>')).join('');
  menu.style.zIndex = String(getMaxFloatModalZ() + 500);
  menu.style.left = x + 'px';
  menu.style.top = y + 'px';
  document.body.appendChild(menu);
  const r = menu.getBoundingClientRect();
  const pos = R.menuPosition(x, y, r.width, r.height, window.innerWidth, window.innerHeight);
  menu.style.left = pos.left + 'px';
  menu.style.top = pos.top + 'px';
  menu.addEventListener('click', (e) => {
    const b = e.target.closest('.room-ctx-item');
    if (!b) return;
    closeRoomContextMenu();
    runAction(b.dataset.action, ch.code);
  });
}

let bound = false;

export function bindRoomContextMenu() {
  const list = document.getElementById('home-room-list');
  if (bound || !list) return;
  bound = true;
  list.addEventListener('contextmenu', (e) => {
    const row = e.target.closest('.room-list-item');
    if (!row || !list.contains(row)) return;
    e.preventDefault();
    const ch = findChannel(row.dataset.code);
    if (!ch) {
      closeRoomContextMenu();
      return;
    }
    openMenu(ch, e.clientX, e.clientY);
  });
  // Pointer-down, since the window edges cancel the mouse events of their presses.
  document.addEventListener('pointerdown', (e) => {
    const menu = document.getElementById(MENU_ID);
    if (menu && !menu.contains(e.target)) closeRoomContextMenu();
  }, true);
  document.addEventListener('contextmenu', (e) => {
    const menu = document.getElementById(MENU_ID);
    if (menu && !menu.contains(e.target) && !list.contains(e.target)) closeRoomContextMenu();
  });
}
