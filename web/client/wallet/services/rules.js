// Pure rules of the services shop: which subscriptions count, durations and prices, which
// tabs show, what each tier's button says, and the small texts of the cards.

export const DURATIONS = [
  { months: 1, multiplier: 1, label: '1 Month', save: '' },
  { months: 3, multiplier: 2.7, label: '3 Months', save: 'Save 10%' },
  { months: 6, multiplier: 5, label: '6 Months', save: 'Save 17%' },
  { months: 9, multiplier: 7.2, label: '9 Months', save: 'Save 20%' },
  { months: 12, multiplier: 9, label: '1 Year', save: 'Save 25%' },
];

export const LIST_EVENTS = {
  'my-badge-subscriptions': '_myBadgeSubscriptions',
  'my-id-subscriptions': '_myIdSubscriptions',
  'my-highlight-subscriptions': '_myHighlightSubscriptions',
};
export const ONE_EVENTS = {
  'my-subscription': '_mySubscription',
  'my-room-subscription': '_myRoomSubscription',
  'my-crown-subscription': '_myCrownSubscription',
  'my-room-crown-subscription': '_myRoomCrownSubscription',
  'my-highlight-subscription': '_myHighlightSubscription',
  'my-voicerec-subscription': '_myVoicerecSubscription',
  'my-soundfx-subscription': '_mySoundfxSubscription',
  'my-gif-subscription': '_myGifSubscription',
};

export function isActiveSub(sub, now = Date.now()) {
  if (!sub || typeof sub !== 'object' || !sub.tier) return false;
  if (!sub.expires_at) return true;
  const t = new Date(sub.expires_at).getTime();
  return Number.isFinite(t) && t > now;
}

const LOOSE = new Set(['highlight', 'namecolor', 'voicerec', 'soundfx', 'gif']);
// Offered tiers of a category: strict ones need a truthy `active`, loose ones only not false.
export function offered(catalog, category) {
  const list = catalog && Array.isArray(catalog[category]) ? catalog[category] : [];
  return list.filter((t) => t && (LOOSE.has(category) ? t.active !== false : !!t.active));
}

export const spendingPower = (wallet) => {
  const w = wallet || {};
  return (Number(w.balance) || 0) + 100 * (Number(w.coins) || 0);
};
export const affordable = (P, costCoins) => P >= 100 * costCoins;
export const priceFor = (base, multiplier) => Math.round((Number(base) || 0) * multiplier);
export const periodText = (months) => (months === 1 ? ' ZC/mo' : ' ZC/' + months + 'mo');
export const group = (n) => Math.trunc(Number(n) || 0).toLocaleString();

export function tabsFor({ catalog, managesRoom }) {
  const tabs = [['user', '👤 User']];
  if (managesRoom) tabs.push(['room', '🏠 Room']);
  tabs.push(['crown', '👑 Crown'], ['giftroom', '🎁 Gift Room'], ['badge', '🏅 Badge'], ['id', '🪪 ID']);
  if (offered(catalog, 'highlight').length) tabs.push(['highlight', '✨ Highlight']);
  if (offered(catalog, 'voicerec').length) tabs.push(['voicerec', '🎙️ Voice']);
  if (offered(catalog, 'soundfx').length) tabs.push(['soundfx', '🎚️ Sound FX']);
  if (offered(catalog, 'gif').length) tabs.push(['gif', '🎞️ GIF']);
  tabs.push(['my', '⚙️ Settings']);
  return tabs;
}

export const UNLIMITED = 999999;
export function roomLimitOf(tier) {
  const n = tier && tier.roomOwnerLimit;
  return n === undefined || n === null ? 1 : Number(n);
}
export function userCapacity(tier) {
  const n = roomLimitOf(tier);
  return '🏠 ' + (n >= UNLIMITED ? 'Unlimited' : String(n));
}
export function roomCapacity(tier) {
  const n = tier && tier.maxUsers;
  return '👥 ' + (n === null || n === undefined ? 'Unlimited' : group(n));
}
export function userFeatures(tier) {
  const n = roomLimitOf(tier);
  const first = n >= UNLIMITED ? '🏠 Join or own unlimited rooms' : '🏠 Join or own up to ' + n + ' room' + (n === 1 ? '' : 's') + ' at once';
  return [first, ...(Array.isArray(tier.features) ? tier.features.map(String) : [])];
}

export function expiresText(sub) {
  if (!sub || !sub.expires_at) return '';
  const d = new Date(sub.expires_at);
  return Number.isNaN(d.getTime()) ? '' : 'Expires ' + d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
}

