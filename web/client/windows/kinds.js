// Window kinds, labels, page URLs and sizes. Pure rules over their inputs, so that Node
// checks them without a page.

import { WINDOW_KINDS } from '../window-kinds.js';

export const POPOUT_KINDS = Object.keys(WINDOW_KINDS);

// An object with the kinds as keys, for code that names kinds: PopoutKind.room === 'room'.
export const PopoutKind = Object.freeze(Object.fromEntries(POPOUT_KINDS.map((k) => [k, k])));

export const MAIN_LABEL = 'main';
export const SELF_CODE = 'self';

export function sanitizeCode(code) {
  return String(code ?? '').replace(/[^A-Za-z0-9_-]/g, '_');
}

export function popoutLabel(kind, code) {
  return kind + '-' + sanitizeCode(code);
}

// Camera and screen windows are one per shown user; the user id is appended as it stands.
export function streamWindowLabel(kind, code, userId) {
  return popoutLabel(kind, code) + '-' + String(userId);
}

export function roomInviteLabel(mode, idOrCode) {
  return 'roominvite-' + mode + '-' + sanitizeCode(idOrCode);
}

// "index.html?popout=KIND&code=CODE" then the kind's own parameters, in the given order.
// Parameters whose value is undefined or null are left out; code null leaves out `code`.
export function popoutUrl(kind, code, params = []) {
  let url = 'index.html?popout=' + encodeURIComponent(kind);
  if (code !== null && code !== undefined) url += '&code=' + encodeURIComponent(code);
  return url + paramText(params);
}

export function paramText(params) {
  const list = Array.isArray(params) ? params : Object.entries(params || {});
  let out = '';
  for (const [name, value] of list) {
    if (value === undefined || value === null) continue;
    out += '&' + encodeURIComponent(name) + '=' + encodeURIComponent(String(value));
  }
  return out;
}

export const clamp = (x, a, b) => Math.min(Math.max(x, a), b);

// The page's available screen size, 1280 x 800 when unknown.
export function screenSize(scr) {
  const w = Number(scr && scr.availWidth);
  const h = Number(scr && scr.availHeight);
  return { W: Number.isFinite(w) && w > 0 ? w : 1280, H: Number.isFinite(h) && h > 0 ? h : 800 };
}

// Size and minimum size of each kind; `room` takes the remembered size when there is one.
export function kindSize(kind, { W = 1280, H = 800, savedRoom = null } = {}) {
  switch (kind) {
    case 'room': return savedRoom
      ? { width: savedRoom.width, height: savedRoom.height, minWidth: 715, minHeight: 600 }
      : { width: 716, height: 672, minWidth: 715, minHeight: 600 };
    case 'dm': return { width: 380, height: 560, minWidth: 320, minHeight: 400 };
    case 'dmcall': return { width: 560, height: 460, minWidth: 360, minHeight: 320 };
    case 'cam': return { width: 360, height: 300, minWidth: 240, minHeight: 180 };
    case 'screen': return { width: 336, height: 288, minWidth: 240, minHeight: 180 };
    case 'viewers': return { width: 224, height: 320, minWidth: 224, minHeight: 150 };
    case 'karaoke': return { width: clamp(W - 32, 380, 620), height: clamp(H - 32, 400, 760), minWidth: 380, minHeight: 400 };
    case 'music': {
      const h = clamp(H - 40, 380, 420);
      return { width: Math.max(h, Math.min(560, W - 40)), height: h, minWidth: 300, minHeight: 380 };
    }
    case 'ntt':
    case 'trivia': return { width: clamp(W - 32, 380, 460), height: clamp(H - 32, 400, 560), minWidth: 380, minHeight: 400 };
    default: {
      const fixed = WINDOW_KINDS[kind] && WINDOW_KINDS[kind].size;
      return fixed ? { ...fixed } : { width: 380, height: 560, minWidth: 320, minHeight: 400 };
    }
  }
}

// Titles of the windows that exist once.
export const SELF_TITLES = Object.fromEntries(Object.entries(WINDOW_KINDS)
  .filter(([, k]) => k.title).map(([kind, k]) => [kind, k.title]));

