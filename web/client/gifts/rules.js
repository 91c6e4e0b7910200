// Gifts: the pure rules (kinds, durations, prices, texts, the de-duplication keys and the effect
// limits), tested in Node.

export const GIFT_KINDS = {
  color: { list: 'user', icon: '🎁', title: 'Gift a Color', noun: 'color', button: 'Gift Color', color: '#a78bfa', locksLower: true },
  badge: { list: 'badge', icon: '🏅', title: 'Gift a Badge', noun: 'badge', button: 'Gift Badge', color: '#a78bfa', locksLower: false },
  crown: { list: 'crown', icon: '👑', title: 'Gift a Crown', noun: 'crown', button: 'Gift Crown', color: '#facc15', locksLower: false },
  highlight: { list: 'highlight', icon: '✨', title: 'Gift a Highlight', noun: 'highlight', button: 'Gift Highlight', color: '#F5B301', locksLower: false },
  namecolor: { list: 'namecolor', icon: '🎨', title: 'Gift a Name Color', noun: 'name color', button: 'Gift Name Color', color: '#7E22CE', locksLower: false },
};

// Any other kind behaves as a colour gift under its own title.
export function kindOf(kind) {
  return Object.prototype.hasOwnProperty.call(GIFT_KINDS, kind) ? kind : 'color';
}
export function giftWindowTitle(kind) {
  return Object.prototype.hasOwnProperty.call(GIFT_KINDS, kind) ? GIFT_KINDS[kind].title : 'Send a Gift';
}
export const sendEvent = (kind) => 'gift-user-' + kindOf(kind);

// Durations in button order: the value sent, the label, the small text and the price factor as
// a fraction (weeks cost their share of a month; longer gifts have no discount).
export const DURATIONS = [
  { value: 'w1', label: '1 Week', small: '≈¼ mo', num: 7, den: 30 },
  { value: 'w2', label: '2 Weeks', small: '≈½ mo', num: 14, den: 30 },
  { value: 1, label: '1 Month', small: '', num: 1, den: 1 },
  { value: 3, label: '3 Months', small: '×3', num: 3, den: 1 },
  { value: 6, label: '6 Months', small: '×6', num: 6, den: 1 },
  { value: 9, label: '9 Months', small: '×9', num: 9, den: 1 },
  { value: 12, label: '1 Year', small: '×12', num: 12, den: 1 },
];

export function durationOf(value) {
  return DURATIONS.find((d) => String(d.value) === String(value)) || DURATIONS[2];
}

// max(1, ceil(monthly cost × factor)) coins, in whole numbers so that 30 × 7/30 is 7.
export function giftPrice(monthlyCost, duration) {
  const d = durationOf(duration);
  const cost = Math.max(0, Math.floor(Number(monthlyCost) || 0));
  return Math.max(1, Math.ceil((cost * d.num) / d.den));
}

export const TIER_ID = /^[A-Za-z0-9_-]{1,40}$/;
const HEX6 = /^#[0-9a-f]{6}$/i;
export const hex6 = (v, fallback) => (typeof v === 'string' && HEX6.test(v) ? v : fallback);

// The tiers a kind offers: active entries of its catalogue list with a usable id.
export function offeredTiers(catalog, kind) {
  const k = GIFT_KINDS[kindOf(kind)];
  const list = catalog && Array.isArray(catalog[k.list]) ? catalog[k.list] : [];
  const strict = k.list === 'user' || k.list === 'crown' || k.list === 'badge';
  return list
    .filter((t) => t && typeof t.id === 'string' && TIER_ID.test(t.id) && (strict ? !!t.active : t.active !== false))
    .map((t) => ({
      id: t.id,
      name: typeof t.name === 'string' && t.name ? t.name : t.id,
      color: hex6(t.color, k.color),
      cost: Math.max(0, Math.floor(Number(t.cost_zc) || 0)),
      icon: t.badge || '',
      freePick: t.freePick !== false && k.list === 'namecolor',
    }));
}

