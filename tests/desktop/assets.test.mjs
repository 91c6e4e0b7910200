// The real host with its embedded front end: every file the pages load is served with its
// content (or is an empty feature script the README names), the fonts and pictures load, emoji
// draw in colour on a machine without an emoji font, and a chat link's check window shows
// itself although it starts hidden.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, waitFor } from './cdp.mjs';

const root = process.env.ZC_ROOT || process.cwd();
const build = process.env.ZC_BUILD || join(root, 'build');
const binary = join(build, 'src/zorvchat');
const skip = existsSync(binary) ? false : 'the desktop host (build/src/zorvchat) is not built';
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-assets-'));
let host;
let main;

before(async () => {
  if (skip) return;
  host = await new Host(binary, { home }).start();
  main = await host.page('main', 30000);
  await waitFor(() => main.eval('!!(window.__zcCore && window.__zcSignInShownAt)'), { what: 'sign-in screen', timeout: 30000 });
});

after(async () => {
  if (host) await host.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// Runs in the main window: fetches each page, the files it loads and the files their style
// sheets name, from the host's own origin.
const CRAWL = `(async () => {
  const get = (path, type) => new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open('GET', path);
    x.responseType = type;
    x.onload = () => resolve(x.status === 200 ? x.response : null);
    x.onerror = () => resolve(null);
    x.send();
  });
  const pages = ['index.html', 'extlink.html', 'auth-notice.html', 'toast.html', 'av-settings.html', 'sound-card.html'];
  const files = new Map();
  const want = (path, from) => { if (!/^[a-z]+:|^\\/\\//i.test(path) && !files.has(path)) files.set(path, from); };
  for (const page of pages) {
    const html = await get(page, 'text');
    if (html === null) { files.set(page, 'missing page'); continue; }
    const doc = new DOMParser().parseFromString(html, 'text/html');
    for (const s of doc.querySelectorAll('script[src]')) want(s.getAttribute('src'), page);
    for (const l of doc.querySelectorAll('link[href]')) want(l.getAttribute('href'), page);
    for (const i of doc.querySelectorAll('img[src]')) want(i.getAttribute('src'), page);
  }
  // Style sheets written into the head by the shell's own inline script.
  want('css/voice.css', 'index.html');
  want('css/music.css', 'index.html');
  const missing = [];
  const placeholders = [];
  for (let i = 0; i < files.size; i++) {
    const [path, from] = [...files.entries()][i];
    const body = await get(path, 'arraybuffer');
    if (!body || !body.byteLength) { missing.push(path + ' (' + from + ')'); continue; }
    const text = new TextDecoder().decode(body);
    if (path.endsWith('.css')) {
      const dir = path.slice(0, path.lastIndexOf('/') + 1);
      for (const m of text.matchAll(/url\\(\\s*['"]?([^'")]+)['"]?\\s*\\)/g)) want(new URL(m[1], 'zorvchat://app/' + dir).pathname.slice(1), path);
    }
    if (path.endsWith('.js') && /^\\s*(\\/\\/[^\\n]*\\n)*\\(function \\(\\) \\{\\s*'use strict';\\s*\\}\\)\\(\\);\\s*$/.test(text)) placeholders.push(path);
  }
  return { count: files.size, missing, placeholders, fonts: [...files.keys()].filter((p) => p.startsWith('fonts/')).length };
})()`;

test('every file the pages load is there, or is an empty feature script that the README names', { skip, timeout: 60000 }, async () => {
  const r = await main.eval(CRAWL);
  assert.deepEqual(r.missing, []);
  assert.ok(r.count >= 45, 'the pages, their scripts, style sheets and the files these name: ' + r.count);
  assert.ok(r.fonts >= 9, 'interface, emoji, flag and chat fonts: ' + r.fonts);
  const readme = readFileSync(join(root, 'README.md'), 'utf8');
  const unnamed = r.placeholders.filter((p) => !readme.includes('`' + p + '`'));
  assert.deepEqual(unnamed, [], 'empty scripts the README does not name');
});

test('the chat, flag and emoji fonts and the camera pictures load; an emoji draws in colour', { skip, timeout: 60000 }, async () => {
  const r = await main.eval(`(async () => {
    const fonts = {};
    for (const [family, sample] of [['Great Vibes', 'Abc'], ['Priestacy', 'Abc'], ['Rustic Roadway', 'Abc'], ['Segoe Print', 'Abc'],
      ['Twemoji Country Flags', '\\u{1F1F5}\\u{1F1ED}'], ['Noto Color Emoji', '\\u{1F600}']]) {
      const faces = await document.fonts.load('32px "' + family + '"', sample);
      fonts[family] = faces.length > 0 && faces.every((f) => f.status === 'loaded');
    }
    const picture = (src) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight);
      img.onerror = () => resolve('broken');
      img.src = src;
    });
    const pictures = [await picture('images/camera_dark.png'), await picture('images/camera_light.png')];
    // Drawn with the page's own type, as a message shows it.
    const c = document.createElement('canvas');
    c.width = c.height = 64;
    const g = c.getContext('2d');
    g.font = '48px ' + getComputedStyle(document.body).fontFamily;
    g.textBaseline = 'top';
    g.fillStyle = '#000';
    g.fillText('\\u{1F600}', 4, 4);
    const px = g.getImageData(0, 0, 64, 64).data;
    let coloured = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i + 3] > 128 && Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 80) coloured++;
    return { fonts, pictures, coloured };
  })()`);
  assert.deepEqual(r.fonts, { 'Great Vibes': true, Priestacy: true, 'Rustic Roadway': true, 'Segoe Print': true,
    'Twemoji Country Flags': true, 'Noto Color Emoji': true });
  assert.deepEqual(r.pictures, ['64x64', '64x64']);
  assert.ok(r.coloured > 200, 'coloured pixels of the grinning face: ' + r.coloured);
});

test('a click on a chat link shows the link-check window, sized to its dialog', { skip, timeout: 60000 }, async () => {
  // A link as the message renderer draws it, clicked with the real mouse.
  const at = await main.eval(`(() => {
    const a = document.createElement('a');
    a.className = 'msg-link';
    a.href = 'https://example.org/page';
    a.textContent = 'example.org/page';
    a.style.cssText = 'position:fixed;left:20px;top:20px;z-index:2147483647;padding:4px;background:#fff';
    document.body.appendChild(a);
    const r = a.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  })()`);
  for (const type of ['mousePressed', 'mouseReleased'])
    await main.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: 1 });
  const check = await waitFor(async () => {
    for (const t of await host.targets()) if (t.url.includes('/extlink.html')) return t;
    return null;
  }, { what: 'the link-check page' });
  assert.equal(new URL(check.url).searchParams.get('url'), 'https://example.org/page');
  const label = await main.eval(`HostWindow.getAll().then((all) => all.map((w) => w.label).find((l) => l.startsWith('extlink-')))`);
  assert.match(label, /^extlink-\d+$/);
  const page = await host.page(label);
  const state = await waitFor(async () => {
    const s = await page.eval(`HostWindow.getCurrent()._state().then((s) => ({ visible: s.visible, height: s.innerSize.height / devicePixelRatio,
      dialog: Math.ceil(document.querySelector('.ext-link-dialog').getBoundingClientRect().height),
      host: document.querySelector('.ext-link-host') && document.querySelector('.ext-link-host').textContent }))`);
    return s.visible ? s : null;
  }, { what: 'the link-check window shown', timeout: 10000 });
  assert.equal(state.host, 'example.org 🔒 HTTPS');
  assert.ok(Math.abs(state.height - state.dialog) <= 2, JSON.stringify(state));
  await page.eval(`document.querySelector('.ext-link-back').click()`).catch(() => {});
});
