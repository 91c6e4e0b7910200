// The update gate of the main window against the real server's version settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until, ChatServer, haveServer } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { hostDouble, setServerSettings, gateState } from './lib.mjs';

const skip = haveServer() ? false : 'zorvchat-server is not built';
let browser, site;
browserFixture({ server: false, setup: (f) => { ({ browser, site } = f); } });

// One server per case: the version settings are read from its database.
async function withServer(settings, fn) {
  const server = new ChatServer();
  try {
    setServerSettings(server, settings);
    await server.start();
    await fn(server);
  } finally {
    await server.dispose();
  }
}

function open(server, opts = {}) {
  return openPage(browser, site.origin, {
    local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1', ...(opts.local || {}) },
    bridge: opts.bridge === null ? null : hostDouble(server.url, opts.bridge || {}),
    routes: opts.routes,
  });
}

test('at the minimum with a newer latest: sign-in shows, the dismissible dialog offers it', { skip }, async () => {
  await withServer({ native_min_version: '4.7.1', native_latest_version: '4.8', native_release_notes: 'Faster rooms' },
    async (server) => {
      const { page, context, errors } = await open(server);
      await until(page, () => document.getElementById('update-available-modal')?.style.display === 'flex');
      let s = await page.evaluate(gateState);
      assert.equal(s.gate, false);
      assert.equal(s.signIn, true);
      assert.equal(s.availableText, 'Version 4.8 is available: Faster rooms');
      assert.ok(await page.evaluate(() => __hostDouble.calls.some((c) => c.name === 'show_main_window')));
      await page.click('#update-available-dismiss');
      s = await page.evaluate(gateState);
      assert.equal(s.available, false);
      assert.equal(s.signIn, true);
      assert.deepEqual(errors, []);
      await context.close();
    });
});

test('the periodic check offers a version once: not 4.8 again after Later, but 4.9', { skip }, async () => {
  await withServer({ native_min_version: '4.0', native_latest_version: '4.8' }, async (server) => {
    let latest = '4.8';
    const { page, context } = await open(server, {
      routes: (ctx) => ctx.route('**/api/native/version*', (r) =>
        r.fulfill({ json: { minVersion: '4.0', latestVersion: latest } })),
    });
    await until(page, () => document.getElementById('update-available-modal')?.style.display === 'flex');
    await page.click('#update-available-dismiss');
    const recheck = () => page.evaluate(async () => {
      await window.__zcFlowsRecheck();
      return document.getElementById('update-available-modal').style.display;
    });
    assert.equal(await recheck(), 'none', 'the same version is not announced twice');
    latest = '4.9';
    assert.equal(await recheck(), 'flex');
    assert.match(await page.textContent('#update-available-text'), /^Version 4\.9 is available\.$/);
    await context.close();
  });
});

