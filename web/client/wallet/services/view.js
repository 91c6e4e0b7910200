// The services shop: one modal per window (or the whole services window), rebuilt on every
// refresh, with its tier cards, duration bar, purchase flow and settings tab.
import { S } from '../../state.js';
import { escapeHtml, getMaxFloatModalZ, badgeIconHtml, crownBadgeHtml, validHexColor } from '../../helpers.js';
import { currentHostWindow, hostEvents } from '../../host.js';
import { callHook } from '../../hooks.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const esc = escapeHtml;
const isServicesWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'services');
const colour = (c, fallback) => (validHexColor(c) ? c : fallback);

const shop = { code: null, tab: 'user', months: 1, crownSub: 'user', giftSub: 'room', giftTarget: null, giftStatus: '', badgeOn: null };

export function callColorStudio(name, ...args) {
  const cs = window.ZCColorStudio;
  if (!cs || typeof cs[name] !== 'function') return undefined;
  try {
    return cs[name](window.colorStudioHost, ...args);
  } catch (err) {
    console.error('[services] colour studio ' + name + ' failed:', err);
    return undefined;
  }
}

const enabled = () => String((S.serverSettings || {}).services_enabled) === 'true';
const power = () => R.spendingPower(S._myWallet);
const balanceText = () => R.group(Math.floor(power() / 100)) + ' ZC';

function managesRoom(code) {
  if (!code || !S.user) return false;
  const ch = (S.channels || []).find((c) => c && c.code === code);
  const me = Number(S.user.id);
  if (ch && Number(ch.created_by) === me) return true;
  const seniors = (S.roomSeniorEnforcers || {})[code];
  return Array.isArray(seniors) && seniors.map(Number).includes(me);
}

function badgeHtml(tier) {
  return tier && tier.badge ? badgeIconHtml(tier.badge) : '';
}

// ---- buttons ------------------------------------------------------------------------

function payButton(tier, subType, action, col, { label, gift, base } = {}) {
  const cost = base ?? (Number(tier.cost_zc) || 0);
  return '<button type="button" class="svc-tier-btn-pay' + (gift ? ' svc-giftroom-btn' : '') + '" data-tier="' + esc(tier.id) +
    '" data-sub-type="' + esc(subType) + '" data-base-cost="' + cost + '" data-months="1" data-action-label="' + esc(action) +
    '" data-name="' + esc(tier.name || tier.id) + '"' + (gift ? ' data-gift-kind="' + esc(gift) + '"' : '') +
    ' style="background:' + esc(col) + '">' + (label || '') + '<span class="svc-cost">' + R.group(cost) + '</span> ZC</button>';
}

function needGroup(tier, col) {
  const cost = Number(tier.cost_zc) || 0;
  return '<div class="svc-need-group"><button type="button" class="svc-need" disabled data-base-cost="' + cost + '">Need <span class="svc-cost">' +
    R.group(cost) + '</span> ZC — Balance: ' + balanceText() + '</button>' +
    '<button type="button" class="svc-wallet-cashin-btn"' + (col ? ' style="border-color:' + esc(col) + '"' : '') + '>🪙 Top Up</button></div>';
}

const disabledButton = (text, title) => '<button type="button" class="svc-tier-btn" disabled' + (title ? ' title="' + esc(title) + '"' : '') + '>' + esc(text) + '</button>';
const unavailable = () => disabledButton('Unavailable');
const disabledNote = () => (enabled() ? '' : '<p class="svc-disabled-note">Subscription services are currently disabled by the server admin.</p>');

function priceLine(tier, oneTime = false) {
  const cost = Number(tier.cost_zc) || 0;
  if (!cost) return '';
  return '<div class="svc-price"' + (oneTime ? '' : ' data-base-cost="' + cost + '"') + '><span class="svc-cost">' + R.group(cost) +
    '</span><span class="svc-period">' + (oneTime ? ' ZC' : ' ZC/mo') + '</span></div>';
}

// ---- tabs ---------------------------------------------------------------------------

function tierCard(tier, kind) {
  const isUser = kind === 'user';
  const col = colour(tier.color, '#888888');
  const current = isUser ? S._mySubscription : S._myRoomSubscription;
  const ladder = isUser ? (callColorStudio('_ncLadder', 'user', tier.id) || R.fallbackLadder(S._serviceCatalog, current, tier)) : null;
  const b = R.tierButton({ enabled: enabled(), tier, current, hasKind: R.isActiveSub(current), ladder, P: power(), isUser });
  let button;
  if (b.kind === 'active') button = '<button type="button" class="svc-tier-btn" disabled>' + badgeHtml(tier) + ' Active — ' + esc(R.expiresText(current)) + '</button>';
  else if (b.kind === 'pay') button = payButton(tier, kind, b.action, col);
  else if (b.kind === 'need') button = needGroup(tier, col);
  else button = disabledButton(b.text, b.title);
  const features = (isUser ? R.userFeatures(tier) : (tier.features || []).map(String)).map((f) => '<li>' + esc(f) + '</li>').join('');
  return '<div class="svc-tier-card" data-base-cost="' + (Number(tier.cost_zc) || 0) + '" data-tier-id="' + esc(tier.id) + '">' +
    '<div class="svc-tier-head" style="background:' + esc(col) + '22;border-color:' + esc(col) + '">' + badgeHtml(tier) +
    '<b>' + esc(tier.name || tier.id) + '</b><span class="svc-capacity">' + esc(isUser ? R.userCapacity(tier) : R.roomCapacity(tier)) +
    '</span></div><ul class="svc-features">' + features + '</ul>' + priceLine(tier) + button + '</div>';
}

