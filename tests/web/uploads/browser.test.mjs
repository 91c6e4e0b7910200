// Uploads, the lightbox and the GIF picker in room pop-outs against the real server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown, setSetting } from '../rooms/lib.mjs';

let browser;
let site;
let srv;
let users;

// A real PNG of the given size (one grey row repeated).
function png(width, height) {
  const crc = (buf) => {
    let c = ~0;
    for (const b of buf) {
      c ^= b;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8; head[9] = 0; // 8-bit greyscale
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width, 128)]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'binary'), chunk('IHDR', head), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

const entries = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));
const lastContent = (page, code) => page.evaluate((c) => {
  const list = document.querySelectorAll('#room-float-messages-' + c + ' .message .message-content');
  return list.length ? list[list.length - 1].innerHTML : '';
}, code);

async function attach(page, code, file) {
  await page.setInputFiles('#room-float-file-input-' + code, file);
  await page.waitForSelector('#room-float-file-queue-bar-' + code + ':not([style*="none"])');
}

async function sendPending(page, code) {
  await page.locator('#room-float-input-' + code).click();
  await page.keyboard.press('Enter');
}

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    setSetting(srv, 'max_upload_mb', '1');
    users = await addUsers(srv, ['pia', 'quin']);
  },
});

test('a picture sent in a room reaches the other user and opens in the lightbox', async () => {
  const a = await openRoomPopout(browser, site, srv, users.pia, 'lounge');
  const b = await openRoomPopout(browser, site, srv, users.quin, 'lounge');
  try {
    await roomShown(a.page, 'lounge');
    await roomShown(b.page, 'lounge');
    await attach(a.page, 'lounge', { name: 'pic.png', mimeType: 'image/png', buffer: png(40, 30) });
    assert.equal(await a.page.getAttribute('#room-float-file-queue-bar-lounge .dm-float-file-thumb', 'title'), 'Click to preview');
    await sendPending(a.page, 'lounge');
    await b.page.waitForSelector('#room-float-messages-lounge img.chat-image[src*="/uploads/"]');
    // The bar empties as the upload starts.
    assert.equal(await a.page.evaluate(() => window.__zcCore.S.roomModalStates.lounge.pendingFile), null);
    const src = await b.page.getAttribute('#room-float-messages-lounge img.chat-image[src*="/uploads/"]', 'src');
    assert.match(src, /\/uploads\/[0-9a-f]+\.png$/);

    await b.page.click('#room-float-messages-lounge img.chat-image[src*="/uploads/"]');
    await b.page.waitForSelector('#image-lightbox[style*="flex"]');
    assert.equal(await b.page.getAttribute('#lightbox-img', 'src'), src);
    assert.equal(await b.page.getAttribute('#image-lightbox', 'role'), 'dialog');
    for (let i = 0; i < 20; i++) await b.page.keyboard.press('+');
    assert.equal(await b.page.textContent('#lightbox-zoom-level'), '500%');
    for (let i = 0; i < 30; i++) await b.page.click('#lightbox-zoom-out');
    assert.equal(await b.page.textContent('#lightbox-zoom-level'), '20%');
    await b.page.keyboard.press('0');
    assert.equal(await b.page.textContent('#lightbox-zoom-level'), '100%');
    await b.page.keyboard.press('Escape');
    await b.page.waitForSelector('#image-lightbox', { state: 'hidden' });
    assert.equal(await b.page.getAttribute('#lightbox-img', 'src'), null);

    // The picture menu offers its three entries and closes on a click outside.
    await b.page.click('#room-float-messages-lounge img.chat-image[src*="/uploads/"]', { button: 'right' });
    const items = await b.page.locator('#image-context-menu .image-context-item').allTextContents();
    assert.deepEqual(items, ['💾 Save Image', '📋 Copy Image', '🔗 Open in New Tab']);
    await b.page.waitForSelector('#image-context-menu[data-armed]');
    await b.page.mouse.click(5, 5);
    await b.page.waitForSelector('#image-context-menu', { state: 'detached' });
    assert.deepEqual([...a.page.errors, ...b.page.errors], []);
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('files at and above the limit: a file card, a refusal, and a removed pending file', async () => {
  const a = await openRoomPopout(browser, site, srv, users.pia, 'general');
  try {
    await roomShown(a.page, 'general');
    await until(a.page, () => window.__zcCore.S.serverSettings && window.__zcCore.S.serverSettings.max_upload_mb === '1');
    // Exactly the limit goes through, as a file card with its size.
    await attach(a.page, 'general', { name: 'notes.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(1024 * 1024, 65) });
    assert.match(await a.page.textContent('#room-float-file-queue-bar-general .dm-float-file-chip'), /📎\s*notes\.pdf/);
    await sendPending(a.page, 'general');
    await until(a.page, () => /notes\.pdf/.test(document.getElementById('room-float-messages-general').textContent));
    assert.match(await a.page.textContent('#room-float-messages-general'), /1\.0 MB/);

    // One byte more is refused before anything is sent.
    const sent = await a.page.evaluate(() => window.__emits.filter((e) => e.event === 'send-message').length);
    await attach(a.page, 'general', { name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(1024 * 1024 + 1) });
    await sendPending(a.page, 'general');
    await until(a.page, () => window.__zcCore.S.notifications.some((n) => n.message === 'File too large (max 1MB)'));
    assert.equal(await a.page.evaluate(() => window.__emits.filter((e) => e.event === 'send-message').length), sent);

    // A small file's size text, and the remove button clears the pending file.
    await attach(a.page, 'general', { name: 'small.txt', mimeType: 'text/plain', buffer: Buffer.alloc(1536, 66) });
    await a.page.click('#room-float-file-queue-bar-general .dm-float-file-remove');
    await a.page.waitForSelector('#room-float-file-queue-bar-general', { state: 'hidden' });
    assert.equal(await a.page.evaluate(() => window.__zcCore.S.roomModalStates.general.pendingFile), null);
    await attach(a.page, 'general', { name: 'small.txt', mimeType: 'text/plain', buffer: Buffer.alloc(1536, 66) });
    await sendPending(a.page, 'general');
    await until(a.page, () => /small\.txt/.test(document.getElementById('room-float-messages-general').textContent));
    assert.match(await a.page.textContent('#room-float-messages-general'), /1\.5 KB/);
    assert.ok(!(await entries(a.page)).some((m) => /Upload failed/.test(m)));
  } finally {
    await a.context.close();
  }
});

test('a GIF from the picker is sent into the room; subscription mode locks the button', async () => {
  const a = await openRoomPopout(browser, site, srv, users.pia, 'lounge');
  const b = await openRoomPopout(browser, site, srv, users.quin, 'lounge');
  try {
    await roomShown(a.page, 'lounge');
    await roomShown(b.page, 'lounge');
    await a.page.click('#room-float-gif-btn-lounge');
    await a.page.waitForSelector('.room-gif-pop .gif-tile[data-full]');
    assert.equal(await a.page.textContent('.room-gif-pop .room-gif-label'), 'Trending');
    // The tiles are pictures from the chat server, not broken images of the page's own origin.
    const tile = await a.page.waitForFunction(() => {
      const t = document.querySelector('.room-gif-pop .gif-tile');
      return t && t.complete && t.naturalWidth > 0 && { src: t.src, width: t.naturalWidth, height: t.naturalHeight };
    });
    const drawn = await tile.jsonValue();
    assert.ok(drawn.src.startsWith(srv.url + '/uploads/'), drawn.src);
    assert.ok(drawn.width >= 100 && drawn.height >= 75, 'a real picture, not a pixel: ' + JSON.stringify(drawn));
    await a.page.fill('.room-gif-pop .room-gif-search', 'cat');
    await until(a.page, () => document.querySelector('.room-gif-pop .room-gif-label').textContent === 'Results for “cat”'
      && document.querySelectorAll('.room-gif-pop .gif-tile[data-full]').length === 2);
    const titles = await a.page.$$eval('.room-gif-pop .gif-tile', (t) => t.map((x) => x.title));
    assert.deepEqual(titles, ['happy cat', 'sleepy cat']);
    await a.page.fill('.room-gif-pop .room-gif-search', 'zzzz');
    await a.page.waitForSelector('.room-gif-pop .room-gif-note:has-text("No GIFs found for “zzzz”.")');
    await a.page.fill('.room-gif-pop .room-gif-search', 'sleepy');
    await a.page.waitForSelector('.room-gif-pop .gif-tile[title="sleepy cat"]');
    await a.page.click('.room-gif-pop .gif-tile[title="sleepy cat"]');
    await a.page.waitForSelector('.room-gif-pop', { state: 'detached' });
    await b.page.waitForSelector('#room-float-messages-lounge img.chat-image[src$="/uploads/gif-standin-14.gif"]');
    const sent = await b.page.waitForFunction(() => {
      const i = document.querySelector('#room-float-messages-lounge img.chat-image[src$="/uploads/gif-standin-14.gif"]');
      return i && i.complete && i.naturalWidth > 0 && [i.naturalWidth, i.naturalHeight];
    });
    assert.deepEqual(await sent.jsonValue(), [160, 120], 'the sent GIF is a picture of its own size');

    // Subscription mode: pia has no plan, so her button locks and the picker does not open.
    const admin = await srv.login();
    const r = await fetch(srv.url + '/api/admin/gif-settings', {
      method: 'POST', headers: { Authorization: 'Bearer ' + admin.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ mode: 'subscription' }),
    });
    assert.equal(r.status, 200);
    await until(a.page, () => document.documentElement.classList.contains('gif-locked'));
    assert.equal(await a.page.getAttribute('#room-float-gif-btn-lounge', 'title'), 'GIF Picker — needs a subscription (Services ▸ 🎞️ GIF)');
    await a.page.click('#room-float-gif-btn-lounge');
    assert.equal(await a.page.locator('.room-gif-pop').count(), 0);
    await fetch(srv.url + '/api/admin/gif-settings', {
      method: 'POST', headers: { Authorization: 'Bearer ' + admin.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ mode: 'free' }),
    });
    await until(a.page, () => !document.documentElement.classList.contains('gif-locked'));
    assert.equal(await a.page.getAttribute('#room-float-gif-btn-lounge', 'title'), 'GIFs');
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('an administrator changes who may use GIFs in the settings dialog', async () => {
  const admin = await srv.login();
  const a = await openRoomPopout(browser, site, srv, admin, 'lounge');
  const b = await openRoomPopout(browser, site, srv, users.quin, 'lounge');
  try {
    await roomShown(a.page, 'lounge');
    await roomShown(b.page, 'lounge');
    await a.page.click('#room-float-gif-btn-lounge');
    await a.page.click('.room-gif-pop .room-gif-gear');
    await a.page.waitForSelector('.gif-settings .gif-set-state');
    assert.equal(await a.page.locator('.room-gif-pop').count(), 0);
    assert.equal(await a.page.textContent('.gif-settings .gif-set-state'), 'Not configured');
    assert.equal(await a.page.locator('.gif-settings .gif-set-lang option').count(), 30);
    assert.ok(await a.page.isDisabled('.gif-settings .gif-set-save'));
    // "Edit plans" opens the services manager with a page ticket, where the GIF plans are.
    await a.page.click('.gif-settings .gif-set-plans');
    await until(a.page, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl'));
    const plans = await a.page.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'opener.openUrl').args.url);
    assert.match(plans, new RegExp('^' + srv.url + '/manage-services.html#ticket=[0-9a-f]{64}$'));
    const manager = await browser.newPage();
    await manager.goto(plans);
    await manager.click('#tabs [data-category="gif"]');
    await manager.waitForSelector('#tiers tr[data-id="gif"]');
    await manager.close();

    // An empty key field is refused at the field's line, without a request.
    await a.page.click('.gif-settings .gif-set-savekey');
    assert.equal(await a.page.textContent('.gif-settings .gif-set-status'), 'Paste a key first.');

    await a.page.check('.gif-settings input[name="gif-mode"][value="hidden"]');
    assert.ok(!(await a.page.isDisabled('.gif-settings .gif-set-save')));
    await a.page.click('.gif-settings .gif-set-save');
    await a.page.waitForSelector('.gif-settings .gif-set-status:has-text("GIF settings saved.")');
    await until(b.page, () => document.documentElement.classList.contains('gif-hidden'));
    assert.ok(!(await b.page.isVisible('#room-float-gif-btn-lounge')));
    const r = await fetch(srv.url + '/api/gif/trending?offset=0', { headers: { Authorization: 'Bearer ' + users.quin.token } });
    assert.equal((await r.json()).code, 'gif_hidden');

    // Unsaved changes ask before the dialog closes; cancelling keeps it open.
    await a.page.check('.gif-settings input[name="gif-mode"][value="free"]');
    await a.page.click('.gif-settings .gif-set-close');
    await a.page.waitForSelector('#native-dialog-text:has-text("Discard unsaved GIF settings?")');
    await a.page.click('#native-dialog-cancel');
    assert.equal(await a.page.locator('.gif-settings').count(), 1);
    await a.page.click('.gif-settings .gif-set-save');
    await until(b.page, () => !document.documentElement.classList.contains('gif-hidden'));
    await a.page.click('.gif-settings .gif-set-close');
    await a.page.waitForSelector('.gif-settings', { state: 'detached' });
  } finally {
    await a.context.close();
    await b.context.close();
  }
});