test('below the minimum: blocked, the download starts by itself and shows the host progress', { skip }, async () => {
  const url = 'https://downloads.example/ZorvChat-4.8.exe';
  await withServer({ native_min_version: '4.8', native_latest_version: '4.8', native_download_url: url }, async (server) => {
    const { page, context, errors } = await open(server);
    await until(page, () => __hostDouble.calls.some((c) => c.name === 'download_and_install_update'));
    let s = await page.evaluate(gateState);
    assert.equal(s.gate, true);
    assert.equal(s.blocked, true);
    assert.equal(s.signIn, false, 'the sign-in screen never shows');
    assert.equal(s.title, 'Update Required');
    assert.equal(s.text, 'Updating ZorvChat to the latest version…');
    assert.equal(s.versions, 'Installed4.7.1→Required4.8');
    assert.deepEqual(s.buttons, ['Downloading… (disabled)', 'Quit (disabled)']);
    const call = await page.evaluate(() => __hostDouble.calls.find((c) => c.name === 'download_and_install_update'));
    assert.deepEqual(call.args, { url });

    const progress = async (payload, text) => {
      await page.evaluate((p) => __hostDouble.emitHost('update-download-progress', p), payload);
      await until(page, (t) => document.getElementById('update-gate-status').textContent === t, text);
      return page.evaluate(() => {
        const bar = document.getElementById('update-gate-progress');
        return { status: document.getElementById('update-gate-status').textContent,
          indeterminate: bar.classList.contains('indeterminate'), width: bar.firstChild.style.width };
      });
    };
    assert.deepEqual(await progress({ downloaded: 512, total: 1024, percent: 50 }, 'Downloading the update… 50%'),
      { status: 'Downloading the update… 50%', indeterminate: false, width: '50%' });
    assert.deepEqual(await progress({ downloaded: 3 * 1048576 + 600000, total: 0, percent: -1 }, 'Downloading the update… (4 MB)'),
      { status: 'Downloading the update… (4 MB)', indeterminate: true, width: '50%' });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('a failed download re-enables the buttons and tells why', { skip }, async () => {
  const cases = [
    ['Download failed (404 Not Found)', 'Update failed: Download failed (404 Not Found). Please try again.'],
    ['', 'Update failed: could not reach the download server. Please try again.'],
    ['Please download it from the website. ', 'Update failed: Please download it from the website.'],
  ];
  for (const [answer, want] of cases) {
    await withServer({ native_min_version: '9', native_download_url: 'https://downloads.example/x.exe' }, async (server) => {
      const { page, context } = await openPage(browser, site.origin, {
        local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1' },
        bridge: `window.__failWith = ${JSON.stringify(answer)};` + hostDouble(server.url)
          + ';__hostDouble.commands.download_and_install_update = () => { throw window.__failWith; };',
      });
      await until(page, () => document.getElementById('update-gate-status')?.classList.contains('error'));
      const s = await page.evaluate(gateState);
      assert.equal(s.status, want, JSON.stringify(answer));
      assert.deepEqual(s.buttons, ['Update Now', 'Quit']);
      assert.equal(await page.evaluate(() => !!document.getElementById('update-gate-progress')), false);
      await context.close();
    });
  }
});

test('below the minimum without an installer: the button opens the download page; Quit quits', { skip }, async () => {
  await withServer({ native_min_version: '5.0' }, async (server) => {
    const { page, context } = await open(server);
    await until(page, () => document.getElementById('update-gate-download-btn'));
    const s = await page.evaluate(gateState);
    assert.deepEqual(s.buttons, ['Open Download Page', 'Quit']);
    assert.equal(s.text, 'A newer version of ZorvChat is required to continue.');
    await page.click('#update-gate-download-btn');
    await page.click('#update-gate-quit-btn');
    await until(page, () => __hostDouble.calls.some((c) => c.name === 'quit_app'));
    const opened = await page.evaluate(() => __hostDouble.ops.filter((o) => o.op === 'opener.openUrl').map((o) => o.args.url));
    assert.deepEqual(opened, [server.url + '/app']);
    assert.equal(await page.evaluate(() => __hostDouble.calls.some((c) => c.name === 'download_and_install_update')), false);
    await context.close();
  });
});

test('an unreachable version check leaves the gate for the sign-in screen without any offer', { skip }, async () => {
  await withServer({ native_min_version: '9.9' }, async (server) => {
    const { page, context } = await open(server, {
      routes: (ctx) => ctx.route('**/api/native/version*', (r) => r.fulfill({ status: 500, body: 'down' })),
    });
    await until(page, () => !document.getElementById('auth-screen').hidden);
    const s = await page.evaluate(gateState);
    assert.equal(s.gate, false);
    assert.equal(s.available, false);
    await context.close();
  });
});

test('a version answer slower than 8 seconds: the gate gives up and shows the sign-in screen', { skip }, async () => {
  await withServer({}, async (server) => {
    const { page, context } = await openPage(browser, site.origin, {
      local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1' },
      bridge: hostDouble(server.url),
      clock: true,
      routes: (ctx) => ctx.route('**/api/native/version*', () => { /* never answers */ }),
    });
    await until(page, () => document.getElementById('update-gate-screen')?.style.display === 'flex');
    await page.clock.runFor(6000);
    assert.equal((await page.evaluate(gateState)).gate, true);
    await page.clock.runFor(2500);
    await until(page, () => !document.getElementById('auth-screen').hidden);
    assert.equal((await page.evaluate(gateState)).gate, false);
    await context.close();
  });
});

test('Update Now while signed in ends the session first; a failure stays in the dialog', { skip }, async () => {
  await withServer({ native_min_version: '4.0', native_latest_version: '4.9', native_download_url: 'https://dl.example/u.exe' },
    async (server) => {
      const login = await server.login();
      const { page, context } = await openPage(browser, site.origin, {
        local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1' },
        session: { lumet_token: login.token, lumet_user: JSON.stringify(login.user) },
        bridge: hostDouble(server.url)
          + ';__hostDouble.commands.download_and_install_update = () => { throw "Installer signature check failed"; };',
      });
      await until(page, () => __zcCore.S.socket && __zcCore.S.socket.connected);
      await page.click('#update-available-download');
      await until(page, () => document.getElementById('update-available-status').classList.contains('error'));
      const got = await page.evaluate(() => ({
        status: document.getElementById('update-available-status').textContent,
        buttons: ['update-available-download', 'update-available-dismiss']
          .map((id) => document.getElementById(id).textContent + (document.getElementById(id).disabled ? ' (disabled)' : '')),
        calls: __hostDouble.calls.map((c) => c.name).filter((n) => /login_lock|download/.test(n)),
        socket: __zcCore.S.socket,
      }));
      assert.deepEqual(got, {
        status: 'Update failed: Installer signature check failed. Please try again.',
        buttons: ['Update Now', 'Later'],
        calls: ['release_login_lock', 'download_and_install_update'],
        socket: null,
      });
      const r = await fetch(server.url + '/api/auth/logout', { method: 'POST', headers: { Authorization: 'Bearer ' + login.token } });
      assert.equal(r.status, 401, 'the server session was ended before the download');
      await context.close();
    });
});

test("the server's dark-theme switch turns a dark window light and marks the dark choice", { skip }, async () => {
  await withServer({ dark_theme_enabled: 'false' }, async (server) => {
    const login = await server.login();
    const { page, context } = await openPage(browser, site.origin, {
      local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1', lumet_theme: 'nord' },
      session: { lumet_token: login.token, lumet_user: JSON.stringify(login.user) },
      bridge: hostDouble(server.url),
    });
    await until(page, () => document.documentElement.getAttribute('data-theme') === 'daylight');
    const got = await page.evaluate(() => ({
      cache: localStorage.getItem('lumet_dark_theme_enabled'),
      stored: localStorage.getItem('lumet_theme'),
      dark: document.querySelector('#auth-theme-bar .theme-btn[data-theme="nord"]').title,
    }));
    assert.deepEqual(got, { cache: 'false', stored: 'daylight', dark: 'Disabled by admin' });
    await context.close();
  });
});

test('a host that never answers its store-edition question does not hold the gate past 8 seconds', { skip }, async () => {
  await withServer({}, async (server) => {
    const { page, context } = await openPage(browser, site.origin, {
      local: { zorvchat_server_url: server.url, zc_mic_welcome_done: '1' },
      bridge: hostDouble(server.url) + ';__hostDouble.commands.is_app_store = () => new Promise(() => {});',
      clock: true,
    });
    await until(page, () => document.getElementById('update-gate-screen')?.style.display === 'flex');
    await page.clock.runFor(8500);
    await until(page, () => !document.getElementById('auth-screen').hidden);
    await context.close();
  });
});
