// Tiers, badges and the leaderboard: the patron ladder and its badge beside names, the rankings
// and the leaderboard window, live highlight changes on rendered messages, and the access rules
// (screen sharing, room tiers, the sound card and the studio) that other features read.
import { S, getToken, saveUser } from '../state.js';
import { callHook } from '../hooks.js';
import { api } from '../http.js';
import { el, escapeHtml, injectStyle, safeMediaUrl, getMaxFloatModalZ, refreshCatalogIcons } from '../helpers.js';
import { currentHostWindow } from '../host.js';
import { openServerPage } from '../server-pages.js';
import { openLeaderboardWindow, openServicesWindow } from '../windows/index.js';
import * as R from './rules.js';
import { TIERS_CSS } from './styles.js';

const $ = (id) => document.getElementById(id);
const inLeaderboardWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'leaderboard');

let rankings = { patrons: [] };
let ranks = new Map();

// ---- the patron badge -------------------------------------------------------------------------

export function patronBadgeHtml(u) {
  if (!u || !u.id) return '';
  const band = R.patronBand(u);
  if (!band) return '<span class="lt-mini-badge lt-mini-badge--empty" aria-hidden="true"></span>';
  const rank = ranks.get(Number(u.id));
  const t = band.tier;
  const title = t.name + ' Lv.' + band.level + (rank ? ' · #' + rank + ' Patron' : '');
  return '<span class="lt-mini-badge' + (rank === 1 ? ' lt-mini--pulse' : '') + '" title="' + escapeHtml(title) +
    '" style="--lt-bg:' + t.bg + ';--lt-end:' + t.end + ';--lt-glow:' + t.glow + '">' +
    '<span class="lt-mini-star" style="color:' + R.levelColor(band.level) + '">★</span> ' + band.level + '</span>';
}

// Members shown in rooms take the patron totals of the new rankings, so that rows already drawn
// show the new level.
export function applyRankings(next) {
  rankings = next && Array.isArray(next.patrons) ? next : { patrons: [] };
  ranks = R.rankMap(rankings);
  const byId = new Map(rankings.patrons.map((p) => [Number(p.user_id), p]));
  for (const [code, list] of Object.entries(S.roomOnlineUsers)) {
    if (!Array.isArray(list)) continue;
    for (const m of list) {
      if (!m) continue;
      const p = byId.get(Number(m.id));
      if (p) Object.assign(m, { patronSpent: p.total_spent, patronReceived: p.total_received, patronRankDeduction: p.rank_deduction });
      m.patronRank = ranks.get(Number(m.id)) || null;
    }
    callHook('scheduleMemberSidebar', code);
    callHook('renderVoicePanel', code);
  }
  const mine = S.user && byId.get(Number(S.user.id));
  if (mine) Object.assign(S.user, { patronSpent: mine.total_spent, patronReceived: mine.total_received, patronRankDeduction: mine.rank_deduction });
  if ($('leaderboard-modal')) {
    const list = $('leaderboard-modal').querySelector('.lb-list');
    const top = list ? list.scrollTop : 0;
    renderLeaderboard();
    const again = $('leaderboard-modal').querySelector('.lb-list');
    if (again) again.scrollTop = top;
  }
}

export async function loadLeaderboard() {
  const r = await api('/api/rankings');
  if (r.ok && r.body && Array.isArray(r.body.patrons)) applyRankings(r.body);
}

// ---- the leaderboard --------------------------------------------------------------------------

function closeLeaderboard() {
  if (inLeaderboardWindow()) {
    const w = S.currentWindow || currentHostWindow();
    if (w) Promise.resolve(w.close()).catch(() => {});
    return;
  }
  $('leaderboard-modal')?.remove();
}

function avatarOf(p, rank) {
  const c = R.medalColors(rank);
  const box = el('span', { class: 'lb-avatar' });
  const name = p.display_name || p.username || '?';
  const radius = p.avatar_shape === 'square' ? '6px' : p.avatar_shape === 'hexagon' ? '30%' : '50%';
  box.style.borderRadius = radius;
  const src = safeMediaUrl(p.avatar);
  if (src) {
    const img = el('img', { src, alt: '' });
    img.style.border = '2px solid ' + c.bg;
    img.style.borderRadius = radius;
    img.addEventListener('error', () => img.remove());
    box.appendChild(img);
  } else {
    box.textContent = String(name).charAt(0).toUpperCase();
    box.style.background = 'linear-gradient(135deg,' + c.bg + ',' + c.end + ')';
  }
  return box;
}