// The button of a user or room tier card: what it says and whether it can be pressed.
export function tierButton({ enabled, tier, current, hasKind, ladder, P, isUser }) {
  if (!enabled) return { kind: 'disabled', text: 'Unavailable' };
  if (current && isActiveSub(current) && current.tier === tier.id) return { kind: 'active' };
  if (isUser && ladder && ladder.state === 'locked') {
    return { kind: 'disabled', text: '🔒 ' + (ladder.label || ''), title: 'Only a higher tier can replace your current one' };
  }
  if (hasKind && !(isUser && ladder && ladder.state === 'upgrade')) return { kind: 'disabled', text: 'Already subscribed' };
  const cost = Number(tier.cost_zc) || 0;
  if (affordable(P, cost)) return { kind: 'pay', action: isUser && ladder && ladder.state === 'upgrade' ? 'Upgrade' : 'Get' };
  return { kind: 'need' };
}

// When the colour studio gives no ladder: a cheaper tier than the one held is locked, a dearer
// one an upgrade.
export function fallbackLadder(catalog, current, tier) {
  if (!isActiveSub(current)) return null;
  const held = offered(catalog, 'user').find((t) => t.id === current.tier);
  if (!held || held.id === tier.id) return null;
  return (Number(tier.cost_zc) || 0) > (Number(held.cost_zc) || 0) ? { state: 'upgrade', label: '' }
    : { state: 'locked', label: (held.name || held.id) + ' active' };
}

export function daysLeft(expiresAt, now = Date.now()) {
  const t = new Date(expiresAt).getTime();
  return Math.max(0, Math.ceil((t - now) / 86400000));
}
export const daysLeftText = (n) => (n === 0 ? 'Expires today' : n === 1 ? '1 day left' : n + ' days left');

export function voiceLength(seconds) {
  const s = Math.floor(Number(seconds) || 0);
  if (s < 60) return s + ' s';
  const m = Math.floor(s / 60);
  const rest = s % 60;
  return m + ' min' + (rest ? ' ' + rest + ' s' : '');
}
export function voiceFeatures(tier) {
  const base = Array.isArray(tier.features) ? tier.features.map(String) : [];
  if (!tier.voiceRecordSeconds) return base;
  const max = tier.voiceRecordMax === undefined || tier.voiceRecordMax === null ? 10 : tier.voiceRecordMax;
  return ['Clips up to ' + voiceLength(tier.voiceRecordSeconds), 'Keep up to ' + max + ' recordings',
    ...base.filter((f) => !/^(clips up to|keep up to)/i.test(f))];
}

export function confirmText(cost, months) {
  return "You're about to spend " + group(cost) + ' ZC' + (months > 1 ? ' for ' + months + ' months' : '') +
    '. This will be deducted from your wallet immediately.';
}

export const capitalise = (s) => (s ? String(s).charAt(0).toUpperCase() + String(s).slice(1) : '');

// The server counts a month as 30 days.
export const MONTH_MS = 30 * 86400000;
const monthsText = (m) => (m === 1 ? '1 month' : m + ' months');
const dateText = (ms) => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });

// What a purchase does to the time left on the plan of its kind already held. The server runs the
// dearest plan first and keeps every other plan's time for after it: buying the plan held extends
// it, a dearer (or equal) one starts now and the held one resumes when it ends, a cheaper one waits
// until the held one ends. `held` is {tier, name, cost, expires_at}; no note without one; `gift`
// when the plan is another room's.
export function planNote({ held, tier, name, cost, months, gift = false, now = Date.now() }) {
  if (!held || !held.tier) return '';
  const end = held.expires_at ? new Date(held.expires_at).getTime() : NaN;
  const left = Number.isFinite(end) && end > now ? daysLeft(end, now) : null;
  const leftText = left === null ? '' : ' (' + (left === 1 ? '1 day' : left + ' days') + ' left)';
  if (held.tier === tier) {
    return 'This adds ' + monthsText(months) + ' to the time you have left' +
      (left === null ? '.' : ': ' + name + ' then runs until ' + dateText(end + months * MONTH_MS) + '.');
  }
  const heldName = held.name || held.tier;
  if ((Number(cost) || 0) >= (Number(held.cost) || 0)) {
    return name + ' starts now for ' + monthsText(months) + '. ' + (gift ? "The room's " : 'Your ') + heldName + ' time' + leftText +
      ' is kept and resumes when ' + name + ' ends.';
  }
  return name + ' starts when ' + heldName + ' ends' + (left === null ? '' : ' on ' + dateText(end)) + ', and then runs for ' +
    monthsText(months) + '. ' + heldName + ' keeps all of its time.';
}

// One id per purchase attempt, so that a repeated request is answered without a second charge.
export function newRequestId(rand = Math.random) {
  const c = typeof crypto !== 'undefined' ? crypto : null;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  let s = '';
  for (let i = 0; i < 32; i++) s += Math.floor(rand() * 16).toString(16);
  return s;
}
