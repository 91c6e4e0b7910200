// Windows in Chromium with the host bridge double: opening and reusing pop-outs, the
// session hand-over between windows, the blank pop-out watchdog and the page-drawn chrome.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { windowsHarness } from './lib.mjs';

const h = windowsHarness();
const context = () => h.context();
const open = (ctx, path, opts) => h.open(ctx, path, opts);

const USER = { id: 7, username: 'ana', displayName: 'Ana', status: 'online' };
const TOKEN = 'tok-abc';

const signedIn = { lumet_token: TOKEN, lumet_user: JSON.stringify(USER) };

test('openers create windows with their labels, URLs, sizes and flags, and reuse them', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html');
  const got = await page.evaluate(async () => {
    const W = window.__zcWindows;
    const creates = () => __hostDouble.ops.filter((o) => o.op === 'webview.create').map((o) => o.args);
    await W.openRoomWindow({ code: 'R 1', name: 'Lobby' });
    await W.openRoomWindow({ code: 'R:1', name: 'Lobby' }); // same label: reused
    await W.openStreamWindow('cam', 'R1', 42, '', 'Ana', '#ff0000');
    await W.openProfileWindow(9, 'Bo');
    await W.openSettingsWindow();
    await W.openSubscriptionsWindow(); // not staff: nothing
    const theme = document.documentElement.getAttribute('data-theme') === 'daylight' ? 'light' : 'dark';
    return { creates: creates(), ops: __hostDouble.ops.map((o) => o.op + ':' + o.args.label), theme };
  });
  const [room, cam, profile, settings] = got.creates;
  assert.equal(got.creates.length, 4);
  assert.equal(room.label, 'room-R_1');
  assert.deepEqual({ ...room.options }, {
    url: 'index.html?popout=room&code=R%201', title: 'Lobby', width: 716, height: 672, minWidth: 715, minHeight: 600,
    decorations: false, transparent: true, shadow: false, resizable: true, theme: got.theme, center: true, focus: true,
    backgroundThrottling: 'disabled',
  });
  assert.ok(got.ops.includes('window.unminimize:room-R_1') && got.ops.includes('window.setFocus:room-R_1'));
  assert.equal(cam.label, 'cam-R1-42');
  assert.equal(cam.options.url, 'index.html?popout=cam&code=R1&targetUserId=42&title=Camera&name=Ana&color=%23ff0000');
  assert.deepEqual([cam.options.width, cam.options.height, cam.options.alwaysOnTop, cam.options.maximizable], [360, 300, true, false]);
  assert.equal(profile.label, 'profile-9');
  assert.equal(profile.options.title, 'Bo’s Profile');
  assert.equal(profile.options.url, 'index.html?popout=profile&code=9&name=Bo');
  assert.deepEqual([settings.label, settings.options.title, settings.options.width], ['settings-self', 'Settings', 860]);
  await ctx.close();
});

test('an unfocused DM: new windows stay on top and ask for attention; a minimized one stays minimized', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html');
  const got = await page.evaluate(async () => {
    const W = window.__zcWindows;
    const ch = { code: 'D1', name: 'd', dm_target: { id: 2, username: 'bo', display_name: 'Bo' } };
    await W.openDmWindow(ch, false, { fromUserId: 2, fromUsername: 'bo' });
    const created = __hostDouble.ops.find((o) => o.op === 'webview.create').args;
    const w = __hostDouble.windows.get('dm-D1');
    const onTopAfterCreate = w.alwaysOnTop;
    w.minimized = true;
    w.visible = false;
    __hostDouble.ops.length = 0;
    await W.openDmWindow(ch, false);
    const ops = __hostDouble.ops.filter((o) => o.args.label === 'dm-D1').map((o) => o.op);
    return { created, onTopAfterCreate, ops, minimized: w.minimized };
  });
  assert.equal(got.created.options.title, 'Bo');
  assert.equal(got.created.options.url, 'index.html?popout=dm&code=D1&buzz=1&buzzFrom=2&buzzUser=bo');
  assert.equal(got.created.options.focus, false);
  assert.equal(got.onTopAfterCreate, true);
  assert.deepEqual(got.ops, ['window.requestUserAttention'], 'no show, no unminimize, no pinning while minimized');
  assert.equal(got.minimized, true);
  await ctx.close();
});

