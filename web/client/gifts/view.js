// Gifts on the page: the gift window (or the in-page dialog), the mic gift dialog, the mic gift
// effect and the "Gift Received!" pop-up. Every name, tier and room reaches the page as text.
import { S } from '../state.js';
import { el, getMaxFloatModalZ, safeMediaUrl, findCatalogItem, crownTierName, crownBadgeHtml } from '../helpers.js';
import { emitWithAck } from '../connection.js';
import { currentHostWindow, hostEvents } from '../host.js';
import { showToast } from '../notifications.js';
import { callHook } from '../hooks.js';
import { withNickname } from '../messages/index.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const isMac = () => S.platform === 'macos';
const inGiftWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'gift');
const RAINBOW = 'conic-gradient(#F03E3E, #F76707, #F59F00, #37B24D, #1C7ED6, #7048E8, #D6336C, #F03E3E)';

export const spendable = () => Number(callHook('walletTotalCoins')) || 0;

// ---- the gift window ----------------------------------------------------------------------

let state = null; // {kind, uid, name, tier, code, bal}
let choice = { tier: null, duration: 1 };
// A gift that got no answer keeps its request id, so that sending it again cannot charge twice.
let pending = null; // {key, requestId}
let dragging = false;

function balanceOf(s) {
  const coins = spendable();
  return inGiftWindow() && coins === 0 && Number(s.bal) > 0 ? Number(s.bal) : coins;
}

function tierMark(kind, t) {
  const mark = el('span', { class: 'gift-tier-mark' });
  if (kind === 'namecolor' && t.freePick) mark.style.background = RAINBOW;
  else if (kind === 'badge' || kind === 'crown') {
    mark.classList.add('gift-tier-icon');
    const src = safeMediaUrl(t.icon);
    if (src) mark.appendChild(el('img', { src, alt: '' }));
    else mark.textContent = t.icon || R.GIFT_KINDS[kind].icon;
  } else mark.style.background = t.color;
  return mark;
}

function closeGiftDialog() {
  const overlay = $('gift-window-overlay');
  if (!inGiftWindow()) {
    overlay?.remove();
    state = null;
    return;
  }
  // The window stays, hidden, so that the next gift re-aims it at once.
  const w = S.currentWindow || currentHostWindow();
  if (!w) return;
  Promise.resolve(typeof w.hide === 'function' ? w.hide() : Promise.reject(new Error('no hide')))
    .catch(() => Promise.resolve(w.close()).catch(() => {}));
}

function dragWithin(head, box) {
  head.addEventListener('pointerdown', (e) => {
    if (e.target.closest('button')) return;
    const r = box.getBoundingClientRect();
    const dx = e.clientX - r.left;
    const dy = e.clientY - r.top;
    dragging = true;
    const move = (m) => {
      const left = Math.min(window.innerWidth - 60, Math.max(60 - r.width, m.clientX - dx));
      const top = Math.min(window.innerHeight - 44, Math.max(8, m.clientY - dy));
      Object.assign(box.style, { left: left + 'px', top: top + 'px', transform: 'none', position: 'fixed' });
    };
    const up = () => {
      dragging = false;
      document.removeEventListener('pointermove', move);
      document.removeEventListener('pointerup', up);
    };
    document.addEventListener('pointermove', move);
    document.addEventListener('pointerup', up);
  });
}

