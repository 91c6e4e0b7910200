// The wallet on the real server: the ledger behind balance and history, top-ups through the
// local test checkout, manual transfers and their staff review, and every refused amount.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, haveServer } from '../lib/harness.mjs';
import { addUser, sql, connect, nextEvent, api, checkoutForm, ledgerMismatches } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let srv, admin;
const sockets = [];
let userSeq = 0;

before(async () => {
  if (skip) return;
  process.env.ZC_PAYMENTS_TEST_CHECKOUT = '1';
  srv = new ChatServer();
  await srv.start();
  delete process.env.ZC_PAYMENTS_TEST_CHECKOUT;
  admin = await srv.login();
});
after(async () => {
  for (const s of sockets) s.disconnect();
  await srv?.dispose();
});
afterEach(() => {
  if (!skip) assert.equal(ledgerMismatches(srv), '', 'every wallet equals its ledger');
});

// A fresh user with an empty wallet and one open socket.
async function freshUser() {
  const name = 'wal_user' + ++userSeq;
  addUser(srv, name, 'wallet-password-1');
  const u = await srv.login(name, 'wallet-password-1');
  u.socket = await connect(srv, u.token, name);
  sockets.push(u.socket);
  return u;
}

const adjust = (body) => api(srv, admin.token, 'POST', '/api/admin/wallet/adjust', body);

// Asked with an acknowledgement: pushed "wallet-balance" events of earlier changes may still
// be on their way, and the answer must not be mistaken for one of them.
async function balanceOf(s) {
  const { success, ...wallet } = await s.emitWithAck('get-wallet-balance');
  assert.equal(success, true);
  return wallet;
}

async function historyOf(s) {
  const got = nextEvent(s, 'wallet-history');
  s.emit('get-wallet-history');
  return got;
}

test('balance and history follow the ledger, newest first, with the running total', { skip }, async () => {
  const u = await freshUser();
  assert.deepEqual(await balanceOf(u.socket), { balance: 0, coins: 0, conversionRate: 1 });
  assert.deepEqual(await historyOf(u.socket), []);

  const credited = nextEvent(u.socket, 'wallet-credited');
  assert.equal((await adjust({ userId: u.user.id, amount: 250, description: 'Welcome' })).status, 200);
  assert.deepEqual(await credited, { amount: 250, balance: 250 });
  const coins = nextEvent(u.socket, 'wallet-coins-credited');
  await adjust({ userId: u.user.id, coins: 3 });
  assert.deepEqual(await coins, { amount: 3, coins: 3 });
  const lowered = nextEvent(u.socket, 'wallet-balance');
  await adjust({ userId: u.user.id, amount: -50 });
  assert.deepEqual(await lowered, { balance: 200, coins: 3, conversionRate: 1 });

  const h = await historyOf(u.socket);
  assert.deepEqual(h.map((e) => [e.type, e.amount, e.balance_after]),
    [['admin_debit', -50, 500], ['admin_credit', 300, 550], ['admin_credit', 250, 250]]);
  assert.equal(h[2].description, 'Welcome');
  assert.ok(h.every((e) => Number.isInteger(e.created_at)));

  // Only the owner reads a wallet: another user's socket sees its own, empty one.
  const other = await freshUser();
  assert.deepEqual(await historyOf(other.socket), []);
  assert.equal((await balanceOf(other.socket)).balance, 0);
});