function userPanel() {
  const tiers = R.offered(S._serviceCatalog, 'user');
  const studioCards = callColorStudio('_ncTierCardsHtml', { catalog: S._serviceCatalog, balance: power(), enabled: enabled() }) || '';
  const studioPanel = callColorStudio('_ncServicesPanelHtml', { catalog: S._serviceCatalog, balance: power(), enabled: enabled() }) || '';
  return disabledNote() + '<p class="svc-sub">Stand out with a colored nickname and exclusive in-room features.</p>' +
    '<div class="svc-grid">' + tiers.map((t) => tierCard(t, 'user')).join('') + studioCards + '</div>' + studioPanel;
}

function roomPanel() {
  return disabledNote() + '<p class="svc-sub">Give your room a distinctive color glow, expanded capacity, and more. Applies to this room.</p>' +
    '<div class="svc-grid">' + R.offered(S._serviceCatalog, 'room').map((t) => tierCard(t, 'room')).join('') + '</div>';
}

function crownCards(kind) {
  const crowns = R.offered(S._serviceCatalog, 'crown');
  const current = kind === 'room_crown' ? S._myRoomCrownSubscription : S._myCrownSubscription;
  const manages = managesRoom(shop.code);
  return crowns.map((c, i) => {
    const col = colour(c.color, '#F5B301');
    let button;
    if (!enabled()) button = unavailable();
    else if (R.isActiveSub(current) && current.tier === c.id) button = disabledButton('👑 Active — ' + R.expiresText(current));
    else if (R.isActiveSub(current)) button = disabledButton('Already subscribed');
    else if (kind === 'room_crown' && !manages) button = disabledButton('Own a room to apply');
    else if (R.affordable(power(), Number(c.cost_zc) || 0)) button = payButton(c, kind, 'Get', col);
    else button = needGroup(c, col);
    return '<div class="svc-tier-card svc-crown-card" data-base-cost="' + (Number(c.cost_zc) || 0) + '" data-tier-id="' + esc(c.id) + '">' +
      '<div class="svc-crown-icon" style="background:' + esc(col) + '21;color:' + esc(col) + '">' + crownBadgeHtml(c.id, 'svc-crown', col) + '</div>' +
      '<b>' + esc(c.name || c.id) + '</b><div class="svc-priority">#' + (crowns.length - i) + ' Priority</div>' +
      '<div class="svc-label">' + esc(kind === 'crown' ? 'Personal crown display' : (c.description || '')) + '</div>' + priceLine(c) + button + '</div>';
  }).join('');
}

function crownPanel() {
  const room = shop.crownSub === 'room';
  const subs = '<div class="svc-subtabs"><button type="button" class="svc-crown-sub' + (room ? ' active' : '') + '" data-crown-sub="room">🏠 Room</button>' +
    '<button type="button" class="svc-crown-sub' + (room ? '' : ' active') + '" data-crown-sub="user">👤 User</button></div>';
  const text = room ? '<p class="svc-sub">Crowns appear alongside room names and rank rooms in the browser — highest tier listed first.</p>' +
    (managesRoom(shop.code) ? '' : '<p class="svc-sub">Create a room and open Services from within it to apply a crown to your room.</p>')
    : '<p class="svc-sub">Add a personal crown that displays next to your name in chat and voice.</p>';
  return disabledNote() + subs + text + '<div class="svc-grid">' + crownCards(room ? 'room_crown' : 'crown') + '</div>';
}

function giftTargets() {
  const me = S.user ? Number(S.user.id) : -1;
  return (S.channels || []).filter((c) => c && !c.is_dm && Number(c.created_by) !== me)
    .sort((a, b) => String(a.name).localeCompare(String(b.name)));
}

function giftHint(rooms) {
  if (!rooms.length) return 'No other rooms available to gift to yet.';
  const room = rooms.find((c) => c.code === shop.giftTarget);
  if (!room) return 'Select a room to see its current color & crown.';
  const name = (cat, id) => {
    const t = (S._serviceCatalog[cat] || []).find((x) => x && x.id === id);
    return t ? t.name || t.id : id || 'None';
  };
  return 'Current color: ' + name('room', room.owner_sub_tier) + ' · Current crown: ' + name('crown', room.owner_crown_tier);
}