// For the colour kind, the current tier and every one listed before it are owned.
export function lockedTiers(tiers, kind, currentTier) {
  if (!GIFT_KINDS[kindOf(kind)].locksLower || !currentTier) return new Set();
  const at = tiers.findIndex((t) => t.id === currentTier);
  return new Set(at < 0 ? [] : tiers.slice(0, at + 1).map((t) => t.id));
}

// What the foot of the gift window says for a choice.
export function quote({ tier, duration, balance, kind, mac = false }) {
  if (!tier) return { total: null, hint: 'Pick ' + (kind === 'badge' ? 'a badge' : 'a tier') + ' to see the price', ok: false };
  const total = giftPrice(tier.cost, duration);
  const d = durationOf(duration);
  if (balance >= total) return { total, hint: tier.name + ' ' + GIFT_KINDS[kindOf(kind)].noun + ' · ' + d.label, ok: true };
  return { total, hint: 'Need ' + (total - balance) + ' more ZC' + (mac ? '' : ' — top up first'), ok: false, short: true };
}

// The answer of a gift request, as the window tells it.
export function giftOutcome(ack) {
  if (ack && ack.ok === true) return { ok: true };
  if (ack && ack.reason === 'insufficient') return { ok: false, text: 'Not enough ZC — need ' + (Number(ack.need) || 0) + ' ZC' };
  if (ack && /No response/i.test(String(ack.error || ''))) {
    return { ok: false, unknown: true, text: 'No answer from the server. Check your wallet history before sending it again.' };
  }
  return { ok: false, text: (ack && ack.error) || 'Could not send the gift. Try again.' };
}

// ---- received gifts ---------------------------------------------------------------------

export const SEEN_PREFIX = 'lumet_gift_seen_';
export const SEEN_MS = 8000;

export function seenKey(kind, p) {
  return SEEN_PREFIX + kind + '_' + (p.tier ?? '') + '_' + (p.expiresAt || p.duration || '') + '_' + (p.from ?? '');
}

// A key counts only while it is younger than 8 s, so that a key left behind by a window that
// closed before removing it never hides a later gift.
// A stored value is the time it was written, ":" and the writing window's own mark.
export function seenRecently(stored, now) {
  const at = Number(String(stored).split(':')[0]);
  return stored !== null && stored !== undefined && Number.isFinite(at) && now - at >= 0 && now - at < SEEN_MS;
}

// The keys to remove at start: every de-duplication key that no longer counts.
export function staleSeenKeys(entries, now) {
  return entries.filter(([k, v]) => k.startsWith(SEEN_PREFIX) && !seenRecently(v, now)).map(([k]) => k);
}

export function durationText(d) {
  if (typeof d === 'number' || (typeof d === 'string' && /^\d+$/.test(d))) {
    const n = Number(d);
    if (n === 12) return '1 year';
    if (n === 1) return '1 month';
    return n + ' months';
  }
  return typeof d === 'string' ? d : '';
}

const GIFTED = {
  color: (tier) => ' gifted you the ' + tier + ' color!',
  badge: () => ' gifted you a badge!',
  crown: () => ' gifted you a crown!',
  highlight: () => ' gifted you a highlight!',
  namecolor: () => ' gifted you a custom name color! Pick yours in Services ▸ User.',
};

export function receivedEntry(kind, p) {
  const from = (p && p.from) || 'Someone';
  if (kind === 'room_color') return '🎁 ' + from + ' gifted your room the ' + (p.tier ?? '') + ' color!';
  if (kind === 'room_crown') return '🎁 ' + from + ' gifted your room a crown!';
  const f = GIFTED[kind];
  return f ? '🎁 ' + from + f(p.tier ?? '') : null;
}

const capitalised = (tier) => {
  const t = String(tier || '').replace(/_/g, ' ');
  return t ? t.charAt(0).toUpperCase() + t.slice(1) : '';
};

