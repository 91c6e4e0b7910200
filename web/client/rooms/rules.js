// Pure rules of room windows: no DOM and no socket, so Node tests them directly.
import { hex6Color } from '../checks.js';

export const MAX_HIDDEN_ROOMS = 6;
export const MAX_LIST = 120;
export const MAX_FROZEN_LIST = 1000;
export const HISTORY_SHOWN = 80;
export const RELOAD_AT = 100;
export const OLDER_PAGE = 50;
// Scrolling closer than this to the list's top asks for the page before the oldest shown message.
export const LOAD_OLDER_PX = 60;
// Further than this from the bottom, the reader is reading back and trimming keeps their place.
export const READING_BACK_PX = 80;

// A room is private when flagged so, or when its code is not shown to others.
export function isPrivateRoom(ch) {
  return !!(ch && (ch.is_private || ch.code_visibility === 'private' || ch.code_visibility === 'invite_only'));
}

// Only an integer between 1 and 10^11 (exclusive) is a message id.
export function validMessageId(id) {
  const n = typeof id === 'string' && /^\d+$/.test(id) ? Number(id) : id;
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n < 1e11 ? n : null;
}

// The newest id shown only ever grows.
export function raisedNewest(current, id) {
  const n = validMessageId(id);
  if (n === null) return current ?? null;
  return current === null || current === undefined || n > current ? n : current;
}

export function messageTimeMs(m) {
  if (!m) return 0;
  const t = m.created_at ?? m.timestamp;
  if (typeof t === 'number') return t;
  const ms = Date.parse(t);
  return Number.isFinite(ms) ? ms : 0;
}

// Where a message with `id` goes among the shown ids (oldest first): the index of the earliest
// of the trailing ids that are >= id, scanning back from the end; ids.length means append.
export function insertIndex(shownIds, id) {
  let at = shownIds.length;
  for (let i = shownIds.length - 1; i >= 0; i--) {
    const s = shownIds[i];
    if (typeof s !== 'number' || !(s >= id)) break;
    at = i;
  }
  return at;
}

// The order of one history render: a plan of items {type: 'greeter'|'announcement'|'date'|'message'|'kept', ...}.
// `messages` oldest first; `kept` shown messages newer than the history; cards keep their timestamps.
export function historyPlan(messages, { greeter = null, announcements = [], kept = [], dateText = defaultDateText } = {}) {
  const shown = messages.slice(-HISTORY_SHOWN);
  // An untimed card sorts first and so holds itself and every later card back to the end.
  const cards = announcements.slice().sort((a, b) => (a.ts || 0) - (b.ts || 0));
  const plan = [];
  let greeterPlaced = !greeter;
  let ci = 0;
  let lastDate = null;
  for (const m of shown) {
    const t = messageTimeMs(m);
    if (!greeterPlaced && t >= (greeter.ts || 0)) {
      plan.push({ type: 'greeter', item: greeter });
      greeterPlaced = true;
    }
    while (ci < cards.length && cards[ci].ts && cards[ci].ts <= t) plan.push({ type: 'announcement', item: cards[ci++] });
    const d = dateText(t);
    if (d !== lastDate) {
      plan.push({ type: 'date', text: d });
      lastDate = d;
    }
    plan.push({ type: 'message', item: m });
  }
  for (const k of kept) plan.push({ type: 'kept', item: k });
  if (!greeterPlaced) plan.push({ type: 'greeter', item: greeter });
  while (ci < cards.length) plan.push({ type: 'announcement', item: cards[ci++] });
  return plan;
}

// Whether older messages may exist on the server after a page of `count` arrived: the first page
// shows its last HISTORY_SHOWN messages and leaves the rest to scroll-back; an older page that is
// not full was the last.
export const noMoreAfterFirstPage = (count) => count <= HISTORY_SHOWN;
export const noMoreAfterOlderPage = (count) => count < OLDER_PAGE;

// The rows of an older page (oldest first) to put above the list: its own date separators, and
// whether the list's leading separator repeats the page's last date and should go.
export function olderPagePlan(messages, firstShownDate, dateText = defaultDateText) {
  const plan = [];
  let lastDate = null;
  for (const m of messages) {
    const d = dateText(messageTimeMs(m));
    if (d !== lastDate) {
      plan.push({ type: 'date', text: d });
      lastDate = d;
    }
    plan.push({ type: 'message', item: m });
  }
  return { plan, dropLeadingSeparator: lastDate !== null && lastDate === firstShownDate };
}

export function defaultDateText(ms) {
  return new Date(ms).toLocaleDateString();
}

// How many elements to cut from the top of a list of `count` elements. A frozen list keeps
// the reader's place: nothing above the first element still in view is counted in.
export function trimCount(count, { frozen = false, anchorIndex = 0 } = {}) {
  if (!frozen) return Math.max(0, count - MAX_LIST);
  const n = Math.max(Math.min(anchorIndex, count - MAX_LIST), count - MAX_FROZEN_LIST);
  return n > 0 ? n : 0;
}

// closedRoomOrder after `code` was hidden, and the codes to destroy (not visible ones).
export function hiddenRoomLimit(order, code, isVisible, max = MAX_HIDDEN_ROOMS) {
  const next = order.filter((c) => c !== code);
  if (code !== null && code !== undefined) next.push(code);
  if (next.length <= max) return { order: next, destroy: [] };
  const oldest = next.slice(0, next.length - max);
  return { order: next.slice(-max), destroy: oldest.filter((c) => !isVisible(c)) };
}

