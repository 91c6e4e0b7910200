// The wallet dialogs: the cash-in dialog with its "Top Up" and "History" tabs, the manual
// transfer instructions, the waiting dialog that polls a payment, and the purchase receipt.
import { S } from '../state.js';
import { escapeHtml, resolveUrl, getMaxFloatModalZ } from '../helpers.js';
import { hostBridge, currentHostWindow } from '../host.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { api } from '../http.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);
const isMac = () => S.platform === 'macos';
const isWalletWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'wallet');
// The dialogs tell a network failure (a TypeError, as fetch raises it) from a refusal.
async function getJson(path) {
  const r = await api(path);
  if (r.status === 0) throw new TypeError('Network error');
  return r;
}

async function postJson(path, payload) {
  const r = await api(path, { method: 'POST', json: payload });
  if (r.status === 0) throw new TypeError('Network error');
  return { ok: r.ok && !r.body.error, body: r.body };
}

function overlay(id, inner, onClose) {
  const old = $(id);
  if (old) old.remove();
  const root = document.createElement('div');
  root.id = id;
  root.className = 'wallet-modal-overlay' + (isWalletWindow() ? ' popout-modal-frame' : '');
  root.style.zIndex = String(getMaxFloatModalZ() + 1);
  root.innerHTML = '<div class="wallet-modal">' + inner + '</div>';
  root.addEventListener('click', (e) => {
    if (e.target === root) onClose();
  });
  document.body.appendChild(root);
  return root;
}

// Inside the wallet window every wallet dialog is the window, so closing one closes it.
function closeDialog(id) {
  if (isWalletWindow()) {
    const w = S.currentWindow || currentHostWindow();
    if (w) {
      Promise.resolve(w.close()).catch(() => {});
      return;
    }
  }
  const el = $(id);
  if (el) el.remove();
}

function minimizeWindow() {
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.minimize === 'function') Promise.resolve(w.minimize()).catch(() => {});
}

// ---- balance texts ------------------------------------------------------------------

export function refreshWalletBalance() {
  const text = R.formatCoins(R.walletTotalCoins(S._myWallet));
  for (const el of document.querySelectorAll('.svc-wallet-balance, .svc-my-wallet-bal')) el.textContent = text;
  const wm = $('wm-balance');
  if (wm) wm.textContent = text;
  for (const el of document.querySelectorAll('.svc-wallet-chip-btn')) {
    el.classList.remove('wallet-chip-pulse');
    void el.offsetWidth; // restart the animation
    el.classList.add('wallet-chip-pulse');
  }
  callHook('refreshGiftWindow');
}

// ---- opening pages ------------------------------------------------------------------

function openInNewWindow(url) {
  try {
    const w = window.open(url, '_blank');
    if (w) {
      try {
        w.opener = null;
      } catch {
        /* a cross-origin window keeps its opener field to itself */
      }
      return true;
    }
  } catch {
    /* blocked */
  }
  return false;
}

function browserFailed(url) {
  showToast('Could not open the browser. Copy this link: ' + url, 'error');
}

export function openPaymentUrl(url) {
  if (!url) return false;
  // Only web pages go to the browser; a checkout address of any other scheme is refused.
  if (!/^https?:\/\//i.test(String(url))) {
    browserFailed(url);
    return false;
  }
  const b = hostBridge();
  const fallback = () => {
    if (openInNewWindow(url)) return true;
    browserFailed(url);
    return false;
  };
  if (!b || typeof b.openUrl !== 'function') return fallback();
  try {
    Promise.resolve(b.openUrl(url)).catch(() => {
      console.warn('openPaymentUrl: opener failed');
      fallback();
    });
    return true;
  } catch {
    console.warn('openPaymentUrl: opener failed');
    return fallback();
  }
}

// ---- the cash-in dialog ---------------------------------------------------------------