export function renderGiftWindow(kind, targetId, name, currentTier, roomCode, bal) {
  const k = R.kindOf(kind);
  const meta = R.GIFT_KINDS[k];
  state = { kind: kind || 'color', uid: targetId === undefined || targetId === null ? '' : String(targetId), name: name || 'this user', tier: currentTier || '', code: roomCode || '', bal: Number(bal) || 0 };
  choice = { tier: null, duration: 1 };
  $('gift-window-overlay')?.remove();
  const tiers = R.offeredTiers(S._serviceCatalog, k);
  const locked = R.lockedTiers(tiers, k, state.tier);
  const balance = balanceOf(state);

  const dialog = el('div', { class: 'gift-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': R.giftWindowTitle(kind) });
  dialog.style.setProperty('--gift-accent', meta.color);
  const head = el('div', { class: 'gift-head', 'data-drag-region': inGiftWindow() ? true : null },
    el('span', { class: 'gift-head-icon', text: meta.icon }),
    el('span', { class: 'gift-title', text: R.giftWindowTitle(kind) }),
    el('button', { type: 'button', class: 'gift-close', title: 'Close', text: '✕', onclick: closeGiftDialog }));
  const to = el('div', { class: 'gift-to' }, 'to ', el('b', { text: state.name }));
  const metaLine = el('div', { class: 'gift-meta' });
  if (k === 'color') {
    const cur = tiers.find((t) => t.id === state.tier);
    metaLine.append('Current', el('span', { class: 'gift-dot', text: '·' }),
      el('span', { class: 'gift-chip', text: cur ? cur.name : 'none' }));
  }
  metaLine.append(el('span', { class: 'gift-meta-bal' }, 'Balance', el('span', { class: 'gift-dot', text: '·' }),
    el('span', { class: 'gift-balance', text: '🪙 ' + balance + ' ZC' })));

  const tierList = el('div', { class: 'gift-tiers' });
  for (const t of tiers) {
    const owned = locked.has(t.id);
    const b = el('button', { type: 'button', class: 'gift-tier' + (owned ? ' gift-tier-owned' : ''), 'data-tier': t.id, disabled: owned },
      tierMark(k, t), el('span', { class: 'gift-tier-name', text: t.name }),
      el('span', { class: 'gift-tier-cost', text: t.cost + ' ZC/mo' }),
      owned ? el('span', { class: 'gift-owned', text: 'Owned' }) : null);
    b.addEventListener('click', () => pick({ tier: t.id }));
    tierList.appendChild(b);
  }
  const durations = el('div', { class: 'gift-durations' });
  for (const d of R.DURATIONS) {
    const b = el('button', { type: 'button', class: 'gift-dur' + (d.value === 1 ? ' active' : ''), 'data-dur': String(d.value) },
      el('span', { text: d.label }), d.small ? el('small', { text: d.small }) : null);
    b.addEventListener('click', () => pick({ duration: d.value }));
    durations.appendChild(b);
  }
  const send = el('button', { type: 'button', class: 'gift-send', disabled: true, text: meta.button });
  send.addEventListener('click', () => sendGift(send));
  dialog.append(head, to, metaLine,
    el('div', { class: 'gift-group', text: k === 'badge' && kind === 'badge' ? 'Choose a badge' : 'Choose a tier' }), tierList,
    el('div', { class: 'gift-group', text: 'Duration' }), durations,
    el('div', { class: 'gift-foot' }, el('span', { text: 'Total' }), el('span', { class: 'gift-total', text: '— ZC' })),
    el('div', { class: 'gift-hint', text: R.quote({ tier: null, kind }).hint }),
    el('div', { class: 'gift-actions' },
      el('button', { type: 'button', class: 'gift-cancel', text: 'Cancel', onclick: closeGiftDialog }), send));
  if (!tiers.length) tierList.appendChild(el('div', { class: 'gift-empty', text: 'Nothing to gift here yet.' }));

  const overlay = el('div', { id: 'gift-window-overlay', class: 'gift-overlay' + (inGiftWindow() ? ' popout-modal-frame' : '') }, dialog);
  if (!inGiftWindow()) {
    overlay.style.zIndex = String(getMaxFloatModalZ() + 1000);
    overlay.addEventListener('mousedown', (e) => { if (e.target === overlay) closeGiftDialog(); });
    dragWithin(head, dialog);
  }
  document.body.appendChild(overlay);
  return overlay;
}

function pick(next) {
  if (next.tier !== undefined) choice.tier = next.tier;
  if (next.duration !== undefined) choice.duration = next.duration;
  updateQuote();
}

function updateQuote() {
  const root = $('gift-window-overlay');
  if (!root || !state) return;
  const k = R.kindOf(state.kind);
  const tier = R.offeredTiers(S._serviceCatalog, k).find((t) => t.id === choice.tier) || null;
  for (const b of root.querySelectorAll('.gift-tier')) b.classList.toggle('active', b.dataset.tier === choice.tier);
  for (const b of root.querySelectorAll('.gift-dur')) b.classList.toggle('active', b.dataset.dur === String(choice.duration));
  const q = R.quote({ tier, duration: choice.duration, balance: balanceOf(state), kind: state.kind, mac: isMac() });
  const total = root.querySelector('.gift-total');
  const hint = root.querySelector('.gift-hint');
  total.textContent = q.total === null ? '— ZC' : q.total + ' ZC';
  total.classList.toggle('short', !!q.short);
  hint.textContent = q.hint;
  hint.classList.toggle('short', !!q.short);
  root.querySelector('.gift-send').disabled = !q.ok;
  if (tier) root.querySelector('.gift-dialog').style.setProperty('--gift-accent', tier.color);
}

