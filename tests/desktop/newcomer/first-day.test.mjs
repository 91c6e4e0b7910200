// A new user's first day in the real desktop host, against the real chat server, with real
// X input: the microphone dialog granted with a fake microphone, an account created through
// the sign-in card, the home screen, a room joined from the room browser, messages typed
// with Enter, a link that opens the link check, a theme change that reaches the open room
// window, and the main window closed and brought back by starting the program again.
// Nothing is set up behind the page's back.
// Run under tests/lib/with-keyring and tests/lib/with-x11.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD, ChatServer, haveServer } from '../../web/lib/harness.mjs';
import { Host, delay, waitFor, xdo, pointTo, centreOf, click } from '../cdp.mjs';

const hostBin = join(BUILD, 'src', 'zorvchat');
const skip = !existsSync(hostBin) ? 'the desktop host (build/src/zorvchat) is not built'
  : !haveServer() ? 'zorvchat-server is not built'
  : !process.env.DISPLAY ? 'no X display: run under tests/lib/with-x11'
  : !process.env.ZC_TEST_KEYRING ? 'no test keyring: run under tests/lib/with-keyring' : false;

const home = mkdtempSync(join(tmpdir(), 'zc-first-day-'));
let host;
let server;
after(async () => {
  await host?.stop();
  await server?.dispose();
  if (process.env.ZC_KEEP_SHOTS) return;
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// Saves each window's picture when a step fails, so that the log says what the user saw.
async function shoot(name) {
  for (const [label, page] of host.pages) {
    try {
      const { data } = await Promise.race([page.send('Page.captureScreenshot', { format: 'png' }),
        delay(5000).then(() => { throw new Error('no picture'); })]);
      const file = join(home, `${name}-${label}.png`);
      writeFileSync(file, Buffer.from(data, 'base64'));
      console.log('# screenshot', file);
    } catch {
      /* a window that closed has nothing to show */
    }
  }
}

async function step(name, fn) {
  try {
    return await fn();
  } catch (err) {
    await shoot(name.replace(/\W+/g, '-'));
    throw new Error(`${name}: ${err.message}`);
  }
}

// Clicks into a field and types there with the real keyboard.
async function type(page, selector, text) {
  await click(page, selector);
  await waitFor(() => page.eval(`document.activeElement === document.querySelector(${JSON.stringify(selector)})
    || !!document.querySelector(${JSON.stringify(selector)})?.contains(document.activeElement)`), { what: `${selector} focused` });
  xdo('type', '--delay', 15, text);
}

const shown = (page, id) => page.eval(`(() => {
  const el = document.getElementById(${JSON.stringify(id)});
  return !!el && !el.hidden && getComputedStyle(el).display !== 'none' && el.getClientRects().length > 0;
})()`);

test('a newcomer gets from the first dialog to chatting in a room', { skip, timeout: 240000 }, async () => {
  server = new ChatServer();
  await server.start();
  host = await new Host(hostBin, {
    home,
    // A fake microphone, as a machine with a headset has; capture is granted by the host.
    env: { ZORVCHAT_SERVER_URL: server.url, QTWEBENGINE_CHROMIUM_FLAGS: '--use-fake-device-for-media-stream' },
  }).start();
  const main = await host.page('main', 30000);

  await step('the microphone dialog grants the fake microphone', async () => {
    await waitFor(() => shown(main, 'mic-welcome-overlay'), { what: 'the microphone dialog', timeout: 30000 });
    assert.equal(await main.eval(`document.getElementById('mic-welcome').dataset.state`), 'ask');
    await click(main, '#mic-welcome-allow');
    const micState = () => main.eval(`document.getElementById('mic-welcome').dataset.state`);
    await waitFor(async () => (await micState()) === 'granted' || null, { what: 'granted' })
      .catch(async (e) => {
        const why = await main.eval(`document.getElementById('mic-welcome-denied-msg')?.textContent`);
        throw new Error(`${e.message}; the dialog is in "${await micState()}": ${why}`);
      });
    assert.equal(await main.eval(`localStorage.getItem('zc_mic_welcome_done')`), '1');
    await click(main, '#mic-welcome-done');
    await waitFor(async () => !(await shown(main, 'mic-welcome-overlay')), { what: 'the dialog closed' });
  });

  await step('an account is created through the card', async () => {
    await click(main, '.toggle-btn[data-tab="register"]');
    await waitFor(() => shown(main, 'register-form'), { what: 'the registration form' });
    await type(main, '#reg-username', 'firstday');
    await type(main, '#reg-email', 'firstday@example.com');
    await type(main, '#reg-age', '27');
    // The gender list opens as a native pop-up; the keyboard picks from it as a user would.
    await click(main, '#reg-gender');
    xdo('key', 'Down', 'Down', 'Return');
    await waitFor(async () => (await main.eval(`document.getElementById('reg-gender').value`)) !== '', { what: 'a gender picked' });
    await type(main, '#reg-password', 'firstday-pass-1');
    await type(main, '#reg-confirm', 'firstday-pass-1');
    await click(main, '#age-verify-register');
    await click(main, '#tou-open-link');
    await waitFor(() => shown(main, 'tou-modal-body'), { what: 'the terms of use' });
    // Read to the end with the mouse wheel.
    const body = await centreOf(main, '#tou-modal-body');
    pointTo(body.x, body.y);
    await waitFor(async () => {
      xdo('click', '--repeat', 10, '5');
      return !(await main.eval(`document.getElementById('tou-agree').disabled`));
    }, { what: 'terms read to the end' });
    await click(main, '#tou-agree');
    await click(main, '#register-form .auth-submit');
    await waitFor(() => shown(main, 'home-screen'), { what: 'the home screen', timeout: 20000 });
    assert.equal(await main.eval(`JSON.parse(sessionStorage.getItem('lumet_user')).username`), 'firstday');
  });

  let room;
  let code;
  await step('a room is joined from the room browser', async () => {
    await click(main, '#home-quick-rooms');
    const rooms = await host.page('rooms-self', 20000);
    code = await waitFor(() => rooms.eval(`document.querySelector('#home-room-list .room-list-item')?.dataset.code`),
      { what: 'the room list', timeout: 20000 });
    // The list redraws itself as counts arrive, and a redraw between the two clicks of a
    // double click loses it: wait, as a user's eye does, until it holds still.
    await rooms.eval(`window.__listChanged = Date.now(); new MutationObserver(() => { window.__listChanged = Date.now(); })
      .observe(document.getElementById('home-room-list'), { childList: true, subtree: true, characterData: true }); true`);
    await waitFor(() => rooms.eval('Date.now() - window.__listChanged > 1000'), { what: 'the room list settled' });
    // A row opens its room on a double click.
    await click(rooms, `#home-room-list .room-list-item[data-code="${code}"]`, 2);
    room = await host.page(`room-${code.replace(/[^A-Za-z0-9_-]/g, '_')}`, 20000);
    await waitFor(() => room.eval(`!!document.querySelector('#room-float-composer-${code} .rt-editor')`),
      { what: 'the room window', timeout: 20000 });
  });

  await step('messages typed with Enter appear', async () => {
    for (const text of ['hello everyone', 'my first day here']) {
      await type(room, `#room-float-composer-${code} .rt-editor`, text);
      xdo('key', 'Return');
      await waitFor(() => room.eval(`[...document.querySelectorAll('#room-float-messages-${code} .message')]
        .some((m) => m.textContent.includes(${JSON.stringify(text)}))`), { what: `"${text}" in the room` });
      assert.equal(await room.eval(`document.querySelector('#room-float-composer-${code} .rt-editor').textContent`), '');
    }
  });

  await step('a link opens the link check', async () => {
    const text = 'have a look at https://example.org/first-day';
    await type(room, `#room-float-composer-${code} .rt-editor`, text);
    xdo('key', 'Return');
    const link = `#room-float-messages-${code} a.msg-link[href="https://example.org/first-day"]`;
    await waitFor(() => room.eval(`!!document.querySelector(${JSON.stringify(link)})`), { what: 'the link in the message' });
    await click(room, link);
    const label = await waitFor(() => main.eval(`HostWindow.getAll().then(async (ws) => {
      for (const w of ws) if (w.label.startsWith('extlink-') && (await w._state()).visible) return w.label;
      return null;
    })`), { what: 'the link-check window shown' });
    const check = await host.page(label);
    assert.equal(await check.eval('document.title'), 'Leaving ZorvChat');
    assert.match(await check.eval(`document.querySelector('.ext-link-url').textContent`), /example\.org\/first-day/);
    await click(check, '.ext-link-back');
    await waitFor(async () => !(await main.eval(`HostWindow.getAll().then((ws) => ws.some((w) => w.label === ${JSON.stringify(label)}))`)),
      { what: 'the link check closed' });
  });

  await step('a theme change reaches the open room window', async () => {
    const before = await room.eval(`({ theme: document.documentElement.dataset.theme,
      bg: getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim() })`);
    assert.notEqual(before.theme, 'nord');
    // The user brings the main window forward and switches the theme in its footer.
    await main.eval('HostWindow.getCurrent().setFocus()');
    await click(main, '#home-screen .status-theme-switcher');
    await waitFor(() => room.eval(`document.documentElement.dataset.theme === 'nord'`), { what: 'the room window dark' });
    const after = await room.eval(`getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim()`);
    assert.notEqual(after, before.bg);
    // The window's own frame follows the page.
    await waitFor(async () => (await room.eval('HostWindow.getCurrent()._state()')).theme === 'dark', { what: 'the host window dark' });
  });

  await step('closing the main window without a tray minimizes it, and a relaunch brings it back', async () => {
    const mainState = () => main.eval('HostWindow.getCurrent()._state()');
    await main.eval('HostWindow.getCurrent().setFocus()');
    await click(main, '#home-close');
    await waitFor(async () => (await mainState()).minimized, { what: 'the main window minimized' });
    // Started again from the desktop's menu, the program shows the running copy.
    const again = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: server.url } }).start();
    const { code } = await again.exited;
    assert.equal(code, 0);
    const s = await waitFor(async () => {
      const st = await mainState();
      return st.visible && !st.minimized && st;
    }, { what: 'the running copy brought forward' });
    assert.equal(s.visible, true);
    // Still signed in, in the same room.
    assert.equal(await main.eval(`!document.getElementById('home-screen').hidden`), true);
    assert.ok(await room.eval('!!document.querySelector(".rt-editor")'));
  });
});