test('a top-up through the test checkout credits once; others cannot see or pay it twice', { skip }, async () => {
  const u = await freshUser();
  const offer = (await api(srv, u.token, 'GET', '/api/payments/packages')).body;
  assert.ok(offer.methods.gcash && offer.methods.paymongo && offer.methods.gcash_manual);
  assert.equal(offer.methods.wise, undefined, 'Wise cannot be verified here');
  const pkg = offer.packages.find((p) => p.id === 2);
  assert.deepEqual(pkg, { id: 2, basePhpCentavos: 10000, zcAwardCentavos: 10000, prices: { paymongo: 11000, paypal: 11000, paddle: 11000 } });

  const start = await api(srv, u.token, 'POST', '/api/payments/create', { packageId: 2, method: 'paymongo' });
  assert.equal(start.status, 200);
  const p = start.body;
  assert.equal(p.mode, 'checkout');
  assert.equal(p.finalAmountCentavos, 11000);
  assert.equal(p.redirectUrl, srv.url + '/api/payments/test-checkout?tx=' + p.transactionId);
  const statusOf = (who) => api(srv, who.token, 'GET', '/api/payments/status?id=' + encodeURIComponent(p.transactionId));
  assert.deepEqual((await statusOf(u)).body, { status: 'pending' });
  const stranger = await freshUser();
  assert.equal((await statusOf(stranger)).status, 404);

  const page = await (await fetch(p.redirectUrl)).text();
  assert.match(page, /PHP 110\.00 via Card/);
  const credited = nextEvent(u.socket, 'wallet-credited');
  assert.equal((await checkoutForm(srv, p.transactionId, 'pay')).status, 200);
  assert.deepEqual(await credited, { amount: 10000, balance: 10000 });
  assert.deepEqual((await statusOf(u)).body, { status: 'paid' });
  assert.equal((await checkoutForm(srv, p.transactionId, 'pay')).status, 409, 'a second confirmation is refused');
  assert.equal((await balanceOf(u.socket)).balance, 10000);
  assert.deepEqual((await historyOf(u.socket)).map((e) => e.type), ['deposit_paymongo']);

  // A custom amount: whole pesos, awarded at the offer's rate; a cancelled checkout credits nothing.
  const custom = (await api(srv, u.token, 'POST', '/api/payments/create', { customAmountPhp: 75, method: 'gcash' })).body;
  assert.equal(custom.finalAmountCentavos, 7500);
  assert.equal(custom.zcAwardCentavos, 7500);
  assert.equal((await checkoutForm(srv, custom.transactionId, 'cancel')).status, 200);
  assert.equal((await api(srv, u.token, 'GET', '/api/payments/status?id=' + custom.transactionId)).body.status, 'cancelled');
  assert.equal((await checkoutForm(srv, custom.transactionId, 'pay')).status, 409);
  assert.equal((await balanceOf(u.socket)).balance, 10000);
});

test('manual transfers: instructions, submit checks, only staff approve or reject', { skip }, async () => {
  const u = await freshUser();
  const start = (await api(srv, u.token, 'POST', '/api/payments/create', { packageId: 1, method: 'gcash_manual' })).body;
  assert.equal(start.mode, 'manual');
  assert.equal(start.redirectUrl, undefined);
  assert.equal(start.manual.amountCentavos, 5000);
  assert.equal(start.manual.gcashNumber, '0917 555 0100');
  assert.match(start.manual.referenceCode, /^ZC-[0-9A-F]{8}$/);
  const tx = start.transactionId;
  const submit = (gcashRef, who = u) => api(srv, who.token, 'POST', '/api/payments/gcash-manual/submit', { transactionId: tx, gcashRef });

  assert.deepEqual((await submit('  12 ')).body, { success: false, error: 'Enter your GCash transaction number.' });
  assert.equal((await submit('x'.repeat(41))).status, 400);
  assert.equal((await submit('1234567890', await freshUser())).status, 404, 'not your payment');
  assert.equal((await submit(' 1234567890 ')).status, 200);
  assert.equal((await submit('1234567890')).status, 409, 'submitted once');

  // A user who is not staff cannot approve, not even their own transfer.
  const self = await api(srv, u.token, 'POST', '/api/admin/payments/approve', { transactionId: tx });
  assert.equal(self.status, 403);
  assert.equal((await api(srv, u.token, 'GET', '/api/admin/payments')).status, 403);
  assert.equal((await balanceOf(u.socket)).balance, 0);

  const queue = (await api(srv, admin.token, 'GET', '/api/admin/payments')).body.payments;
  const mine = queue.find((q) => q.transactionId === tx);
  assert.equal(mine.userRef, '1234567890');
  assert.equal(mine.username, u.user.username);

  const credited = nextEvent(u.socket, 'wallet-credited');
  assert.equal((await api(srv, admin.token, 'POST', '/api/admin/payments/approve', { transactionId: tx })).status, 200);
  assert.deepEqual(await credited, { amount: 5000, balance: 5000 });
  assert.equal((await api(srv, admin.token, 'POST', '/api/admin/payments/approve', { transactionId: tx })).status, 409);
  assert.equal((await api(srv, admin.token, 'POST', '/api/admin/payments/reject', { transactionId: tx })).status, 409);
  assert.equal((await balanceOf(u.socket)).balance, 5000);

  const second = (await api(srv, u.token, 'POST', '/api/payments/create', { packageId: 1, method: 'gcash_manual' })).body;
  const rejected = nextEvent(u.socket, 'gcash-payment-rejected');
  assert.equal((await api(srv, admin.token, 'POST', '/api/admin/payments/reject', { transactionId: second.transactionId })).status, 200);
  await rejected;
  assert.equal((await api(srv, u.token, 'GET', '/api/payments/status?id=' + second.transactionId)).body.status, 'failed');

  // Checkouts are settled by their provider, never by staff approval.
  const checkout = (await api(srv, u.token, 'POST', '/api/payments/create', { packageId: 1, method: 'gcash' })).body;
  assert.equal((await api(srv, admin.token, 'POST', '/api/admin/payments/approve', { transactionId: checkout.transactionId })).status, 400);
});

