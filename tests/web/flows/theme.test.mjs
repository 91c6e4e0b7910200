// Themes and accents: start values, the dark-theme policy, the sync between two windows over
// the host's event bus, and the contrast guard of the dark theme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { hostDouble } from './lib.mjs';

let browser, site;
browserFixture({ server: false, setup: (f) => { ({ browser, site } = f); } });

// The home screen's switcher and accent control, as a view would draw them.
const addControls = () => {
  document.body.insertAdjacentHTML('beforeend',
    '<div style="position:fixed;top:0;left:0;z-index:2147483000;background:#888;padding:40px">'
    + '<button class="status-theme-switcher" id="sts"></button><div class="accent-orbit" id="orbit"></div></div>');
  window.lumetApplyThemeLabel(document.documentElement.getAttribute('data-theme'));
  window.lumetRestoreAccent(document.documentElement.getAttribute('data-theme'));
};

const look = () => {
  const root = document.documentElement;
  const css = root.style;
  return {
    theme: root.getAttribute('data-theme'),
    stored: localStorage.getItem('lumet_theme'),
    accent: css.getPropertyValue('--accent'),
    fontsize: root.getAttribute('data-fontsize'),
  };
};

async function page(opts = {}) {
  const p = await openPage(browser, site.origin, { local: { zc_mic_welcome_done: '1', ...(opts.local || {}) },
    path: opts.path, bridge: opts.bridge === false ? null : hostDouble(site.origin) });
  await p.page.waitForFunction(() => window.__zcCore && document.readyState === 'complete'
    && document.querySelector('#auth-theme-bar .theme-btn'));
  return p;
}