async function sendGift(button) {
  if (!state || !choice.tier) return;
  const root = $('gift-window-overlay');
  const hint = root.querySelector('.gift-hint');
  const key = [state.kind, state.uid, choice.tier, choice.duration].join('|');
  if (!pending || pending.key !== key) pending = { key, requestId: R.newRequestId() };
  const label = button.textContent;
  button.disabled = true;
  button.textContent = 'Gifting…';
  const sent = { ...state };
  const ack = await emitWithAck(R.sendEvent(state.kind), {
    targetUserId: Number(state.uid) || state.uid, tier: choice.tier, duration: choice.duration,
    channelCode: state.code || null, requestId: pending.requestId,
  }, 10000);
  const outcome = R.giftOutcome(ack);
  if (!outcome.unknown) pending = null;
  if (state && state.uid !== sent.uid) return; // re-aimed at someone else meanwhile
  if (outcome.ok) {
    showToast('🎁 Your gift is on its way to ' + sent.name + '.', 'success');
    closeGiftDialog();
    return;
  }
  button.textContent = label;
  button.disabled = false;
  hint.textContent = outcome.text;
  hint.classList.add('short');
}

// Redraws an open gift window with the same aim, keeping the choice (the balance or the
// catalogue changed).
let refreshTimer = null;
export function refreshGiftWindow() {
  if (!$('gift-window-overlay') || !state || dragging) return;
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    if (!$('gift-window-overlay') || !state || dragging) return;
    const kept = { ...choice };
    renderGiftWindow(state.kind, state.uid, state.name, state.tier, state.code, state.bal);
    const tierButton = document.querySelector('#gift-window-overlay .gift-tier[data-tier="' + CSS.escape(kept.tier || '') + '"]');
    pick({ duration: kept.duration, tier: tierButton && !tierButton.disabled ? kept.tier : null });
  }, 60);
}

export function showGiftModal(target) {
  const t = target || {};
  return renderGiftWindow(t.kind, t.uid, t.name, t.tier, t.code, t.bal);
}

let popoutStarted = false;
export async function renderGiftPopout() {
  if (popoutStarted || !inGiftWindow()) return;
  popoutStarted = true;
  window.__zcGiftPopoutStarted = true;
  const p = S.windowParams || {};
  const setTitle = (kind) => {
    document.title = R.giftWindowTitle(kind);
    const w = S.currentWindow || currentHostWindow();
    if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle(document.title)).catch(() => {});
  };
  setTitle(p.giftKind || 'color');
  if (!Array.isArray(S._serviceCatalog.user) || !S._serviceCatalog.user.length) await callHook('loadServiceCatalog');
  const bal = parseInt(p.bal, 10);
  renderGiftWindow(p.giftKind || 'color', p.targetUserId, p.name, p.tier, p.room, Number.isFinite(bal) ? bal : 0);
  S.popoutRendered = true;
  const ev = hostEvents();
  if (ev && typeof ev.listen === 'function') {
    ev.listen('zorvchat-gift-retarget', (e) => {
      const t = (e && (e.payload ?? e)) || {};
      const kind = t.kind || 'color';
      setTitle(kind);
      const next = Number.isFinite(Number(t.bal)) && t.bal !== '' && t.bal !== null && t.bal !== undefined ? Number(t.bal) : state ? state.bal : 0;
      // The same aim four times in a row is drawn once.
      if (state && state.kind === kind && state.uid === String(t.uid ?? '') && state.code === (t.code || '') && $('gift-window-overlay')) return;
      renderGiftWindow(kind, t.uid, t.name, t.tier, t.code, next);
    });
  }
}

// ---- the mic gift dialog --------------------------------------------------------------------

let micGifts = R.BUILT_IN_GIFTS;
export function setMicGifts(list) {
  const usable = R.giftList(list);
  if (usable) micGifts = usable;
}
export const currentMicGifts = () => micGifts;