export function openCashIn() {
  const mac = isMac();
  const tabs = (mac ? '' : '<button type="button" class="wm-tab active" data-tab="topup">Top Up</button>') +
    '<button type="button" class="wm-tab' + (mac ? ' active' : '') + '" data-tab="history">History</button>';
  const root = overlay('wallet-cashin-modal',
    '<div class="wm-header" data-drag-region>' +
      '<span class="wm-coin">🪙</span><div class="wm-titles"><div class="wm-title">ZC Coins</div>' +
      '<div class="wm-balance-line">Balance: <span id="wm-balance"></span></div></div>' +
      '<button type="button" class="wm-min" title="Minimize">–</button>' +
      '<button type="button" class="wm-close" title="Close">✕</button></div>' +
    '<div class="wm-tabs">' + tabs + '</div>' +
    (mac ? '' : '<div class="wm-panel" data-panel="topup" id="wm-topup"></div>') +
    '<div class="wm-panel" data-panel="history"' + (mac ? '' : ' hidden') + '>' +
      '<div id="wm-history-list" class="wm-history-list"></div></div>',
    () => closeDialog('wallet-cashin-modal'));
  root.querySelector('.wm-close').addEventListener('click', () => closeDialog('wallet-cashin-modal'));
  root.querySelector('.wm-min').addEventListener('click', minimizeWindow);
  for (const tab of root.querySelectorAll('.wm-tab')) {
    tab.addEventListener('click', () => showTab(root, tab.dataset.tab));
  }
  refreshWalletBalance();
  if (mac) loadHistory();
  else renderTopUp($('wm-topup'));
  return root;
}

function showTab(root, name) {
  for (const t of root.querySelectorAll('.wm-tab')) t.classList.toggle('active', t.dataset.tab === name);
  for (const p of root.querySelectorAll('.wm-panel')) p.hidden = p.dataset.panel !== name;
  if (name === 'history') loadHistory();
}

// After a (re)connect an open history asks again: it may have said "Not connected.".
export function reloadOpenHistory() {
  const list = $('wm-history-list');
  if (list && !list.closest('.wm-panel').hidden) loadHistory();
}

function loadHistory() {
  const list = $('wm-history-list');
  if (!list) return;
  if (S.socket && S.socket.connected) {
    list.innerHTML = '<div class="wm-empty">Loading…</div>';
    S.socket.emit('get-wallet-history');
  } else {
    list.innerHTML = '<div class="wm-empty">Not connected.</div>';
  }
}

export function renderWalletHistory(entries) {
  const list = $('wm-history-list');
  if (!list) return;
  const rows = Array.isArray(entries) ? entries : [];
  if (!rows.length) {
    list.innerHTML = '<div class="wm-empty">No transactions yet.</div>';
    return;
  }
  list.innerHTML = rows.map((e) => {
    const r = R.historyRow(e);
    return '<div class="wm-history-row"><span class="wm-h-icon">' + r.icon + '</span>' +
      '<div class="wm-h-main"><div class="wm-h-title">' + escapeHtml(r.title) + '</div>' +
      '<div class="wm-h-meta">' + (r.ref ? escapeHtml(r.ref) + ' · ' : '') + escapeHtml(r.date) + '</div></div>' +
      '<div class="wm-h-nums"><div class="wm-h-amount" style="color:' + r.color + '">' + escapeHtml(r.amountText) + '</div>' +
      '<div class="wm-h-bal">' + escapeHtml(r.balanceText) + '</div></div></div>';
  }).join('');
}

// ---- the top-up panel ---------------------------------------------------------------

function methodIconHtml(id, name, iconText) {
  const file = R.methodIconName(id, name);
  const text = escapeHtml(iconText || '💳');
  if (!file) return '<span class="wm-method-icon">' + text + '</span>';
  return '<span class="wm-method-icon"><img alt="" src="' + escapeHtml(resolveUrl('/images/pay/' + file + '.svg')) +
    '" data-fallback="' + text + '"></span>';
}

function bindIconFallbacks(root) {
  for (const img of root.querySelectorAll('img[data-fallback]')) {
    img.addEventListener('error', () => {
      const span = img.parentElement;
      if (span) span.textContent = img.dataset.fallback;
    }, { once: true });
  }
}

