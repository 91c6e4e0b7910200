// Sign-in in Chromium against the real chat server: success, every refusal and its notice,
// the second factor, password reset, the remembered accounts, the login lock and saved passwords.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { haveServer, until } from '../lib/harness.mjs';
import { createAccount } from '../../lib/state.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUser, sql, setProfile, sessionCount, enrolTotp, totpCode, expectedWrap, openSignIn, fillLogin, notice,
  closeNotice, entries, waitEntry, homeShown, fieldMessage } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let browser, site, srv;
// The server writes the mails it would send into this folder.
const outbox = mkdtempSync(join(tmpdir(), 'zc-outbox-'));

after(() => rmSync(outbox, { recursive: true, force: true }));
browserFixture({
  env: { ZC_MAIL_OUTBOX: outbox },
  setup: async (f) => {
    ({ srv, browser, site } = f);
    for (const name of ['walter', 'wendy', 'suspect', 'offline1', 'pending1', 'totpuser', 'locked1'])
      addUser(srv, name, 'pass-' + name);
    await createAccount(srv, f.admin, { username: 'forgetful', password: 'pass-forgetful', email: 'forgetful@example.com', age: 30 });
  },
});

test('signing in stores the session and the wrap secret, remembers the name and enters home', { skip }, async () => {
  const { page, context, errors } = await openSignIn(browser, site, srv, { host: {} });
  await page.evaluate(() => {
    window.__hostDouble.commands.save_saved_password = () => { throw 'keyring locked'; };
  });
  assert.match(await page.textContent('#auth-active-server'), /127\.0\.0\.1:\d+/);
  await fillLogin(page, 'Walter', 'pass-walter', { save: true });
  await until(page, homeShown);
  const got = await page.evaluate(() => ({
    token: sessionStorage.getItem('lumet_token'),
    user: JSON.parse(sessionStorage.getItem('lumet_user')),
    wrap: sessionStorage.getItem('lumet_e2e_wrap'),
    localWrap: Object.keys(localStorage).filter((k) => localStorage.getItem(k) === sessionStorage.getItem('lumet_e2e_wrap')),
    history: JSON.parse(localStorage.getItem('zorvchat_login_history')),
    calls: window.__hostDouble.calls.map((c) => c.name + ':' + (c.args.username || '')),
  }));
  assert.ok(got.token);
  assert.equal(got.user.username, 'walter');
  assert.equal(got.wrap, expectedWrap('pass-walter'));
  assert.deepEqual(got.localWrap, [], 'the wrap secret is never in local storage');
  assert.deepEqual(got.history, ['walter']);
  assert.ok(got.calls.includes('acquire_login_lock:walter'));
  assert.ok(got.calls.includes('save_saved_password:walter'));
  const list = await entries(page);
  assert.ok(list.includes('Success: Welcome back.'));
  // A password the host could not keep is reported, and the sign-in goes on regardless.
  assert.ok(list.includes('Warning: Your password could not be saved: keyring locked'), list.join('\n'));
  assert.deepEqual(errors, []);
  await context.close();
});

test('wrong passwords count down to a lock with its countdown; unknown names are escaped', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await fillLogin(page, 'wendy', 'nope-1');
  let n = await notice(page);
  assert.equal(n.title, 'Incorrect password');
  assert.equal(n.note, null, 'four attempts left: no note yet');
  assert.deepEqual(n.buttons, ['Forgot Password?', 'Try Again']);
  assert.equal((await fieldMessage(page, 'login-password')).error, true);
  await closeNotice(page);
  await page.click('#login-form button[type=submit]');
  n = await notice(page);
  assert.equal(n.note, '3 attempts left before sign-in is temporarily locked.');
  await closeNotice(page);
  for (const left of ['2 attempts', '1 attempt']) {
    await page.click('#login-form button[type=submit]');
    assert.match((await notice(page)).note, new RegExp('^' + left + ' left'));
    await closeNotice(page);
  }
  await page.click('#login-form button[type=submit]');
  assert.equal((await notice(page)).note, null, 'no attempts left: the next try is refused outright');
  await closeNotice(page);
  await page.fill('#login-password', 'pass-wendy');
  await page.click('#login-form button[type=submit]');
  n = await notice(page);
  assert.equal(n.title, 'Too many sign-in attempts');
  assert.match(n.message, /^To protect wendy, sign-in has been paused/);
  assert.match(n.note, /^Try again in 1[45]:\d\d$/);
  await closeNotice(page);

  await fillLogin(page, '<img src=x onerror="window.__owned=1">', 'whatever', { age: false });
  n = await notice(page);
  assert.equal(n.title, 'Account not found');
  assert.equal(n.message, 'We couldn’t find an account named <img src=x onerror="window.__owned=1">. Check the spelling, or create a new account.');
  assert.ok(n.messageHtml.includes('<b>&lt;img'), n.messageHtml);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await context.close();
});