function giftPanel() {
  const rooms = giftTargets();
  if (shop.giftTarget === null && rooms.some((c) => c.code === shop.code)) shop.giftTarget = shop.code;
  const color = shop.giftSub === 'room';
  const options = '<option value="">Choose a room…</option>' + rooms.map((c) =>
    '<option value="' + esc(c.code) + '"' + (c.code === shop.giftTarget ? ' selected' : '') + '>' + esc(c.name) + '</option>').join('');
  const tiers = R.offered(S._serviceCatalog, color ? 'room' : 'crown');
  const cards = tiers.map((t) => {
    const col = colour(t.color, '#F5B301');
    return '<div class="svc-tier-card" data-base-cost="' + (Number(t.cost_zc) || 0) + '"><b>' + esc(t.name || t.id) + '</b>' + priceLine(t) +
      (enabled() ? payButton(t, color ? 'room' : 'room_crown', 'Gift', col, { label: '🎁 ', gift: color ? 'room' : 'room_crown' }) : unavailable()) + '</div>';
  }).join('');
  return disabledNote() + '<p class="svc-sub">Gift a color or crown subscription to another room — it applies for all of that room\'s members.</p>' +
    '<label class="svc-gift-target">Target Room <select id="svc-gift-room">' + options + '</select></label>' +
    '<div class="svc-gift-hint" id="svc-gift-hint">' + esc(giftHint(rooms)) + '</div>' +
    '<div class="svc-subtabs"><button type="button" class="svc-gift-sub' + (color ? ' active' : '') + '" data-gift-sub="room">🎨 Color</button>' +
    '<button type="button" class="svc-gift-sub' + (color ? '' : ' active') + '" data-gift-sub="crown">👑 Crown</button></div>' +
    '<div class="svc-gift-status" id="svc-gift-status">' + esc(shop.giftStatus) + '</div><div class="svc-grid">' + cards + '</div>';
}

function groupedByCost(tiers) {
  const groups = new Map();
  for (const t of [...tiers].sort((a, b) => (Number(a.cost_zc) || 0) - (Number(b.cost_zc) || 0))) {
    const k = Number(t.cost_zc) || 0;
    if (!groups.has(k)) groups.set(k, []);
    groups.get(k).push(t);
  }
  return groups;
}

function badgePanel() {
  const owned = (S._myBadgeSubscriptions || []).filter((s) => R.isActiveSub(s));
  const display = Array.isArray(S.user && S.user.badgeDisplay) ? S.user.badgeDisplay : [];
  let html = disabledNote() + '<p class="svc-sub">Collect custom badges to display next to your name. Manage which ones to show in ⚙️ Settings.</p>';
  for (const [cost, tiers] of groupedByCost(R.offered(S._serviceCatalog, 'badge'))) {
    html += '<div class="svc-group-label">' + R.group(cost) + ' ZC</div><div class="svc-grid">' + tiers.map((t) => {
      const mine = owned.find((s) => s.tier === t.id);
      const col = colour(t.color, '#888888');
      const state = mine ? '<div class="svc-owned">' + (display.includes(t.id) ? '✦ Displaying' : '✓ Owned') + ' · ' + esc(R.expiresText(mine)) + '</div>' : '';
      let button;
      if (!enabled()) button = unavailable();
      else if (R.affordable(power(), cost)) button = payButton(t, 'badge', mine ? 'Extend' : 'Collect', col);
      else button = needGroup(t, col);
      return '<div class="svc-tier-card" data-base-cost="' + cost + '">' + badgeHtml(t) + '<b>' + esc(t.name || t.id) + '</b><p>' +
        esc(t.description || '') + '</p>' + state + priceLine(t) + button + '</div>';
    }).join('') + '</div>';
  }
  return html;
}

function idPanel() {
  const tiers = R.offered(S._serviceCatalog, 'id');
  let html = disabledNote() + '<p class="svc-sub">Purchase a special ID — each type comes with its own price and perks. PM Tovik for ID availability before purchasing.</p>';
  if (!tiers.length) return html + '<p class="svc-empty">No ID types available yet — check back soon.</p>';
  for (const [cost, group] of groupedByCost(tiers)) {
    html += '<div class="svc-group-label">' + R.group(cost) + ' ZC</div><div class="svc-grid">' + group.map((t) => {
      const col = colour(t.color, '#888888');
      const owned = (S._myIdSubscriptions || []).some((sub) => sub && sub.tier === t.id);
      const button = owned ? disabledButton('✓ Owned') : !enabled() ? unavailable()
        : R.affordable(power(), cost) ? payButton(t, 'id', 'Buy', col) : needGroup(t, col);
      return '<div class="svc-tier-card svc-id-card' + (owned ? ' svc-owned-card' : '') + '" data-tier-id="' + esc(t.id) + '">' + badgeHtml(t) + '<b>' + esc(t.name || t.id) + '</b><ul class="svc-features">' +
        (t.features || []).map((f) => '<li>' + esc(String(f)) + '</li>').join('') + '</ul>' + priceLine(t, true) + button + '</div>';
    }).join('') + '</div>';
  }
  return html;
}

