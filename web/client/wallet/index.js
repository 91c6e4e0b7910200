// The coin wallet: the window's copy of the balance, the wallet events of the socket and the
// wallet dialogs (see view.js). The server owns balances and payments; this only shows them.
import { S } from '../state.js';
import { redraw } from '../hooks.js';
import { injectStyle } from '../helpers.js';
import { currentHostWindow } from '../host.js';
import { showToast } from '../notifications.js';
import * as R from './rules.js';
import * as V from './view.js';
import { WALLET_CSS } from './styles.js';
// The services shop lives beside the wallet; main.js installs it as a feature of its own.
export * as services from './services/index.js';

const isMac = () => S.platform === 'macos';
const isWalletWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'wallet');
const numOr0 = (v) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : 0);

export const walletTotalCoins = () => R.walletTotalCoins(S._myWallet);

export function resetWallet() {
  S._myWallet = { balance: 0, coins: 0, conversionRate: 1 };
  for (const id of ['wallet-cashin-modal', 'wallet-gcashdirect-modal', 'wallet-manualdirect-modal',
    'wallet-wisedirect-modal', 'wallet-pending-modal', 'wallet-receipt-modal']) document.getElementById(id)?.remove();
  V.refreshWalletBalance();
}

let popoutStarted = false;

export function renderWalletPopout() {
  document.title = 'ZC Coins';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('ZC Coins')).catch(() => {});
  V.openCashIn();
  S.popoutRendered = true;
}

function startWalletPopout() {
  if (popoutStarted || !isWalletWindow()) return;
  popoutStarted = true;
  renderWalletPopout();
}

function setFrom(p, fields) {
  const w = S._myWallet || (S._myWallet = { balance: 0, coins: 0, conversionRate: 1 });
  for (const f of fields) w[f] = numOr0(p && p[f]);
}

const hooks = {
  walletTotalCoins,
  refreshWalletBalance: V.refreshWalletBalance,
  openCashIn: V.openCashIn,
  openPaymentUrl: V.openPaymentUrl,
  showPurchaseReceipt: V.showPurchaseReceipt,
  renderWalletHistory: V.renderWalletHistory,
  renderWalletPopout,
  resetWallet,
  'popoutStart:wallet': startWalletPopout,
};

const events = {
  'wallet-balance': (p) => {
    setFrom(p, ['balance', 'coins']);
    if (p && p.conversionRate) S._myWallet.conversionRate = Number(p.conversionRate) || S._myWallet.conversionRate;
    V.refreshWalletBalance();
    redraw('servicesWindow');
  },
  'wallet-credited': (p) => {
    setFrom(p, ['balance']);
    V.refreshWalletBalance();
    showToast(R.creditedText(p && p.amount), 'success');
  },
  'wallet-coins-credited': (p) => {
    setFrom(p, ['coins']);
    V.refreshWalletBalance();
    showToast(R.coinsCreditedText(p && p.amount), 'success');
  },
  'wallet-coins-updated': (p) => {
    setFrom(p, ['coins']);
    V.refreshWalletBalance();
  },
  'wallet-purchase-success': (p) => {
    setFrom(p, ['balance', 'coins']);
    V.refreshWalletBalance();
    V.showPurchaseReceipt(p);
  },
  'wallet-insufficient': (p) => {
    showToast(R.insufficientText(p, isMac()), 'error');
    if (!isMac()) setTimeout(() => V.openCashIn(), 600);
  },
  'wallet-history': (list) => V.renderWalletHistory(list),
  'gcash-payment-rejected': () => showToast('Your GCash deposit could not be verified. Please contact support.', 'error'),
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onConnect((s) => s.emit('get-wallet-balance'));
  core.onPopoutConnect('wallet', (s) => {
    s.emit('get-wallet-balance');
    s.emit('get-my-subscription');
    if (!popoutStarted) startWalletPopout();
    else V.reloadOpenHistory();
  });
  core.onSignOut(resetWallet);
  injectStyle('wallet-styles', WALLET_CSS);
  Object.assign(window, {
    walletTotalCoins, refreshWalletBalance: V.refreshWalletBalance, openCashIn: V.openCashIn,
    openPaymentUrl: V.openPaymentUrl, showPurchaseReceipt: V.showPurchaseReceipt,
    renderWalletHistory: V.renderWalletHistory, renderWalletPopout, showPaymentPending: V.showPaymentPending,
  });
  window.__zcWallet = { R, V, resetWallet };
}
