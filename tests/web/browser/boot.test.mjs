// The page boots in Chromium from loopback, with and without a host bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPage, until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';

let browser, site;
browserFixture({ server: false, setup: (f) => { ({ browser, site } = f); } });

const signInShown = () => !document.getElementById('auth-screen').hidden && !!window.__zcSignInShownAt;

// A stub bridge answering host commands from a table: a value, or {reject: text}.
function stubBridge(answers) {
  return `(() => {
    const answers = ${JSON.stringify(answers)};
    window.__hostCalls = [];
    window.hostBridge = {
      invoke(name, args) {
        window.__hostCalls.push(name);
        if (!(name in answers)) return Promise.reject('unknown command');
        const a = answers[name];
        return a && typeof a === 'object' && 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a);
      },
      openUrl(url) { window.__hostCalls.push('openUrl:' + url); return Promise.resolve(); },
    };
  })();`;
}

test('the main window boots to the sign-in screen with every script loaded', async () => {
  const { page, errors, context } = await openPage(browser, site.origin);
  await until(page, signInShown);
  const info = await page.evaluate(() => ({
    title: document.title,
    perf: document.documentElement.classList.contains('perf-mode'),
    lowEnd: document.documentElement.classList.contains('low-end'),
    scripts: Array.from(document.scripts).filter((s) => s.src).map((s) => new URL(s.src).pathname),
    sheets: Array.from(document.styleSheets).map((s) => s.href && new URL(s.href).pathname),
    popout: __zcCore.S.isPopout,
    apiBase: __zcCore.S.apiBase,
    liteMode: window.__liteMode,
  }));
  assert.equal(info.title, 'ZorvChat — Sign In');
  assert.equal(info.perf, true, 'performance mode is on in a fresh profile');
  assert.equal(info.lowEnd, false);
  assert.equal(info.scripts.length, 30);
  assert.equal(info.scripts.indexOf('/js/native.js'), 25);
  assert.ok(info.sheets.includes('/css/voice.css') && info.sheets.includes('/css/music.css'));
  assert.equal(info.popout, false);
  assert.equal(info.apiBase, 'https://chat.zorvchat.example');
  assert.equal(info.liteMode, true);
  assert.deepEqual(errors, []);
  await context.close();
});

test('window kinds: an incomplete pop-out is a main window; light pop-outs skip voice styles', async () => {
  const cases = [
    ['/index.html?popout=dm', false, true],
    ['/index.html?popout=dm&code=D1', true, true],
    ['/index.html?popout=settings', true, false],
  ];
  for (const [path, isPopout, mediaStyles] of cases) {
    const { page, context } = await openPage(browser, site.origin, { path });
    await page.waitForFunction(() => window.__zcCore);
    const got = await page.evaluate(() => ({
      isPopout: __zcCore.S.isPopout,
      media: Array.from(document.styleSheets).some((s) => s.href && s.href.endsWith('/css/voice.css')),
    }));
    assert.equal(got.isPopout, isPopout, path);
    assert.equal(got.media, mediaStyles, path + ' voice styles');
    if (!isPopout) await until(page, signInShown);
    await context.close();
  }
});

test('performance mode follows another window through storage events', async () => {
  const { page, context } = await openPage(browser, site.origin);
  const other = await context.newPage();
  await other.goto(site.origin + '/index.html?popout=settings');
  await until(page, () => document.documentElement.classList.contains('perf-mode'));
  await other.evaluate(() => {
    localStorage.setItem('lumet_perf_mode', 'false');
    localStorage.setItem('lumet-perf-room', 'avatars');
  });
  await until(page, () => !document.documentElement.classList.contains('perf-mode') &&
    document.documentElement.classList.contains('pm-no-avatars'));
  await context.close();
});