function highlightPanel() {
  const tiers = R.offered(S._serviceCatalog, 'highlight');
  const held = (S._myHighlightSubscriptions || []).filter((s) => R.isActiveSub(s) && s.expires_at);
  const list = held.length ? held : (R.isActiveSub(S._myHighlightSubscription) ? [S._myHighlightSubscription] : []);
  const shown = S._myHighlightSubscription && S._myHighlightSubscription.tier;
  let html = disabledNote() + '<p class="svc-sub">Wrap every message you send in a premium accent. Own as many as you like and switch whenever you want.</p>';
  const order = (t) => R.offered(S._serviceCatalog, 'highlight').findIndex((x) => x.id === t);
  const owned = list.slice().sort((a, b) => (a.tier === shown ? -1 : b.tier === shown ? 1 : order(a.tier) - order(b.tier)));
  const nameOf = (id) => (tiers.find((t) => t.id === id) || {}).name || id;
  const days = (s) => R.daysLeft(s.expires_at);
  if (owned.length) {
    const now = owned[0];
    const col = colour((tiers.find((t) => t.id === now.tier) || {}).color, '#F5B301');
    const me = S.user ? S.user.displayName || S.user.username || 'You' : 'You';
    html += '<div class="svc-hl-owned"><b>✨ Your Highlights</b> <span>' + owned.length + ' owned · 1 showing</span>' +
      '<div class="svc-hl-now">Now showing <b>' + esc(nameOf(now.tier)) + '</b> <small>' + esc(R.expiresText(now) + ' · ' +
      R.daysLeftText(days(now))) + '</small></div><div class="svc-hl-preview" style="border-color:' + esc(col) + '"><b>' + esc(me) +
      '</b> This is how your messages look right now ✨</div><p>' + (owned.length > 1 ? 'Switch highlight — tap one to show it'
      : 'Buy another highlight below to switch between them') + '</p><div class="svc-hl-switch">' + owned.map((o) => {
        const isShown = o.tier === shown;
        const soon = days(o) <= 3 ? ' soon' : '';
        return '<button type="button" class="svc-hl-pick' + soon + '"' + (isShown ? ' disabled title="Showing now"'
          : ' data-hl-tier="' + esc(o.tier) + '" title="' + esc('Show ' + nameOf(o.tier) + ' · expires ' + R.expiresText(o).replace(/^Expires /, '')) + '"') +
          '>' + esc(nameOf(o.tier)) + ' · ' + esc(isShown ? '✓ Showing' : R.daysLeftText(days(o))) + '</button>';
      }).join('') + '</div></div>';
  } else {
    html += '<div class="svc-hl-owned"><b>✨ You don\'t have a highlight yet.</b><p>Pick one below. Every highlight you buy is kept until it expires, so you can own several and switch between them here anytime.</p></div>';
  }
  html += '<ul class="svc-hl-guide"><li><b>🎨 Own several</b> Every highlight you buy stays yours until it expires.</li>' +
    '<li><b>🔁 Switch anytime</b> One shows at a time. Switching updates your messages everywhere, instantly.</li>' +
    '<li><b>⏳ Extend</b> Buying a highlight you already own adds time to it.</li>' +
    '<li><b>🎁 Gifts</b> A gifted highlight joins your collection without replacing the one you\'re showing.</li></ul>';
  html += '<div class="svc-group-label">🛍️ All Highlights <span>' + tiers.length + (tiers.length === 1 ? ' style' : ' styles') + '</span></div><div class="svc-grid">';
  html += tiers.map((t) => {
    const col = colour(t.color, '#F5B301');
    const mine = list.find((s) => s.tier === t.id);
    const isShown = mine && t.id === shown;
    const own = mine ? '<div class="svc-owned">✓ ' + (isShown ? 'Showing' : 'Owned') + ' · ' + esc(R.expiresText(mine)) + ' · ' +
      esc(R.daysLeftText(R.daysLeft(mine.expires_at))) + '</div>' : '';
    const use = mine ? (isShown ? '<button type="button" class="svc-hl-use" disabled>✨ Showing now</button>'
      : '<button type="button" class="svc-hl-use" data-hl-tier="' + esc(t.id) + '">✨ Use this highlight</button>') : '';
    const button = !enabled() ? unavailable() : R.affordable(power(), Number(t.cost_zc) || 0)
      ? payButton(t, 'highlight', mine ? 'Extend' : 'Get', col, { label: mine ? 'Extend · ' : '' }) : needGroup(t, col);
    return '<div class="svc-tier-card" data-base-cost="' + (Number(t.cost_zc) || 0) + '" style="border-color:' + esc(col) + '"><b>' +
      esc(t.name || t.id) + '</b>' + own + '<div class="svc-hl-preview" style="border-color:' + esc(col) + '">You: Your messages shine like this ✨</div>' +
      priceLine(t) + use + button + '</div>';
  }).join('') + '</div>';
  return html;
}

const PLAN_TABS = {
  voicerec: { state: '_myVoicerecSubscription', colour: '#0EA5E9', icon: '🎙️',
    sub: 'Sing solos and collabs in Studio — vocal effects, optional camera, and every other member\'s performances. Sold separately from User tiers and Name Color.' },
  soundfx: { state: '_mySoundfxSubscription', colour: '#E0457B', icon: '🎚️',
    sub: 'A built-in sound card for your mic — 15 reverb environments, echo, tone, ear monitor and your own saved settings. Open it with the 🎚️ FX button next to ⚙ in any room.' },
  gif: { state: '_myGifSubscription', colour: '#10B981', icon: '🎞️',
    sub: 'Search and send GIFs in chat — trending and search powered by GIPHY. Use the GIF button in the message box on web and mobile, or type /gif and a search.' },
};

