// Account creation and the terms of use, and the server change behind the administrator
// check, in Chromium against the real chat server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { haveServer, until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUser, sessionCount, openSignIn, entries, waitEntry, homeShown, fieldMessage } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let browser, site, srv;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    addUser(srv, 'takenname', 'pass-takenname');
    addUser(srv, 'plainuser', 'pass-plainuser');
  },
});

async function fillRegister(page, v) {
  const values = { username: 'fresh-user', email: 'fresh@example.com', age: '30', gender: 'other', password: 'long password',
    confirm: 'long password', referrer: '', ...v };
  await page.fill('#reg-username', values.username);
  await page.fill('#reg-email', values.email);
  await page.fill('#reg-age', values.age);
  if (values.gender) await page.selectOption('#reg-gender', values.gender);
  await page.fill('#reg-password', values.password);
  await page.fill('#reg-confirm', values.confirm);
  await page.fill('#reg-referrer', values.referrer);
}

const submit = (page) => page.click('#register-form button[type=submit]');

async function agreeToTerms(page) {
  await page.click('#tou-open-link');
  await page.waitForSelector('#tou-modal.is-open');
  assert.equal(await page.isDisabled('#tou-agree'), true, 'locked until the end is reached');
  assert.equal(await page.textContent('#tou-foot-hint'), 'Scroll through to the end to continue');
  await page.evaluate(() => {
    const b = document.getElementById('tou-modal-body');
    b.scrollTop = b.scrollHeight;
  });
  await until(page, () => !document.getElementById('tou-agree').disabled);
  assert.equal(await page.textContent('#tou-foot-hint'), 'You have reached the end — you may now agree.');
  assert.equal(await page.evaluate(() => parseFloat(document.getElementById('tou-modal-progress-bar').style.width)), 100);
  await page.click('#tou-agree');
  assert.equal(await page.isChecked('#terms-agree-register'), true);
  assert.equal(await page.evaluate(() => document.getElementById('tou-modal').classList.contains('is-open')), false);
}

test('the form refuses each bad field before asking the server', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await page.click('.toggle-btn[data-tab="register"]');
  const cases = [
    [{ username: '' }, 'reg-username', 'Username is required.'],
    [{ username: 'abcd' }, 'reg-username', 'Username must be at least 5 characters.'],
    [{ username: 'bad_name_' }, 'reg-username', 'Lowercase letters, numbers, underscores, and hyphens only (underscores/hyphens can\'t be first or last).'],
    [{ email: 'not-an-address' }, 'reg-email', 'Please enter a valid email address (name@example.com).'],
    [{ age: '17' }, 'reg-age', 'You must be at least 18 years old to register.'],
    [{ age: '121' }, 'reg-age', 'Age must be 120 or under.'],
    [{ password: 'short', confirm: 'short' }, 'reg-password', 'Password must contain at least 8 characters.'],
    [{ confirm: '' }, 'reg-confirm', 'Please confirm your password.'],
    [{ confirm: 'other password' }, 'reg-confirm', 'Passwords do not match.'],
  ];
  for (const [values, field, text] of cases) {
    await fillRegister(page, values);
    await submit(page);
    assert.equal((await fieldMessage(page, field)).text, text, JSON.stringify(values));
  }
  // A live check still pending from the typing must not overwrite the submit's verdict.
  await fillRegister(page, { username: 'abcd' });
  await submit(page);
  await new Promise((r) => setTimeout(r, 700));
  assert.equal((await fieldMessage(page, 'reg-username')).text, 'Username must be at least 5 characters.');
  await page.reload();
  await page.click('.toggle-btn[data-tab="register"]');
  await fillRegister(page, { gender: '' });
  await submit(page);
  assert.equal((await fieldMessage(page, 'reg-gender')).text, 'Please select your gender.');
  await context.close();
});

test('live checks: the pattern, and only the latest availability answer counts', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await page.click('.toggle-btn[data-tab="register"]');
  await page.fill('#reg-username', 'a_');
  await until(page, () => /Must be at least 5/.test(document.querySelector('#reg-username + .input-hint').textContent));
  // The taken name's answer is held back until after the free name's.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/api/auth/check-username?username=takenname', async (route) => {
    await held;
    await route.continue();
  });
  await page.fill('#reg-username', 'takenname');
  await until(page, () => document.querySelector('#reg-username + .input-hint').textContent === 'Checking availability…');
  await page.fill('#reg-username', 'freename');
  await until(page, () => document.querySelector('#reg-username + .input-hint').textContent === 'Username is available');
  release();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.textContent('#reg-username + .input-hint'), 'Username is available');
  assert.equal(await page.evaluate(() => document.getElementById('reg-username').classList.contains('field-success')), true);
  await context.close();
});