// The smallest multiple of 24 not held by another room.
export function cascadeOffset(taken) {
  const held = new Set(taken);
  let off = 0;
  while (held.has(off)) off += 24;
  return off;
}

export const JOIN_LEAVE_RE = / (joined|left) the room\.$/;
export const isJoinLeaveLine = (content) => typeof content === 'string' && JOIN_LEAVE_RE.test(content);

// Member sort keys, in turn: hand queue position, crown rank, the last mic owner while the mic
// is free, the time the member last left the hand queue (recent first), then arrival order.
export function sortMembers(members, { queue = [], crownRank = () => 0, lastMicOwner = null, micFree = true,
  leftQueueAt = {} } = {}) {
  const pos = new Map();
  queue.forEach((id, i) => pos.set(Number(id), i + 1));
  const key = (u) => Number(u.id);
  return members.slice().sort((a, b) => {
    const pa = pos.get(key(a)) || 0;
    const pb = pos.get(key(b)) || 0;
    if (pa && pb && pa !== pb) return pa - pb;
    if (pa && !pb) return -1;
    if (pb && !pa) return 1;
    const ra = crownRank(a.crownSubTier);
    const rb = crownRank(b.crownSubTier);
    if (ra !== rb) return ra - rb;
    if (micFree && lastMicOwner !== null && lastMicOwner !== undefined) {
      const la = key(a) === Number(lastMicOwner);
      const lb = key(b) === Number(lastMicOwner);
      if (la !== lb) return la ? -1 : 1;
    }
    const ta = Number(leftQueueAt[key(a)]) || 0;
    const tb = Number(leftQueueAt[key(b)]) || 0;
    if (ta !== tb) return tb - ta;
    return (Number(a.joinOrder) || 0) - (Number(b.joinOrder) || 0);
  });
}

export function onlineCount(list) {
  return Array.isArray(list) ? list.filter((u) => u && u.online !== false).length : 0;
}

export function memberSignature(u, { nickname = '', tanod = false, kagawad = false, owner = false, restriction = null } = {}) {
  return [
    u.id, u.display_name, nickname, u.avatar, u.avatarShape, u.online, u.status, u.crownSubTier, u.subColor,
    JSON.stringify(u.badgeTiers || []), JSON.stringify(u.badgeDisplay || []),
    (Number(u.patronSpent) || 0) + (Number(u.patronReceived) || 0), u.patronRankDeduction, u.patronRank,
    tanod ? 1 : 0, kagawad ? 1 : 0, owner ? 1 : 0, JSON.stringify(restriction || null),
  ].join('|');
}

export function restrictionTitle(r) {
  if (!r) return '';
  const parts = [];
  if (r.voice) parts.push('Voice');
  if (r.text) parts.push('Text');
  if (r.camera) parts.push('Camera');
  return parts.length ? parts.join(', ') + ' disabled in this room' : '';
}

export function statusDot(u) {
  if (u.online === false) return 'away';
  return ['dnd', 'away', 'invisible'].includes(u.status) ? u.status : '';
}

// Header foreground over the owner's colour: dark text on light colours.
export function accentOf(colour) {
  if (!hex6Color(colour)) return null;
  const r = parseInt(colour.slice(1, 3), 16);
  const g = parseInt(colour.slice(3, 5), 16);
  const b = parseInt(colour.slice(5, 7), 16);
  const light = (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.58;
  return {
    rgb: r + ',' + g + ',' + b,
    fg: light ? 'rgba(0,0,0,0.85)' : '#ffffff',
    fgMuted: light ? 'rgba(0,0,0,0.58)' : 'rgba(255,255,255,0.74)',
  };
}

export function categoryBadge(ch) {
  if (isPrivateRoom(ch)) return { cls: 'cat-private', text: 'P', title: 'Private Room' };
  if (ch && ch.room_category === 'adult') return { cls: 'cat-adult', text: '18', title: '18+ Room' };
  return { cls: 'cat-general', text: 'G', title: 'General Room' };
}

export function roomGlyph(ch) {
  if (ch && ch.is_private) return '🔒';
  if (ch && Number(ch.voice_enabled) === 0) return '#';
  return '🔊';
}

export function roomSizeOf(perRoom, shared) {
  if (perRoom === 'compact' || perRoom === 'default') return perRoom;
  if (shared === 'compact' || shared === 'default') return shared;
  return 'default';
}

export const ACCESS_NOTICES = {
  invisible: { icon: '🕶️', title: "You can't be in rooms while your status is Invisible." },
  ban: { icon: '🔨', title: 'You have been banned from this room.' },
  kick: { icon: '🚪', title: 'You have been kicked from this room.' },
};

// The room-limit dialog's lines and buttons (HTML; every name escaped with `esc`).
export function roomLimitContent(p, esc) {
  const payload = p || {};
  const current = Array.isArray(payload.currentRooms) ? payload.currentRooms : [];
  const limit = esc(String(payload.roomLimit ?? ''));
  const first = payload.subTier
    ? 'Your <strong>' + esc(String(payload.subTier)) + '</strong> subscription allows ' + limit + ' room(s) open at once.'
    : 'Without a color subscription you can only have ' + limit + ' room open at a time.';
  const target = esc(payload.channelName || 'this room');
  const one = current.length === 1;
  const second = one
    ? 'You need to close <strong># ' + esc(current[0].name || current[0].code || '') + '</strong> in order to open <strong># ' +
      target + '</strong>.'
    : 'Close a room to open <strong># ' + target + '</strong>.';
  return { first, second, closeAndOpen: one, dismissLabel: one ? 'Cancel' : 'OK', current: one ? current[0] : null };
}