function planPanel(kind) {
  const p = PLAN_TABS[kind];
  const current = S[p.state];
  const held = R.isActiveSub(current);
  const cards = R.offered(S._serviceCatalog, kind).map((t) => {
    const col = colour(t.color, p.colour);
    const mine = held && current.tier === t.id;
    const features = (kind === 'voicerec' ? R.voiceFeatures(t) : (t.features || []).map(String)).map((f) => '<li>' + esc(f) + '</li>').join('');
    const action = mine ? 'Extend' : held ? 'Switch' : 'Get';
    const button = !enabled() ? unavailable() : R.affordable(power(), Number(t.cost_zc) || 0) ? payButton(t, kind, action, col) : needGroup(t, col);
    return '<div class="svc-tier-card" data-base-cost="' + (Number(t.cost_zc) || 0) + '"><div class="svc-tier-head" style="border-color:' + esc(col) + '">' +
      p.icon + ' <b>' + esc(t.name || t.id) + '</b></div>' + (mine ? '<div class="svc-owned">✓ Your plan · ' + esc(R.expiresText(current)) + '</div>' : '') +
      '<ul class="svc-features">' + features + '</ul>' + priceLine(t) + button + '</div>';
  }).join('');
  return disabledNote() + '<p class="svc-sub">' + esc(p.sub) + '</p><div class="svc-grid">' + cards + '</div>' +
    (kind === 'voicerec' ? '<button type="button" class="svc-open-studio">🎙️ Open Studio</button>' : '');
}

function planCard(icon, title, sub, category) {
  let body = '<span class="svc-plan-none">○ None</span><small>No active plan</small>';
  if (R.isActiveSub(sub)) {
    const t = (S._serviceCatalog[category] || []).find((x) => x && x.id === sub.tier);
    const col = colour(t && t.color, colour(sub.color, '#888888'));
    body = '<span class="svc-plan-active" style="color:' + esc(col) + '">● Active ' + esc(t ? t.name || t.id : R.capitalise(sub.tier)) +
      '</span><small>' + esc(R.expiresText(sub)) + '</small>';
  }
  return '<div class="svc-plan-card"><span>' + icon + '</span><b>' + esc(title) + '</b>' + body + '</div>';
}

function badgeOptions() {
  const opts = [];
  const sub = S._mySubscription;
  if (R.isActiveSub(sub) && (sub.tier === 'mythic' || sub.tier === 'apex')) {
    opts.push({ tier: sub.tier, tierInfo: (S._serviceCatalog.user || []).find((t) => t && t.id === sub.tier) });
  }
  for (const b of (S._myBadgeSubscriptions || []).filter((s) => R.isActiveSub(s))) {
    opts.push({ tier: b.tier, tierInfo: (S._serviceCatalog.badge || []).find((t) => t && t.id === b.tier) });
  }
  return opts;
}

function myPanel() {
  const tabs = R.tabsFor({ catalog: S._serviceCatalog, managesRoom: managesRoom(shop.code) }).map((t) => t[0]);
  let plans = planCard('👤', 'User', S._mySubscription, 'user') + planCard('👑', 'Crown', S._myCrownSubscription, 'crown');
  if (tabs.includes('room')) plans += planCard('🏠', 'Room', S._myRoomSubscription, 'room');
  if (tabs.includes('highlight')) plans += planCard('✨', 'Message Highlight', S._myHighlightSubscription, 'highlight');
  if (tabs.includes('voicerec')) plans += planCard('🎙️', 'Voice Recording', S._myVoicerecSubscription, 'voicerec');
  if (tabs.includes('soundfx')) plans += planCard('🎚️', 'Sound FX', S._mySoundfxSubscription, 'soundfx');
  if (tabs.includes('gif')) plans += planCard('🎞️', 'GIF Picker', S._myGifSubscription, 'gif');
  if (R.offered(S._serviceCatalog, 'namecolor').length) plans += planCard('🎨', 'Custom Name Color', callColorStudio('_ncActive'), 'namecolor');
  const opts = badgeOptions();
  if (shop.badgeOn === null) {
    const d = S.user && Array.isArray(S.user.badgeDisplay) ? S.user.badgeDisplay : null;
    shop.badgeOn = d ? d.filter((t) => opts.some((o) => o.tier === t)).slice(0, 1) : opts.length ? [opts[opts.length > 1 ? 1 : 0].tier] : [];
  }
  const badges = opts.length ? opts.map((o) => '<button type="button" class="svc-badge-opt' + (shop.badgeOn.includes(o.tier) ? ' on' : '') +
    '" data-badge="' + esc(o.tier) + '">' + badgeHtml(o.tierInfo) + ' ' + esc(o.tierInfo ? o.tierInfo.name || o.tier : o.tier) + '</button>').join('') +
    '<button type="button" class="svc-badge-save">Save Display</button>'
    : '<p class="svc-empty">You don\'t own any badges yet — visit the 🏅 Badge tab to collect some.</p>';
  return '<div class="svc-wallet-row">🪙 <b class="svc-my-wallet-bal">' + esc(R.group(Math.floor(power() / 100)) + ' ZC') +
    '</b> ZC Coins <button type="button" class="svc-my-topup-btn">Top Up</button></div>' +
    '<h4>Active Plans</h4><div class="svc-plans">' + plans + '</div>' +
    '<h4>Badge Display <span class="svc-badge-count">(' + shop.badgeOn.length + ' / 1 showing)</span></h4>' +
    '<p class="svc-sub">Choose 1 badge to display next to your name in chat and voice.</p><div class="svc-badges">' + badges + '</div>';
}

