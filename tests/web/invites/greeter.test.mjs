// The greeter dialog, the greeter card and the room shortcuts in Chromium against the real server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { createRoom } from '../../lib/state.mjs';
import { addUsers, openWindow, sql, connectUser, ask } from './lib.mjs';

let browser;
let site;
let srv;
let users;
let CODE;

const roomReady = (page) => until(page, (c) => {
  const S = window.__zcCore && window.__zcCore.S;
  return S && S.roomModalStates[c] && S.roomModalStates[c].visible && !S.roomModalStates[c].pendingHistory &&
    S.socket && S.socket.connected && document.activeElement && document.activeElement.id === 'room-float-input-' + c;
}, CODE, { timeout: 15000 });

const saves = (page) => page.evaluate(() => window.__emits.filter((e) => e.event === 'update-channel-greeter-settings').map((e) => e.payload));

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['tia', 'uli', 'vic']);
    CODE = (await createRoom(srv, f.admin, users.tia, 'Greet Room')).code;
  },
});

test('greeter dialog: styled runs become merged segments, the counter marks a long text, Save stores it', async () => {
  const w = await openWindow(browser, site, srv, users.tia, '?popout=room&code=' + CODE);
  try {
    await roomReady(w.page);
    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    await w.page.waitForSelector('#greeter-modal');
    assert.equal(await w.page.evaluate(() => document.activeElement.id), 'greeter-editor');

    // Typed text made bold through the toolbar.
    await w.page.keyboard.type('Welcome');
    await w.page.keyboard.press('Control+A');
    await w.page.click('.greeter-fmt[data-cmd="bold"]');
    await w.page.keyboard.press('End');
    await w.page.click('.greeter-insert-name');
    let segs = await w.page.evaluate(() => window.readGreeterSegments(document.getElementById('greeter-editor')));
    assert.equal(segs.map((s) => s.text).join(''), 'Welcome{{username}}');
    assert.equal(segs[0].bold, true, JSON.stringify(segs));

    // Two runs of one colour and weight written apart are one segment; a line break stays.
    await w.page.evaluate(() => {
      const ed = document.getElementById('greeter-editor');
      ed.innerHTML = '<span style="color: rgb(231, 76, 60)"><b>Hi </b></span><span style="color:#E74C3C;font-weight:700">there</span>' +
        '<br><i>friend</i><div><u>bye</u></div>';
      ed.dispatchEvent(new Event('input'));
    });
    segs = await w.page.evaluate(() => window.readGreeterSegments(document.getElementById('greeter-editor')));
    assert.deepEqual(segs, [
      { text: 'Hi there', color: '#e74c3c', bold: true, italic: false, underline: false },
      { text: '\n', color: null, bold: false, italic: false, underline: false },
      { text: 'friend', color: null, bold: false, italic: true, underline: false },
      { text: '\n', color: null, bold: false, italic: false, underline: false },
      { text: 'bye', color: null, bold: false, italic: false, underline: true },
    ]);

    // A 600-character greeter is over the counter's limit and is still sent.
    await w.page.evaluate(() => {
      const ed = document.getElementById('greeter-editor');
      ed.textContent = 'g'.repeat(600);
      ed.dispatchEvent(new Event('input'));
    });
    assert.equal(await w.page.textContent('#greeter-counter'), '600/500');
    assert.match(await w.page.getAttribute('#greeter-counter', 'class'), /over-limit/);
    await w.page.check('#greeter-enabled');
    await w.page.click('.greeter-save');
    await until(w.page, () => !document.getElementById('greeter-modal'));
    const [sent] = await saves(w.page);
    assert.equal(sent.greeter_enabled, true);
    assert.equal(sent.greeter_config.segments[0].text.length, 600);
    await until(w.page, (c) => {
      const ch = window.__zcCore.S.channels.find((x) => x.code === c);
      return ch && typeof ch.greeter_config === 'string' && ch.greeter_config.includes('gggg');
    }, CODE);
    const stored = JSON.parse(sql(srv, `SELECT greeter_config FROM channels WHERE code = '${CODE}'`));
    assert.equal(stored.segments[0].text.length, 600);

    // Opened again, the dialog starts from the stored greeter; a second call closes it.
    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    await w.page.waitForSelector('#greeter-modal');
    assert.equal((await w.page.textContent('#greeter-editor')).length, 600);
    assert.equal(await w.page.isChecked('#greeter-enabled'), true);
    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    assert.equal(await w.page.locator('#greeter-modal').count(), 0);
    assert.deepEqual(w.page.errors, []);
  } finally {
    await w.context.close();
  }
});