function ladderBadge(p) {
  const l = R.patronLevel(R.entryPoints(p), p.rank_deduction);
  const stars = el('span', { class: 'lb-stars' });
  for (let i = 0; i < 5; i++) stars.appendChild(el('span', { class: 'lb-star' + (i < l.tier.stars ? ' lit' : ''), text: '★' }));
  const bar = el('span', { class: 'lb-progress' }, el('span', { class: 'lb-progress-fill' }));
  bar.firstChild.style.width = l.progress + '%';
  const badge = el('span', { class: 'lb-ladder' }, stars, el('span', { class: 'lb-tier-name', text: l.tier.name }), bar,
    el('span', { class: 'lb-level', text: 'Lv.' + l.level }));
  badge.style.setProperty('--lt-bg', l.tier.bg);
  badge.style.setProperty('--lt-end', l.tier.end);
  badge.style.setProperty('--lt-glow', l.tier.glow);
  return badge;
}

export function renderLeaderboard() {
  $('leaderboard-modal')?.remove();
  const legend = el('div', { class: 'lb-legend' });
  for (const t of R.PATRON_TIERS) {
    const dot = el('span', { class: 'lb-legend-dot' });
    dot.style.background = 'linear-gradient(135deg,' + t.bg + ',' + t.end + ')';
    legend.appendChild(el('span', { class: 'lb-legend-item' }, dot, t.name));
  }
  const head = el('div', { class: 'lb-head', 'data-drag-region': true },
    el('span', { class: 'lb-trophy', text: '🏆' }), el('span', { class: 'lb-title', text: 'Leaderboard' }), legend,
    el('button', { type: 'button', class: 'lb-min', title: 'Minimize', text: '–', onclick: () => (S.currentWindow || currentHostWindow())?.minimize?.() }),
    el('button', { type: 'button', class: 'lb-close', title: 'Close', text: '✕', onclick: closeLeaderboard }));
  const list = el('div', { class: 'lb-list' });
  const patrons = rankings.patrons || [];
  if (!patrons.length) list.appendChild(el('div', { class: 'lb-empty', text: 'No patrons yet — be the first! 🎁' }));
  patrons.forEach((p, i) => {
    const rank = i + 1;
    const c = R.medalColors(rank);
    const row = el('div', { class: 'lb-row lb-row--patron' + (rank <= 3 ? ' lb-row--top3' : ''), 'data-user-id': String(p.user_id) },
      el('span', { class: 'lb-rank', text: ['🥇', '🥈', '🥉'][i] || '#' + rank }),
      avatarOf(p, rank),
      el('span', { class: 'lb-who' },
        el('span', { class: 'lb-name', text: p.display_name || p.username || '?' }),
        el('span', { class: 'lb-total', text: R.formatZcAmount(p.total_zc) + ' total' }),
        el('span', { class: 'lb-split', text: R.formatZcAmount(p.total_spent) + ' spent · ' + R.formatZcAmount(p.total_received) + ' received' })),
      ladderBadge(p));
    row.style.setProperty('--lb-bg', c.bg);
    row.style.setProperty('--lb-glow', c.glow);
    list.appendChild(row);
  });
  const sky = el('div', { class: 'lb-sky', 'aria-hidden': 'true' });
  for (let i = 0; i < 70; i++) {
    const s = el('span', { class: 'lb-twinkle' });
    const size = 1 + Math.random() * 2;
    Object.assign(s.style, { left: Math.random() * 100 + '%', top: Math.random() * 100 + '%', width: size + 'px', height: size + 'px',
      animationDelay: Math.random() * 4 + 's', animationDuration: 2 + Math.random() * 3 + 's' });
    sky.appendChild(s);
  }
  const dialog = el('div', { class: 'lb-dialog', role: 'dialog', 'aria-label': 'Leaderboard' }, sky, head,
    el('div', { class: 'lb-column-title', text: '🎁 Top Patrons' }), list,
    el('div', { class: 'lb-foot', text: 'Rankings update in real time · Ranks drop 1 tier after 30 days of inactivity.' }));
  const overlay = el('div', { id: 'leaderboard-modal', class: 'lb-overlay' + (inLeaderboardWindow() ? ' popout-modal-frame' : '') }, dialog);
  if (!inLeaderboardWindow()) {
    overlay.style.zIndex = String(getMaxFloatModalZ() + 1);
    overlay.addEventListener('mousedown', (e) => { if (e.target === overlay) closeLeaderboard(); });
  }
  document.body.appendChild(overlay);
  return overlay;
}

let leaderboardStarted = false;
export function renderLeaderboardPopout() {
  if (leaderboardStarted || !inLeaderboardWindow()) return;
  leaderboardStarted = true;
  document.title = 'Leaderboard';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('Leaderboard')).catch(() => {});
  renderLeaderboard();
  S.popoutRendered = true;
  loadLeaderboard();
}

// ---- highlights -------------------------------------------------------------------------------

const TIER_ID = /^[A-Za-z0-9_-]{1,40}$/;