test('the zoom factor scales new windows to the screen', async () => {
  const ctx = await h.context({ deviceScaleFactor: 1.5 });
  const page = await open(ctx, '/index.html');
  const opts = await page.evaluate(async () => {
    await __zcWindows.refreshZoomFactor();
    await __zcWindows.openServicesWindow('R1', 'coins');
    return __hostDouble.ops.find((o) => o.op === 'webview.create').args.options;
  });
  const scr = await page.evaluate(() => [screen.availWidth, screen.availHeight]);
  assert.equal(opts.width, Math.min(1290, Math.max(240, Math.floor(scr[0] * 1.5) - 16)));
  assert.equal(opts.height, Math.min(1050, Math.max(200, Math.floor(scr[1] * 1.5) - 16)));
  assert.equal(opts.url, 'index.html?popout=services&code=self&room=R1&tab=coins');
  await ctx.close();
});

test('closeAllPopouts closes every window but the main one', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html');
  const left = await page.evaluate(async () => {
    await __zcWindows.openRoomWindow({ code: 'A' });
    await __zcWindows.openWalletWindow();
    await __zcWindows.closeAllPopouts();
    return Array.from(__hostDouble.windows.keys());
  });
  assert.deepEqual(left, ['main']);
  await ctx.close();
});

test('a pop-out gets the session from the main window and follows later syncs', async () => {
  const ctx = await context();
  const main = await open(ctx, '/index.html', { session: signedIn });
  const pop = await open(ctx, '/index.html?popout=settings&code=self');
  await until(pop, () => sessionStorage.getItem('lumet_token') === 'tok-abc');
  await until(pop, () => __zcCore.S.user && __zcCore.S.user.id === 7);
  assert.equal(await pop.evaluate(() => JSON.parse(sessionStorage.getItem('lumet_user')).username), 'ana');

  // A rename arriving at the main window's connection reaches the pop-out's user.
  await main.evaluate(() => {
    const handlers = {};
    __zcCore.installDispatcher({ on: (name, fn) => (handlers[name] = fn) });
    __zcCore.S.user = JSON.parse(sessionStorage.getItem('lumet_user'));
    handlers.renamed({ token: 'tok-new', user: { displayName: 'Ana B' } });
  });
  await until(pop, () => __zcCore.S.user.displayName === 'Ana B' && sessionStorage.getItem('lumet_token') === 'tok-new');
  // Another user's session is stored but not merged into this window's user.
  await main.evaluate(() => __zcWindows.broadcastSession('tok-other', { id: 8, username: 'bo' }));
  await until(pop, () => sessionStorage.getItem('lumet_token') === 'tok-other');
  assert.deepEqual(await pop.evaluate(() => [__zcCore.S.user.id, __zcCore.S.user.username]), [7, 'ana']);
  // Logout empties every window's session store.
  await main.evaluate(() => __zcWindows.broadcastSession(null, null));
  await until(pop, () => sessionStorage.getItem('lumet_token') === null && sessionStorage.getItem('lumet_user') === null);
  assert.deepEqual(pop.errors, []);
  await ctx.close();
});

test('without an answer a pop-out waits 1500 ms for the session, then starts without it', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html?popout=room&code=R1', { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => {
    window.__requests = 0;
    hostEvents.listen('zorvchat-session-request', () => window.__requests++);
    window.__done = false;
    __zcWindows.requestSessionFromMain().then(() => (window.__done = true));
  });
  await page.clock.runFor(1499);
  assert.deepEqual(await page.evaluate(() => [window.__done, window.__requests]), [false, 1]);
  await page.clock.runFor(2);
  assert.equal(await page.evaluate(() => window.__done), true);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('lumet_token')), null);
  await ctx.close();
});