async function renderTopUp(panel) {
  if (!panel) return;
  panel.innerHTML = '<div class="wm-step">Step 1 · Choose a package</div><div id="wm-packages" class="wm-packages">Loading packages…</div>';
  let offer;
  try {
    const r = await getJson('/api/payments/packages');
    offer = r.ok && Array.isArray(r.body.packages) ? r.body : null;
  } catch {
    offer = null;
  }
  if (!panel.isConnected) return;
  const box = $('wm-packages');
  if (!offer) {
    box.textContent = 'Could not load packages.';
    return;
  }
  if (!offer.packages.length && !offer.custom) {
    box.textContent = 'No packages available.';
    return;
  }
  buildTopUp(panel, offer);
}

function buildTopUp(panel, offer) {
  const sel = { pkg: null, method: null };
  const methods = offer.methods && typeof offer.methods === 'object' ? offer.methods : {};
  const manual = Array.isArray(offer.manualMethods) ? offer.manualMethods.filter((m) => m && typeof m.method === 'string') : [];
  const custom = offer.custom && typeof offer.custom === 'object' ? offer.custom : null;
  const markup = typeof offer.markupPercent === 'number' ? offer.markupPercent : 0;

  const chips = offer.packages.map((p, i) =>
    '<button type="button" class="wm-pkg" data-index="' + i + '"><b>' + escapeHtml(R.awardCoins(p.zcAwardCentavos) + 'ZC') +
    '</b><span>' + escapeHtml(R.formatPeso(p.basePhpCentavos)) + '</span></button>').join('') +
    (custom ? '<button type="button" class="wm-pkg wm-pkg-custom" data-index="custom"><b>Custom</b><span>Any amount</span></button>' : '');
  const min = Math.floor(Number(custom && custom.minPhp) || 0);
  const customRow = custom ? '<div class="wm-custom-row" id="wm-custom-row" hidden><span class="wm-peso">₱</span>' +
    '<input id="wm-custom-amount" type="number" min="' + min + '" step="1" inputmode="numeric" placeholder="' +
    escapeHtml(R.group(min) + ' or more') + '"><div id="wm-custom-hint" class="wm-custom-hint"></div></div>' : '';

  const builtins = R.BUILTIN_METHODS.map((m) =>
    '<button type="button" class="wm-method wm-method-' + m.style + '" data-method="' + m.id + '" disabled' +
    (methods[m.id] ? '' : ' hidden') + '>' + methodIconHtml(m.id, m.label) +
    '<span class="wm-method-text"><b>' + escapeHtml(m.label) + '</b><small>' + escapeHtml(m.sub) + '</small></span>' +
    '<span class="wm-method-price">—</span></button>').join('');
  const extras = manual.map((m) =>
    '<button type="button" class="wm-method wm-method-manual" data-method="' + escapeHtml(m.method) + '" disabled>' +
    methodIconHtml(m.method, m.name, m.icon) +
    '<span class="wm-method-text"><b>' + escapeHtml(m.name || m.method) + '</b><small>' +
    escapeHtml(R.serverMethodSubline(m.method)) + '</small></span><span class="wm-method-price">—</span></button>').join('');
  let note = '';
  if (typeof offer.markupPercent === 'number') {
    note = '<p class="wm-note">Card, PayPal, international card &amp; Wise are ' + escapeHtml(String(offer.markupPercent)) +
      '% higher than the GCash price.' + (methods.paddle ? ' International card payments are processed by Paddle, our reseller' +
      ' and merchant of record, and may include local tax.' : '') + '</p>';
  }

  panel.innerHTML = '<div class="wm-step">Step 1 · Choose a package</div><div id="wm-packages" class="wm-packages">' + chips +
    '</div>' + customRow + '<div class="wm-step">Step 2 · Payment method</div><div class="wm-methods">' + builtins + extras +
    '</div>' + note + '<div id="wm-summary" class="wm-summary" hidden></div>' +
    '<div id="wm-method-error" class="wm-error" hidden></div>' +
    '<button type="button" id="wm-pay" class="wm-pay" disabled>Select a package &amp; method</button>' +
    '<p class="wm-legal">By paying you agree to our <a href="#" data-open-terms>Terms of Service</a>. One-time purchase, ' +
    'refundable within 14 days: see the <a href="#" data-open-refund>Refund Policy</a>.</p>';
  bindIconFallbacks(panel);

  const nameOf = (id) => R.checkoutName(id, manual);
  const priceText = (id) => R.formatMoney(R.priceFor(sel.pkg, id), R.methodCurrency(id, offer));
  const methodButtons = () => Array.from(panel.querySelectorAll('.wm-method')).filter((b) => !b.hidden);

  function refresh() {
    for (const b of methodButtons()) {
      b.disabled = !sel.pkg;
      b.querySelector('.wm-method-price').textContent = sel.pkg ? priceText(b.dataset.method) : '—';
      b.classList.toggle('selected', b.dataset.method === sel.method);
    }
    const pay = $('wm-pay');
    const summary = $('wm-summary');
    if (!sel.pkg || !sel.method) {
      summary.hidden = true;
      pay.disabled = true;
      pay.textContent = 'Select a package & method';
      return;
    }
    const name = nameOf(sel.method);
    const price = priceText(sel.method);
    summary.hidden = false;
    summary.innerHTML = '<div><span>You pay</span><b>' + escapeHtml(price) + '</b></div>' +
      '<div><span>You receive</span><b>' + escapeHtml(R.formatCoins(R.awardCoins(sel.pkg.zcAwardCentavos))) + '</b></div>' +
      '<div class="wm-summary-line">' + escapeHtml(R.summaryLine(sel.method, name)) + '</div>';
    pay.disabled = false;
    pay.textContent = R.payButtonText(sel.method, price, name);
  }

  for (const chip of panel.querySelectorAll('.wm-pkg')) {
    chip.addEventListener('click', () => {
      for (const c of panel.querySelectorAll('.wm-pkg')) c.classList.toggle('selected', c === chip);
      const row = $('wm-custom-row');
      if (chip.dataset.index === 'custom') {
        row.hidden = false;
        onCustomInput();
        $('wm-custom-amount').focus();
      } else {
        if (row) row.hidden = true;
        sel.pkg = offer.packages[Number(chip.dataset.index)];
        refresh();
      }
    });
  }
  function onCustomInput() {
    const input = $('wm-custom-amount');
    const res = R.customPackage(input.value, custom, markup);
    sel.pkg = res.pkg;
    const hint = $('wm-custom-hint');
    hint.textContent = res.hint;
    hint.classList.toggle('danger', res.danger);
    input.classList.toggle('field-error', res.danger);
    refresh();
  }
  const amount = $('wm-custom-amount');
  if (amount) amount.addEventListener('input', onCustomInput);
  for (const b of methodButtons()) {
    b.addEventListener('click', () => {
      if (!sel.pkg) return;
      sel.method = b.dataset.method;
      refresh();
    });
  }
  $('wm-pay').addEventListener('click', () => startPayment(sel, offer, manual));
}