test('bad amounts and requests are refused and change nothing', { skip }, async () => {
  const u = await freshUser();
  const ledgerRows = () => Number(sql(srv, 'SELECT COUNT(*) FROM wallet_ledger'));
  const paymentRows = () => Number(sql(srv, 'SELECT COUNT(*) FROM wallet_payments'));
  const [ledger0, payments0] = [ledgerRows(), paymentRows()];

  const creates = [
    [{ packageId: 1.5, method: 'gcash' }, 400],
    [{ packageId: '1', method: 'gcash' }, 400],
    [{ packageId: 999, method: 'gcash' }, 404],
    [{ packageId: 1, method: 'bitcoin' }, 400],
    [{ packageId: 1, method: 'wise' }, 400],
    [{ packageId: 1 }, 400],
    [{ method: 'gcash' }, 400],
    [{ packageId: 1, customAmountPhp: 100, method: 'gcash' }, 400],
    [{ customAmountPhp: 1.5, method: 'gcash' }, 400],
    [{ customAmountPhp: 49, method: 'gcash' }, 400],
    [{ customAmountPhp: -100, method: 'gcash' }, 400],
    [{ customAmountPhp: 1000001, method: 'gcash' }, 400],
    [{ customAmountPhp: 18446744073709551615, method: 'gcash' }, 400],
  ];
  for (const [body, status] of creates) {
    const r = await api(srv, u.token, 'POST', '/api/payments/create', body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.equal(typeof r.body.error, 'string');
  }
  assert.equal((await api(srv, null, 'POST', '/api/payments/create', { packageId: 1, method: 'gcash' })).status, 401);

  const adjusts = [
    [{ userId: u.user.id, amount: 1.5 }, 'amount must be a non-zero whole number of centavos.'],
    [{ userId: u.user.id, amount: '100' }, 'amount must be a non-zero whole number of centavos.'],
    [{ userId: u.user.id, amount: 0 }, 'amount must be a non-zero whole number of centavos.'],
    [{ userId: u.user.id, amount: 1e16 }, 'amount must be a non-zero whole number of centavos.'],
    [{ userId: u.user.id, coins: 2.5 }, 'coins must be a non-zero whole number.'],
    [{ userId: u.user.id, amount: 100, coins: 1 }, 'Send either amount or coins.'],
    [{ userId: u.user.id }, 'Send either amount or coins.'],
    [{ userId: 'x', amount: 100 }, 'Send the user id.'],
    [{ userId: 987654, amount: 100 }, 'User not found.'],
    [{ userId: u.user.id, amount: -1 }, 'The wallet does not hold that much.'],
    [{ userId: u.user.id, coins: -1 }, 'The wallet does not hold that much.'],
  ];
  for (const [body, error] of adjusts) assert.equal((await adjust(body)).body.error, error, JSON.stringify(body));
  const plain = await api(srv, u.token, 'POST', '/api/admin/wallet/adjust', { userId: u.user.id, amount: 100 });
  assert.equal(plain.status, 403, 'only staff credit wallets');

  assert.equal(ledgerRows(), ledger0);
  assert.equal(paymentRows(), payments0);
  assert.deepEqual(await balanceOf(u.socket), { balance: 0, coins: 0, conversionRate: 1 });
});

test('concurrent debits never overdraw: exactly the affordable ones pass', { skip }, async () => {
  const u = await freshUser();
  await adjust({ userId: u.user.id, amount: 1000 });
  const results = await Promise.all(Array.from({ length: 25 }, () => adjust({ userId: u.user.id, amount: -100 })));
  assert.equal(results.filter((r) => r.status === 200).length, 10);
  assert.equal(results.filter((r) => r.body.error === 'The wallet does not hold that much.').length, 15);
  assert.equal((await balanceOf(u.socket)).balance, 0);
  const h = await historyOf(u.socket);
  assert.equal(h.length, 11);
  assert.ok(h.every((e) => e.balance_after >= 0));
  // Each row's running total follows from the one before it.
  for (let i = 0; i + 1 < h.length; i++) assert.equal(h[i].balance_after, h[i + 1].balance_after + h[i].amount);
});

test('the test checkout is off unless the server is started with it', { skip }, async () => {
  const plainSrv = new ChatServer();
  try {
    await plainSrv.start();
    assert.equal((await fetch(plainSrv.url + '/api/payments/test-checkout?tx=x')).status, 404);
    const a = await plainSrv.login();
    const offer = (await api(plainSrv, a.token, 'GET', '/api/payments/packages')).body;
    assert.deepEqual(Object.keys(offer.methods), ['gcash_manual']);
    const r = await api(plainSrv, a.token, 'POST', '/api/payments/create', { packageId: 1, method: 'gcash' });
    assert.equal(r.status, 400);
  } finally {
    await plainSrv.dispose();
  }
});