// The name of what was received: the catalogue's name, else the tier made readable.
export function receivedItem(kind, tier, catalogName, crownName) {
  const base = catalogName || capitalised(tier);
  switch (kind) {
    case 'color': return base ? base + ' Color' : 'Color';
    case 'room_color': return (base || 'Room') + ' Room Color';
    case 'badge': return (base || 'Gift') + ' Badge';
    case 'highlight': return (base || 'Gift') + ' Highlight';
    case 'namecolor': return (base || 'Custom') + ' Name Color';
    case 'crown': return (crownName || 'Crown') + ' Crown';
    case 'room_crown': return (crownName || 'Crown') + ' Room Crown';
    default: return null;
  }
}

// ---- mic gifts --------------------------------------------------------------------------

export const BUILT_IN_GIFTS = [
  ['rose', 'Rose', '🌹', 10], ['balloon', 'Balloon', '🎈', 11], ['coffee', 'Coffee', '☕', 12], ['donut', 'Donut', '🍩', 13],
  ['lollipop', 'Lollipop', '🍭', 14], ['heart', 'Heart', '❤️', 15], ['cupcake', 'Cupcake', '🧁', 16], ['clap', 'Applause', '👏', 18],
  ['bouquet', 'Bouquet', '💐', 19], ['star', 'Star', '⭐', 20], ['pizza', 'Pizza', '🍕', 22], ['teddybear', 'Teddy Bear', '🧸', 24],
  ['fire', 'Fire', '🔥', 25], ['cocktail', 'Cocktail', '🍹', 27], ['kiss', 'Kiss', '💋', 29], ['trophy', 'Trophy', '🏆', 30],
  ['partypopper', 'Party Popper', '🎉', 32], ['medal', 'Medal', '🥇', 34], ['diamond', 'Diamond', '💎', 35], ['unicorn', 'Unicorn', '🦄', 38],
  ['crown', 'Crown', '👑', 40], ['fireworks', 'Fireworks', '🎆', 42], ['rocket', 'Rocket', '🚀', 45], ['ufo', 'UFO', '🛸', 47],
  ['champagne', 'Champagne', '🍾', 50],
].map(([id, name, emoji, cost]) => ({ id, name, emoji, iconUrl: null, cost, fxAnimate: true, fxConfetti: true, fxSize: 100, fxDuration: 5 }));

