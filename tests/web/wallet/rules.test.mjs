// The wallet's pure rules: spendable coins, money texts, the custom amount, method icons and
// prices, the event texts, history rows and the receipt line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/wallet/rules.js';

test('spendable coins are the whole coins of the balance plus the separate coins', () => {
  const cases = [
    [{ balance: 250, coins: 3 }, 5],
    [{ balance: 99, coins: 0 }, 0],
    [{ balance: 100 }, 1],
    [{}, 0],
    [null, 0],
    [{ balance: 'x', coins: 2 }, 2],
  ];
  for (const [w, n] of cases) assert.equal(R.walletTotalCoins(w), n, JSON.stringify(w));
});

test('money texts: pesos in the en-PH form, other currencies with two decimals, coins floored', () => {
  assert.equal(R.formatPeso(11000), '₱110');
  assert.equal(R.formatPeso(12345), '₱123.45');
  assert.equal(R.formatMoney(5000, 'php'), '₱50');
  assert.match(R.formatMoney(1999, 'usd'), /^USD 19\.99$/);
  assert.equal(R.methodCurrency('paypal', {}), 'PHP');
  assert.equal(R.methodCurrency('paddle', {}), 'USD');
  assert.equal(R.methodCurrency('wise', { wiseCurrency: 'EUR' }), 'EUR');
  assert.equal(R.methodCurrency('gcash', { paypalCurrency: 'USD' }), 'PHP');
});

test('the custom amount: whole pesos at or above the minimum, priced per method', () => {
  const custom = { minPhp: 50, markupMethods: ['paymongo', 'paypal'], fx: { paypal: 56, gcash: 2 }, conversionRate: 1.5 };
  const bad = ['1.5', '49', '-60', 'abc', '1e3', '99999999999999999'];
  for (const text of bad) {
    const r = R.customPackage(text, custom, 10);
    assert.equal(r.pkg, null, text);
    assert.equal(r.hint, 'Amount must be ₱50 or more (whole pesos)', text);
    assert.equal(r.danger, true, text);
  }
  assert.deepEqual(R.customPackage('  ', custom, 10), { pkg: null, hint: 'Enter ₱50 or more (whole pesos)', danger: false });
  const ok = R.customPackage('75', custom, 10);
  assert.equal(ok.pkg.basePhpCentavos, 7500);
  assert.equal(ok.pkg.zcAwardCentavos, 11250);
  // Card carries the markup in whole pesos; PayPal is then converted at its rate, rounded up.
  assert.deepEqual(ok.pkg.prices, { paymongo: 8300, paypal: Math.ceil(8300 / 56) });
  assert.equal(ok.hint, '→ 113 ZC');
  assert.equal(R.priceFor(ok.pkg, 'gcash'), 7500, 'no markup and no price: the base, untouched by fx');
});

test('a method missing from the prices of a package costs the peso base', () => {
  const pkg = { basePhpCentavos: 10000, prices: { paymongo: 11000 } };
  assert.equal(R.priceFor(pkg, 'paymongo'), 11000);
  assert.equal(R.priceFor(pkg, 'paypal'), 10000);
  assert.equal(R.priceFor({ basePhpCentavos: 5000 }, 'gcash'), 5000);
});

test('method icons: by id first, then by name', () => {
  const cases = [
    ['gcash_manual', '', 'gcash'], ['paddle', '', 'card'], ['pm:paymaya', '', 'maya'], ['pm:brankas_bdo', '', 'bank'],
    ['manual:x', 'My GCash', 'gcash'], ['manual:x', 'QR Ph', 'qrph'], ['manual:x', 'QRPH', 'qrph'],
    ['manual:x', 'Metrobank', 'bank'], ['manual:x', 'Scan QR here', 'qr'], ['manual:x', 'Cash', null],
  ];
  for (const [id, name, icon] of cases) assert.equal(R.methodIconName(id, name), icon, id + ' ' + name);
  assert.equal(R.checkoutName('paymongo'), 'Card');
  assert.equal(R.checkoutName('manual:bpi', [{ method: 'manual:bpi', name: 'BPI' }]), 'BPI');
  assert.equal(R.checkoutName('pm:unknown'), 'Card');
});

test('event texts: the need of an insufficient balance, credited amounts', () => {
  const cases = [
    [{ cost: 1550, costZC: 20 }, false, 'Insufficient balance (need 20 ZC). Top up first!'],
    [{ cost: 1550 }, false, 'Insufficient balance (need 15 ZC). Top up first!'],
    [{}, false, 'Insufficient balance. Top up first!'],
    [{ costZC: 1200 }, true, 'Insufficient balance (need ' + (1200).toLocaleString() + ' ZC).'],
  ];
  for (const [p, mac, text] of cases) assert.equal(R.insufficientText(p, mac), text);
  assert.equal(R.creditedText(10099), '🪙 +100 ZC Coins added to your wallet!');
  assert.equal(R.creditedText(undefined), '🪙 + ZC Coins added to your wallet!');
  assert.equal(R.coinsCreditedText(3), '🪙 +3 ZC Coins credited to your account!');
});

test('history rows: sign, colour and floored coins; zero counts as a debit', () => {
  const zero = R.historyRow({ amount: 0, type: 'purchase', balance_after: 250, created_at: 0 });
  assert.equal(zero.amountText, '-0 ZC');
  assert.equal(zero.color, '#f87171');
  assert.equal(zero.icon, '🛒');
  assert.equal(zero.title, 'purchase');
  assert.equal(zero.balanceText, '2 ZC');
  const plus = R.historyRow({ amount: 10050, type: 'mystery', description: 'Gift', ref: 'R1', balance_after: 10050 });
  assert.deepEqual([plus.amountText, plus.color, plus.icon, plus.title, plus.ref], ['+100 ZC', '#22c55e', '🪙', 'Gift', 'R1']);
  assert.equal(R.historyRow({ amount: -199 }).amountText, '-1 ZC');
});

test('receipt subtitle and waiting texts', () => {
  const cases = [
    [{ tier: 'gold', subType: 'crown', months: 12 }, 'Gold Crown · 1 Year'],
    [{ tier: 'basic', subType: 'user', months: '3' }, 'Basic Profile Color · 3 Months'],
    [{ tier: 'x', subType: 'id', months: 12 }, 'X Special ID · One-time purchase'],
    [{ tier: 'pro', subType: 'gif' }, 'Pro Subscription · 1 Month'],
  ];
  for (const [r, text] of cases) assert.equal(R.receiptSubtitle(r), text);
  assert.equal(R.pendingTexts('https://pay', { mode: 'checkout' }).title, 'Waiting for payment…');
  assert.equal(R.pendingTexts(null, { method: 'wise' }).title, 'Waiting for transfer…');
  assert.match(R.pendingTexts(null, { mode: 'manual', method: 'gcash_manual' }).text, /verify your GCash payment —/);
  assert.match(R.pendingTexts(null, { mode: 'manual', method: 'manual:bpi' }, 'BPI').text, /verify your BPI —/);
  assert.match(R.pendingTexts(null, { mode: 'manual', method: 'manual:bpi' }).text, /verify your payment —/);
  assert.equal(R.payButtonText('gcash_manual', '₱50', 'GCash Direct'), 'Continue — ₱50');
  assert.equal(R.payButtonText('paymongo', '₱110', 'Card'), 'Pay ₱110 with Card');
  assert.equal(R.summaryLine('manual:bpi', 'BPI'), 'Send to our BPI — verified by an admin');
});
