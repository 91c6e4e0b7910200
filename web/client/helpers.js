// Small helpers shared by every feature: HTML text, server URLs, colours, names and badges.
import { S, saveUser } from './state.js';
import { hostBridge } from './host.js';
import { callHook } from './hooks.js';
import { escapeHtml, safeHttpUrl, isServerPath, validHexColor, hex6Color } from './checks.js';

export { escapeHtml, safeHttpUrl, isServerPath, validHexColor, hex6Color };

export function apiUrl(path) {
  return S.apiBase + path;
}

export function resolveUrl(value) {
  if (value === null || value === undefined || value === '') return null;
  const v = String(value);
  if (/^https?:\/\//i.test(v)) return v;
  return S.apiBase + (v.startsWith('/') ? v : '/' + v);
}

// A picture or file address that may reach src or href: a server path made absolute, or an
// absolute http(s) URL; anything else (other schemes, "//host") is null.
export function safeMediaUrl(text) {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  if (isServerPath(t)) return resolveUrl(t);
  return safeHttpUrl(t);
}

export function nameEffectClass(user) {
  const fx = user && user.role && user.role.text_effect;
  return typeof fx === 'string' && /^[A-Za-z0-9_-]+$/.test(fx) ? ' un-fx ' + fx : '';
}

export function nameColorOf(user) {
  return (user && (validHexColor(user.subColor) || validHexColor(user.role && user.role.color))) ||
    'var(--text-muted)';
}

export function badgeScaleOf(value) {
  const n = typeof value === 'number' ? value : parseFloat(value);
  if (!Number.isFinite(n) || n <= 0) return 1;
  return Math.min(3, Math.max(0.5, n));
}

export function badgeIconHtml(badge, scale) {
  if (badge === null || badge === undefined || badge === '') return '';
  const src = safeMediaUrl(badge);
  if (src) {
    return '<img src="' + escapeHtml(src) + '" alt="" style="height:' + badgeScaleOf(scale) +
      'em;width:auto;vertical-align:middle">';
  }
  return escapeHtml(badge);
}

export function findCatalogItem(category, id) {
  if (id === null || id === undefined || id === '') return null;
  const list = S._serviceCatalog[category === 'room_crown' ? 'crown' : category];
  if (!Array.isArray(list)) return null;
  return list.find((e) => e && e.id === id) || null;
}

export function activeCrownTiers() {
  const list = S._serviceCatalog.crown;
  return Array.isArray(list) ? list.filter((e) => e && e.active !== false) : [];
}

export function crownTierRank(tierId) {
  const tiers = activeCrownTiers();
  const i = tiers.findIndex((e) => e.id === tierId);
  return i < 0 ? tiers.length + 1 : tiers.length - i;
}

export function crownTierName(tierId) {
  if (tierId === null || tierId === undefined || tierId === '') return null;
  const entry = findCatalogItem('crown', tierId);
  if (entry && entry.name) return entry.name;
  const s = String(tierId);
  return s.charAt(0).toUpperCase() + s.slice(1);
}

// Class names reach the markup, so only plain class tokens are kept.
function safeClassList(value) {
  return String(value).split(/\s+/).filter((c) => /^[A-Za-z0-9_-]+$/.test(c)).join(' ');
}

export function crownBadgeHtml(tierId, cssClass, glowColor) {
  const entry = findCatalogItem('crown', tierId);
  // A catalogue colour goes into a style attribute, so it must be a plain hex colour.
  const glow = validHexColor(glowColor) || validHexColor(entry && entry.color) || '#FFD700';
  const cls = (cssClass && safeClassList(cssClass)) || 'crown-badge-img';
  const style = '--cglow:' + glow;
  const badge = entry && entry.badge;
  const src = safeMediaUrl(badge);
  if (src) {
    return '<img class="' + escapeHtml(cls) + '" src="' + escapeHtml(src) +
      '" alt="" style="' + style + '">';
  }
  const text = badge ? escapeHtml(badge) : '\u{1F451}';
  return '<span class="' + escapeHtml(cls) + ' crown-badge-emoji" style="' + style + '">' + text + '</span>';
}

export function catalogIconHtml(iconId, fallbackHtml) {
  const entry = findCatalogItem('icon', iconId);
  const badge = entry && entry.badge;
  if (!badge) return fallbackHtml;
  const src = safeMediaUrl(badge);
  if (src) {
    // The scale is a catalogue value: only a finite positive number reaches the style.
    const n = Number(entry.badgeScale);
    const h = Number.isFinite(n) && n > 0 ? n : 1;
    return '<img src="' + escapeHtml(src) + '" alt="" style="height:' + h + 'em;width:auto;vertical-align:middle">';
  }
  return escapeHtml(badge);
}

// A slot for a catalogue icon that follows each catalogue load (`refreshCatalogIcons`); the
// fallback is plain text, such as an emoji.
export function catalogIconSlot(iconId, fallback) {
  return '<span class="catalog-icon" data-catalog-icon="' + escapeHtml(iconId) + '" data-icon-fallback="' +
    escapeHtml(fallback) + '">' + catalogIconHtml(iconId, escapeHtml(fallback)) + '</span>';
}

export function refreshCatalogIcons(root) {
  if (typeof document === 'undefined') return;
  for (const slot of (root || document).querySelectorAll('[data-catalog-icon]')) {
    slot.innerHTML = catalogIconHtml(slot.dataset.catalogIcon, escapeHtml(slot.dataset.iconFallback || ''));
  }
}

export function refreshServicesMenuItems() {
  if (typeof document === 'undefined') return;
  const on = S.serverSettings.services_enabled === 'true';
  // A live collection: this runs on every settings event, so no selector query.
  for (const el of document.getElementsByClassName('room-menu-services-item')) el.style.display = on ? '' : 'none';
}

export function refreshOwnNameLabels() {
  callHook('refreshOwnNameLabels');
}

export function applyUserSubUpdate(payload) {
  if (!payload || !payload.userId) return;
  const { userId, subTier } = payload;
  const color = validHexColor(payload.subColor);
  if (S.user && S.user.id === userId) {
    S.user.subTier = subTier ? subTier : null;
    S.user.subColor = color;
    saveUser();
    refreshOwnNameLabels();
  }
  for (const [code, list] of Object.entries(S.roomOnlineUsers)) {
    if (!Array.isArray(list)) continue;
    let changed = false;
    for (const m of list) {
      if (!m || m.id !== userId) continue;
      m.subColor = color;
      if ('subTier' in payload) m.subTier = subTier;
      changed = true;
    }
    if (changed) callHook('scheduleMemberSidebar', code);
  }
  if (color && typeof document !== 'undefined') recolourRenderedNames(userId, color);
}

function recolourRenderedNames(userId, color) {
  const id = String(userId).replace(/["\\]/g, '');
  for (const msg of document.querySelectorAll('.message[data-user-id="' + id + '"]')) {
    for (const el of msg.querySelectorAll('.message-author, .msg-role-badge')) el.style.color = color;
  }
  for (const wrap of document.querySelectorAll('.dm-float-msg-wrap[data-user-id="' + id + '"]')) {
    for (const el of wrap.querySelectorAll('.dm-float-msg-name')) el.style.color = color;
  }
}

export function setConnectionDot(state, title) {
  if (typeof document === 'undefined') return;
  const dot = document.getElementById('home-conn-dot');
  if (dot) dot.className = 'server-status-dot' + (state ? ' ' + state : '');
  const chip = document.getElementById('home-conn');
  if (chip) chip.title = title || '';
}

export function openExternal(url) {
  if (!url) return;
  const b = hostBridge();
  if (b) {
    try {
      Promise.resolve(b.openUrl(url)).catch(() => {});
    } catch {
      /* the system browser could not be asked */
    }
    return;
  }
  window.open(url, '_blank', 'noopener');
}

export function showMainWindow() {
  const b = hostBridge();
  if (!b) return;
  try {
    Promise.resolve(b.invoke('show_main_window', {})).catch(() => {});
  } catch {
    /* the host shows the window by itself after its fail-safe delay */
  }
}

// The highest layer among room windows; dialogs and menus stack above it.
export function getMaxFloatModalZ() {
  let max = 10000009;
  if (typeof document === 'undefined') return max;
  for (const el of document.querySelectorAll('.room-float-modal')) {
    const z = parseInt(getComputedStyle(el).zIndex, 10);
    if (Number.isFinite(z) && z > max) max = z;
  }
  return max;
}

// A feature's own style element, added once; the page shell has no sheet for feature styles.
export function injectStyle(id, css) {
  if (document.getElementById(id)) return;
  const style = document.createElement('style');
  style.id = id;
  style.textContent = css;
  document.head.appendChild(style);
}

// Removes every element of a code -> element map from the page (room and DM windows).
export function removeElements(map) {
  for (const node of Object.values(map || {})) {
    if (node && typeof node.remove === 'function') node.remove();
  }
}

// An element with its class, text, listeners ("on…") and attributes, and its children (strings
// become text nodes, so that no outside text is ever read as markup).
export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c) e.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  return e;
}
