// The add-friend view: a user search with one friend action per result. In its own pop-out
// it fills the window; in the main page (no host windows) it is a dialog over the home screen.
import { S } from '../state.js';
import { escapeHtml, getMaxFloatModalZ } from '../helpers.js';
import { hostWindowFactory, currentHostWindow } from '../host.js';
import { emitWithAck } from '../ack.js';
import { showToast } from '../notifications.js';
import { openAddFriendWindow } from '../windows/index.js';
import { createSearchSequence } from './rules.js';
import { avatarHtml, nameHtml } from '../user-markup.js';
import * as R from './rules.js';

const HINT = 'Type at least 2 characters to search for a username.';
const seq = createSearchSequence();
let results = [];
let typingTimer = null;

const $ = (id) => document.getElementById(id);
const connected = () => !!(S.socket && S.socket.connected);

const MARKUP = `
<div class="zc-dialog" role="dialog" aria-modal="true" aria-labelledby="addfriend-title">
  <div class="zc-dialog-head" data-drag-region><h2 id="addfriend-title">Add Friend</h2>
    <button type="button" class="zc-dialog-close" id="addfriend-close" title="Close">✕</button></div>
  <input type="text" id="addfriend-search" class="zc-dialog-search" placeholder="Search by username..." maxlength="50" autocomplete="off">
  <div id="addfriend-status" class="addfriend-status"></div>
  <div id="addfriend-results" class="addfriend-results"></div>
</div>`;

function ensureView() {
  let root = $('addfriend-modal');
  if (root) return root;
  root = document.createElement('div');
  root.id = 'addfriend-modal';
  root.className = 'zc-dialog-overlay' + (S.isPopout ? ' zc-dialog-window' : '');
  root.hidden = true;
  root.innerHTML = MARKUP;
  document.body.appendChild(root);
  $('addfriend-close').addEventListener('click', closeAddFriend);
  root.addEventListener('mousedown', (e) => {
    if (e.target === root) closeAddFriend();
  });
  $('addfriend-search').addEventListener('input', () => {
    clearTimeout(typingTimer);
    typingTimer = setTimeout(() => searchUsers($('addfriend-search').value), 300);
  });
  $('addfriend-results').addEventListener('click', onResultClick);
  return root;
}

function showStatus(icon, text) {
  const el = $('addfriend-status');
  if (!el) return;
  el.innerHTML = text ? `<span class="addfriend-status-icon">${icon}</span><span>${escapeHtml(text)}</span>` : '';
}

export function renderAddFriendPopout() {
  const root = ensureView();
  root.hidden = false;
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const input = $('addfriend-search');
  input.value = '';
  results = [];
  $('addfriend-results').textContent = '';
  showStatus('🔎', HINT);
  setTimeout(() => input.focus(), 30);
  if (S.isPopout) S.popoutRendered = true;
}

export function closeAddFriend() {
  if (S.isPopout) {
    const w = currentHostWindow();
    if (w) Promise.resolve(w.close()).catch(() => {});
    return;
  }
  const root = $('addfriend-modal');
  if (root) root.hidden = true;
}

export function openAddFriend() {
  if (hostWindowFactory() && !S.isPopout) return openAddFriendWindow();
  const root = $('addfriend-modal');
  if (root && !root.hidden) {
    closeAddFriend();
    return null;
  }
  renderAddFriendPopout();
  return null;
}

// The search itself: every call is a new search, and only the newest one's answer is drawn.
export function searchUsers(text) {
  const query = String(text ?? '').trim();
  const mine = seq.start();
  if (query.length < 2) {
    results = [];
    $('addfriend-results').textContent = '';
    showStatus('🔎', HINT);
    return;
  }
  if (!connected()) {
    showStatus('⚠️', 'Not connected to the server.');
    return;
  }
  showStatus('⏳', 'Searching…');
  seq.sent(mine);
  S.socket.emit('search-users', { query });
}

export function onSearchResults(p) {
  if (!seq.answer()) return;
  results = p && Array.isArray(p.users) ? p.users.filter((u) => u && u.id !== undefined && u.id !== null) : [];
  renderAddFriendResults();
}

const ACTIONS = {
  accepted: { label: 'Friends', cls: 'is-friends', disabled: true },
  pending_sent: { label: 'Cancel Request', cls: 'is-pending' },
  pending_received: { label: 'Accept Request', cls: 'is-accept' },
  none: { label: 'Add', cls: 'is-add' },
};

function buttonHtml(id, state) {
  const a = ACTIONS[state] || ACTIONS.none;
  return `<button type="button" class="addfriend-action ${a.cls}" data-uid="${escapeHtml(id)}" data-state="${state}"` +
    `${a.disabled ? ' disabled' : ''}>${a.label}</button>`;
}

function setButton(btn, state) {
  const a = ACTIONS[state];
  btn.className = 'addfriend-action ' + a.cls;
  btn.dataset.state = state;
  btn.disabled = !!a.disabled;
  btn.textContent = a.label;
}

export function renderAddFriendResults() {
  const list = $('addfriend-results');
  if (!list) return;
  if (!results.length) {
    list.textContent = '';
    showStatus('🙈', 'No users found.');
    return;
  }
  showStatus('', '');
  list.innerHTML = results.map((u) =>
    `<div class="addfriend-row" data-uid="${escapeHtml(u.id)}">${avatarHtml(u, 'friend-avatar')}` +
    `${nameHtml(u, 'addfriend-name')}${buttonHtml(u.id, R.friendshipState(S, u.id))}</div>`).join('');
}

// After a change of the friends list the buttons show the server's truth again.
export function refreshAddFriendButtons() {
  const list = typeof document !== 'undefined' && $('addfriend-results');
  if (!list) return;
  for (const btn of list.querySelectorAll('.addfriend-action')) setButton(btn, R.friendshipState(S, btn.dataset.uid));
}

const REQUESTS = {
  none: ['send-friend-request', (id) => ({ targetUserId: id }), 'pending_sent'],
  pending_sent: ['cancel-friend-request', (id) => ({ targetUserId: id }), 'none'],
  pending_received: ['friend-request-action', (id) => ({ requesterId: id, action: 'accept' }), 'accepted'],
};

async function onResultClick(e) {
  const btn = e.target.closest('.addfriend-action');
  if (!btn || btn.disabled || !btn.dataset.uid || !S.socket) return;
  const before = btn.dataset.state;
  const req = REQUESTS[before];
  if (!req) return;
  const id = Number(btn.dataset.uid);
  setButton(btn, req[2]);
  const res = await emitWithAck(S.socket, req[0], req[1](id));
  if (res && res.success === false) {
    // Refused: the button shows what is true again and the reason goes to the notifications.
    if (btn.isConnected) setButton(btn, R.friendshipState(S, id));
    showToast(res.error || 'The request failed.', 'error');
  }
}

export function addFriendOnConnect() {
  const root = $('addfriend-modal');
  if (!root || root.hidden) renderAddFriendPopout();
}

