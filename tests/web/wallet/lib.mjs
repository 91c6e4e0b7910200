// Shared pieces of the wallet tests: users on the real server, sockets of the published
// client, JSON calls with a bearer token and waiting for one event.
import { SERVER_BIN, dbOf, sql, addUser } from '../lib/harness.mjs';
export { dbOf, sql, addUser, connectClient as connect, nextEvent } from '../lib/harness.mjs';

export async function api(srv, token, method, path, body) {
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const r = await fetch(srv.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json() };
}

// Posts the test checkout's form, as the browser does when the tester presses a button.
export async function checkoutForm(srv, tx, action) {
  const r = await fetch(srv.url + '/api/payments/test-checkout', {
    method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ tx, action }).toString(),
  });
  return { status: r.status, text: await r.text() };
}

// Wallets whose balance differs from the sum of their ledger, as "user:wallet:ledger" lines; empty
// when every coin is accounted for.
export function ledgerMismatches(srv) {
  const ledger = '(SELECT COALESCE(SUM(l.amount), 0) FROM wallet_ledger l WHERE l.user_id = w.user_id)';
  return sql(srv, `SELECT w.user_id || ':' || (w.balance + 100 * w.coins) || ':' || ${ledger} FROM wallets w ` +
    `WHERE w.balance + 100 * w.coins <> ${ledger}`);
}
