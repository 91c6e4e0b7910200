// Pop-out side of the minimized previews: a minimized room, DM or rooms window tells the
// main window what it shows and how many new messages arrived since it was minimized.
import { S, localGet } from '../state.js';
import { hostEvents, currentHostWindow } from '../host.js';
import * as R from './minprev-rules.js';
import { quiet } from './util.js';


export function previewsEnabled() {
  const bus = hostEvents();
  return R.previewsOn({
    hasWindow: !!currentHostWindow(),
    hasBus: !!(bus && typeof bus.emitTo === 'function' && typeof bus.listen === 'function'),
    platform: S.platform,
    force: localGet('zc_minprev_force'),
  });
}

const SKIP_CLASSES = ['time', 'timestamp', 'msg-time', 'edited', 'edited-tag', 'reaction', 'reactions',
  'msg-reactions', 'message-reactions'];
const BLOCKS = new Set(['DIV', 'P', 'LI', 'UL', 'OL', 'BLOCKQUOTE', 'PRE', 'SECTION', 'ARTICLE', 'H1', 'H2', 'H3',
  'H4', 'H5', 'H6', 'TABLE', 'TR']);

function skipped(el) {
  if (el.tagName === 'BUTTON') return true;
  const cls = el.classList;
  if (!cls) return false;
  for (const c of cls) {
    if (SKIP_CLASSES.includes(c) || /(^|-)time$/.test(c) || /(^|-)edited$/.test(c) || /reaction/.test(c)) return true;
  }
  return false;
}