test('the watchdog closes a visible blank pop-out after 20 s and spares drawn or hidden ones', async () => {
  const cases = [
    ['blank', () => {}, false],
    ['drawn', () => (__zcCore.S.popoutRendered = true), true],
    ['hidden', () => (__hostDouble.windows.get(__hostDouble.label).visible = false), true],
  ];
  for (const [name, prepare, stays] of cases) {
    const ctx = await context();
    const page = await open(ctx, '/index.html?popout=dm&code=D1', { clock: true });
    await page.evaluate(prepare);
    await page.clock.runFor(18000);
    assert.equal(await page.evaluate(() => __hostDouble.windows.has('dm-D1')), true, name + ' before the deadline');
    await page.clock.runFor(3000);
    assert.equal(await page.evaluate(() => __hostDouble.windows.has('dm-D1')), stays, name);
    await ctx.close();
  }
});

test('drag regions move the window after the hold; a quick flick and a camera double press do not', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html?popout=cam&code=R1&targetUserId=3', { clock: true });
  await page.evaluate(() => {
    const bar = document.createElement('div');
    bar.setAttribute('data-drag-region', '');
    bar.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;z-index:99';
    bar.innerHTML = '<button id="btn" style="margin-left:250px">x</button>';
    document.body.appendChild(bar);
    __hostDouble.windows.get(__hostDouble.label).position = { x: 100, y: 50 };
  });
  await page.clock.pauseAt(Date.now() + 1000);
  const moves = () => page.evaluate(() => __hostDouble.ops.filter((o) => o.op === 'window.setPosition').length);
  const pos = () => page.evaluate(() => __hostDouble.windows.get(__hostDouble.label).position);

  // A flick: moved more than 6 px before the hold ends.
  await page.mouse.move(20, 20);
  await page.mouse.down();
  await page.mouse.move(40, 20);
  await page.clock.runFor(200);
  await page.mouse.move(60, 20);
  await page.mouse.up();
  assert.equal(await moves(), 0);

  // A held press: the window follows the pointer once it is 6 px away.
  await page.mouse.move(20, 20);
  await page.mouse.down();
  await page.clock.runFor(150);
  await page.mouse.move(23, 20);
  assert.equal(await moves(), 0, 'inside the tolerance');
  await page.mouse.move(50, 30);
  await page.clock.runFor(10);
  assert.deepEqual(await pos(), { x: 130, y: 60 });
  await page.mouse.up();

  // A maximized window is restored first, then follows the pointer.
  await page.evaluate(() => (__hostDouble.windows.get(__hostDouble.label).maximized = true));
  await page.mouse.move(20, 20);
  await page.mouse.down();
  await page.clock.runFor(150);
  await page.mouse.move(30, 20);
  await page.clock.runFor(10);
  await page.mouse.up();
  assert.equal(await page.evaluate(() => __hostDouble.windows.get(__hostDouble.label).maximized), false);
  assert.deepEqual(await pos(), { x: 140, y: 60 });

  // A press on a control inside the region is the control's.
  await page.mouse.move(255, 10);
  await page.mouse.down();
  await page.clock.runFor(150);
  await page.mouse.move(280, 30);
  await page.mouse.up();
  assert.deepEqual(await pos(), { x: 140, y: 60 });

  await page.mouse.dblclick(20, 20);
  await page.clock.runFor(200);
  assert.equal(await page.evaluate(() => __hostDouble.ops.some((o) => o.op === 'window.toggleMaximize')), false);
  await ctx.close();
});

test('a double press maximizes a room window; the root classes follow the state', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html?popout=room&code=R1');
  await page.evaluate(() => {
    const bar = document.createElement('div');
    bar.setAttribute('data-drag-region', '');
    bar.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;z-index:99';
    document.body.appendChild(bar);
  });
  await page.mouse.dblclick(20, 20);
  await until(page, () => document.documentElement.classList.contains('win-maximized'));
  assert.equal(await page.evaluate(() => document.querySelectorAll('#native-resize-handles > div').length), 8);
  await page.evaluate(() => __zcWindows.setWindowFullscreen(true));
  await until(page, () => document.documentElement.classList.contains('win-fullscreen'));
  await ctx.close();
});

