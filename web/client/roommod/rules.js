// Pure rules of the user menu: the viewer's and the target's rank in a room, and which
// moderation and staff entries each pair gets. Node tests them on plain objects.

import { isAdmin, hasModLevel } from '../permissions.js';

export { isAdmin, isDeveloper, levelOf, hasModLevel, hasPermission } from '../permissions.js';

const num = (v) => Number(v);

// {owner, tanod, kagawad} of one user in one room, from the room's lists in the state.
export function roomRoles(st, code, channel, userId) {
  const id = num(userId);
  const inList = (map) => ((map && map[code]) || []).some((x) => num(x) === id);
  return {
    owner: !!(channel && channel.created_by !== undefined && num(channel.created_by) === id),
    tanod: inList(st.roomEnforcers),
    kagawad: inList(st.roomSeniorEnforcers),
  };
}

// The rank of room roles as the server orders them: owner, Kagawad, Tanod, member.
export const ROOM_RANK = { member: 0, tanod: 1, kagawad: 2, owner: 3 };
export function roomRank(roles) {
  if (roles.owner) return ROOM_RANK.owner;
  if (roles.kagawad) return ROOM_RANK.kagawad;
  return roles.tanod ? ROOM_RANK.tanod : ROOM_RANK.member;
}

// May the viewer open "Room Moderation" on another user? A Tanod or anyone above.
export function canModerate(viewer, viewerRoles) {
  return isAdmin(viewer) || hasModLevel(viewer) || roomRank(viewerRoles) >= ROOM_RANK.tanod;
}

// The "Manage Tanod" items: [{label, payload: {isSenior?, remove}, danger}], or null when the
// submenu is not offered at all (an empty list is an empty submenu).
export function manageTanodItems(viewer, viewerRoles, targetRoles) {
  const full = isAdmin(viewer) || viewerRoles.owner;
  if (!full && !viewerRoles.kagawad) return null;
  if (full) {
    if (targetRoles.kagawad) {
      return [
        { label: 'Demote to Tanod', payload: { isSenior: false, remove: false } },
        { label: 'Remove Kagawad', payload: { remove: true }, danger: true },
      ];
    }
    if (targetRoles.tanod) {
      return [
        { label: 'Promote to Kagawad', payload: { isSenior: true, remove: false } },
        { label: 'Remove Tanod', payload: { remove: true }, danger: true },
      ];
    }
    return [
      { label: 'Make Kagawad', payload: { isSenior: true, remove: false } },
      { label: 'Make Tanod', payload: { isSenior: false, remove: false } },
    ];
  }
  if (targetRoles.kagawad) return [];
  if (targetRoles.tanod) return [{ label: 'Remove Tanod', payload: { isSenior: false, remove: true }, danger: true }];
  return [{ label: 'Make Tanod', payload: { isSenior: false, remove: false } }];
}

// The restriction entries in order: [{type, label, disabled (the value to send), warning}].
export function restrictionItems(restriction) {
  const r = restriction || {};
  return [['voice', 'Voice'], ['text', 'Text'], ['camera', 'Camera']].map(([type, feature]) => {
    const on = !!r[type];
    return { type, label: (on ? 'Re-enable ' : 'Disable ') + feature, disabled: !on, warning: on, danger: !on };
  });
}

// A stored nickname table after an answer of the nickname dialog (null = cancelled).
export function nicknamesAfter(table, userId, answer) {
  if (answer === null || answer === undefined) return table;
  const next = { ...table };
  const text = String(answer).trim();
  if (text) next[String(userId)] = text;
  else delete next[String(userId)];
  return next;
}

// The user ids whose nickname differs between two tables.
export function changedNicknameIds(before, after) {
  const keys = new Set([...Object.keys(before || {}), ...Object.keys(after || {})]);
  return Array.from(keys).filter((k) => (before || {})[k] !== (after || {})[k]).map(Number).filter(Number.isFinite);
}

// Where a menu of size (w, h) at the pointer (x, y) lands inside a viewport (vw, vh), 8 px margins.
export function placeInViewport(x, y, w, h, vw, vh, margin = 8) {
  const left = Math.max(margin, Math.min(x, vw - w - margin));
  const top = Math.max(margin, Math.min(y, vh - h - margin));
  return { left, top };
}

export const USERNAME_HINT = '1-26 characters — letters, numbers, spaces, symbols all allowed';

// The live check of a new login name: {ok, text} ("neutral" while empty).
export function usernameCheck(value, current) {
  const v = String(value || '').trim();
  if (!v) return { ok: false, neutral: true, text: USERNAME_HINT };
  if ([...v].length > 26) return { ok: false, text: 'Too long — maximum 26 characters' };
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(v)) return { ok: false, text: 'No control characters allowed' };
  if (v === String(current || '')) return { ok: false, text: "That's already their username" };
  return { ok: true, text: 'Looks good' };
}

// The whole amount of the Add ZC Coins field, or null when it is not at least 1.
export function coinAmount(raw) {
  const n = Math.round(Number(raw));
  return Number.isFinite(n) && n >= 1 && String(raw).trim() !== '' ? n : null;
}

// "No expiry", "Ends within a day" or d + " days left", then the date, for a colour's end time.
export function expiryText(expiresAt, now = Date.now()) {
  if (!expiresAt) return 'No expiry';
  const t = new Date(expiresAt).getTime();
  if (!Number.isFinite(t)) return 'No expiry';
  const d = Math.ceil((t - now) / 86400000);
  const left = d <= 1 ? 'Ends within a day' : d + ' days left';
  return left + ' · ' + new Date(t).toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
}

// The rows of the Revoke Color list from an answer's `holdings`.
export function colorRows(holdings, now = Date.now()) {
  const h = holdings && typeof holdings === 'object' ? holdings : {};
  const rows = [];
  const nameOf = (x) => String((x && x.name) || 'Color');
  if (h.user) {
    const paused = Array.isArray(h.user.paused) ? h.user.paused.map(nameOf) : [];
    rows.push({ kind: 'user', title: nameOf(h.user) + ' — Name Color', color: h.user.color,
      line: expiryText(h.user.expires_at, now) + (paused.length ? ' · also removes queued: ' + paused.join(', ') : '') });
  }
  if (h.namecolor) rows.push({ kind: 'namecolor', title: nameOf(h.namecolor) + ' — Custom Name Color', color: h.namecolor.color, line: expiryText(h.namecolor.expires_at, now) });
  for (const x of Array.isArray(h.highlights) ? h.highlights : []) {
    rows.push({ kind: 'highlight', tier: x.tier, title: nameOf(x) + ' — Message Highlight' + (x.active ? ' (showing)' : ''), color: x.color, line: expiryText(x.expires_at, now) });
  }
  for (const x of Array.isArray(h.rooms) ? h.rooms : []) {
    rows.push({ kind: 'room', roomId: x.room_id, title: nameOf(x) + ' — Room Color', color: x.color,
      line: '#' + String(x.room_name || '') + ' · ' + expiryText(x.expires_at, now) });
  }
  return rows;
}

export const revokeAllLabel = (n) => (n > 1 ? 'Revoke All (' + n + ')' : 'Revoke All');