function showMethodError(text) {
  const el = $('wm-method-error');
  if (!el) return;
  el.textContent = text || 'Could not start payment.';
  el.hidden = false;
  clearTimeout(showMethodError.timer);
  showMethodError.timer = setTimeout(() => {
    el.hidden = true;
  }, 5000);
}

async function startPayment(sel, offer, manual) {
  if (!sel.pkg || !sel.method) return;
  const pay = $('wm-pay');
  const idle = pay.textContent;
  pay.disabled = true;
  pay.textContent = 'Starting…';
  const body = sel.pkg.custom ? { customAmountPhp: sel.pkg.pesos, method: sel.method } : { packageId: sel.pkg.id, method: sel.method };
  try {
    let r;
    try {
      r = await postJson('/api/payments/create', body);
    } catch {
      throw new Error('Failed to start payment');
    }
    if (!r.ok) throw new Error(r.body.error || 'Failed to start payment');
    const start = r.body;
    if (start.mode === 'manual') {
      $('wallet-cashin-modal')?.remove();
      const info = { ...start, channel: manual.find((m) => m.method === start.method) };
      if (start.method === 'wise') showWiseDialog(start.transactionId, info);
      else if (start.method === 'gcash_manual') showGcashDirectDialog(start.transactionId, info);
      else showManualDirectDialog(start.transactionId, info);
      return;
    }
    if (!start.redirectUrl) throw new Error('No checkout URL returned');
    openPaymentUrl(start.redirectUrl);
    $('wallet-cashin-modal')?.remove();
    showPaymentPending(start.redirectUrl, start);
  } catch (err) {
    if (pay.isConnected) {
      pay.disabled = false;
      pay.textContent = idle;
    }
    showMethodError(err && err.message);
  }
}

