#!/usr/bin/env node
// The client at a community's size, in Chromium against the real server: the room browser with
// 2,000 rooms (open time, rows built, keystroke to frame), a room window over 5,000 messages of
// history (open time, each older page), one live append with 1,000 and with 120 messages shown,
// and the dispatch of "session-info". The rooms and messages are made through the product's
// own requests (an administrator's socket, posters signed in through the operator command).
//   node bench/web/community.mjs [--rooms 2000] [--messages 5000]
// ZC_ROOT may point at another checkout's dist/ to measure it with the same server.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ChatServer, launchBrowser, serveDist, openPage, until, connectClient, addUsers, HOST_DOUBLE, BUILD, ROOT } from '../../tests/web/lib/harness.mjs';
import { postHistory, openRoomPopout, roomShown } from '../../tests/web/rooms/lib.mjs';

const opt = { rooms: 2000, messages: 5000 };
for (let i = 2; i < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, '')] = Number(process.argv[i + 1]);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const ms = (x) => (x === null || x === undefined ? 'n/a' : x.toFixed(1) + ' ms');
const spread = (xs) => xs.length ? `median ${ms(median(xs))}, max ${ms(Math.max(...xs))} (${xs.length})` : 'none';
const RUNS = 5;

const srv = new ChatServer();
await srv.start();
const admin = await srv.login();
const t0 = Date.now();
const maker = await connectClient(srv, admin.token, 'maker');
const ask = (s, ev, p) => new Promise((r) => s.emit(ev, p, r));
// Most rooms in a few big countries, a long tail elsewhere; a few 18+ and private rooms.
const COUNTRIES = ['PH', 'PH', 'PH', 'US', 'US', 'GB', 'IN', 'BR', 'DE', 'JP', 'FR', 'CA', 'MX', 'ID', 'NG', 'AU', 'ES', 'IT', 'KR', 'TR'];
for (let i = 0; i < opt.rooms; i++) {
  const a = await ask(maker, 'create-channel', { name: `Room ${i} ${['Lounge', 'Music', 'Chill', 'Games', 'Talk'][i % 5]}`,
    isPrivate: i % 97 === 0, roomCategory: i % 31 === 0 ? 'adult' : 'general', countryCode: COUNTRIES[i % COUNTRIES.length] });
  if (!a || !a.success) throw new Error('create-channel: ' + JSON.stringify(a));
}
const big = (await ask(maker, 'create-channel', { name: 'Big History', isPrivate: false, roomCategory: 'general', countryCode: 'PH' })).channel.code;
maker.close();
console.log(`setup: ${opt.rooms} rooms in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
const t1 = Date.now();
await postHistory(srv, big, opt.messages, { prefix: 'history line' });
console.log(`setup: ${opt.messages} messages in ${((Date.now() - t1) / 1000).toFixed(1)} s`);
const { viewer } = await addUsers(srv, ['viewer']);

const browser = await launchBrowser();
const site = await serveDist();
const bridge = `window.__hostDoubleConfig = ${JSON.stringify({ serverUrl: srv.url })};\n${readFileSync(HOST_DOUBLE, 'utf8')}`;

// Records, from the first script on, the frame in which the list first holds rows and every row
// element the list ever gets.
const LIST_PROBE = () => {
  window.__probe = { added: 0, removed: 0, lastChange: 0, firstRowsFrame: null };
  const watch = () => {
    const list = document.getElementById('home-room-list');
    if (!list) return requestAnimationFrame(watch);
    new MutationObserver((recs) => {
      for (const r of recs) {
        for (const n of r.addedNodes) if (n.classList && n.classList.contains('room-list-item')) window.__probe.added++;
        for (const n of r.removedNodes) if (n.classList && n.classList.contains('room-list-item')) window.__probe.removed++;
      }
      window.__probe.lastChange = performance.now();
    }).observe(list, { childList: true, subtree: true, characterData: true });
    const frame = () => {
      if (list.querySelector('.room-list-item')) window.__probe.firstRowsFrame = performance.now();
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  document.addEventListener('DOMContentLoaded', watch);
};

// Time from a keystroke to the end of the frame that shows it.
const KEY_PROBE = () => {
  window.__keys = [];
  document.addEventListener('keydown', () => {
    const t = performance.now();
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => window.__keys.push(performance.now() - t);
      ch.port2.postMessage(0);
    });
  }, true);
};

const browserOpen = [];
const sinceChannels = [];
const rowsAdded = [];
const keys = [];
for (let run = 0; run < RUNS; run++) {
  const ctx = await browser.newContext({ viewport: { width: 700, height: 640 } });
  await ctx.addInitScript(({ local, session }) => {
    if (sessionStorage.getItem('__zc_seeded')) return;
    sessionStorage.setItem('__zc_seeded', '1');
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
  }, { local: { zorvchat_server_url: srv.url }, session: { lumet_token: admin.token, lumet_user: JSON.stringify(admin.user) } });
  await ctx.addInitScript(bridge);
  await ctx.addInitScript(LIST_PROBE);
  await ctx.addInitScript(KEY_PROBE);
  const p = await ctx.newPage();
  await p.goto(site.origin + '/index.html?popout=rooms&code=self');
  await until(p, () => window.__probe.firstRowsFrame !== null, undefined, { timeout: 30000 });
  // Settled: nothing changed in the list for a second.
  await until(p, () => window.__probe.lastChange && performance.now() - window.__probe.lastChange > 1000, undefined, { timeout: 30000 });
  const r = await p.evaluate(() => {
    const res = performance.getEntriesByType('resource').find((e) => /\/api\/channels$/.test(e.name));
    return { first: window.__probe.firstRowsFrame, channels: res ? res.responseEnd : null, added: window.__probe.added,
      shown: document.querySelectorAll('#home-room-list .room-list-item').length };
  });
  browserOpen.push(r.first);
  if (r.channels !== null) sinceChannels.push(r.first - r.channels);
  rowsAdded.push(r.added);
  if (run === 0) console.log(`room browser: ${r.shown} rows in the first country view`);
  // A search over every country, typed, then taken back.
  await p.click('#home-room-search');
  await p.evaluate(() => { window.__keys = []; });
  await p.keyboard.type('room 1', { delay: 80 });
  for (let i = 0; i < 6; i++) await p.keyboard.press('Backspace', { delay: 80 });
  await until(p, () => window.__keys.length >= 12);
  keys.push(...(await p.evaluate(() => window.__keys)));
  await ctx.close();
}
console.log(`chromium: room browser open (${opt.rooms} rooms), navigation to first rows drawn: ${spread(browserOpen)}`);
console.log(`chromium: room browser open, /api/channels answer to first rows drawn: ${spread(sinceChannels)}`);
console.log(`chromium: room browser open, row elements written until settled: median ${median(rowsAdded)}`);
console.log(`chromium: room browser keystroke to frame (typing and erasing "room 1"): ${spread(keys)}`);

// A room window over a long history.
const roomOpen = [];
const pages = [];
let append = null;
for (let run = 0; run < RUNS; run++) {
  const pop = await openRoomPopout(browser, site, srv, viewer, big);
  const { page } = pop;
  await roomShown(page, big);
  roomOpen.push(await page.evaluate((c) => new Promise((r) => requestAnimationFrame(() => {
    const n = document.querySelectorAll('#room-float-messages-' + c + ' > [data-msg-id]').length;
    r(n ? performance.now() : null);
  })), big));
  if (run === 0) {
    // Older pages: the list scrolled to its top, until the first message or 20 pages.
    for (let i = 0; i < 20; i++) {
      const t = await page.evaluate((c) => new Promise((resolve) => {
        const list = document.getElementById('room-float-messages-' + c);
        const before = list.querySelectorAll(':scope > [data-msg-id]').length;
        const start = performance.now();
        list.scrollTop = 0;
        const check = () => {
          if (list.querySelectorAll(':scope > [data-msg-id]').length > before) {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => resolve(performance.now() - start);
            ch.port2.postMessage(0);
          } else if (performance.now() - start > 3000) resolve(null);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }), big);
      if (t === null) break;
      pages.push(t);
    }
    // One live append: at the usual length, then with 1,000 shown while frozen.
    append = await page.evaluate(async (c) => {
      const R = window.__zcRooms;
      const st = R.getRoomModalState(c);
      let id = st.newestMsgId + 1000;
      const msg = () => ({ id: ++id, user_id: 1, username: 'admin', content: 'live ' + id, created_at: new Date().toISOString(), reactions: [] });
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const timed = async (n) => {
        const out = [];
        for (let i = 0; i < n; i++) {
          const t = performance.now();
          R.appendRoomMessage(msg(), c);
          out.push(performance.now() - t);
          await frame();
        }
        return out.sort((a, b) => a - b)[Math.floor(out.length / 2)];
      };
      st.scrollFrozen = false;
      st.readingBack = false;
      R.renderRoomMessages([], c);
      for (let i = 0; i < 120; i++) R.appendRoomMessage(msg(), c);
      await frame();
      const usual = await timed(30);
      const shownUsual = document.getElementById('room-float-messages-' + c).childElementCount;
      // Reading at the top of a frozen list, which then holds up to 1,000 elements.
      await frame();
      await frame();
      document.getElementById('room-float-messages-' + c).scrollTop = 0;
      await frame();
      st.scrollFrozen = true;
      for (let i = 0; i < 900; i++) R.appendRoomMessage(msg(), c);
      await frame();
      await frame();
      const frozen = await timed(30);
      const shownFrozen = document.getElementById('room-float-messages-' + c).childElementCount;
      return { usual, shownUsual, frozen, shownFrozen };
    }, big);
  }
  await pop.context.close();
}
console.log(`chromium: room window open (${opt.messages} messages of history), navigation to history drawn: ${spread(roomOpen.filter((x) => x !== null))}`);
console.log(`chromium: room window older page (scroll to the top to page drawn): ${spread(pages)}`);
if (append) {
  console.log(`chromium: one live append with ${append.shownUsual} elements shown: ${ms(append.usual)}; with ${append.shownFrozen} shown (frozen): ${ms(append.frozen)}`);
}

// "session-info" through the real socket.io client object, on the main window.
{
  const { page, context } = await openPage(browser, site.origin, { local: { zc_mic_welcome_done: '1' } });
  await until(page, () => window.__zcSignInShownAt);
  await page.addScriptTag({ url: '/js/socket.io.min.js' });
  const us = await page.evaluate(() => {
    const core = window.__zcCore;
    core.S.user = { id: 1, username: 'admin', status: 'online' };
    document.getElementById('home-screen').hidden = false;
    const socket = window.io('http://127.0.0.1:9', { autoConnect: false });
    core.installDispatcher(socket);
    socket.connected = true;
    const t = performance.now();
    for (let i = 0; i < 500; i++) socket.onpacket({ type: 2, nsp: '/', data: ['session-info', { status: i % 2 ? 'online' : 'away' }] });
    return ((performance.now() - t) * 1000) / 500;
  });
  console.log(`chromium: "session-info" dispatch: ${us.toFixed(0)} µs per event (500 events, status alternating)`);
  await context.close();
}

await browser.close();
await site.close();

// The same in the real host: a signed-in main window opens the rooms window and the room's window.
const hostBin = join(BUILD, 'src', 'zorvchat');
if (!existsSync(hostBin) || !process.env.DISPLAY) {
  console.log('host: skipped (needs build/src/zorvchat and an X display: run under tests/lib/with-x11)');
} else {
  const { Host, waitFor } = await import(join(ROOT, 'tests', 'desktop', 'cdp.mjs'));
  const home = mkdtempSync(join(tmpdir(), 'zc-bench-host-'));
  const host = await new Host(hostBin, { home, env: { ZORVCHAT_SERVER_URL: srv.url } }).start();
  try {
    const main = await host.page('main', 30000);
    await main.eval(`localStorage.setItem('zc_mic_welcome_done', '1'); sessionStorage.setItem('lumet_token', ${JSON.stringify(admin.token)});
      sessionStorage.setItem('lumet_user', ${JSON.stringify(JSON.stringify(admin.user))}); location.reload(); true`).catch(() => {});
    await waitFor(() => main.eval('!!(window.__zcCore && window.__zcCore.S.socket && window.__zcCore.S.socket.connected)').catch(() => false),
      { what: 'the host signed in', timeout: 30000 });
    await main.eval('window.__zcWindows.openRoomsWindow(); true');
    const rooms = await host.page('rooms-self', 30000);
    const hostOpen = [];
    const hostSince = [];
    const hostKeys = [];
    await rooms.send('Page.enable');
    await rooms.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${LIST_PROBE})()` });
    for (let run = 0; run < RUNS; run++) {
      await rooms.send('Page.reload', { ignoreCache: false });
      await waitFor(() => rooms.eval('!!(window.__probe && window.__probe.firstRowsFrame !== null && performance.now() - window.__probe.lastChange > 1000)').catch(() => false),
        { what: 'the host room browser settled', timeout: 30000 });
      const r = await rooms.eval(`(() => {
        const res = performance.getEntriesByType('resource').find((e) => e.name.endsWith('/api/channels'));
        return { first: window.__probe.firstRowsFrame, channels: res ? res.responseEnd : null, added: window.__probe.added };
      })()`);
      hostOpen.push(r.first);
      if (r.channels !== null) hostSince.push(r.first - r.channels);
      // Keystrokes as input events on the search field, each timed to the end of its frame.
      hostKeys.push(...(await rooms.eval(`(async () => {
        const input = document.getElementById('home-room-search');
        const out = [];
        const steps = ['r', 'ro', 'roo', 'room', 'room ', 'room 1', 'room ', 'room', 'roo', 'ro', 'r', ''];
        for (const v of steps) {
          await new Promise((r) => setTimeout(r, 80));
          out.push(await new Promise((resolve) => {
            const t = performance.now();
            input.value = v;
            input.dispatchEvent(new Event('input', { bubbles: true }));
            requestAnimationFrame(() => {
              const ch = new MessageChannel();
              ch.port1.onmessage = () => resolve(performance.now() - t);
              ch.port2.postMessage(0);
            });
          }));
        }
        return out;
      })()`)));
    }
    console.log(`host: room browser open, navigation to first rows drawn: ${spread(hostOpen)}`);
    console.log(`host: room browser open, /api/channels answer to first rows drawn: ${spread(hostSince)}`);
    console.log(`host: room browser keystroke to frame (input events for "room 1" and back): ${spread(hostKeys)}`);

    await rooms.eval(`window.__zcWindows.openRoomWindow(window.__zcCore.S.channels.find((c) => c.code === ${JSON.stringify(big)})); true`);
    const room = await host.page('room-' + big.replace(/[^A-Za-z0-9_-]/g, '_'), 30000);
    await waitFor(() => room.eval(`(() => { const st = window.__zcCore && window.__zcCore.S.roomModalStates[${JSON.stringify(big)}];
      return !!(st && st.visible && !st.pendingHistory && document.querySelectorAll('#room-float-messages-${big} > [data-msg-id]').length); })()`).catch(() => false),
      { what: 'the host room window', timeout: 30000 });
    const hostRoomOpen = await room.eval('performance.now()');
    const hostPages = [];
    for (let i = 0; i < 20; i++) {
      const t = await room.eval(`new Promise((resolve) => {
        const list = document.getElementById('room-float-messages-${big}');
        const before = list.querySelectorAll(':scope > [data-msg-id]').length;
        const start = performance.now();
        list.scrollTop = 0;
        const check = () => {
          if (list.querySelectorAll(':scope > [data-msg-id]').length > before) {
            const ch = new MessageChannel();
            ch.port1.onmessage = () => resolve(performance.now() - start);
            ch.port2.postMessage(0);
          } else if (performance.now() - start > 3000) resolve(null);
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      })`);
      if (t === null) break;
      hostPages.push(t);
    }
    console.log(`host: room window open, navigation to history drawn (upper bound, polled): ${ms(hostRoomOpen)}`);
    console.log(`host: room window older page: ${spread(hostPages)}`);
  } finally {
    await host.stop();
    rmSync(home, { recursive: true, force: true });
  }
}
await srv.dispose();