test('"Default color" uncolours only what the selection touches; the preview fills in the name', async () => {
  const w = await openWindow(browser, site, srv, users.tia, '?popout=room&code=' + CODE);
  try {
    await roomReady(w.page);
    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    await w.page.waitForSelector('#greeter-modal');
    await w.page.evaluate(() => {
      const ed = document.getElementById('greeter-editor');
      ed.innerHTML = '<span id="a" style="color:#3498db">one </span><span id="b" style="color:#2ecc71;font-weight:bold">two</span> {{username}}';
      const r = document.createRange();
      r.selectNodeContents(document.getElementById('b'));
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
      ed.dispatchEvent(new MouseEvent('mouseup'));
    });
    await w.page.click('.greeter-default-color');
    assert.equal(await w.page.getAttribute('#a', 'style'), 'color:#3498db');
    assert.equal(await w.page.getAttribute('#b', 'style'), 'font-weight: bold;');
    await w.page.click('.greeter-preview-btn');
    const preview = await w.page.textContent('#greeter-preview .greeter-text');
    assert.equal(preview, 'one two tia');
    await w.page.click('.greeter-cancel');
    assert.equal(await w.page.locator('#greeter-modal').count(), 0);
    assert.deepEqual(await saves(w.page), [], 'Cancel saves nothing');

    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    await w.page.evaluate(() => {
      document.getElementById('greeter-editor').textContent = '';
      document.getElementById('greeter-editor').dispatchEvent(new Event('input'));
    });
    await w.page.click('.greeter-preview-btn');
    assert.equal(await w.page.textContent('#greeter-preview'), 'Nothing yet — type a message below or attach an image.');
  } finally {
    await w.context.close();
  }
});

