// Pure rules of the wallet: money and coin texts, payment methods, the custom amount, the
// history rows and the receipt. No DOM here, so Node tests them directly.

export const BUILTIN_METHODS = [
  { id: 'gcash', label: 'GCash', sub: 'E-wallet · instant', style: 'gcash', checkout: 'GCash' },
  { id: 'gcash_manual', label: 'GCash Direct', sub: 'Send directly · admin verified', style: 'gcash', checkout: 'GCash Direct' },
  { id: 'paymongo', label: 'Card', sub: 'Visa, Mastercard · instant', style: 'card', checkout: 'Card' },
  { id: 'paypal', label: 'PayPal', sub: 'PayPal balance or card', style: 'paypal', checkout: 'PayPal' },
  { id: 'paddle', label: 'International card', sub: 'Card, Apple Pay, Google Pay · via Paddle', style: 'card', checkout: 'International card' },
  { id: 'wise', label: 'Wise', sub: 'International bank transfer', style: 'wise', checkout: 'Wise' },
];

export const TYPE_ICONS = {
  deposit_gcash: '📱', deposit_card: '💳', deposit_paymongo: '📲', deposit_paypal: '🅿️', deposit_wise: '🌐',
  deposit_paddle: '💳', purchase: '🛒', admin_credit: '🎁', admin_debit: '↩️', coin_gift_color: '🎨',
};

const num = (v) => (typeof v === 'number' ? v : Number(v));
const intOr0 = (v) => (Number.isFinite(num(v)) ? num(v) : 0);

export function group(n) {
  return Math.trunc(intOr0(n)).toLocaleString();
}

export function walletTotalCoins(w) {
  const wallet = w || {};
  return Math.floor(intOr0(wallet.balance) / 100) + Math.floor(intOr0(wallet.coins));
}

export const formatCoins = (n) => group(n) + ' ZC';
export const coinsOfCentavos = (c) => Math.floor(intOr0(c) / 100);
export const awardCoins = (c) => Math.round(intOr0(c) / 100);

export function formatPeso(centavos) {
  return '₱' + (intOr0(centavos) / 100).toLocaleString('en-PH', { maximumFractionDigits: 2 });
}