// ---- manual transfer instructions -----------------------------------------------------

const dash = (v) => (v === undefined || v === null || v === '' ? '—' : String(v));
const amountOf = (start) => {
  const m = start.manual || {};
  return Number(m.amountCentavos ?? start.finalAmountCentavos ?? 0) || 0;
};
const awardText = (start) => R.group(R.awardCoins(start.zcAwardCentavos));

function step(n, label, valueHtml) {
  return '<div class="wm-mstep"><span class="wm-mstep-n">' + n + '</span><div><div class="wm-mstep-label">' + escapeHtml(label) +
    '</div>' + valueHtml + '</div></div>';
}

function qrHtml(m, caption) {
  if (!m.qrImage) return '';
  return '<div class="wm-qr"><img alt="QR" src="' + escapeHtml(resolveUrl(m.qrImage)) + '"><small>' + escapeHtml(caption) + '</small></div>';
}

function manualDialog(id, headHtml, stepsHtml, buttonLabel, noteText, onSubmit) {
  const root = overlay(id, '<div class="wm-header" data-drag-region>' + headHtml +
    '<button type="button" class="wm-close" title="Close">✕</button></div>' + stepsHtml +
    '<div class="wm-error" data-role="error" hidden></div>' +
    '<button type="button" class="wm-pay" data-role="submit">' + escapeHtml(buttonLabel) + '</button>' +
    '<p class="wm-note">' + escapeHtml(noteText) + '</p>', () => closeDialog(id));
  root.querySelector('.wm-close').addEventListener('click', () => closeDialog(id));
  const button = root.querySelector('[data-role=submit]');
  const error = root.querySelector('[data-role=error]');
  const fail = (text) => {
    error.textContent = text;
    error.hidden = false;
  };
  button.addEventListener('click', () => onSubmit({ root, button, fail, clear: () => { error.hidden = true; } }));
  return root;
}

function refSubmitter(id, transactionId, start, shortText) {
  return async ({ root, button, fail, clear }) => {
    const field = root.querySelector('.wm-ref-input');
    const ref = field.value.trim();
    if (ref.length < 3) {
      field.classList.add('field-error');
      return fail(shortText);
    }
    field.classList.remove('field-error');
    clear();
    button.disabled = true;
    button.textContent = 'Submitting…';
    try {
      const r = await postJson('/api/payments/gcash-manual/submit', { transactionId, gcashRef: ref });
      if (!r.ok) throw new Error(r.body.error || 'Failed to submit');
      $(id)?.remove();
      showPaymentPending(null, start);
    } catch (err) {
      button.disabled = false;
      button.textContent = 'Submit for verification';
      fail(err instanceof TypeError ? 'Network error.' : (err && err.message) || 'Failed to submit');
    }
  };
}

export function showGcashDirectDialog(transactionId, start) {
  const m = start.manual || {};
  const steps = step(1, 'Open GCash and send exactly', '<div class="wm-big">' + escapeHtml(R.formatPeso(amountOf(start))) + '</div>') +
    step(2, 'Send to', '<div class="wm-big">' + escapeHtml(dash(m.gcashNumber) + ' · ' + dash(m.gcashName)) + '</div>' +
      qrHtml(m, 'or scan with the GCash app')) +
    step(3, 'Put this reference in the message', '<div class="wm-big wm-ref">' + escapeHtml(dash(m.referenceCode)) + '</div>') +
    step(4, 'Paste your GCash transaction number',
      '<input class="wm-ref-input" maxlength="40" placeholder="e.g. 1234567890">');
  return manualDialog('wallet-gcashdirect-modal',
    '<img class="wm-logo" alt="" src="' + escapeHtml(resolveUrl('/images/gcash-logo.svg')) + '"><div class="wm-title">GCash Direct</div>',
    steps, 'Submit for verification',
    'An admin verifies GCash Direct payments manually. Your ' + awardText(start) + ' ZC is credited on approval.',
    refSubmitter('wallet-gcashdirect-modal', transactionId, start, 'Enter your GCash transaction number.'));
}