const PANELS = { user: userPanel, room: roomPanel, crown: crownPanel, giftroom: giftPanel, badge: badgePanel, id: idPanel,
  highlight: highlightPanel, voicerec: () => planPanel('voicerec'), soundfx: () => planPanel('soundfx'), gif: () => planPanel('gif'), my: myPanel };

// ---- the shop -----------------------------------------------------------------------

function applyDuration(root) {
  const d = R.DURATIONS.find((x) => x.months === shop.months) || R.DURATIONS[0];
  for (const pill of root.querySelectorAll('.svc-duration-pill')) pill.classList.toggle('active', Number(pill.dataset.months) === d.months);
  const P = power();
  for (const el of root.querySelectorAll('[data-base-cost]')) {
    if (el.closest('.svc-id-card')) continue;
    const total = R.priceFor(el.dataset.baseCost, d.multiplier);
    const cost = el.querySelector(':scope > .svc-cost');
    if (cost) cost.textContent = R.group(total);
    const period = el.querySelector(':scope > .svc-period');
    if (period) period.textContent = R.periodText(d.months);
    if (el.classList.contains('svc-tier-btn-pay')) {
      el.dataset.months = String(d.months);
      const ok = R.affordable(P, total);
      el.disabled = !ok;
      el.style.opacity = ok ? '' : '0.45';
      el.title = ok ? '' : 'Need ' + R.group(total) + ' ZC (Balance: ' + R.group(Math.floor(P / 100)) + ' ZC)';
    }
  }
}

function selectTab(root, tab) {
  const tabs = Array.from(root.querySelectorAll('.svc-type-tab'));
  if (!tabs.some((t) => t.dataset.tab === tab)) tab = 'user';
  shop.tab = tab;
  for (const t of tabs) t.classList.toggle('active', t.dataset.tab === tab);
  const panel = root.querySelector('.svc-panel');
  panel.innerHTML = PANELS[tab]();
  root.querySelector('.svc-duration-bar').hidden = tab === 'my' || tab === 'id';
  applyDuration(root);
  if (tab === 'user') callColorStudio('_ncBindServicesPanel', root);
}

export function selectServicesTab(tab) {
  const root = $('room-services-modal');
  if (root) selectTab(root, tab);
}

export function closeServicesModal() {
  if (isServicesWindow()) {
    const w = S.currentWindow || currentHostWindow();
    if (w) Promise.resolve(w.close()).catch(() => {});
    return;
  }
  $('room-services-modal')?.remove();
  shop.code = null;
}

function openTopUp() {
  if (!isServicesWindow()) closeServicesModal();
  callHook('openCashIn');
}

export function showServicesModal(code = null, refresh = false) {
  const open = $('room-services-modal');
  if (open && !refresh) {
    closeServicesModal();
    return null;
  }
  if (!refresh) {
    Object.assign(shop, { code: code || null, tab: 'user', months: 1, crownSub: 'user', giftSub: 'room', giftTarget: null, giftStatus: '', badgeOn: null });
  }
  open?.remove();
  const inWindow = isServicesWindow();
  const root = document.createElement('div');
  root.id = 'room-services-modal';
  root.className = 'svc-modal-overlay' + (inWindow ? ' popout-modal-frame' : '');
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  const tabs = R.tabsFor({ catalog: S._serviceCatalog, managesRoom: managesRoom(shop.code) });
  root.innerHTML = '<div class="svc-modal"><div class="svc-header"' + (inWindow ? ' data-drag-region' : '') + '><b>✨ Services</b>' +
    '<button type="button" class="svc-wallet-chip svc-wallet-chip-btn" title="My Wallet">🪙 <span class="svc-wallet-balance">' + esc(balanceText()) +
    '</span> <span class="wallet-chip-topup">Top Up</span></button><button type="button" class="svc-close" title="Close">✕</button></div>' +
    '<div class="svc-tabs">' + tabs.map(([id, label]) => '<button type="button" class="svc-type-tab" data-tab="' + id + '">' + esc(label) + '</button>').join('') + '</div>' +
    '<div class="svc-duration-bar">' + R.DURATIONS.map((d) => '<button type="button" class="svc-duration-pill" data-months="' + d.months +
      '" data-multiplier="' + d.multiplier + '">' + esc(d.label) + (d.save ? ' <small>' + esc(d.save) + '</small>' : '') + '</button>').join('') + '</div>' +
    '<div class="svc-panel"></div></div>';
  document.body.appendChild(root);
  bindShop(root);
  selectTab(root, shop.tab);
  if (!refresh && S.socket && S.socket.connected) S.socket.emit('get-my-subscription');
  return root;
}

// The services window re-aimed at another room (or none) and tab.
export function retargetServices(code, tab) {
  shop.code = code || null;
  if (tab) shop.tab = tab;
  showServicesModal(shop.code, true);
}

let refreshTimer = null;
export function refreshServicesModal() {
  if (!$('room-services-modal') || refreshTimer) return;
  refreshTimer = setTimeout(() => {
    refreshTimer = null;
    if ($('room-services-modal')) showServicesModal(shop.code, true);
  }, 50);
}

