// Pure rules of the DM windows: how a history page is laid out, where a live message goes,
// which own message carries "Seen", the buzz and offline notices, the friend button and the
// friends-only lock. Node tests them without a page.

export const FIRST_PAGE = 100;
export const OLDER_PAGE = 50;
export const GROUP_GAP_MS = 300000;
export const MAX_CHILDREN = 150;
export const BUZZ_COOLDOWN_MS = 5000;
export const BUZZ_TIMEOUT_MS = 6000;
export const BUZZ_TEXT = '⚡ BUZZ!';

// Milliseconds of a message's creation time (ISO text or a number); 0 when unknown.
export function timeOf(value) {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value) {
    const t = Date.parse(value);
    return Number.isFinite(t) ? t : 0;
  }
  return 0;
}

export function localDay(ms) {
  return new Date(ms).toDateString();
}

export function dateLabel(ms) {
  return new Date(ms).toLocaleDateString();
}

// Server ids are positive whole numbers; local echoes ("sending-…", "buzz-…") are not.
export function numericId(id) {
  const n = typeof id === 'number' ? id : typeof id === 'string' && /^\d+$/.test(id) ? Number(id) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

// Whether `message` continues the block of `prev`: same author, under five minutes, same day.
export function continuesGroup(prev, message) {
  if (!prev || !message || prev.system || message.system) return false;
  if (String(prev.user_id ?? '') !== String(message.user_id ?? '') || prev.user_id === undefined) return false;
  const a = timeOf(prev.created_at);
  const b = timeOf(message.created_at);
  if (!a || !b || localDay(a) !== localDay(b)) return false;
  const gap = b - a;
  return gap >= 0 && gap < GROUP_GAP_MS;
}

// The rows of one page, oldest first: date separators, the "New Messages" marker before the
// message whose id is the stored marker id, and each message with its grouping.
export function historyPlan(messages, markerId = null) {
  const rows = [];
  let prev = null;
  let day = null;
  const marker = markerId === null || markerId === undefined ? null : String(markerId);
  for (const m of Array.isArray(messages) ? messages : []) {
    if (!m || typeof m !== 'object') continue;
    const t = timeOf(m.created_at);
    const d = t ? localDay(t) : day;
    let grouped = continuesGroup(prev, m);
    if (t && d !== day) {
      rows.push({ type: 'date', label: dateLabel(t) });
      day = d;
      grouped = false;
    }
    if (marker !== null && String(m.id) === marker) rows.push({ type: 'marker' });
    rows.push({ type: 'message', message: m, grouped });
    prev = m;
  }
  return rows;
}

// How many message blocks follow the marker (the unread count it stands for); 0 without one.
export function blocksAfterMarker(rows) {
  const at = rows.findIndex((r) => r.type === 'marker');
  if (at < 0) return 0;
  return rows.slice(at + 1).filter((r) => r.type === 'message' && !r.message.system).length;
}

// Where a live message goes among the shown ids: before the first larger server id, else at the end.
export function insertIndex(shownIds, id) {
  const n = numericId(id);
  if (n === null) return shownIds.length;
  const at = shownIds.findIndex((s) => {
    const m = numericId(s);
    return m !== null && m > n;
  });
  return at < 0 ? shownIds.length : at;
}

// The id of the last own message the partner has read, or null.
export function seenMessageId(shown, otherReadUpTo) {
  const upTo = Number(otherReadUpTo) || 0;
  let found = null;
  for (const m of shown) {
    const n = numericId(m.id);
    if (m.own && n !== null && n <= upTo) found = m.id;
  }
  return found;
}

export function noMoreAfterFirstPage(count) {
  return count < FIRST_PAGE;
}

export function noMoreAfterOlderPage(count) {
  return count === 0 || count < OLDER_PAGE;
}

// The warning of a buzz that did not go through: no connection, no answer, or a refusal.
export function buzzFailureText(outcome) {
  if (outcome === 'offline') return 'Not connected — buzz not sent';
  if (outcome === 'timeout') return 'Buzz timed out — try again';
  const err = outcome && typeof outcome === 'object' && typeof outcome.error === 'string' ? outcome.error : '';
  return err || "Buzz didn't go through — try again";
}

export function buzzSucceeded(answer) {
  return !!(answer && typeof answer === 'object' && answer.ok === true);
}

export function partnerName(partner) {
  if (!partner || typeof partner !== 'object') return '';
  return String(partner.display_name || partner.displayName || partner.username || '');
}

export function offlineNotice(threads) {
  const list = Array.isArray(threads) ? threads.filter((t) => t && typeof t === 'object') : [];
  if (!list.length) return '';
  const name = partnerName(list[list.length - 1].dm_target) || 'someone';
  if (list.length === 1) return 'New message from ' + name;
  const n = list.length - 1;
  return 'New messages from ' + name + ' and ' + n + ' other' + (n > 1 ? 's' : '');
}

// The add-friend button by friendship state: hidden, or its class, title and icon.
export function friendButton(state) {
  if (state === 'accepted') return { hidden: true };
  if (state === 'pending_sent') return { hidden: false, cls: 'state-pending', title: 'Cancel Friend Request', icon: '🕒' };
  if (state === 'pending_received') return { hidden: false, cls: 'state-accept', title: 'Accept Friend Request', icon: '✔' };
  return { hidden: false, cls: 'state-add', title: 'Add Friend', icon: '👤+' };
}

// A DM is locked when the partner takes messages from friends only and nothing lets the user through.
export function isFriendsLocked({ partner, user, grace, friendship }) {
  if (!partner || !partner.dmFriendsOnly) return false;
  if (user && Number(user.id) === Number(partner.id)) return false;
  if (user && user.isAdmin) return false;
  if (grace) return false;
  return friendship !== 'accepted';
}

export function chimeVolume(raw) {
  const v = raw === null || raw === undefined || raw === '' ? NaN : Number(raw);
  return Math.max(Number.isFinite(v) ? v : 0.6, 0.35);
}

// The stored "New Messages" marks: an object code -> message id; anything else reads as none.
export function parseUnreadMarks(text) {
  try {
    const v = JSON.parse(text || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

// The header's tint for a #rrggbb name colour, or null.
export function headerTint(colour) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(colour || ''));
  if (!m) return null;
  const rgb = m.slice(1).map((h) => parseInt(h, 16)).join(', ');
  return {
    background: 'linear-gradient(160deg, rgba(' + rgb + ', 0.08) 0%, rgba(' + rgb + ', 0.02) 60%, transparent 100%)',
    borderBottom: '1px solid rgba(' + rgb + ', 0.08)',
  };
}