test('suspended, disabled and unverified accounts get their notices and no session', { skip }, async () => {
  srv.command(['ban-user', '--username', 'suspect', '--reason', '<i>spamming</i> rooms']);
  // No request writes the ban time the notice shows, nor turns sign-in off or leaves an account
  // unverified: these account states are written as the sign-in feature stores them.
  setProfile(srv, 'suspect', { banned_at: Date.parse('2026-03-05T12:00:00Z') });
  setProfile(srv, 'offline1', { disabled: 1 });
  setProfile(srv, 'pending1', { verified: 0 });
  const { page, context } = await openSignIn(browser, site, srv);
  await fillLogin(page, 'suspect', 'pass-suspect');
  let n = await notice(page);
  assert.equal(n.title, 'This account is suspended');
  assert.equal(n.message, 'suspect has been suspended by a ZorvChat administrator and can’t be used to sign in.');
  assert.deepEqual(n.details.slice(0, 2), [['Account', 'suspect'], ['Reason', '<i>spamming</i> rooms']]);
  assert.match(n.details[2][1], /2026/);
  assert.deepEqual(n.buttons, ['Appeal / Contact Support', 'OK', 'Read the Community Guidelines']);
  // Sticky: a click beside the card does not dismiss it.
  await page.mouse.click(3, 3);
  assert.equal(await page.locator('.zcan-card').count(), 1);
  await closeNotice(page);

  const cases = [['offline1', 'This account is disabled', 'Sign-in for offline1 has been turned off.'],
    ['pending1', 'Verify your email first', 'Please confirm your email address before signing in.']];
  for (const [name, title, lead] of cases) {
    await page.fill('#login-username', name);
    await page.fill('#login-password', 'pass-' + name);
    await page.click('#login-form button[type=submit]');
    n = await notice(page);
    assert.equal(n.title, title);
    assert.ok(n.message.startsWith(lead), n.message);
    await closeNotice(page);
  }
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lumet_token')), null);
  await context.close();
});

test('the second factor: a computed code, a backup code, and an expired challenge', { skip }, async () => {
  const { secret, backupCodes } = await enrolTotp(srv, 'totpuser', 'pass-totpuser');
  const { page, context } = await openSignIn(browser, site, srv);
  await fillLogin(page, 'totpuser', 'pass-totpuser');
  await page.waitForSelector('#totp-form:not(.hidden)');
  // The step the enrolment used is spent; the next one is accepted.
  await page.fill('#totp-code', totpCode(secret, Date.now(), 1));
  await page.click('#totp-form button[type=submit]');
  await until(page, homeShown);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lumet_e2e_wrap')), expectedWrap('pass-totpuser'),
    'the first step\'s password makes the wrap secret');
  await context.close();

  const second = await openSignIn(browser, site, srv);
  await fillLogin(second.page, 'totpuser', 'pass-totpuser');
  await second.page.waitForSelector('#totp-form:not(.hidden)');
  await second.page.click('#totp-use-backup');
  assert.equal(await second.page.getAttribute('#totp-code', 'placeholder'), 'XXXX-XXXX');
  await second.page.fill('#totp-code', 'ZZZZ-ZZZZ');
  await second.page.click('#totp-form button[type=submit]');
  await until(second.page, () => document.querySelector('#totp-form .field-error-msg.visible'));
  assert.equal(await second.page.textContent('#totp-form .field-error-msg'), 'Invalid code');
  await second.page.fill('#totp-code', backupCodes[0].toLowerCase());
  await second.page.click('#totp-form button[type=submit]');
  await until(second.page, homeShown);
  await second.context.close();

  // Five wrong codes end the challenge: the next try is told to sign in again.
  const third = await openSignIn(browser, site, srv);
  await fillLogin(third.page, 'totpuser', 'pass-totpuser');
  await third.page.waitForSelector('#totp-form:not(.hidden)');
  for (let i = 0; i < 6; i++) {
    await third.page.fill('#totp-code', '00000' + i);
    await third.page.click('#totp-form button[type=submit]');
    await third.page.waitForFunction(() => !document.querySelector('#totp-form button[type=submit]').disabled);
  }
  const n = await notice(third.page);
  assert.equal(n.title, 'Verification timed out');
  assert.equal(await third.page.isVisible('#login-form'), true);
  await third.context.close();
});