function bindShop(root) {
  root.addEventListener('click', (e) => {
    if (e.target === root && !isServicesWindow()) return closeServicesModal();
    const t = e.target.closest('button, [data-tab]');
    if (!t || !root.contains(t)) return;
    if (t.classList.contains('svc-close')) return closeServicesModal();
    if (t.classList.contains('svc-wallet-chip') || t.classList.contains('svc-wallet-cashin-btn') || t.classList.contains('svc-my-topup-btn')) return openTopUp();
    if (t.classList.contains('svc-type-tab')) return selectTab(root, t.dataset.tab);
    if (t.classList.contains('svc-duration-pill')) {
      shop.months = Number(t.dataset.months);
      return applyDuration(root);
    }
    if (t.dataset.crownSub) {
      shop.crownSub = t.dataset.crownSub;
      return selectTab(root, 'crown');
    }
    if (t.dataset.giftSub) {
      shop.giftSub = t.dataset.giftSub === 'room' ? 'room' : 'crown';
      return selectTab(root, 'giftroom');
    }
    if (t.classList.contains('svc-badge-opt')) return toggleBadge(root, t.dataset.badge);
    if (t.classList.contains('svc-badge-save')) return saveBadges(t);
    if (t.dataset.hlTier) return useHighlight(t);
    if (t.classList.contains('svc-open-studio')) return callHook('openVoiceStudio');
    if (t.classList.contains('svc-tier-btn-pay')) return purchase(root, t);
    return undefined;
  });
  root.addEventListener('change', (e) => {
    if (e.target.id !== 'svc-gift-room') return;
    shop.giftTarget = e.target.value || '';
    $('svc-gift-hint').textContent = giftHint(giftTargets());
  });
}

function toggleBadge(root, tier) {
  shop.badgeOn = shop.badgeOn.includes(tier) ? [] : [tier];
  for (const b of root.querySelectorAll('.svc-badge-opt')) b.classList.toggle('on', shop.badgeOn.includes(b.dataset.badge));
  root.querySelector('.svc-badge-count').textContent = '(' + shop.badgeOn.length + ' / 1 showing)';
}

function saveBadges(button) {
  if (S.socket && S.socket.connected) S.socket.emit('set-badge-display', { badges: shop.badgeOn.slice() });
  button.textContent = '✅ Saved!';
  setTimeout(() => {
    button.textContent = 'Save Display';
  }, 2000);
}

function useHighlight(button) {
  if (!S.socket || !S.socket.connected) return;
  S.socket.emit('set-highlight-display', { tier: button.dataset.hlTier });
  button.disabled = true;
  button.classList.add('svc-hl-busy');
  setTimeout(() => {
    button.disabled = false;
    button.classList.remove('svc-hl-busy');
  }, 5000);
  if (isServicesWindow()) emitServicesChanged();
}

function emitServicesChanged() {
  const ev = hostEvents();
  if (ev && typeof ev.emit === 'function') Promise.resolve(ev.emit('zorvchat-services-changed', {})).catch(() => {});
}

// ---- confirmation and purchase --------------------------------------------------------

export function confirmSpend({ icon = '✨', name = '', action = 'Confirm', cost = 0, months = 1, note = '' } = {}) {
  $('svc-confirm-modal')?.remove();
  return new Promise((resolve) => {
    const root = document.createElement('div');
    root.id = 'svc-confirm-modal';
    root.className = 'svc-modal-overlay';
    root.style.zIndex = String(getMaxFloatModalZ() + 2);
    root.innerHTML = '<div class="svc-confirm"><div class="svc-confirm-icon">' + esc(icon) + '</div><h3>' + esc(action + ' ' + name + '?') +
      '</h3><p>' + esc(R.confirmText(cost, months)) + '</p>' + (note ? '<p class="svc-confirm-note">' + esc(note) + '</p>' : '') +
      '<div class="svc-confirm-buttons"><button type="button" data-answer="no">Cancel</button>' +
      '<button type="button" data-answer="yes" class="svc-confirm-yes">' + esc('Yes, ' + action) + '</button></div></div>';
    const done = (answer) => {
      document.removeEventListener('keydown', onKey, true);
      root.remove();
      resolve(answer);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') done(false);
    };
    document.addEventListener('keydown', onKey, true);
    root.addEventListener('click', (e) => {
      if (e.target === root) return done(false);
      const b = e.target.closest('[data-answer]');
      if (b) done(b.dataset.answer === 'yes');
      return undefined;
    });
    document.body.appendChild(root);
  });
}

function costOf(button) {
  const text = button.querySelector('.svc-cost');
  const n = text ? Number(text.textContent.replace(/[^0-9]/g, '')) : NaN;
  return Number.isFinite(n) && text.textContent.trim() !== '' ? n : Number(button.dataset.baseCost) || 0;
}

const HELD = { user: '_mySubscription', crown: '_myCrownSubscription', voicerec: '_myVoicerecSubscription',
  soundfx: '_mySoundfxSubscription', gif: '_myGifSubscription' };
const LISTS = { badge: '_myBadgeSubscriptions', highlight: '_myHighlightSubscriptions' };
const categoryOf = (subType) => (subType === 'room_crown' ? 'crown' : subType);
const tierOf = (category, id) => (S._serviceCatalog[category] || []).find((t) => t && t.id === id) || null;