test('the terms gate, server field errors, then a new account signs in', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv, { host: {} });
  await page.click('.toggle-btn[data-tab="register"]');
  await fillRegister(page, { username: 'takenname' });
  await page.check('#age-verify-register');
  await submit(page);
  // Not agreed yet: the dialog opens and nothing is sent.
  await page.waitForSelector('#tou-modal.is-open');
  await waitEntry(page, 'Warning: Please open and read the Terms of Use, then agree to continue.');
  await page.keyboard.press('Escape');
  await agreeToTerms(page);

  await submit(page);
  await until(page, () => document.getElementById('reg-username').classList.contains('field-error'));
  assert.equal((await fieldMessage(page, 'reg-username')).text, 'Username is already taken.');
  await fillRegister(page, { referrer: 'Nobody-Known' });
  await submit(page);
  await until(page, () => document.getElementById('reg-referrer').classList.contains('field-error'));
  assert.equal((await fieldMessage(page, 'reg-referrer')).text, 'No user with that name was found.');

  await fillRegister(page, { referrer: ' PlainUser ' });
  await submit(page);
  await until(page, homeShown);
  const got = await page.evaluate(() => ({
    user: JSON.parse(sessionStorage.getItem('lumet_user')).username,
    history: localStorage.getItem('zorvchat_login_history'),
    calls: window.__hostDouble.calls.map((c) => c.name),
  }));
  assert.equal(got.user, 'fresh-user');
  assert.equal(got.history, null, 'a new account is not remembered');
  assert.ok(got.calls.includes('acquire_login_lock'));
  assert.equal(got.calls.includes('save_saved_password'), false);
  assert.ok((await entries(page)).includes('Success: Account created successfully.'));
  const r = await srv.login('fresh-user', 'long password');
  assert.equal(r.user.username, 'fresh-user');

  // After logging out, neither form holds the new account's password.
  await page.click('#home-logout');
  await page.click('#native-dialog-ok');
  await until(page, () => !document.getElementById('auth-screen').hidden);
  await page.click('.toggle-btn[data-tab="register"]');
  assert.deepEqual(await page.evaluate(() => ['login-password', 'reg-password', 'reg-confirm']
    .map((id) => document.getElementById(id).value)), ['', '', '']);
  assert.equal(await page.isChecked('#terms-agree-register'), true, 'the terms stay agreed for the page');
  await context.close();
});

test('server change: refused addresses, the same server, a non-admin and an admin', { skip }, async () => {
  const { page, context } = await openSignIn(browser, site, srv);
  await until(page, () => document.getElementById('server-status-dot').classList.contains('online'));
  assert.equal(await page.textContent('#server-status-label'), srv.url.replace('http://', ''));
  await page.click('#server-settings-toggle');
  assert.equal(await page.inputValue('#server-url-input'), srv.url);
  const save = async (url) => {
    await page.fill('#server-url-input', url);
    await page.click('#server-url-save');
  };
  for (const bad of ['chat.example.com', 'http://chat.example.com', 'ftp://127.0.0.1']) {
    await save(bad);
    await waitEntry(page, 'Warning: Enter a valid URL, e.g. https://chat.zorvchat.example');
    await page.evaluate(() => { window.__zcCore.S.notifications.length = 0; });
  }
  await save(srv.url + '//');
  await waitEntry(page, 'Notice: That is already the active server.');
  assert.equal(await page.isVisible('#admin-gate-overlay'), false);

  const target = 'https://chat2.zorvchat.example';
  await save(target + '/');
  await page.waitForSelector('#admin-gate-overlay', { state: 'visible' });
  assert.equal(await page.textContent('#admin-gate-target-url'), target);
  await page.click('#admin-gate-verify');
  assert.equal(await page.textContent('#admin-gate-error'), 'Enter your admin username and password.');
  const before = sessionCount(srv);
  await page.fill('#admin-gate-username', 'plainuser');
  await page.fill('#admin-gate-password', 'pass-plainuser');
  await page.click('#admin-gate-verify');
  await until(page, () => /not an admin/.test(document.getElementById('admin-gate-error').textContent));
  assert.equal(await page.textContent('#admin-gate-error'), 'Administrator access required — that account is not an admin.');
  assert.equal(await page.evaluate(() => localStorage.getItem('zorvchat_server_url')), srv.url);

  await page.fill('#admin-gate-username', 'admin');
  await page.fill('#admin-gate-password', srv.password);
  await page.click('#admin-gate-verify');
  await waitEntry(page, 'Success: Server updated.');
  const stored = await page.evaluate(() => ({
    url: localStorage.getItem('zorvchat_server_url'), active: localStorage.getItem('zorvchat_server_active'),
    apiBase: window.__zcCore.S.apiBase,
  }));
  assert.deepEqual(stored, { url: target, active: target, apiBase: target });
  assert.equal(await page.isVisible('#admin-gate-overlay'), false);
  // Neither verifying sign-in left a session behind.
  for (let i = 0; i < 50 && sessionCount(srv) !== before; i++) await new Promise((r) => setTimeout(r, 50));
  assert.equal(sessionCount(srv), before);
  await context.close();
});
