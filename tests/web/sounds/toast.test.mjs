// Friend alerts: the opener in the main window (labels, options, stacked placement on the
// monitor, slot hold times) against the host double, and the alert page itself on a fake clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until, HOST_DOUBLE } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { readFileSync } from 'node:fs';

const DOUBLE = readFileSync(HOST_DOUBLE, 'utf8');
let browser;
let site;

browserFixture({ server: false, setup: (f) => { ({ browser, site } = f); } });

const toastOps = (page) => page.evaluate(() => window.__hostDouble.ops
  .filter((o) => (o.args.label || '').startsWith('toast-'))
  .map((o) => ({ op: o.op, label: o.args.label, options: o.args.options })));

test('the opener: one hidden borderless window per alert, stacked in three slots, held 15 s, placed on the monitor', async () => {
  const { context, page } = await openPage(browser, site.origin, { local: { zc_mic_welcome_done: '1' }, bridge: DOUBLE, clock: true });
  try {
    await until(page, () => window.__zcFriendToast && window.__zcCore);
    const show = (alert) => page.evaluate((a) => window.__zcFriendToast.showFriendToast(a), alert);
    const positions = async () => (await page.evaluate(() => window.__hostDouble.ops
      .filter((o) => o.op === 'window.setPosition' && o.args.label.startsWith('toast-')).map((o) => o.args.label)))
      .map((l) => page.evaluate((x) => window.__hostDouble.windows.get(x)?.position || null, l));
    // The theme the page announced at load comes back over the bus on a timer; let it land
    // before this window's theme is set, or it would overwrite it.
    await page.clock.runFor(50);
    await page.evaluate(() => {
      document.documentElement.setAttribute('data-theme', 'midnight');
      document.documentElement.style.setProperty('--accent', '#ff3366');
    });
    await show({ name: 'Ann & Co', letter: 'A', kind: 'online', avatar: 'https://x.test/a.png', extra: 2 });
    const [create] = (await toastOps(page)).filter((o) => o.op === 'webview.create');
    assert.match(create.label, /^toast-\d+-\d+$/);
    const { url, ...opts } = create.options;
    assert.deepEqual({ title: opts.title, width: opts.width, height: opts.height, decorations: opts.decorations,
      transparent: opts.transparent, shadow: opts.shadow, resizable: opts.resizable, alwaysOnTop: opts.alwaysOnTop,
      skipTaskbar: opts.skipTaskbar, focus: opts.focus, visible: opts.visible },
    { title: 'Notification', width: 200, height: 32, decorations: false, transparent: true, shadow: false,
      resizable: false, alwaysOnTop: true, skipTaskbar: true, focus: false, visible: false });
    const q = new URL(url, 'http://x/');
    assert.equal(q.pathname, '/toast.html');
    const root = await page.evaluate(() => ['--accent-hover', '--accent-rgb']
      .map((v) => document.documentElement.style.getPropertyValue(v).trim()));
    const rootAccents = Object.fromEntries([['accentHover', root[0]], ['accentRgb', root[1]]].filter((e) => e[1]));
    assert.deepEqual(Object.fromEntries(q.searchParams), { name: 'Ann & Co', initial: 'A', theme: 'midnight',
      kind: 'online', accent: '#ff3366', ...rootAccents, avatar: 'https://x.test/a.png', extra: '2' });

    for (const name of ['Ben', 'Cal', 'Dee']) await show({ name, letter: name[0], kind: 'offline', extra: 0 });
    const scr = await page.evaluate(() => ({ w: screen.availWidth, h: screen.availHeight }));
    const slotY = (s) => scr.h - 12 - 32 - s * 40;
    const placed = await Promise.all(await positions());
    assert.deepEqual(placed, [0, 1, 2, 2].map((s) => ({ x: scr.w - 12 - 200, y: slotY(s) })));
    const shown = await page.evaluate(() => Array.from(window.__hostDouble.windows.values())
      .filter((w) => w.label.startsWith('toast-')).map((w) => w.visible));
    assert.deepEqual(shown, [true, true, true, true]);
    const dee = (await toastOps(page)).filter((o) => o.op === 'webview.create')[3];
    assert.equal(new URL(dee.options.url, 'http://x/').searchParams.has('extra'), false, 'no extra when 0');
    assert.equal(await page.evaluate(() => window.__zcFriendToast.openAlertCount()), 4);

    // Three alerts have closed: their slots are free, the next one sits in slot 1.
    await page.evaluate(() => {
      const labels = Array.from(window.__hostDouble.windows.keys()).filter((l) => l.startsWith('toast-'));
      for (const l of labels.slice(1)) window.__hostDouble.windows.delete(l);
    });
    await show({ name: 'Gus', letter: 'G', kind: 'online' });
    assert.deepEqual((await Promise.all(await positions())).pop(), { x: scr.w - 12 - 200, y: slotY(1) });
    assert.equal(await page.evaluate(() => window.__zcFriendToast.openAlertCount()), 2);

    // After the hold time every slot is free again.
    await page.clock.fastForward(15000);
    await until(page, () => window.__zcFriendToast.openAlertCount() === 0);
    // A 150 % monitor with its own work area; a fresh monitor answer after 15 s.
    await page.evaluate(() => {
      window.HostWindow.prototype.currentMonitor = () => Promise.resolve({ scaleFactor: 1.5, position: { x: 0, y: 0 },
        size: { width: 2020, height: 1080 }, workArea: { position: { x: 100, y: 0 }, size: { width: 1920, height: 1040 } } });
    });
    await show({ name: 'Eva', letter: 'E', kind: 'online' });
    const last = (await Promise.all(await positions())).pop();
    assert.deepEqual(last, { x: 100 + 1920 - 18 - 300, y: 1040 - 18 - 48 });

    // No monitor: the window is centred and shown.
    await page.clock.fastForward(15000);
    await page.evaluate(() => { window.HostWindow.prototype.currentMonitor = () => Promise.resolve(null); });
    await show({ name: 'Fin', letter: 'F', kind: 'online' });
    const ops = await toastOps(page);
    const fin = ops.filter((o) => o.op === 'webview.create').pop().label;
    assert.deepEqual(ops.filter((o) => o.label === fin).map((o) => o.op), ['webview.create', 'window.center', 'window.show']);
  } finally {
    await context.close();
  }
});