export function applyHighlightUpdate(p) {
  if (!p || p.userId === undefined) return;
  const id = Number(p.userId);
  const tier = typeof p.tier === 'string' && TIER_ID.test(p.tier) ? p.tier : null;
  if (S.user && Number(S.user.id) === id) {
    S.user.highlightTier = tier;
    saveUser();
  }
  for (const list of Object.values(S.roomOnlineUsers)) {
    if (!Array.isArray(list)) continue;
    for (const m of list) if (m && Number(m.id) === id) m.highlightTier = tier;
  }
  const rows = document.querySelectorAll('.message[data-user-id="' + id + '"], .dm-float-msg-wrap[data-user-id="' + id + '"]');
  for (const row of rows) {
    if (tier) {
      row.dataset.hlTier = tier;
      row.style.setProperty('--premium-highlight', 'var(--hl--' + tier + ', #F5B301)');
      row.classList.add('premium-highlight');
    } else {
      delete row.dataset.hlTier;
      row.style.removeProperty('--premium-highlight');
      row.classList.remove('premium-highlight');
    }
  }
}

// ---- access -----------------------------------------------------------------------------------

const perkTier = () => {
  const t = callHook('colorStudioPerkTier');
  return typeof t === 'string' && t ? t : (S.user && S.user.subTier) || '';
};
export const tierHasFeature = (feature) => R.tierHasFeature(S._serviceCatalog, perkTier(), feature);

let studioAccess = false;
export async function refreshStudioAccess() {
  const r = await api('/api/studio/me');
  studioAccess = !!(r.ok && r.body && r.body.access === true);
  document.documentElement.classList.toggle('zc-studio-off', !studioAccess);
}

export function openStudio() {
  if (!studioAccess) return Promise.resolve(false);
  return openServerPage('/Studio');
}

let soundTimer = null;
export async function refreshSoundFxAccess() {
  const token = getToken() || (() => { try { return localStorage.getItem('lumet_token'); } catch { return null; } })();
  if (!token) return;
  const r = await api('/api/soundfx/me', { token });
  if (!r.ok || !r.body) return;
  const a = r.body;
  S._mySoundfxSubscription = a.subscription || null;
  const hidden = !!a.hidden || a.mode === 'hidden';
  const card = window.SoundCard;
  if (card && typeof card.setAccess === 'function') card.setAccess(!!a.allowed && !hidden, hidden);
  clearTimeout(soundTimer);
  const wait = R.soundRecheckDelay(a, Date.now());
  if (wait !== null) soundTimer = setTimeout(refreshSoundFxAccess, wait);
}

let accessHooksInstalled = false;
function installAccessHooks() {
  if (accessHooksInstalled) return;
  accessHooksInstalled = true;
  window.addEventListener('focus', () => refreshSoundFxAccess());
  setInterval(() => refreshSoundFxAccess(), 30000);
  document.addEventListener('click', (e) => {
    const b = e.target.closest && e.target.closest('.svc-open-studio, #home-studio-btn');
    if (!b) return;
    e.preventDefault();
    openStudio();
  });
}

const hooks = {
  patronBadgeHtml,
  applyRankings,
  loadLeaderboard,
  renderLeaderboard,
  'popoutStart:leaderboard': renderLeaderboardPopout,
  tierHasFeature,
  canShareScreen: () => R.canShareScreen(S.user, S._serviceCatalog, perkTier()),
  roomTierHasGames: (id) => R.roomTierHasGames(S._serviceCatalog, id),
  roomTierCanRename: (id) => R.roomTierCanRename(S._serviceCatalog, id),
  roomNameLimitOf: (id) => R.roomNameLimitOf(S._serviceCatalog, id),
  refreshCatalogIcons: () => refreshCatalogIcons(),
  openStudio,
  openVoiceStudio: openStudio,
  checkSoundCardAccess: refreshSoundFxAccess,
  openLeaderboard: () => openLeaderboardWindow(),
};

const events = {
  'rankings-updated': (p) => applyRankings(p),
  'user-highlight-updated': applyHighlightUpdate,
  'studio-access-changed': () => refreshStudioAccess(),
  'soundfx-access-changed': (p) => {
    if (p && p.mode === 'hidden') {
      const card = window.SoundCard;
      if (card && typeof card.setAccess === 'function') card.setAccess(false, true);
    }
    refreshSoundFxAccess();
  },
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.afterConnect(() => {
    loadLeaderboard();
    refreshStudioAccess();
    refreshSoundFxAccess();
  });
  core.onPopoutConnect('leaderboard', () => loadLeaderboard());
  core.onSignOut(() => {
    rankings = { patrons: [] };
    ranks = new Map();
    $('leaderboard-modal')?.remove();
  });
  if (typeof document !== 'undefined') document.documentElement.classList.add('zc-studio-off');
  installAccessHooks();
  injectStyle('zc-tiers-style', TIERS_CSS);
  Object.assign(window, {
    __openSoundFxServices: () => {
      try {
        openServicesWindow('', 'soundfx');
        return true;
      } catch {
        return false;
      }
    },
    openStudio, patronBadgeHtml, formatZcAmount: R.formatZcAmount,
  });
  window.__zcTiers = { R, applyRankings, get rankings() { return rankings; } };
}
