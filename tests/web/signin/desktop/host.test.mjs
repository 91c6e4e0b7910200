// In the real desktop host, two running copies on one user profile: the login lock keeps one
// account out of the second copy, a saved password comes back from the real keyring, and a
// new user creates an account and signs in.
// Run under tests/lib/with-keyring and tests/lib/with-x11.
import { test, before, after } from 'node:test';
import { spawn, execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ROOT, ChatServer, haveServer } from '../../lib/harness.mjs';
import { addUser, sessionCount } from '../lib.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11'
  : !process.env.ZC_TEST_KEYRING ? 'no test keyring: run under tests/lib/with-keyring' : false;

const hosts = [];
let server;
let tray;
// A second running copy stays only beside a notification area (without one it hands over to
// the first copy and ends), so the display gets one.
before(async () => {
  if (skip) return;
  const { waitFor } = await import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));
  tray = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '64',
    '--heighttype', 'pixel', '--height', '32', '--expand', 'false'], { stdio: 'ignore' });
  await waitFor(() => execFileSync('sh', ['-c', 'xdotool search --class trayer || true']).toString().trim(),
    { what: 'notification area' });
});
const home = mkdtempSync(join(tmpdir(), 'zc-signin-host-'));
after(async () => {
  for (const h of hosts) await h.stop();
  await server?.dispose();
  tray?.kill();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// Signs in through the card's own form, as a user would.
const signIn = (name, password, save) => `(() => {
  localStorage.setItem('zc_mic_welcome_done', '1');
  document.getElementById('login-username').value = ${JSON.stringify(name)};
  document.getElementById('login-password').value = ${JSON.stringify(password)};
  document.getElementById('age-verify-login').checked = true;
  document.getElementById('save-password').checked = ${save};
  document.getElementById('login-form').requestSubmit();
})()`;

test('the login lock, saved passwords and a new account in two running copies', { skip, timeout: 120000 }, async () => {
  const { Host, waitFor } = await import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));
  server = new ChatServer();
  await server.start();
  addUser(server, 'twincopy', 'pass-twincopy');
  const open = async () => {
    const h = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: server.url } }).start();
    hosts.push(h);
    const main = await h.page('main', 30000);
    await waitFor(() => main.eval('!!(window.__zcCore && window.__zcSignInShownAt && document.getElementById("login-form"))'),
      { what: 'sign-in card', timeout: 30000 });
    return main;
  };

  const first = await open();
  await first.eval(signIn('twincopy', 'pass-twincopy', true));
  await waitFor(() => first.eval('!document.getElementById("home-screen").hidden'), { what: 'home in the first copy' });

  const second = await open();
  const before = sessionCount(server);
  await second.eval(`(() => {
    const n = window.ZorvAuthNotice;
    const forLogin = n.forLogin;
    window.__codes = [];
    n.forLogin = (status, body, ctx) => {
      window.__codes.push(n.codeOf(status, body));
      return forLogin(status, body, ctx);
    };
  })()`);
  // Another spelling of the same name maps to the same lock.
  await second.eval(signIn('TwinCopy', 'pass-twincopy', false));
  await waitFor(() => second.eval('window.ZorvAuthNotice.isOpen'), { what: 'the already-signed-in notice' });
  const state = await second.eval(`({
    token: sessionStorage.getItem('lumet_token'),
    home: !document.getElementById('home-screen').hidden,
    codes: window.__codes,
  })`);
  assert.deepEqual(state, { token: null, home: false, codes: ['ALREADY_SIGNED_IN'] });
  await waitFor(() => sessionCount(server) === before, { what: 'the refused session logged out' });

  // The first copy saved the password in the keyring; the second reads it back for the name.
  await second.eval(`(() => {
    window.ZorvAuthNotice.close();
    localStorage.setItem('zorvchat_login_history', JSON.stringify(['twincopy']));
    document.getElementById('login-password').value = '';
    const u = document.getElementById('login-username');
    u.value = 'TWINCOPY';
    u.dispatchEvent(new Event('input'));
  })()`);
  await waitFor(() => second.eval('document.getElementById("login-password").value === "pass-twincopy"'),
    { what: 'the saved password filled in' });
  assert.equal(await second.eval('document.getElementById("save-password").checked'), true);

  // A new user creates an account in the second copy and lands at home, signed in.
  await second.eval(`(() => {
    const $ = (id) => document.getElementById(id);
    document.querySelector('.toggle-btn[data-tab="register"]').click();
    $('reg-username').value = 'newcomer';
    $('reg-email').value = 'newcomer@example.com';
    $('reg-age').value = '25';
    $('reg-gender').value = 'female';
    $('reg-password').value = 'newcomer-pass';
    $('reg-confirm').value = 'newcomer-pass';
    $('age-verify-register').checked = true;
    $('tou-open-link').click();
  })()`);
  await second.eval(`(() => {
    const b = document.getElementById('tou-modal-body');
    b.scrollTop = b.scrollHeight;
    b.dispatchEvent(new Event('scroll'));
  })()`);
  await waitFor(() => second.eval('!document.getElementById("tou-agree").disabled'), { what: 'terms read to the end' });
  await second.eval(`(() => {
    document.getElementById('tou-agree').click();
    document.getElementById('register-form').requestSubmit();
  })()`);
  await waitFor(() => second.eval('!document.getElementById("home-screen").hidden'), { what: 'home for the new account', timeout: 20000 });
  assert.equal(await second.eval('JSON.parse(sessionStorage.getItem("lumet_user")).username'), 'newcomer');
});