function imageText(img) {
  const alt = R.emojiAlt(img.getAttribute('alt'), img.className);
  if (alt !== null) return alt;
  const src = String(img.getAttribute('src') || '');
  return /\.gif(\?|#|$)/i.test(src) || /giphy|tenor/i.test(src) ? ' GIF ' : ' 📷 Photo ';
}

function textOf(node) {
  let out = '';
  for (const n of node.childNodes) {
    if (n.nodeType === 3) out += n.nodeValue;
    else if (n.nodeType === 1) {
      if (skipped(n)) continue;
      if (n.tagName === 'IMG') out += imageText(n);
      else if (n.tagName === 'VIDEO') out += ' 🎬 Video ';
      else if (n.tagName === 'AUDIO') out += ' 🎵 Audio ';
      else if (n.tagName === 'BR') out += ' ';
      else {
        out += textOf(n);
        if (BLOCKS.has(n.tagName)) out += ' ';
      }
    }
  }
  return out;
}

export function previewTextOf(el) {
  return el ? R.collapseText(textOf(el)) : '';
}

export function previewAvatarOf(el) {
  if (!el) return { letter: '?', bg: '' };
  const img = el.tagName === 'IMG' ? el : el.querySelector('img');
  const src = img ? R.safeAvatarSrc(img.getAttribute('src')) : '';
  if (src) return { src };
  const text = (el.textContent || '').trim();
  return { letter: text ? text.slice(0, 2) : '?', bg: el.style ? el.style.background || el.style.backgroundColor || '' : '' };
}

function kind() {
  return S.windowParams.popout;
}

function code() {
  return S.windowParams.code;
}

function messageRoot() {
  const k = kind();
  if (k === 'dm') return document.getElementById('dm-float-messages-' + code());
  if (k === 'room') return document.getElementById('room-float-messages-' + code());
  if (k === 'rooms') return document.getElementById('rooms-popout-view');
  return null;
}

const idOf = (el) => el.dataset.messageId || el.dataset.msgId || el.getAttribute('data-id') || '';
const q = (el, sel) => el.querySelector(sel);

function messageElements(root) {
  if (!root) return [];
  return Array.from(root.children).filter((el) => {
    if (!idOf(el)) return false;
    if (kind() === 'dm') {
      return el.classList.contains('dm-float-msg-wrap') && !el.classList.contains('dm-system-hidden') &&
        !el.classList.contains('user-blocked-hidden');
    }
    return (el.classList.contains('message') && !el.classList.contains('user-blocked-hidden')) ||
      el.classList.contains('system-message');
  });
}

function isOwn(el) {
  if (kind() === 'dm') return el.classList.contains('dm-float-msg-wrap-own');
  return !!S.user && String(el.dataset.userId || '') === String(S.user.id);
}

const isSys = (el) => el.classList.contains('system-message') || el.classList.contains('dm-gift-notice') ||
  !!q(el, '.dm-gift-notice');

const bodyOf = (el) => q(el, '.message-content, .dm-float-msg-text, .msg-text, .message-text') || el;
const nameElOf = (el) => q(el, '.message-username, .dm-float-msg-name, .msg-username, .username');
const avatarElOf = (el) => q(el, '.message-avatar, .dm-float-msg-avatar, .msg-avatar, .avatar');
const tsOf = (el) => Number(el.dataset.timestamp || el.dataset.ts) || 0;

function senderOf(list, i) {
  for (let j = i; j >= 0 && i - j <= 80; j--) {
    const n = nameElOf(list[j]);
    if (n && n.textContent.trim()) return { name: n.textContent.trim(), color: n.style.color || '', av: previewAvatarOf(avatarElOf(list[j])) };
  }
  return { name: '', color: '', av: { letter: '?', bg: '' } };
}

function itemOf(list, i, fresh) {
  const el = list[i];
  const ts = tsOf(el);
  const text = previewTextOf(bodyOf(el)) || 'Attachment';
  if (isSys(el)) return { sys: true, text: previewTextOf(el) || 'Attachment', ts, fresh };
  const own = isOwn(el);
  if (kind() === 'dm') {
    const s = senderOf(list, i);
    return { name: s.name, color: s.color, av: s.av, own, ts, fresh, buzz: el.classList.contains('dm-float-msg-wrap-buzz'), text };
  }
  const n = nameElOf(el);
  return {
    name: n ? n.textContent.trim() : '', color: n ? n.style.color || '' : '', av: previewAvatarOf(avatarElOf(el)),
    own, ts, fresh, whisper: el.classList.contains('whisper-message'), text,
  };
}

// What the window shows now.
function snapshot(knownIds) {
  const root = messageRoot();
  if (kind() === 'rooms') {
    const rows = root ? Array.from(root.querySelectorAll('.room-row, .rooms-popout-row, [data-room-code]')) : [];
    return {
      title: 'Available Rooms',
      subtitle: R.roomsSubtitle(rows.length),
      items: rows.slice(0, R.MAX_ITEMS).map((r) => ({
        name: ((q(r, '.room-name, .room-row-name') || r).textContent || '').trim(),
        av: previewAvatarOf(q(r, 'img, .room-avatar')),
        text: previewTextOf(q(r, '.room-badges, .room-row-badges')),
      })),
      unread: 0,
    };
  }
  const list = messageElements(root);
  const marks = list.map((el) => ({ el, fresh: R.isFresh(idOf(el), knownIds), own: isOwn(el), sys: isSys(el) }));
  const items = [];
  for (let i = Math.max(0, list.length - R.MAX_ITEMS); i < list.length; i++) items.push(itemOf(list, i, marks[i].fresh));
  const out = { items, unread: R.unreadOf(marks, !!state.since), title: shownTitle() };
  if (kind() === 'dm') {
    const dot = document.querySelector('#dm-float-' + cssId(code()) + ' .online-dot, .dm-float-online-dot');
    out.online = !!(dot && (dot.classList.contains('online') || dot.classList.contains('is-online')));
    out.subtitle = out.online ? 'Online' : 'Direct message';
    out.av = previewAvatarOf(document.querySelector('.dm-float-header-avatar, .dm-float-avatar'));
  } else {
    const users = document.getElementById('room-float-user-count-' + code());
    const cams = document.getElementById('room-float-cam-num-' + code());
    out.subtitle = R.roomSubtitle(users ? users.textContent.trim() : null, cams ? cams.textContent.trim() : null);
    out.av = { letter: '#', bg: '' };
  }
  return out;
}

const cssId = (s) => (window.CSS && CSS.escape ? CSS.escape(s) : s);

function shownTitle() {
  const base = S.windowParams.title || R.stripTitlePrefix(state.plainTitle || document.title);
  const sel = kind() === 'dm' ? '#dm-float-name-' + cssId(code()) : '#room-float-name-' + cssId(code());
  const el = document.querySelector(sel);
  return (el && el.textContent.trim()) || base;
}

const state = { since: 0, knownIds: new Set(), plainTitle: '', checking: false, observer: null, root: null, timer: null };

function publish() {
  const bus = hostEvents();
  const label = S.currentWindow && S.currentWindow.label ? S.currentWindow.label : '';
  const minimized = !!state.since;
  let report;
  if (!minimized) {
    report = { label, kind: kind(), code: code() || '', minimized: false };
    setTitle(R.stripTitlePrefix(document.title));
  } else {
    const snap = snapshot(state.knownIds);
    report = { label, kind: kind(), code: code() || '', minimized: true, since: state.since, at: Date.now(), ...snap };
    setTitle(R.titleWithUnread(state.plainTitle, true, snap.unread));
  }
  quiet(bus.emitTo('main', R.PREVIEW_EVENT, report));
}

function setTitle(t) {
  if (document.title === t) return;
  document.title = t;
  if (S.currentWindow && typeof S.currentWindow.setTitle === 'function') quiet(S.currentWindow.setTitle(t));
}

function observe() {
  const root = messageRoot();
  if (root === state.root) return;
  if (state.observer) state.observer.disconnect();
  state.root = root;
  state.observer = null;
  if (!root) return;
  state.observer = new MutationObserver(() => {
    if (!state.since) return;
    clearTimeout(state.timer);
    state.timer = setTimeout(publish, 450);
  });
  state.observer.observe(root, { childList: true, subtree: true, characterData: true });
}

async function check() {
  if (state.checking) return;
  state.checking = true;
  let minimized = !!state.since;
  try {
    const v = await S.currentWindow.isMinimized();
    if (typeof v === 'boolean') minimized = v;
  } catch {
    /* keep the last state */
  } finally {
    state.checking = false;
  }
  if (minimized === !!state.since) {
    observe();
    return;
  }
  if (minimized) {
    state.since = Date.now();
    state.knownIds = new Set(messageElements(messageRoot()).map(idOf));
    state.plainTitle = R.stripTitlePrefix(document.title);
  } else {
    state.since = 0;
    state.knownIds = new Set();
  }
  observe();
  publish();
}

export function startMinimizedPreviews() {
  const k = kind();
  if (!S.isPopout || !(k === 'rooms' || ((k === 'dm' || k === 'room') && code()))) return false;
  if (!previewsEnabled()) return false;
  const bus = hostEvents();
  quiet(bus.listen(R.PREVIEW_REQUEST_EVENT, () => publish()));
  document.addEventListener('visibilitychange', check);
  window.addEventListener('focus', check);
  window.addEventListener('resize', check);
  window.addEventListener('blur', () => setTimeout(check, 120));
  document.addEventListener('focusin', () => setTimeout(check, 120));
  let tick = 0;
  setInterval(() => {
    tick++;
    if (state.since || document.hidden || !document.hasFocus() || tick % 4 === 0) check();
  }, 1500);
  window.addEventListener('pagehide', () => {
    const label = S.currentWindow && S.currentWindow.label ? S.currentWindow.label : '';
    quiet(bus.emitTo('main', R.PREVIEW_EVENT, { label, gone: true }));
  });
  return true;
}