export function showManualDirectDialog(transactionId, start) {
  const m = start.manual || {};
  const steps = step(1, 'Send exactly', '<div class="wm-big">' + escapeHtml(R.formatPeso(amountOf(start))) + '</div>') +
    step(2, 'Send to', '<div class="wm-pre">' + escapeHtml(dash(m.accountDetails)) + '</div>' + qrHtml(m, 'or scan to pay')) +
    step(3, 'Put this reference in the message', '<div class="wm-big wm-ref">' + escapeHtml(dash(m.referenceCode)) + '</div>') +
    step(4, 'Paste your transaction/reference number', '<input class="wm-ref-input" maxlength="40" placeholder="e.g. 1234567890">');
  return manualDialog('wallet-manualdirect-modal',
    '<span class="wm-coin">' + escapeHtml(m.channelIcon || '💳') + '</span><div class="wm-title">' +
      escapeHtml(m.channelName || 'Direct Transfer') + '</div>',
    steps, 'Submit for verification',
    'An admin verifies these payments manually. Your ' + awardText(start) + ' ZC is credited on approval.',
    refSubmitter('wallet-manualdirect-modal', transactionId, start, 'Enter your transaction/reference number.'));
}

export function showWiseDialog(transactionId, start) {
  const m = start.manual || {};
  const steps = step(1, 'Send exactly', '<div class="wm-big">' + escapeHtml(R.formatMoney(amountOf(start), m.currency)) + '</div>') +
    step(2, 'Send to', '<div class="wm-big">' + escapeHtml(dash(m.accountHolderName)) + '</div><div class="wm-pre">' +
      escapeHtml(dash(m.accountDetails)) + '</div>') +
    step(3, 'Include this reference in the transfer note', '<div class="wm-big wm-ref">' + escapeHtml(dash(m.referenceCode)) + '</div>');
  return manualDialog('wallet-wisedirect-modal', '<span class="wm-coin">🌐</span><div class="wm-title">Wise Transfer</div>',
    steps, "I've sent it",
    'We check the Wise account automatically and credit your ' + awardText(start) +
      ' ZC as soon as the transfer lands — usually within minutes, occasionally longer for bank transfers.',
    async ({ button, fail, clear }) => {
      clear();
      button.disabled = true;
      button.textContent = 'Checking…';
      try {
        const r = await postJson('/api/payments/wise/submit', { transactionId });
        if (!r.ok) throw new Error(r.body.error || 'Failed to submit');
        $('wallet-wisedirect-modal')?.remove();
        showPaymentPending(null, start);
      } catch (err) {
        button.disabled = false;
        button.textContent = "I've sent it";
        fail(err instanceof TypeError ? 'Network error.' : (err && err.message) || 'Failed to submit');
      }
    });
}

// ---- the waiting dialog ---------------------------------------------------------------

let pending = null;

function stopPolling() {
  if (!pending) return;
  clearTimeout(pending.timer);
  pending.stopped = true;
  pending = null;
}