function targetName(code, userId) {
  const id = Number(userId);
  const roster = S.voiceRosters[code];
  const inVoice = roster && Array.isArray(roster.users) ? roster.users.find((u) => u && Number(u.id) === id) : null;
  const online = Array.isArray(S.roomOnlineUsers[code]) ? S.roomOnlineUsers[code].find((u) => u && Number(u.id) === id) : null;
  const u = inVoice || online;
  const shown = u && (u.display_name || u.displayName || u.username);
  return shown ? withNickname(id, shown) || shown : 'User #' + id;
}

function giftArt(g) {
  const src = safeMediaUrl(g.iconUrl);
  return src ? el('img', { class: 'mic-gift-img', src, alt: '' }) : el('span', { class: 'mic-gift-emoji', text: g.emoji || '🎁' });
}

function closeMicPicker() {
  const o = $('mic-gift-overlay');
  if (!o) return;
  o.classList.add('closing');
  setTimeout(() => o.remove(), 200);
  document.removeEventListener('keydown', onMicKey, true);
}
function onMicKey(e) {
  if (e.key === 'Escape') closeMicPicker();
}

export function openMicGiftPicker(code, targetUserId, source) {
  $('mic-gift-overlay')?.remove();
  const name = targetName(code, targetUserId);
  const balance = spendable();
  let chosen = null;
  let requestId = null;
  const footer = el('div', { class: 'mic-gift-footer', text: 'Select a gift to send' });
  const send = el('button', { type: 'button', class: 'mic-gift-send', disabled: true, text: 'Send' });
  const grid = el('div', { class: 'mic-gift-grid' });
  const say = (parts) => {
    footer.textContent = '';
    parts.forEach((p, i) => footer.append(i % 2 ? el('b', { text: p }) : p));
  };
  for (const g of micGifts) {
    const card = el('button', { type: 'button', class: 'mic-gift-card', 'data-gift': g.id, disabled: balance < Number(g.cost) },
      giftArt(g), el('span', { class: 'mic-gift-name', text: g.name }), el('span', { class: 'mic-gift-cost', text: g.cost + ' ZC' }));
    card.addEventListener('click', () => {
      chosen = g;
      requestId = R.newRequestId();
      for (const c of grid.children) c.classList.toggle('active', c === card);
      say(['Send ', g.name, ' for ', g.cost + ' ZC', '?']);
      send.disabled = false;
    });
    grid.appendChild(card);
  }
  send.addEventListener('click', async () => {
    if (!chosen) return;
    const g = chosen;
    send.disabled = true;
    send.textContent = 'Sending…';
    const ack = await emitWithAck('mic-gift-send', { code, giftId: g.id, targetUserId: Number(targetUserId), source, requestId }, 10000);
    if (ack && ack.ok === true) {
      say(['🎉 Sent ', ack.name || g.name, '!']);
      grid.classList.add('flash');
      setTimeout(closeMicPicker, 650);
      return;
    }
    // Only a gift the server answered gets a new id; an unanswered one is sent again as itself.
    if (!/No response/i.test(String((ack && ack.error) || ''))) requestId = R.newRequestId();
    send.textContent = 'Send';
    send.disabled = false;
    say(R.micFailure(ack));
  });
  const dialog = el('div', { class: 'mic-gift-dialog', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Send a Gift' },
    el('div', { class: 'mic-gift-head' },
      el('span', { class: 'mic-gift-title', text: 'Send a Gift' }),
      el('button', { type: 'button', class: 'mic-gift-x', title: 'Close', text: '×', onclick: closeMicPicker })),
    el('div', { class: 'mic-gift-to' }, 'to ', el('b', { text: name })),
    el('div', { class: 'mic-gift-bal', text: '🪙 ' + balance + ' ZC' }),
    grid,
    el('div', { class: 'mic-gift-bottom' }, footer, send));
  const overlay = el('div', { id: 'mic-gift-overlay', class: 'mic-gift-overlay' }, dialog);
  overlay.style.zIndex = String(getMaxFloatModalZ() + 1000);
  overlay.addEventListener('mousedown', (e) => { if (e.target === overlay) closeMicPicker(); });
  document.addEventListener('keydown', onMicKey, true);
  document.body.appendChild(overlay);
  return overlay;
}

// ---- effects and pop-ups inside a room window -------------------------------------------------

// The room's window element while it is shown, else null.
function shownRoomWindow(code) {
  const st = S.roomModalStates[code];
  const win = (S.roomModals && S.roomModals[code]) || $('room-float-modal-' + code);
  if (!win || !st || !st.visible || st.minimized || document.hidden) return null;
  return win;
}

const lastFx = new Map();
const CONFETTI = ['#ef476f', '#ffd166', '#06d6a0', '#118ab2', '#f78c6b', '#c77dff'];

export function playMicGiftFx(p, hostEl, now = Date.now()) {
  if (!p || !p.channelCode) return false;
  const host = hostEl || shownRoomWindow(p.channelCode);
  if (!host) return false;
  const key = R.fxKey(p);
  if (now - (lastFx.get(key) || -Infinity) < R.FX_REPEAT_MS) return false;
  lastFx.set(key, now);
  const fx = el('div', { class: 'mic-gift-fx' + (p.fxAnimate === false ? ' steady' : ''), 'data-gift': p.giftId || '' });
  fx.style.setProperty('--fx-scale', String(R.fxScale(p.fxSize)));
  // The manager's preview shows an icon picked but not uploaded yet from memory.
  const local = hostEl && typeof p.localIcon === 'string' && p.localIcon.startsWith('blob:') ? p.localIcon : null;
  const src = local || safeMediaUrl(p.iconUrl);
  const art = src ? el('img', { class: 'mic-gift-fx-art', src, alt: '' }) : el('span', { class: 'mic-gift-fx-art', text: p.emoji || '🎁' });
  fx.append(el('div', { class: 'mic-gift-fx-glow' }), el('div', { class: 'mic-gift-fx-ring' }));
  for (let i = 0; i < 4; i++) fx.appendChild(el('span', { class: 'mic-gift-fx-sparkle s' + i, text: '✦' }));
  fx.appendChild(art);
  if (p.fxConfetti !== false) {
    for (let i = 0; i < 28; i++) {
      const piece = el('span', { class: 'mic-gift-confetti' + (i % 3 === 2 ? ' round' : '') });
      const angle = Math.random() * Math.PI * 2;
      const dist = 90 + Math.random() * 110;
      Object.assign(piece.style, {
        background: CONFETTI[i % CONFETTI.length], width: 6 + Math.random() * 4 + 'px', height: 8 + Math.random() * 7 + 'px',
        animationDelay: Math.random() * 0.25 + 's',
      });
      piece.style.setProperty('--dx', Math.cos(angle) * dist + 'px');
      piece.style.setProperty('--dy', Math.sin(angle) * dist + 'px');
      fx.appendChild(piece);
    }
  }
  host.appendChild(fx);
  const seconds = R.fxSeconds(p.fxDuration);
  fx.dataset.seconds = String(seconds);
  setTimeout(() => {
    fx.classList.add('fading');
    setTimeout(() => fx.remove(), 500);
  }, seconds * 1000);
  return true;
}

function seenStore() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Keys left behind by windows that closed before removing theirs.
export function pruneSeenGifts(now = Date.now()) {
  const store = seenStore();
  if (!store) return;
  const entries = [];
  for (let i = 0; i < store.length; i++) {
    const k = store.key(i);
    if (k && k.startsWith(R.SEEN_PREFIX)) entries.push([k, store.getItem(k)]);
  }
  for (const k of R.staleSeenKeys(entries, now)) store.removeItem(k);
}

const windowMark = Math.random().toString(36).slice(2, 10);
const CLAIM_SETTLE_MS = 150;

// True when this window is the one to show the gift. The windows of one sign-in share the
// origin's locks: the first to take the gift's lock keeps it while the key counts, so the others
// find it taken. Local storage carries the key too, for a window that hears the gift later.
function claimGift(kind, p) {
  const store = seenStore();
  const key = R.seenKey(kind, p);
  const now = Date.now();
  if (store && R.seenRecently(store.getItem(key), now)) return Promise.resolve(false);
  const mark = () => {
    if (!store) return;
    const mine = now + ':' + windowMark;
    store.setItem(key, mine);
    setTimeout(() => {
      if (store.getItem(key) === mine) store.removeItem(key);
    }, R.SEEN_MS);
  };
  const locks = typeof navigator !== 'undefined' && navigator.locks;
  if (locks && typeof locks.request === 'function') {
    return new Promise((resolve) => {
      locks.request(key, { ifAvailable: true }, (lock) => {
        if (!lock) return resolve(false);
        mark();
        resolve(true);
        return new Promise((r) => setTimeout(r, R.SEEN_MS));
      }).catch(() => resolve(false));
    });
  }
  // Without locks: each window writes its claim and the one storage settles on shows it.
  if (!store) return Promise.resolve(true);
  mark();
  const mine = store.getItem(key);
  return new Promise((r) => setTimeout(() => r(store.getItem(key) === mine), CLAIM_SETTLE_MS));
}

function popupHost(code) {
  if (code) {
    const win = shownRoomWindow(code);
    if (!win) return null;
    let box = win.querySelector('.gift-popup-container');
    if (!box) win.appendChild((box = el('div', { class: 'gift-popup-container' })));
    return box;
  }
  let box = $('gift-popup-container');
  if (!box) document.body.appendChild((box = el('div', { id: 'gift-popup-container', class: 'gift-popup-container' })));
  return box;
}

function receivedMark(kind, p) {
  if (kind === 'badge') {
    const icon = (findCatalogItem('badge', p.tier) || {}).badge || p.emoji;
    const src = safeMediaUrl(icon);
    return src ? el('img', { class: 'gift-pop-badge', src, alt: '' }) : el('span', { class: 'gift-pop-badge', text: icon || '🏅' });
  }
  if (kind === 'namecolor') {
    const s = el('span', { class: 'gift-pop-swatch' });
    s.style.background = RAINBOW;
    return s;
  }
  if (kind === 'crown' || kind === 'room_crown') {
    const c = el('span', { class: 'gift-pop-crown' });
    // The crown picture comes from the catalogue's own helper, which escapes what it draws.
    c.innerHTML = crownBadgeHtml(R.TIER_ID.test(String(p.tier)) ? p.tier : '', 'gift-pop-crown-img');
    return c;
  }
  return null;
}

export async function showGiftReceived(kind, p) {
  if (!p || p.fromDm) return null;
  const category = { color: 'user', room_color: 'room', badge: 'badge', highlight: 'highlight', namecolor: 'namecolor' }[kind];
  const isCrown = kind === 'crown' || kind === 'room_crown';
  if (!category && !isCrown) return null;
  if (!popupHost(p.channelCode) || !(await claimGift(kind, p))) return null;
  const host = popupHost(p.channelCode);
  if (!host) return null;
  const color = R.hex6(p.color, '#faa61a');
  const catalogName = category ? (findCatalogItem(category, p.tier) || {}).name : '';
  const crownName = isCrown ? crownTierName(p.tier) : '';
  const item = R.receivedItem(kind, p.tier, catalogName, crownName);
  const text = el('div', { class: 'gift-pop-text' }, el('b', { text: String(p.from || 'Someone') }), ' gifted you a ', el('b', { text: item }));
  if (p.roomName) text.append(' for ', el('b', { text: String(p.roomName) }));
  const d = R.durationText(p.duration);
  if (d) text.append(' for ' + d);
  text.append('!');
  const bar = el('div', { class: 'gift-pop-bar' });
  const pop = el('div', { class: 'gift-pop', role: 'status', 'data-kind': kind },
    el('button', { type: 'button', class: 'gift-pop-x', title: 'Dismiss', text: '×' }),
    el('div', { class: 'gift-pop-box', text: '🎁' }), el('div', { class: 'gift-pop-ring' }),
    el('div', { class: 'gift-pop-title', text: '🎁 Gift Received!' }), receivedMark(kind, p), text, bar);
  pop.style.setProperty('--gift-color', color);
  for (let i = 0; i < 14; i++) pop.appendChild(el('span', { class: 'gift-pop-confetti c' + i }));
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    pop.classList.add('closing');
    setTimeout(() => pop.remove(), 320);
  };
  pop.querySelector('.gift-pop-x').addEventListener('click', close);
  setTimeout(() => pop.classList.add('open'), 200);
  setTimeout(close, 3000);
  host.appendChild(pop);
  return pop;
}