test('a password reset request reaches the outbox and answers alike for unknown names', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await page.click('#forgot-password-show');
  await page.click('#forgot-form button[type=submit]');
  assert.equal((await fieldMessage(page, 'forgot-username')).text, 'Username is required.');
  for (const name of ['forgetful', 'no-such-user']) {
    await page.fill('#forgot-username', name);
    await page.click('#forgot-form button[type=submit]');
  }
  await until(page, () => window.__zcCore.S.notifications.filter((e) => /we sent a reset link/.test(e.message)).length === 2);
  for (let i = 0; i < 100 && readdirSync(outbox).filter((f) => f.endsWith('.eml')).length === 0; i++)
    await new Promise((r) => setTimeout(r, 50));
  const mails = readdirSync(outbox).filter((f) => f.endsWith('.eml'));
  assert.equal(mails.length, 1);
  const mail = readFileSync(join(outbox, mails[0]), 'utf8');
  assert.match(mail, /To: <forgetful@example\.com>/);
  assert.match(mail, /\/reset-password#token=[0-9a-f]{64}/);
  await page.click('#forgot-back-btn');
  assert.equal(await page.isVisible('#login-form'), true);
  await context.close();

  // The link opens the server's reset page, which sets the new password once.
  const link = srv.url + mail.match(/\/reset-password#token=[0-9a-f]{64}/)[0];
  const reset = await browser.newContext();
  const resetPage = await reset.newPage();
  await resetPage.goto(link);
  // Later tests sign in as this user: the new password is the one it had.
  await resetPage.fill('#pw1', 'pass-forgetful');
  await resetPage.fill('#pw2', 'pass-forgetful');
  await resetPage.click('#reset-submit');
  await resetPage.waitForSelector('#status.done');
  const again = await reset.newPage();
  await again.goto(link);
  await again.fill('#pw1', 'another-pass-22');
  await again.fill('#pw2', 'another-pass-22');
  await again.click('#reset-submit');
  await again.waitForSelector('#status.error');
  await reset.close();
  const login = await fetch(srv.url + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'forgetful', password: 'pass-forgetful' }) });
  assert.equal(login.status, 200);
});

test('the remembered accounts keep 15 names and fill a saved password whatever the case', { skip }, async () => {
  const names = Array.from({ length: 15 }, (_, i) => 'name' + i);
  const { page, context } = await openSignIn(browser, site, srv, {
    host: {}, local: { zorvchat_login_history: JSON.stringify(names) },
  });
  await page.evaluate(() => {
    window.__hostDouble.commands.get_saved_password = (a) => (a.username === 'name3' ? 'secret-3' : null);
  });
  await page.click('#login-username');
  assert.equal(await page.locator('.username-dropdown-item').count(), 15);
  await page.type('#login-username', 'NAME3');
  await until(page, () => document.getElementById('login-password').value === 'secret-3');
  assert.equal(await page.isChecked('#save-password'), true);
  assert.equal(await page.locator('.username-dropdown-item').count(), 1);
  // A name that matches nothing closes the list rather than covering the password field.
  await page.fill('#login-username', 'zzz');
  assert.equal(await page.isVisible('#login-username-dropdown'), false);
  // Forgetting an account removes it and its saved password.
  await page.fill('#login-username', '');
  assert.equal(await page.isVisible('#login-username-dropdown'), true);
  await page.locator('.username-dropdown-item', { hasText: 'name14' }).locator('.ud-remove').dispatchEvent('mousedown');
  assert.equal(await page.locator('.username-dropdown-item').count(), 14);
  assert.ok(await page.evaluate(() => window.__hostDouble.calls.some((c) => c.name === 'delete_saved_password' && c.args.username === 'name14')));
  await page.evaluate((n) => localStorage.setItem('zorvchat_login_history', JSON.stringify(n)), names);
  await page.uncheck('#save-password');

  await fillLogin(page, 'forgetful', 'pass-forgetful');
  await until(page, homeShown);
  const history = await page.evaluate(() => JSON.parse(localStorage.getItem('zorvchat_login_history')));
  assert.equal(history.length, 15);
  assert.equal(history[0], 'forgetful');
  assert.equal(history.includes('name14'), false, 'the oldest name is dropped');
  assert.ok(await page.evaluate(() => window.__hostDouble.calls.some((c) => c.name === 'delete_saved_password' && c.args.username === 'forgetful')),
    'an unticked box deletes the saved password');
  await context.close();
});