const STUB = 'window.HostWindow = { getCurrent: () => ({ close: () => { window.__closedAt = Date.now(); return Promise.resolve(); } }) };';

async function alertPage(query) {
  const context = await browser.newContext({ viewport: { width: 200, height: 32 } });
  const page = await context.newPage();
  await page.addInitScript(STUB);
  await page.clock.install({ time: 1_000_000 });
  await page.clock.pauseAt(1_000_500);
  await page.goto(site.origin + '/toast.html?' + query);
  await page.clock.runFor(20);
  await until(page, () => document.querySelector('.friend-toast-card.show'));
  return { context, page };
}

const state = (page) => page.evaluate(() => ({
  removing: document.querySelector('.friend-toast-card').classList.contains('removing'),
  closed: window.__closedAt || null,
}));

test('the alert page: what it shows from its URL, plural and singular, a broken picture, HTML kept as text', async () => {
  const cases = [
    ['name=Ann&initial=a&kind=offline&extra=1&theme=midnight&accent=%23ff0000&accentRgb=255,0,0',
      { name: 'Ann and 1 other', accent: ' and 1 other', sub: 'offline', initial: 'A', offline: true, theme: 'midnight',
        vars: ['#ff0000', '255,0,0'] }],
    ['name=%3Cb%3EBo%3C%2Fb%3E&extra=3', { name: '<b>Bo</b> and 3 others', accent: ' and 3 others', sub: 'online',
      initial: '<', offline: false, theme: 'daylight', vars: ['', ''] }],
    ['extra=x', { name: 'Someone', accent: null, sub: 'online', initial: 'S', offline: false, theme: 'daylight', vars: ['', ''] }],
    ['name=Cy&sub=Away%20now', { name: 'Cy', accent: null, sub: 'Away now', initial: 'C', offline: false, theme: 'daylight', vars: ['', ''] }],
  ];
  for (const [query, want] of cases) {
    const { context, page } = await alertPage(query);
    try {
      const got = await page.evaluate(() => {
        const t = (s) => document.querySelector(s)?.textContent ?? null;
        const st = document.documentElement.style;
        return {
          name: t('.friend-toast-name'), accent: t('.friend-toast-accent'), sub: t('.friend-toast-sub'),
          initial: t('.friend-toast-avatar-fallback'),
          offline: document.querySelector('.friend-toast-dot').classList.contains('friend-toast-dot-offline'),
          theme: document.documentElement.getAttribute('data-theme'),
          vars: [st.getPropertyValue('--accent'), st.getPropertyValue('--accent-rgb')],
          bold: !!document.querySelector('.friend-toast-name b'),
          close: [t('.friend-toast-close'), document.querySelector('.friend-toast-close').getAttribute('aria-label')],
          bar: !!document.querySelector('.friend-toast-progress'),
        };
      });
      assert.deepEqual(got, { ...want, bold: false, close: ['×', 'Dismiss'], bar: true }, query);
    } finally {
      await context.close();
    }
  }
  const { context, page } = await alertPage('name=Di&avatar=/images/no-such-picture.png');
  try {
    await until(page, () => !document.querySelector('.friend-toast-avatar-img'));
    assert.equal(await page.isVisible('.friend-toast-avatar-fallback'), true);
  } finally {
    await context.close();
  }
});