export const GIFT_TITLES = {
  color: 'Gift a Color',
  badge: 'Gift a Badge',
  crown: 'Gift a Crown',
  highlight: 'Gift a Highlight',
  namecolor: 'Gift a Name Color',
};

export function giftTitle(kind) {
  return Object.prototype.hasOwnProperty.call(GIFT_TITLES, kind) ? GIFT_TITLES[kind] : 'Send a Gift';
}

export function defaultTitle(kind) {
  return kind === 'dm' ? 'Direct Message' : 'Room';
}

// The partner's display name, else user name, else the channel's name.
export function dmTitle(channel) {
  const t = (channel && channel.dm_target) || {};
  return t.display_name || t.displayName || t.username || (channel && channel.name) || 'Direct Message';
}

// The zoom factor between the page and the host window: above 1.01 and finite, at most 3.
export function zoomFactorOf(devicePixelRatio, scaleFactor) {
  const ratio = Number(devicePixelRatio) / Number(scaleFactor);
  return Number.isFinite(ratio) && ratio > 1.01 ? Math.min(ratio, 3) : 1;
}

export function scaledScreenSize(factor, scr) {
  const { W, H } = screenSize(scr);
  return { width: Math.floor(W * factor), height: Math.floor(H * factor) };
}

// Sizes of a new window in the host's units when the page is zoomed against it, never larger
// than the screen (a window taller than a small screen would hide its own foot).
export function scaleWindowOptions(options, factor, scr) {
  if (!options || options.width === undefined || options.width === null) return options;
  const S = scaledScreenSize(factor, scr);
  const maxWidth = Math.max(240, S.width - 16);
  const maxHeight = Math.max(200, S.height - 16);
  const hasHeight = options.height !== undefined && options.height !== null;
  if (factor === 1 && options.width <= maxWidth && (!hasHeight || options.height <= maxHeight)) return options;
  const out = { ...options };
  out.width = Math.min(Math.round(options.width * factor), maxWidth);
  if (hasHeight) {
    out.height = Math.min(Math.round(options.height * factor), maxHeight);
  }
  if (options.minWidth !== undefined && options.minWidth !== null) {
    out.minWidth = Math.min(Math.round(options.minWidth * factor), out.width);
  }
  if (options.minHeight !== undefined && options.minHeight !== null) {
    const m = Math.round(options.minHeight * factor);
    out.minHeight = out.height !== undefined && out.height !== null ? Math.min(m, out.height) : m;
  }
  return out;
}

// The remembered room window size, limited to the screen; null when absent or unreadable.
export function parseRoomWindowSize(raw, scr) {
  if (!raw) return null;
  let v;
  try {
    v = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const w = Number(v.width);
  const h = Number(v.height);
  if (!Number.isFinite(w) || !Number.isFinite(h)) return null;
  const { W, H } = screenSize(scr);
  return {
    width: Math.round(clamp(w, 715, Math.max(715, W - 16))),
    height: Math.round(clamp(h, 600, Math.max(600, H - 16))),
  };
}

// Whether a room window's inner size is worth remembering.
export function roomSizeWorthKeeping({ width, height }) {
  return width >= 695 && height >= 580;
}

// "light" for the daylight theme, "dark" for every other.
export function windowThemeOf(dataTheme) {
  return dataTheme === 'daylight' ? 'light' : 'dark';
}

// The size the main window takes to fit its card, in logical pixels.
export function mainWindowFit(card, factor, scr) {
  const { W, H } = screenSize(scr);
  return {
    width: Math.min(Math.ceil(card.width * factor), W * factor - 16),
    height: Math.min(Math.ceil(card.height * factor), H * factor - 16),
  };
}

// Offsets of one window shake, in logical pixels, 34 ms apart.
export const SHAKE_OFFSETS = [[-7, -3], [7, 3], [-9, 2], [8, -3], [-7, 3], [6, -2], [-5, 2], [4, -2], [-3, 1],
  [3, -1], [-2, 1], [2, 0], [-1, 0]];