test('a login lock held by another running copy abandons the sign-in and ends its session', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv, { host: { commands: { acquire_login_lock: false } } });
  const before = sessionCount(srv);
  await fillLogin(page, 'locked1', 'pass-locked1');
  // In the host's main window the notice is a window of its own that reports back.
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create'));
  assert.equal(await page.inputValue('#login-username'), 'locked1');
  assert.equal(await page.inputValue('#login-password'), 'pass-locked1');
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lumet_token')), null);
  assert.equal(await page.evaluate(() => localStorage.getItem('zorvchat_login_history')), null);
  for (let i = 0; i < 50 && sessionCount(srv) !== before; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(sessionCount(srv), before, 'the refused session was logged out on the server');
  const made = await page.evaluate(() => window.__hostDouble.ops.filter((o) => o.op === 'webview.create').map((o) => o.args));
  assert.equal(made.length, 1);
  assert.match(made[0].label, /^authnotice-[0-9a-z]+$/);
  assert.match(made[0].options.url, /^auth-notice\.html\?o=/);
  const o = JSON.parse(new URLSearchParams(made[0].options.url.split('?')[1]).get('o'));
  assert.equal(o.title, 'Already signed in');
  assert.equal(o.message, '**Locked1** is already signed in in another ZorvChat window. Close that window first, or sign in with a different account.');
  assert.deepEqual(o.primary, { label: 'OK' });
  assert.equal(await page.evaluate(() => window.ZorvAuthNotice.isOpen), true);
  await page.evaluate((label) => window.hostEvents.emit('zc-auth-notice', { id: label, action: 'primary' }), made[0].label);
  await until(page, () => !window.ZorvAuthNotice.isOpen);
  await context.close();
});

test('a first sign-in: typing the name opens nothing, and leaving the name field closes the list', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await page.click('#login-username');
  await page.keyboard.type('walter');
  assert.equal(await page.isVisible('#login-username-dropdown'), false, 'no "No saved accounts yet" over the password');
  // The saved-accounts button still answers when asked.
  await page.click('#login-username-toggle');
  assert.equal(await page.textContent('#login-username-dropdown'), 'No saved accounts yet');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'login-password');
  assert.equal(await page.isVisible('#login-username-dropdown'), false);
  await context.close();
});

test('missing fields and the age box stop the sign-in before any request', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await page.click('#login-form button[type=submit]');
  assert.equal((await fieldMessage(page, 'login-username')).text, 'Username is required.');
  await page.fill('#login-username', 'walter');
  await page.click('#login-form button[type=submit]');
  assert.equal((await fieldMessage(page, 'login-password')).text, 'Password is required.');
  await page.fill('#login-password', 'pass-walter');
  await page.click('#login-form button[type=submit]');
  await waitEntry(page, 'Warning: You must confirm you are 18 or older to continue.');
  assert.equal(await page.evaluate(() => document.getElementById('age-verify-login-label').classList.contains('error')), true);
  // The card itself says why, and keeps saying it after the flash, until the box is ticked.
  assert.match(await page.textContent('#age-verify-login-msg'), /18 or older/);
  await page.waitForFunction(() => !document.getElementById('age-verify-login-label').classList.contains('error'));
  assert.equal(await page.isVisible('#age-verify-login-msg'), true);
  await page.check('#age-verify-login');
  assert.equal(await page.isVisible('#age-verify-login-msg'), false);
  await context.close();
});