test('room windows remember a size only when it is worth keeping', async () => {
  const cases = [[700, 590, '{"width":700,"height":590}'], [690, 600, null]];
  for (const [w, h, want] of cases) {
    const ctx = await context();
    const page = await open(ctx, '/index.html?popout=room&code=R1', { clock: true });
    await page.evaluate(() => addEventListener('resize', () => (window.__resized = true)));
    await page.setViewportSize({ width: w, height: h });
    await until(page, () => window.__resized);
    await page.clock.runFor(500);
    assert.equal(await page.evaluate(() => localStorage.getItem('lumet_room_window_size')), want, `${w}x${h}`);
    await ctx.close();
  }
});

test('the main window fits its card and the window theme follows the page theme', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html');
  await until(page, () => !document.getElementById('auth-screen').hidden);
  await page.evaluate(() => {
    const card = document.querySelector('#auth-screen .auth-card');
    card.style.width = '400px';
    card.style.height = '520px';
    card.style.boxSizing = 'border-box';
    card.style.maxWidth = card.style.minWidth = 'none';
    card.style.flex = 'none';
    return __zcWindows.fitMainWindow();
  });
  assert.deepEqual(await page.evaluate(() => __hostDouble.windows.get('main').size), { width: 400, height: 520 });
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'midnight'));
  await until(page, () => __hostDouble.windows.get('main').theme === 'dark');
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'daylight'));
  await until(page, () => __hostDouble.windows.get('main').theme === 'light');
  await ctx.close();
});

test('a purchase in the services window refreshes the main window when it is connected', async () => {
  const ctx = await context();
  const main = await open(ctx, '/index.html');
  const services = await open(ctx, '/index.html?popout=services&code=self');
  const sent = async (connected) => {
    await main.evaluate((c) => {
      window.__sent = [];
      window.__marked = false;
      __zcCore.S.socket = { connected: c, emit: (e) => window.__sent.push(e), disconnect() {} };
      hostEvents.listen('zc-test-marker', () => (window.__marked = true));
    }, connected);
    // The bus keeps the order of one sender's events: the marker arrives after the change.
    await services.evaluate(() => {
      hostEvents.emit('zorvchat-services-changed', {});
      hostEvents.emit('zc-test-marker', {});
    });
    await until(main, () => window.__marked);
    return main.evaluate(() => window.__sent);
  };
  assert.deepEqual(await sent(true), ['get-my-subscription', 'get-wallet-balance']);
  assert.deepEqual(await sent(false), []);
  await ctx.close();
});

test('a second gift request re-aims the open gift window four times and brings it forward', async () => {
  const ctx = await context();
  const main = await open(ctx, '/index.html', { clock: true });
  const gift = await open(ctx, '/index.html?popout=gift&code=self');
  await gift.evaluate(() => {
    window.__aims = [];
    hostEvents.listen('zorvchat-gift-retarget', (e) => window.__aims.push(e.payload));
  });
  await main.evaluate(async () => {
    __zcCore.S._myWallet = { balance: 250, coins: 3, conversionRate: 1 };
    await __zcWindows.openGiftWindow('badge', 5, 'Bo', 'gold', 'R1');
    await __zcWindows.openGiftWindow('crown', 6, 'Cy', '', 'R2');
  });
  await main.clock.runFor(1100);
  await until(gift, () => window.__aims.length === 4);
  const creates = await main.evaluate(() => __hostDouble.ops.filter((o) => o.op === 'webview.create').map((o) => o.args));
  assert.equal(creates.length, 1, 'the window is not made again');
  assert.equal(creates[0].options.title, 'Gift a Badge');
  assert.equal(creates[0].options.url,
    'index.html?popout=gift&code=self&giftKind=badge&targetUserId=5&name=Bo&tier=gold&room=R1&bal=5');
  assert.deepEqual(await gift.evaluate(() => window.__aims[3]), { kind: 'crown', uid: '6', name: 'Cy', tier: '', code: 'R2', bal: 5 });
  assert.ok(await main.evaluate(() => __hostDouble.ops.some((o) => o.op === 'window.setFocus' && o.args.label === 'gift-self')));
  await ctx.close();
});