// The plan of this kind the buyer (or, for the room kinds, the room) holds now, for the note on
// what happens to its time.
function heldPlan(subType, tier, roomCode) {
  let sub = null;
  if (HELD[subType]) sub = S[HELD[subType]];
  else if (LISTS[subType]) sub = (S[LISTS[subType]] || []).find((x) => x && x.tier === tier) || null;
  else if (subType === 'room' || subType === 'room_crown') {
    const ch = (S.channels || []).find((c) => c && c.code === roomCode);
    const id = ch && (subType === 'room' ? ch.owner_sub_tier : ch.owner_crown_tier);
    sub = id ? { tier: id } : null;
  }
  if (!R.isActiveSub(sub)) return null;
  const t = tierOf(categoryOf(subType), sub.tier);
  return { tier: sub.tier, expires_at: sub.expires_at, name: (t && t.name) || sub.tier, cost: t ? Number(t.cost_zc) || 0 : 0 };
}

function noteFor(subType, tier, months, roomCode, gift = false) {
  const t = tierOf(categoryOf(subType), tier);
  return R.planNote({ held: heldPlan(subType, tier, roomCode), tier, name: (t && t.name) || tier, cost: t ? Number(t.cost_zc) || 0 : 0, months, gift });
}

// A purchase that got no answer keeps its request id, so that trying it again cannot charge twice.
const unanswered = new Map();
function requestIdFor(key) {
  if (!unanswered.has(key)) unanswered.set(key, R.newRequestId());
  return unanswered.get(key);
}
function sendPurchase(sock, event, payload, key) {
  const requestId = requestIdFor(key);
  sock.emit(event, { ...payload, requestId }, () => {
    if (unanswered.get(key) === requestId) unanswered.delete(key);
  });
}

async function purchase(root, button) {
  const tier = button.dataset.tier;
  const subType = button.dataset.subType;
  const months = Number(button.dataset.months) || 1;
  const name = button.dataset.name || tier;
  const cost = costOf(button);
  const action = button.dataset.actionLabel || 'Get';
  if (button.dataset.giftKind) return giftRoom(button, { tier, kind: button.dataset.giftKind, months, name, cost });
  const roomCode = shop.code || null;
  const yes = await confirmSpend({ icon: '✨', name, action, cost, months, note: subType === 'id' ? '' : noteFor(subType, tier, months, roomCode) });
  if (!yes || !S.socket) return undefined;
  button.disabled = true;
  button.textContent = 'Processing…';
  const sock = S.socket;
  const onSuccess = (r) => {
    if (!r || r.tier !== tier || r.subType !== subType) return;
    stop();
    closeServicesModal();
    if (isServicesWindow()) emitServicesChanged();
  };
  const timer = setTimeout(() => {
    stop();
    button.disabled = false;
  }, 6000);
  function stop() {
    clearTimeout(timer);
    sock.off('wallet-purchase-success', onSuccess);
  }
  sock.on('wallet-purchase-success', onSuccess);
  const m = subType === 'id' ? 1 : months;
  sendPurchase(sock, 'wallet-buy-subscription', { tier, subType, months: m, roomCode }, ['buy', subType, tier, m, roomCode].join('|'));
  return undefined;
}

async function giftRoom(button, { tier, kind, months, name, cost }) {
  const code = shop.giftTarget;
  const room = giftTargets().find((c) => c.code === code);
  if (!code || !room) return;
  const yes = await confirmSpend({ icon: '🎁', name: name + ' to ' + room.name, action: 'Gift', cost, months,
    note: noteFor(kind, tier, months, code, true) });
  if (!yes || !S.socket) return;
  const sock = S.socket;
  const idle = button.innerHTML;
  button.disabled = true;
  button.textContent = 'Gifting…';
  // Kept in the shop's state: the panel may be drawn anew while the gift is on its way.
  const say = (t) => {
    shop.giftStatus = t;
    const status = $('svc-gift-status');
    if (status) status.textContent = t;
  };
  say('🎁 Sending your gift…');
  const base = kind === 'room' ? 'gift-room-color' : 'gift-room-crown';
  const handlers = {
    [base + '-sent']: (p) => {
      if (!p || p.roomCode !== code || p.tier !== tier) return;
      finish('✓ ' + R.capitalise(tier) + ' ' + (kind === 'room' ? 'color' : 'crown') + ' gifted to ' + room.name + '!');
    },
    [base + '-insufficient']: (p) => {
      if (!p || p.tier !== tier) return;
      finish('✕ Not enough ZC — you need ' + R.group(p.need ?? cost) + ' ZC');
    },
    'error-msg': (t) => finish('✕ ' + (typeof t === 'string' && t ? t : 'Gift failed. Please try again.')),
  };
  const timer = setTimeout(() => finish('✕ Gift timed out — please try again.'), 9000);
  function finish(text) {
    clearTimeout(timer);
    for (const [ev, fn] of Object.entries(handlers)) sock.off(ev, fn);
    button.disabled = false;
    button.innerHTML = idle;
    say(text);
  }
  for (const [ev, fn] of Object.entries(handlers)) sock.on(ev, fn);
  sendPurchase(sock, base, { roomCode: code, tier, duration: months, channelCode: shop.code || null }, [base, code, tier, months].join('|'));
}