test('host questions: answers set the state, failures fall back to defaults', async () => {
  const cases = [
    {
      name: 'all answered',
      answers: { default_server_url: 'http://127.0.0.1:9', os_perf_tier: 'legacy', is_app_store: true,
        low_end_info: { active: true, reasons: ['ram'] }, show_main_window: null,
        get_mac_addresses: ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'] },
      want: { apiBase: 'http://127.0.0.1:9', tier: 'legacy', store: true, lowEnd: true, macs: 8, info: true },
    },
    {
      name: 'all failing',
      answers: { default_server_url: { reject: 'x' }, os_perf_tier: { reject: 'x' }, is_app_store: { reject: 'x' },
        low_end_info: { reject: 'x' }, get_mac_addresses: 'not a list', show_main_window: { reject: 'x' } },
      want: { apiBase: 'https://chat.zorvchat.example', tier: 'modern', store: false, lowEnd: false, macs: 0, info: false },
    },
  ];
  for (const c of cases) {
    const { page, context, errors } = await openPage(browser, site.origin, { bridge: stubBridge(c.answers) });
    await until(page, signInShown);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const got = await page.evaluate(async () => {
      const r = __zcCore.ready;
      await r.serverReady;
      return {
        apiBase: __zcCore.S.apiBase,
        tier: await r.osPerfTierReady,
        store: await r.storeEditionReady,
        lowEnd: document.documentElement.classList.contains('low-end'),
        macs: __zcCore.S.macAddresses.length,
        info: !!(await r.lowEndInfoReady),
        shown: window.__hostCalls.includes('show_main_window'),
      };
    });
    assert.deepEqual({ ...got, shown: undefined }, { ...c.want, shown: undefined }, c.name);
    assert.equal(got.shown, true, c.name + ': the page asks the host to show the main window');
    assert.deepEqual(errors, [], c.name);
    await context.close();
  }
});

test('without a host bridge no host question is asked and defaults hold', async () => {
  const { page, context } = await openPage(browser, site.origin);
  await until(page, signInShown);
  const got = await page.evaluate(async () => ({
    tier: await __zcCore.ready.osPerfTierReady,
    store: await __zcCore.ready.storeEditionReady,
    info: await __zcCore.ready.lowEndInfoReady,
  }));
  assert.deepEqual(got, { tier: 'modern', store: false, info: null });
  await context.close();
});

// Records the version requests that the server choice makes (its probe), told apart from other
// version requests by the caller's name in the stack.
const recordVersionProbes = `
window.__zcVersionProbes = [];
const realFetch = window.fetch;
window.fetch = function (input, init) {
  const url = String(input && input.url ? input.url : input);
  if (url.includes('/api/version') && /probeServer/.test(new Error().stack || '')) window.__zcVersionProbes.push(url);
  return realFetch.apply(this, arguments);
};`;

test('an override that is not a known server is used without any probe, in pop-outs too', async () => {
  const override = site.origin;
  const bridge = stubBridge({ default_server_url: 'https://chat.zorvchat.example', show_main_window: null });
  site.log.length = 0;
  for (const path of ['/index.html', '/index.html?popout=room&code=R1']) {
    const { page, context } = await openPage(browser, site.origin, { path, bridge: bridge + ';' + recordVersionProbes,
      local: { zorvchat_server_url: override + '/' } });
    await page.waitForFunction(() => window.__zcCore);
    await page.evaluate(() => __zcCore.ready.serverReady);
    assert.equal(await page.evaluate(() => __zcCore.S.apiBase), override, path);
    // The sign-in screen's status check may ask the chosen server for its version; only a
    // probe made while choosing the server counts here.
    assert.deepEqual(await page.evaluate(() => window.__zcVersionProbes), [], path);
    await context.close();
  }
});

// The client's module note names each server event under the folder that handles it, so that a
// newcomer finds the handler from the folder names.
test('every event the installed features handle is listed under its folder in the module note', async () => {
  const note = readFileSync(new URL('../../../web/client/README.md', import.meta.url), 'utf8');
  const listed = new Map();
  for (const section of note.split('\n### ').slice(1)) {
    const folder = /^`([^`]+)`/.exec(section)[1];
    const line = /^- events: (.*)$/m.exec(section);
    for (const m of (line ? line[1] : '').matchAll(/`([^`]+)`/g)) listed.set(m[1], folder);
  }
  const { page, context } = await openPage(browser, site.origin);
  try {
    const owners = await page.evaluate(() => window.__zcCore.eventOwners());
    const missing = Object.keys(owners).filter((e) => !listed.has(e));
    assert.deepEqual(missing, [], 'events handled but not listed');
  } finally {
    await context.close();
  }
});
