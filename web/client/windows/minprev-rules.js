// Rules of the minimized-window previews that need no page.
import { validHexColor } from '../checks.js';

export const PREVIEW_EVENT = 'zorvchat-minprev';
export const PREVIEW_REQUEST_EVENT = 'zorvchat-minprev-req';
export const MAX_ITEMS = 6;

export const KIND_NAMES = { dm: 'Direct message', room: 'Room', rooms: 'Available Rooms' };

// Off on Windows unless forced; the host window and the bus must both be there.
export function previewsOn({ hasWindow, hasBus, platform, force }) {
  return !!(hasWindow && hasBus) && (platform === 'macos' || force === '1');
}

export function isFresh(id, knownIds) {
  if (!id) return false;
  const s = String(id);
  return !knownIds.has(s) && !s.startsWith('sending-') && !s.startsWith('sent-');
}

// Unread counts only others' ordinary messages that arrived while minimized.
export function unreadOf(messages, minimized) {
  if (!minimized) return 0;
  return messages.filter((m) => m.fresh && !m.own && !m.sys).length;
}

export function stripTitlePrefix(title) {
  return String(title || '').replace(/^\(\d+\) /, '');
}

export function titleWithUnread(title, minimized, unread) {
  const plain = stripTitlePrefix(title);
  return minimized && unread > 0 ? '(' + unread + ') ' + plain : plain;
}

export function collapseText(text) {
  const t = String(text || '').replace(/\s+/g, ' ').trim();
  return t.length > 180 ? t.slice(0, 177) + '…' : t;
}

export function roomSubtitle(users, cams) {
  const parts = [];
  if (users !== null && users !== undefined && String(users) !== '') parts.push(users + ' online');
  if (cams !== null && cams !== undefined && String(cams) !== '' && String(cams) !== '0') {
    parts.push(cams + (String(cams) === '1' ? ' camera' : ' cameras'));
  }
  return parts.length ? parts.join(' · ') : 'Room';
}

export function roomsSubtitle(n) {
  return n ? n + (n === 1 ? ' room' : ' rooms') : 'Rooms';
}

export function unreadBadge(n) {
  return n > 99 ? '99+' : String(n);
}

export function ageText(ms) {
  const s = Math.max(0, ms) / 1000;
  if (s < 45) return 'just now';
  const m = s / 60;
  if (m < 60) return Math.round(m) + 'm ago';
  const h = m / 60;
  if (h < 24) return Math.round(h) + 'h ago';
  return Math.round(h / 24) + 'd ago';
}

export function chipLabel(p) {
  const name = p.title || KIND_NAMES[p.kind] || '';
  return name + (p.unread > 0 ? ', ' + p.unread + ' new' : '') + ' — minimized. Open';
}

// The strip's order: most recently minimized first.
export function stripOrder(map) {
  return Array.from(map.values()).sort((a, b) => (Number(b.since) || 0) - (Number(a.since) || 0));
}

// One entry per report; answers whether the strip changed.
export function applyReport(map, report) {
  if (!report || typeof report !== 'object' || typeof report.label !== 'string' || !report.label) return false;
  if (report.gone || !report.minimized) return map.delete(report.label);
  map.set(report.label, report);
  return true;
}

// An image source we show: web, inline pictures, or our own asset scheme.
export function safeAvatarSrc(src) {
  return /^(https?:|data:image\/|zorvchat:)/i.test(String(src || '')) ? String(src) : '';
}

export function emojiAlt(alt, className) {
  const a = String(alt || '');
  if (/emoji|emote/i.test(String(className || ''))) return a;
  if (/^:[^:\s]+:$/.test(a)) return a;
  // eslint-disable-next-line no-control-regex
  if (a.length && a.length <= 8 && /[^\x00-\x7F]/.test(a)) return a;
  return null;
}

// Colours reach the strip from another window's inline styles: hex or rgb() only.
export function safeColor(v) {
  const s = String(v || '').trim();
  if (validHexColor(s)) return s;
  if (/^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(,\s*(0|1|0?\.\d+)\s*)?\)$/.test(s)) return s;
  return '';
}