export function showPaymentPending(url, start = {}) {
  stopPolling();
  const channelName = start.manual && start.manual.channelName ? start.manual.channelName
    : start.channel && start.channel.name;
  const t = R.pendingTexts(url, start, channelName);
  const buttons = (!t.manual && url ? '<button type="button" class="wm-pay" data-role="open">Open payment page ↗</button>' +
    '<button type="button" class="wm-secondary" data-role="copy">Copy payment link</button>' : '') +
    '<button type="button" class="wm-secondary" data-role="close">Close</button>';
  const close = () => {
    stopPolling();
    closeDialog('wallet-pending-modal');
  };
  const root = overlay('wallet-pending-modal', '<div class="wm-pending"><div class="wm-spinner" data-role="spinner"></div>' +
    '<div class="wm-pending-icon" data-role="icon" hidden></div>' +
    '<div class="wm-title" data-role="title">' + escapeHtml(t.title) + '</div>' +
    '<p data-role="text">' + escapeHtml(t.text) + '</p>' + (t.text2 ? '<p data-role="text2">' + escapeHtml(t.text2) + '</p>' : '') +
    '<div class="wm-pending-buttons">' + buttons + '</div></div>', close);
  root.querySelector('[data-role=close]').addEventListener('click', close);
  const open = root.querySelector('[data-role=open]');
  if (open) open.addEventListener('click', () => openPaymentUrl(url));
  const copy = root.querySelector('[data-role=copy]');
  if (copy) {
    copy.addEventListener('click', () => {
      const shown = () => {
        copy.textContent = 'Link copied ✓';
        setTimeout(() => {
          copy.textContent = 'Copy payment link';
        }, 2000);
      };
      try {
        Promise.resolve(navigator.clipboard.writeText(url)).catch(() => {}).finally(shown);
      } catch {
        shown();
      }
    });
  }

  const state = { polls: 0, timer: null, stopped: false };
  pending = state;
  const end = ([icon, title, text]) => {
    if (state.stopped) return;
    stopPolling();
    root.querySelector('[data-role=spinner]')?.remove();
    open?.remove();
    copy?.remove();
    root.querySelector('[data-role=text2]')?.remove();
    const iconEl = root.querySelector('[data-role=icon]');
    iconEl.textContent = icon;
    iconEl.hidden = false;
    root.querySelector('[data-role=title]').textContent = title;
    root.querySelector('[data-role=text]').textContent = text;
  };
  const poll = async () => {
    if (state.stopped) return;
    state.polls += 1;
    let status = null;
    try {
      const r = await getJson('/api/payments/status?id=' + encodeURIComponent(start.transactionId || ''));
      if (r.ok) status = r.body.status;
    } catch {
      status = null;
    }
    if (state.stopped) return;
    const known = R.END_STATES[status];
    if (known) {
      const [icon, title, text] = known;
      return end([icon, title, text || R.group(R.awardCoins(start.zcAwardCentavos)) + ' ZC has been added to your wallet.']);
    }
    if (state.polls >= R.MAX_POLLS) return end(R.STILL_PROCESSING);
    state.timer = setTimeout(poll, R.POLL_MS);
  };
  state.timer = setTimeout(poll, R.POLL_MS);
  return root;
}

// ---- the purchase receipt -------------------------------------------------------------

export function showPurchaseReceipt(r) {
  const receipt = r && typeof r === 'object' ? r : {};
  const close = () => closeDialog('wallet-receipt-modal');
  let until = '';
  if (receipt.expiresAt) {
    const d = new Date(receipt.expiresAt);
    if (!Number.isNaN(d.getTime())) {
      until = '<div class="wm-row"><span>Active Until</span><b>' +
        escapeHtml(d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' })) + '</b></div>';
    }
  }
  const ref = receipt.ref ? String(receipt.ref) : '';
  const root = overlay('wallet-receipt-modal', '<div class="wm-receipt"><div class="wm-pending-icon">✅</div>' +
    '<div class="wm-title">Purchase Successful!</div><div class="wm-subtitle">' + escapeHtml(R.receiptSubtitle(receipt)) + '</div>' +
    '<div class="wm-row"><span>Amount Paid</span><b>' + escapeHtml(R.coinsOfCentavos(receipt.cost) + ' ZC') + '</b></div>' + until +
    '<div class="wm-row"><span>New Balance</span><b>' + escapeHtml(R.coinsOfCentavos(receipt.balance) + ' ZC') + '</b></div>' +
    '<div class="wm-row"><span>Reference #</span><b><span class="wm-receipt-ref">' + escapeHtml(ref || '—') +
    '</span> <button type="button" class="wm-copy" title="Copy">⧉</button></b></div>' +
    '<button type="button" class="wm-pay" data-role="ok">Great!</button></div>', close);
  root.querySelector('[data-role=ok]').addEventListener('click', close);
  const copy = root.querySelector('.wm-copy');
  copy.addEventListener('click', () => {
    const shown = () => {
      copy.textContent = '✓';
      setTimeout(() => {
        copy.textContent = '⧉';
      }, 1500);
    };
    try {
      Promise.resolve(navigator.clipboard.writeText(ref)).then(shown, () => {});
    } catch {
      /* no clipboard here */
    }
  });
  return root;
}