test('the alert page: at least 2500 ms, hovering pauses (never under 400 ms left), closing once 200 ms after "removing"', async () => {
  // duration 1000 counts as 2500.
  let { context, page } = await alertPage('name=A&duration=1000');
  try {
    await page.clock.runFor(2400);
    assert.deepEqual(await state(page), { removing: false, closed: null });
    await page.clock.runFor(150);
    assert.equal((await state(page)).removing, true);
    await page.clock.runFor(100);
    assert.equal((await state(page)).closed, null, 'the window closes 200 ms after removing');
    await page.clock.runFor(150);
    assert.ok((await state(page)).closed);
  } finally {
    await context.close();
  }

  // Default 5000: hover with 1 s left stays open; leaving closes it 1 s later.
  ({ context, page } = await alertPage('name=B'));
  try {
    await page.clock.runFor(4000);
    await page.hover('.friend-toast-card');
    await page.clock.runFor(10000);
    assert.deepEqual(await state(page), { removing: false, closed: null });
    await page.mouse.move(500, 500);
    await page.dispatchEvent('.friend-toast-card', 'mouseleave');
    await page.clock.runFor(950);
    assert.equal((await state(page)).removing, false);
    await page.clock.runFor(100);
    assert.equal((await state(page)).removing, true);
  } finally {
    await context.close();
  }

  // Hover with 100 ms left: 400 ms after leaving. A click anywhere closes once.
  ({ context, page } = await alertPage('name=C'));
  try {
    await page.clock.runFor(4900);
    await page.dispatchEvent('.friend-toast-card', 'mouseenter');
    await page.clock.runFor(3000);
    await page.dispatchEvent('.friend-toast-card', 'mouseleave');
    await page.clock.runFor(350);
    assert.equal((await state(page)).removing, false);
    await page.clock.runFor(100);
    assert.equal((await state(page)).removing, true);
  } finally {
    await context.close();
  }

  ({ context, page } = await alertPage('name=D'));
  try {
    await page.evaluate(() => {
      window.__closes = 0;
      const c = window.HostWindow.getCurrent;
      window.HostWindow.getCurrent = () => { window.__closes++; return c(); };
    });
    await page.dispatchEvent('.friend-toast-close', 'click');
    await page.dispatchEvent('.friend-toast-card', 'click');
    await page.clock.runFor(5000 + 500);
    assert.equal(await page.evaluate(() => window.__closes), 1);
  } finally {
    await context.close();
  }
});