test('greeter picture: an upload shows the picture and goes into the saved config; a refused upload shows the server\'s error', async () => {
  const w = await openWindow(browser, site, srv, users.tia, '?popout=room&code=' + CODE);
  const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
  try {
    await roomReady(w.page);
    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    await w.page.waitForSelector('#greeter-modal');
    await w.page.setInputFiles('#greeter-file', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
    await until(w.page, () => !['', 'Uploading…'].includes(document.getElementById('greeter-status').textContent));
    assert.equal(await w.page.textContent('#greeter-status'), 'Only pictures can be uploaded here.');
    assert.equal(await w.page.isVisible('#greeter-picture-preview'), false);

    await w.page.setInputFiles('#greeter-file', { name: 'wave.png', mimeType: 'image/png', buffer: png });
    await w.page.waitForSelector('#greeter-picture-preview img', { state: 'visible' });
    assert.equal(await w.page.textContent('#greeter-status'), '');
    await w.page.click('.greeter-save');
    await until(w.page, () => window.__emits.some((e) => e.event === 'update-channel-greeter-settings'));
    const [sent] = await saves(w.page);
    assert.match(sent.greeter_config.image_url, /^\/[^/]/, 'an uploaded picture path of the server');
    await until(w.page, (c) => {
      const ch = window.__zcCore.S.channels.find((x) => x.code === c);
      return ch && String(ch.greeter_config).includes('image_url":"/');
    }, CODE);
  } finally {
    await w.context.close();
  }
});

test('a user who is neither owner, administrator nor room creator gets no greeter dialog', async () => {
  const w = await openWindow(browser, site, srv, users.uli, '?popout=room&code=' + CODE);
  try {
    await roomReady(w.page);
    await w.page.evaluate((c) => window.openRoomGreeter(c), CODE);
    assert.equal(await w.page.locator('#greeter-modal').count(), 0);
  } finally {
    await w.context.close();
  }
});

test('a greeter message in the room shows as a greeter card with escaped text and checked colours', async () => {
  const w = await openWindow(browser, site, srv, users.uli, '?popout=room&code=' + CODE);
  try {
    await roomReady(w.page);
    await w.page.evaluate((c) => {
      const message = {
        id: 2000000000001, user_id: 1, system: true, content: 'x', created_at: new Date().toISOString(),
        greeter_segments: [
          { text: 'Hello <img src=x onerror=alert(1)> ', color: 'red;background:url(x)', bold: true },
          { text: '{{username}}', color: '#9b59b6', italic: true },
        ],
        greeter_image: 'javascript:alert(1)',
      };
      window.__zcCore.S.socket.listeners('new-message').forEach((fn) => fn({ channelCode: c, message }));
    }, CODE);
    const card = w.page.locator('#room-float-messages-' + CODE + ' .greeter-announcement');
    await card.waitFor();
    assert.equal(await card.locator('.greeter-tag').textContent(), 'Greeter');
    assert.equal(await card.locator('.greeter-text').textContent(), 'Hello <img src=x onerror=alert(1)> {{username}}');
    assert.equal(await card.locator('.greeter-text img').count(), 0);
    const styles = await card.locator('.greeter-text > span').evaluateAll((els) => els.map((e) => e.getAttribute('style')));
    assert.deepEqual(styles, ['font-weight:bold', 'color:#9b59b6;font-style:italic']);
    assert.equal(await card.locator('img.greeter-image').count(), 0, 'a script URL never becomes a picture');
    assert.equal(await card.getAttribute('data-msg-id'), '2000000000001');
  } finally {
    await w.context.close();
  }
});

test('the greeter reaches the user it greets: the joiner\'s own window shows the card with their name', async () => {
  const tia = await connectUser(srv, users.tia);
  const channelId = Number(sql(srv, `SELECT id FROM channels WHERE code = '${CODE}'`));
  const saved = await ask(tia, 'update-channel-greeter-settings', { channelId, greeter_enabled: true,
    greeter_config: { segments: [{ text: 'Welcome, {{username}}!', color: '#2ecc71', bold: true, italic: false, underline: false }], image_url: null } });
  tia.close();
  assert.equal(saved.success, true, JSON.stringify(saved));
  const w = await openWindow(browser, site, srv, users.vic, '?popout=room&code=' + CODE);
  try {
    await roomReady(w.page);
    const card = w.page.locator('#room-float-messages-' + CODE + ' .greeter-announcement');
    await card.waitFor();
    assert.equal(await card.locator('.greeter-text').textContent(), 'Welcome, vic!');
  } finally {
    await w.context.close();
    const off = await connectUser(srv, users.tia);
    await ask(off, 'update-channel-greeter-settings', { channelId, greeter_enabled: false, greeter_config: { segments: [], image_url: null } });
    off.close();
  }
});

test('shortcuts: Ctrl+L, Ctrl+H, Ctrl+Space and Alt+R reach the voice actions; the shortcuts window lists them and closes on Escape', async () => {
  const w = await openWindow(browser, site, srv, users.uli, '?popout=room&code=' + CODE);
  try {
    await roomReady(w.page);
    await w.page.evaluate((code) => {
      const core = window.__zcCore;
      window.__calls = [];
      window.__inVoice = false;
      for (const name of ['toggleMicLock', 'toggleRaiseHand', 'toggleSnatch', 'refreshVoice', 'renderVoicePanel']) {
        core.setHook(name, (code) => window.__calls.push([name, code]));
      }
      core.setHook('getActiveVoice', () => (window.__inVoice ? { code } : null));
      core.setHook('voiceRefreshing', () => false);
    }, CODE);
    await w.page.keyboard.press('Control+L');
    await w.page.keyboard.press('Control+H');
    await w.page.keyboard.press('Alt+R');
    await w.page.keyboard.press('Control+Space');
    assert.deepEqual(await w.page.evaluate(() => window.__calls), [['toggleMicLock', CODE], ['toggleRaiseHand', CODE]],
      'Alt+R and Ctrl+Space do nothing outside voice');
    await w.page.evaluate(() => (window.__inVoice = true));
    await w.page.keyboard.press('Alt+Shift+R');
    await w.page.keyboard.press('Control+Space');
    await w.page.keyboard.press('Alt+R');
    await until(w.page, () => window.__calls.some((c) => c[0] === 'renderVoicePanel'));
    assert.deepEqual((await w.page.evaluate(() => window.__calls)).slice(2),
      [['toggleSnatch', CODE], ['refreshVoice', CODE], ['renderVoicePanel', CODE]]);
    assert.equal(await w.page.evaluate(() => window.__zcCore.S.notifications[0].message), 'Refreshing voice…');

    await w.page.evaluate(() => window.showShortcutsWindow());
    await w.page.waitForSelector('#room-shortcuts-modal');
    assert.equal(await w.page.evaluate(() => document.activeElement.textContent), 'Got it');
    assert.deepEqual(await w.page.$$eval('.shortcut-group-label', (els) => els.map((e) => e.textContent)),
      ['Messaging', 'Voice', 'Moderation', 'Chat commands — type in the message box']);
    const ctrlSpace = w.page.locator('.shortcut-row', { hasText: 'Snatch the mic' }).locator('kbd');
    assert.deepEqual(await ctrlSpace.allTextContents(), ['Ctrl', 'Space']);
    assert.equal(await w.page.locator('.shortcut-row').count(), 20);
    const z = await w.page.evaluate(() => Number(document.getElementById('room-shortcuts-modal').style.zIndex) - window.getMaxFloatModalZ());
    assert.equal(z, 1000);
    await w.page.keyboard.press('Escape');
    assert.equal(await w.page.locator('#room-shortcuts-modal').count(), 0);
  } finally {
    await w.context.close();
  }
});