test('in a plain browser the openers open nothing and fall back to in-page dialogs where they have one', async () => {
  const ctx = await h.browser.newContext();
  const page = await ctx.newPage();
  await page.goto(h.site.origin + '/index.html');
  await until(page, () => window.__zcWindows);
  const got = await page.evaluate(async () => {
    const seen = [];
    __zcCore.setHook('showServicesModal', (code) => seen.push('services:' + code));
    __zcCore.setHook('selectServicesTab', (tab) => seen.push('tab:' + tab));
    __zcCore.setHook('showGiftModal', (t) => seen.push('gift:' + t.kind + ':' + t.uid));
    const opened = [await __zcWindows.openRoomWindow({ code: 'R1' }), await __zcWindows.openSettingsWindow(),
      await __zcWindows.openServicesWindow('R1', 'coins'), await __zcWindows.openGiftWindow('crown', 4)];
    await __zcWindows.closeAllPopouts();
    await __zcWindows.requestSessionFromMain();
    return { opened, seen };
  });
  assert.deepEqual(got.opened, [null, null, null, null]);
  assert.deepEqual(got.seen, ['services:R1', 'tab:coins', 'gift:crown:4']);
  await ctx.close();
});

test('resize edges start a resize drag after the hold; an early move cancels it', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html?popout=room&code=R1', { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  const resizes = () => page.evaluate(() => __hostDouble.ops.filter((o) => o.op === 'window.startResizeDragging').length);
  const box = await page.evaluate(() => {
    const r = document.querySelector('[data-direction="SouthEast"]').getBoundingClientRect();
    return { x: r.x + 5, y: r.y + 5 };
  });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x - 20, box.y - 20);
  await page.clock.runFor(200);
  await page.mouse.up();
  assert.equal(await resizes(), 0);
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.clock.runFor(150);
  await page.mouse.up();
  assert.equal(await resizes(), 1);
  await ctx.close();
});

test('a shake moves the window through its offsets and back; a newer shake takes over', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html?popout=dm&code=D1', { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => {
    __hostDouble.windows.get('dm-D1').position = { x: 300, y: 200 };
    window.__moves = [];
    const win = HostWindow.getCurrent();
    const orig = win.setPosition.bind(win);
    win.setPosition = (p) => (window.__moves.push([p.x, p.y]), orig(p));
    __zcWindows.shakeWindow(win);
  });
  await page.clock.runFor(34 * 16);
  const one = await page.evaluate(() => window.__moves.splice(0));
  assert.equal(one.length, 14);
  assert.deepEqual(one.slice(0, 3), [[293, 197], [307, 203], [291, 202]]);
  assert.deepEqual(one.at(-1), [300, 200]);

  await page.evaluate(() => void __zcWindows.shakeWindow(HostWindow.getCurrent()));
  await page.clock.runFor(34 * 4);
  await page.evaluate(() => void __zcWindows.shakeWindow(HostWindow.getCurrent()));
  await page.clock.runFor(34 * 20);
  const two = await page.evaluate(() => window.__moves.length);
  assert.ok(two < 28, 'the older shake stopped: ' + two + ' moves');
  await ctx.close();
});

test('a window brought to the front leaves the top at its first focus, else after 4 s', async () => {
  const ctx = await context();
  const page = await open(ctx, '/index.html', { clock: true });
  await page.clock.pauseAt(Date.now() + 1000);
  await page.evaluate(() => {
    for (const l of ['dm-A', 'dm-B']) __hostDouble.windows.set(l, { label: l, options: {}, visible: true, minimized: false, focused: false, alwaysOnTop: false });
    void __zcWindows.bringWindowToFront(HostWindow._of('dm-A'));
    void __zcWindows.bringWindowToFront(HostWindow._of('dm-B'));
  });
  await page.clock.runFor(100);
  const onTop = () => page.evaluate(() => ['dm-A', 'dm-B'].map((l) => __hostDouble.windows.get(l).alwaysOnTop));
  assert.deepEqual(await onTop(), [true, true]);
  await page.evaluate(() => (__hostDouble.windows.get('dm-A').focused = true));
  await page.clock.runFor(600);
  assert.deepEqual(await onTop(), [false, true]);
  await page.clock.runFor(3500);
  assert.deepEqual(await onTop(), [false, false]);
  await ctx.close();
});
