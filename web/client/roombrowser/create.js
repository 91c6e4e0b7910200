// Room creation: the "Create Room" button and the create-room dialog.
import { S } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { getMaxFloatModalZ } from '../helpers.js';
import * as R from './rules.js';
import { isConnected, scheduleChannelRefresh } from './view.js';

const $ = (id) => document.getElementById(id);
export const NOT_CONNECTED = 'Not connected to the server.';

let category = 'general';

function userCanCreate() {
  if (hasHook('canCreateRoom')) return !!callHook('canCreateRoom');
  return R.canCreateRoom(S.user);
}

export function refreshCreateRoomButton() {
  const btn = $('home-create-room');
  if (btn) btn.hidden = !userCanCreate();
}

function selectCategory(value) {
  category = value;
  for (const b of document.querySelectorAll('#create-room-modal .create-room-cat')) {
    const on = b.dataset.category === value;
    b.classList.toggle('is-selected', on);
    b.setAttribute('aria-checked', String(on));
  }
}

function syncSubmit() {
  const name = $('create-room-name');
  const submit = $('create-room-submit');
  if (submit) submit.disabled = !(name && name.value.trim());
}

export function resetCreateRoomForm() {
  const name = $('create-room-name');
  if (name) name.value = '';
  selectCategory('general');
  const select = $('create-room-region');
  if (select && window.RoomRegion) window.RoomRegion.fillSelect(select, S.user && S.user.countryCode);
  syncSubmit();
}

const modal = () => $('create-room-modal');

export function hideCreateRoomModal() {
  const m = modal();
  if (m) m.style.display = 'none';
}

export function openCreateRoomModal() {
  if (!isConnected()) {
    showToast(NOT_CONNECTED, 'warning');
    return;
  }
  const m = modal();
  if (!m) return;
  resetCreateRoomForm();
  refreshCreateRoomButton();
  m.style.zIndex = String(getMaxFloatModalZ() + 1);
  m.style.display = 'flex';
  $('create-room-name')?.focus();
}

function submitCreate() {
  const name = $('create-room-name');
  const text = name ? name.value.trim() : '';
  if (!text) return;
  if (!isConnected()) {
    showToast(NOT_CONNECTED, 'warning');
    return;
  }
  const select = $('create-room-region');
  S.socket.emit('create-channel', R.createPayload(text, category, select ? select.value : ''));
  hideCreateRoomModal();
  scheduleChannelRefresh();
}

let bound = false;

export function bindCreateRoom() {
  if (bound) return;
  const m = modal();
  if (!m) return;
  bound = true;
  $('home-create-room')?.addEventListener('click', openCreateRoomModal);
  $('create-room-cancel')?.addEventListener('click', hideCreateRoomModal);
  $('create-room-submit')?.addEventListener('click', submitCreate);
  m.addEventListener('mousedown', (e) => {
    if (e.target === m) hideCreateRoomModal();
  });
  const name = $('create-room-name');
  name?.addEventListener('input', syncSubmit);
  name?.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!$('create-room-submit')?.disabled) submitCreate();
  });
  for (const b of m.querySelectorAll('.create-room-cat')) {
    b.addEventListener('click', async () => {
      const value = b.dataset.category;
      if (value === category) return;
      if (value === 'adult') {
        const ok = window.AdultRooms && typeof window.AdultRooms.confirm === 'function'
          ? await window.AdultRooms.confirm('create') : true;
        if (!ok) return;
      }
      selectCategory(value);
    });
  }
}