// The server's list replaces the built-in one whenever it is not empty.
export function giftList(serverList) {
  if (!Array.isArray(serverList)) return null;
  const list = serverList.filter((g) => g && typeof g.id === 'string' && g.id && Number(g.cost) > 0);
  return list.length ? list : null;
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
export const fxScale = (size) => clamp(Number(size) || 100, 25, 300) / 100;
export const fxSeconds = (duration) => clamp(Number(duration) || 5, 1, 30);
export const FX_REPEAT_MS = 1500;
export const fxKey = (p) => (p.channelCode || '') + '|' + (p.giftId || p.emoji || '');

const MIC_REASONS = {
  no_mic_owner: "They're no longer on the mic.",
  not_on_camera: 'Their camera is off now.',
  target_changed: 'The mic changed hands — reopen to gift the new speaker.',
  not_viewing: 'Reopen this room, then try again.',
};

// The footer of the mic gift dialog after a refused or unanswered send: [text, bold parts].
export function micFailure(ack) {
  const a = ack || {};
  if (a.reason === 'insufficient') return ['Not enough ZC — you need ', String(Number(a.need) || 0), ', have ', String(Number(a.have) || 0), '.'];
  if (MIC_REASONS[a.reason]) return [MIC_REASONS[a.reason]];
  if (a.reason === 'error' && a.message) return ["Couldn't send that gift: " + a.message];
  if (/No response/i.test(String(a.error || ''))) return ['No answer from the server. Check your wallet history before sending it again.'];
  return ["Couldn't send that gift. Try again."];
}

export function newRequestId(rand = Math.random) {
  return 'g' + Date.now().toString(36) + '-' + Math.floor(rand() * 1e12).toString(36);
}

// ---- the gift catalogue manager -----------------------------------------------------------

export const MAX_GIFT_COST = 100000;
export const MAX_ICON_BYTES = 2 * 1024 * 1024;
export const FX_DEFAULTS = { fxAnimate: true, fxConfetti: true, fxSize: 100, fxDuration: 5 };

// The manager's count: "3 gifts · 2 live", empty without gifts.
export function managerCount(gifts) {
  const list = Array.isArray(gifts) ? gifts : [];
  if (!list.length) return '';
  return list.length + ' gifts · ' + list.filter((g) => g.enabled !== false).length + ' live';
}

// A gift's effect settings, the defaults standing in for what is missing.
export function fxOf(g) {
  const v = g || {};
  return {
    fxAnimate: v.fxAnimate !== false,
    fxConfetti: v.fxConfetti !== false,
    fxSize: Number.isFinite(Number(v.fxSize)) && v.fxSize !== null ? Number(v.fxSize) : FX_DEFAULTS.fxSize,
    fxDuration: Number.isFinite(Number(v.fxDuration)) && v.fxDuration !== null ? Number(v.fxDuration) : FX_DEFAULTS.fxDuration,
  };
}

// The badges of a row: the cost, built-in or custom, and each effect setting that is not the default.
export function giftBadges(g) {
  const fx = fxOf(g);
  const out = ['🪙 ' + g.cost + ' ZC', g.isSystem ? 'Built-in' : 'Custom'];
  if (!fx.fxAnimate) out.push('Steady');
  if (!fx.fxConfetti) out.push('No confetti');
  if (fx.fxSize !== FX_DEFAULTS.fxSize) out.push(fx.fxSize + '%');
  if (fx.fxDuration !== FX_DEFAULTS.fxDuration) out.push(fx.fxDuration + 's');
  return out;
}

export function matchesGift(g, query) {
  const q = String(query || '').trim().toLowerCase();
  if (!q) return true;
  return String(g.name || '').toLowerCase().includes(q) || String(g.id || '').toLowerCase().includes(q);
}

// The cost typed in, as a whole number of coins, or null when it is not one from 1 to 100000.
export function costOf(text) {
  const t = String(text ?? '').trim();
  if (!/^\d{1,6}$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= MAX_GIFT_COST ? n : null;
}

// The first problem of a gift's values, or null: the name (when asked), the cost, the icon's
// size and that there is an emoji or an icon.
export function giftFormError({ name, emoji, cost, iconSize, hasIcon, needName = true }) {
  if (needName && !String(name || '').trim()) return 'Enter a name';
  if (costOf(cost) === null) return 'Cost must be between 1 and ' + MAX_GIFT_COST + ' ZC';
  if (Number(iconSize) > MAX_ICON_BYTES) return 'Icon image is larger than 2 MB';
  if (!String(emoji || '').trim() && !hasIcon) return 'Provide an emoji or upload an icon image';
  return null;
}

// What the editor's values change on the gift, as the fields of the request (text values).
export function changedGiftFields(gift, edited) {
  const fx = fxOf(gift);
  const out = {};
  if (costOf(edited.cost) !== Number(gift.cost)) out.cost = String(costOf(edited.cost));
  if (String(edited.emoji || '').trim() !== String(gift.emoji || '')) out.emoji = String(edited.emoji || '').trim();
  if (!!edited.fxAnimate !== fx.fxAnimate) out.fx_animate = String(!!edited.fxAnimate);
  if (!!edited.fxConfetti !== fx.fxConfetti) out.fx_confetti = String(!!edited.fxConfetti);
  if (Number(edited.fxSize) !== fx.fxSize) out.fx_size = String(Number(edited.fxSize));
  if (Number(edited.fxDuration) !== fx.fxDuration) out.fx_duration = String(Number(edited.fxDuration));
  return out;
}