test('start values: unknown themes become daylight, a forbidden dark theme loads light', async () => {
  const cases = [
    { local: { lumet_theme: 'rgb' }, want: { theme: 'daylight', stored: 'daylight' } },
    { local: {}, want: { theme: 'daylight', stored: 'daylight' } },
    { local: { lumet_theme: 'nord' }, want: { theme: 'nord', stored: 'nord' } },
    { local: { lumet_theme: 'nord', lumet_dark_theme_enabled: 'false' }, want: { theme: 'daylight', stored: 'nord' } },
  ];
  for (const c of cases) {
    const { page: p, context, errors } = await page({ local: c.local, bridge: false });
    const got = await p.evaluate(() => ({
      theme: document.documentElement.getAttribute('data-theme'),
      stored: localStorage.getItem('lumet_theme'),
      dark: Array.from(document.querySelectorAll('#auth-theme-bar .theme-btn[data-theme="nord"]'))
        .map((b) => [b.classList.contains('theme-btn-disabled'), b.title]),
      fontsize: document.documentElement.getAttribute('data-fontsize'),
      roomBtn: document.documentElement.getAttribute('data-room-btn'),
      design: document.documentElement.getAttribute('data-room-design'),
    }));
    assert.equal(got.theme, c.want.theme, JSON.stringify(c.local));
    assert.equal(got.stored, c.want.stored, JSON.stringify(c.local));
    const off = c.local.lumet_dark_theme_enabled === 'false';
    assert.deepEqual(got.dark, [[off, off ? 'Disabled by admin' : '']]);
    assert.deepEqual([got.fontsize, got.roomBtn, got.design], ['normal', 'rounded', 'stage']);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('accent restore: a stored accent outside the six falls back to the default', async () => {
  const { page: p, context } = await page({ local: { lumet_theme: 'nord', nord_accent: '#123456' }, bridge: false });
  await p.evaluate(addControls);
  const got = await p.evaluate(() => ({
    accent: document.documentElement.style.getPropertyValue('--accent'),
    rgb: document.documentElement.style.getPropertyValue('--accent-rgb'),
    glow: document.documentElement.style.getPropertyValue('--accent-glow'),
    hover: document.documentElement.style.getPropertyValue('--accent-hover'),
    dim: document.documentElement.style.getPropertyValue('--accent-dim'),
    swatches: Array.from(document.querySelectorAll('#orbit .accent-swatch'))
      .map((s) => [s.title, s.getAttribute('data-color'), s.style.getPropertyValue('--sx'), s.style.getPropertyValue('--sy')]),
    hub: document.querySelector('#orbit .accent-hub').title,
  }));
  assert.equal(got.accent, '#3ECFAC');
  assert.equal(got.rgb, '62,207,172');
  assert.equal(got.glow, 'rgba(62, 207, 172, 0.22)');
  assert.equal(got.hover, '#5dd7b9');
  assert.equal(got.dim, '#33aa8d');
  assert.equal(got.hub, 'Accent color');
  assert.deepEqual(got.swatches.map((s) => s[0]), ['Teal', 'Blue', 'Violet', 'Rose', 'Amber', 'Slate']);
  assert.deepEqual(got.swatches[0].slice(1), ['#3ECFAC', '-27px', '0px']);
  assert.deepEqual(got.swatches[5].slice(2), ['27px', '0px']);
  assert.deepEqual(got.swatches[2].slice(2), ['-8px', '-26px']);
  await context.close();
});

test('two windows: a switch or an accent in one recolours the other, which does not announce back', async () => {
  const a = await page();
  // The second window shares the first one's profile, as the host's windows do.
  const b = { page: await a.context.newPage() };
  await b.page.addInitScript(hostDouble(site.origin));
  await b.page.goto(site.origin + '/index.html?popout=settings&code=self');
  await b.page.waitForFunction(() => window.__zcCore && document.readyState === 'complete');
  for (const p of [a.page, b.page]) {
    await p.evaluate(addControls);
    await p.evaluate(() => {
      window.__heard = [];
      hostEvents.listen('zorvchat-theme-changed', (e) => window.__heard.push(e.source));
    });
  }
  await a.page.click('#sts');
  await until(b.page, () => document.documentElement.getAttribute('data-theme') === 'nord');
  assert.equal(await b.page.evaluate(() => document.getElementById('sts').textContent), '❄ Dark');
  assert.equal(await b.page.evaluate(() => document.getElementById('sts').title), 'Switch to Light');
  assert.equal((await b.page.evaluate(look)).accent, '#3ECFAC');

  await a.page.click('#orbit .accent-hub');
  assert.equal(await a.page.evaluate(() => document.getElementById('orbit').classList.contains('open')), true);
  await a.page.click('#orbit .accent-swatch[data-accent="rose"]');
  await until(b.page, () => document.documentElement.style.getPropertyValue('--accent') === '#FB7BA2');
  assert.equal(await a.page.evaluate(() => document.getElementById('orbit').classList.contains('open')), false);
  await new Promise((r) => setTimeout(r, 200));
  const heard = await b.page.evaluate(() => window.__heard);
  assert.ok(heard.length >= 2 && heard.every((s) => s === 'main'), 'only the changing window announced: ' + heard);
  assert.equal(await b.page.evaluate(() => localStorage.getItem('nord_accent')), '#FB7BA2');
  assert.equal(await b.page.evaluate(() => __hostDouble.windows.get('settings-self').theme), 'dark');

  // The settings window's font size reaches every window.
  await b.page.evaluate(() => hostEvents.emit('zorvchat-fontsize-changed', { fontsize: 'large' }));
  await until(a.page, () => document.documentElement.getAttribute('data-fontsize') === 'large');
  await a.context.close();
});

test('the server forbids the dark theme: the window turns light and the dark choices go', async () => {
  const { page: p, context } = await page({ local: { lumet_theme: 'nord' } });
  await p.evaluate(addControls);
  await p.evaluate(() => {
    window.setDarkThemeEnabledCache('1');
    window.setDarkThemeEnabledCache('false');
    window.enforceDarkThemePolicy();
  });
  let got = await p.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    stored: localStorage.getItem('lumet_theme'),
    switcher: document.getElementById('sts').style.display,
    dark: document.querySelector('#auth-theme-bar .theme-btn[data-theme="nord"]').title,
  }));
  assert.deepEqual(got, { theme: 'daylight', stored: 'daylight', switcher: 'none', dark: 'Disabled by admin' });
  await p.click('#auth-theme-bar .theme-btn[data-theme="nord"]');
  assert.equal(await p.evaluate(() => document.documentElement.getAttribute('data-theme')), 'daylight');
  await p.evaluate(() => {
    window.setDarkThemeEnabledCache('true');
    window.enforceDarkThemePolicy();
  });
  await p.click('#auth-theme-bar .theme-btn[data-theme="nord"]');
  got = await p.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    active: document.querySelector('#auth-theme-bar .theme-btn.active').getAttribute('data-theme'),
    switcher: document.getElementById('sts').style.display,
  }));
  assert.deepEqual(got, { theme: 'nord', active: 'nord', switcher: '' });
  await context.close();
});

test('the contrast guard lightens dark inline text on dark ground and gives it back', async () => {
  const { page: p, context } = await page({ local: { lumet_theme: 'nord' }, bridge: false });
  await p.evaluate(() => document.body.insertAdjacentHTML('beforeend', `
    <div style="background:#111">
      <span id="black" style="color: black">a</span>
      <span id="purple" style="color: rgb(139, 0, 250)">b</span>
      <span id="light" style="color: #eee">c</span>
      <span id="faint" style="color: rgba(0, 0, 0, 0.3)">d</span>
    </div>
    <div style="background:#fff"><span id="onwhite" style="color: black">e</span></div>`));
  await until(p, () => document.getElementById('black').hasAttribute('data-dm-color'));
  const colours = () => ['black', 'purple', 'light', 'faint', 'onwhite'].map((id) => document.getElementById(id).style.color);
  assert.deepEqual(await p.evaluate(colours),
    ['rgb(128, 128, 128)', 'rgb(139, 0, 250)', 'rgb(238, 238, 238)', 'rgba(0, 0, 0, 0.3)', 'black']);
  assert.equal(await p.evaluate(() => document.getElementById('black').getAttribute('data-dm-color')), 'black|rgb(128, 128, 128)');
  await p.evaluate(() => window.applyThemeFromServer('daylight'));
  await until(p, () => !document.getElementById('black').hasAttribute('data-dm-color'));
  assert.equal(await p.evaluate(() => document.getElementById('black').style.color), 'black');
  await context.close();
});