export function formatMoney(minor, currency) {
  const code = String(currency || 'PHP').toUpperCase();
  if (code === 'PHP') return formatPeso(minor);
  return code + ' ' + (intOr0(minor) / 100).toLocaleString(undefined, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function methodCurrency(id, offer) {
  const o = offer || {};
  if (id === 'paypal') return o.paypalCurrency || 'PHP';
  if (id === 'wise') return o.wiseCurrency || 'USD';
  if (id === 'paddle') return o.paddleCurrency || 'USD';
  return 'PHP';
}

export const isManualId = (id) => typeof id === 'string' && id.startsWith('manual:');

export function checkoutName(id, manualMethods = []) {
  const b = BUILTIN_METHODS.find((m) => m.id === id);
  if (b) return b.checkout;
  const listed = (manualMethods || []).find((m) => m && m.method === id);
  return listed && listed.name ? String(listed.name) : 'Card';
}

export const serverMethodSubline = (id) =>
  (String(id).startsWith('pm:') ? 'Online payment · instant' : 'Manual transfer · admin verified');

const ID_ICONS = {
  gcash: 'gcash', gcash_manual: 'gcash', paymongo: 'card', paddle: 'card', paypal: 'paypal', wise: 'wise',
  'pm:grab_pay': 'grabpay', 'pm:paymaya': 'maya', 'pm:shopee_pay': 'shopeepay', 'pm:google_pay_card': 'googlepay',
  'pm:qrph': 'qrph', 'pm:dob': 'bank', 'pm:dob_ubp': 'bank',
};

// The icon file name of a method, or null when it has none (its `icon` text is shown then).
export function methodIconName(id, name) {
  if (ID_ICONS[id]) return ID_ICONS[id];
  if (typeof id === 'string' && id.startsWith('pm:brankas_')) return 'bank';
  const n = String(name || '').toLowerCase();
  if (n.includes('gcash')) return 'gcash';
  if (n.includes('maya')) return 'maya';
  if (/qr\s*ph/.test(n)) return 'qrph';
  if (n.includes('grab')) return 'grabpay';
  if (n.includes('shopee')) return 'shopeepay';
  if (n.includes('paypal')) return 'paypal';
  if (n.includes('wise')) return 'wise';
  if (['bank', 'bdo', 'bpi', 'metrobank', 'landbank'].some((w) => n.includes(w))) return 'bank';
  if (/\bqr\b/.test(n)) return 'qr';
  return null;
}

export function priceFor(pkg, methodId) {
  const p = pkg && pkg.prices && pkg.prices[methodId];
  return p !== undefined && p !== null && Number.isFinite(num(p)) ? num(p) : intOr0(pkg && pkg.basePhpCentavos);
}

// The custom amount field: a package for a valid whole-peso amount, and the hint under it.
export function customPackage(text, custom, markupPercent) {
  const min = Math.max(0, Math.floor(intOr0(custom && custom.minPhp)));
  const tail = '₱' + group(min) + ' or more (whole pesos)';
  const raw = String(text ?? '').trim();
  if (raw === '') return { pkg: null, hint: 'Enter ' + tail, danger: false };
  const pesos = /^\d+$/.test(raw) ? Number(raw) : NaN;
  if (!Number.isFinite(pesos) || pesos < min || !Number.isSafeInteger(pesos * 100)) {
    return { pkg: null, hint: 'Amount must be ' + tail, danger: true };
  }
  const rate = num(custom.conversionRate);
  const award = Math.round(pesos * 100 * (Number.isFinite(rate) ? rate : 1));
  const prices = {};
  const markup = typeof markupPercent === 'number' ? markupPercent : 0;
  for (const m of custom.markupMethods || []) prices[m] = Math.round(pesos * (1 + markup / 100)) * 100;
  for (const [m, fx] of Object.entries(custom.fx || {})) {
    if (num(fx) > 0 && prices[m] !== undefined) prices[m] = Math.ceil(prices[m] / num(fx));
  }
  return {
    pkg: { id: 'custom', custom: true, pesos, basePhpCentavos: pesos * 100, zcAwardCentavos: award, prices },
    hint: '→ ' + group(awardCoins(award)) + ' ZC',
    danger: false,
  };
}

export function summaryLine(methodId, name) {
  if (methodId === 'gcash_manual' || isManualId(methodId)) return 'Send to our ' + name + ' — verified by an admin';
  if (methodId === 'wise') return 'Bank transfer — verified automatically';
  return 'Secure checkout via ' + name;
}

export function payButtonText(methodId, priceText, name) {
  if (methodId === 'gcash_manual' || methodId === 'wise' || isManualId(methodId)) return 'Continue — ' + priceText;
  return 'Pay ' + priceText + ' with ' + name;
}

export function insufficientText(p, mac = false) {
  const q = p || {};
  let need = '';
  if (q.costZC !== undefined && q.costZC !== null) need = ' (need ' + group(q.costZC) + ' ZC)';
  else if (q.cost !== undefined && q.cost !== null) need = ' (need ' + coinsOfCentavos(q.cost) + ' ZC)';
  return 'Insufficient balance' + need + (mac ? '.' : '. Top up first!');
}

export function creditedText(amount) {
  const n = amount === undefined || amount === null ? '' : group(coinsOfCentavos(amount));
  return '🪙 +' + n + ' ZC Coins added to your wallet!';
}

export function coinsCreditedText(amount) {
  const n = amount === undefined || amount === null ? '' : group(amount);
  return '🪙 +' + n + ' ZC Coins credited to your account!';
}

export function historyRow(e) {
  const amount = intOr0(e && e.amount);
  const when = e && e.created_at !== undefined ? new Date(e.created_at) : null;
  return {
    icon: TYPE_ICONS[e && e.type] || '🪙',
    title: String((e && (e.description || e.type)) || ''),
    ref: e && e.ref ? String(e.ref) : '',
    date: when && !Number.isNaN(when.getTime())
      ? when.toLocaleString('en-PH', { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }) : '',
    amountText: (amount > 0 ? '+' : '-') + coinsOfCentavos(Math.abs(amount)) + ' ZC',
    color: amount > 0 ? '#22c55e' : '#f87171',
    balanceText: coinsOfCentavos(e && e.balance_after) + ' ZC',
  };
}

const KIND_NAMES = { user: 'Profile Color', room: 'Room Color', crown: 'Crown', room_crown: 'Room Crown', badge: 'Badge', id: 'Special ID' };

export function durationText(subType, months) {
  if (subType === 'id') return 'One-time purchase';
  const m = parseInt(months, 10) || 1;
  if (m === 12) return '1 Year';
  return m + (m === 1 ? ' Month' : ' Months');
}

export function receiptSubtitle(r) {
  const tier = String((r && r.tier) || '');
  const cap = tier ? tier.charAt(0).toUpperCase() + tier.slice(1) : '';
  return cap + ' ' + (KIND_NAMES[r && r.subType] || 'Subscription') + ' · ' + durationText(r && r.subType, r && r.months);
}

export const END_STATES = {
  paid: ['✅', 'Payment successful!', null],
  failed: ['⚠️', 'Payment failed', 'No charge was completed. You can try again.'],
  expired: ['⚠️', 'Payment expired', 'The checkout timed out. Please start a new top-up.'],
  cancelled: ['⏳', 'Payment cancelled', 'Nothing was charged.'],
};
export const STILL_PROCESSING = ['⏳', 'Still processing', 'Your wallet will update automatically when the payment clears.'];
export const MAX_POLLS = 100;
export const POLL_MS = 3000;

// What the waiting dialog says for a payment: checkout, Wise, or another manual transfer.
export function pendingTexts(url, start, channelName) {
  const s = start || {};
  const manual = !url && (s.mode === 'manual' || s.method === 'gcash_manual' || s.method === 'wise');
  if (!manual) {
    return { manual, title: 'Waiting for payment…',
      text: 'Finish the payment in the page that opened in your browser. This updates automatically.',
      text2: 'Didn’t it open? Use the button below.' };
  }
  if (s.method === 'wise') {
    return { manual, title: 'Waiting for transfer…',
      text: 'Submitted! We verify Wise transfers automatically — your ZC is credited as soon as it clears. This can take a while.' };
  }
  const what = isManualId(s.method) ? (channelName || 'payment') : 'GCash payment';
  return { manual, title: 'Waiting for verification…',
    text: 'Submitted! An admin will verify your ' + what + ' — your ZC is credited automatically once approved. This can take a while.' };
}
