// The composer in Chromium: keys, toolbar, paste, sending rules, reply and whisper bars and
// the inline edit, checked by what reaches a socket.io server.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { messagesPage, waitForEvents } from './lib.mjs';

let h;
const CODE = 'R1';
const ed = '#room-float-input-' + CODE;
const tb = '#room-float-fmt-toolbar-' + CODE;

before(async () => {
  h = await messagesPage();
  await h.page.evaluate((code) => {
    const S = window.__zcCore.S;
    // The signed-out screens would cover the test's own elements.
    for (const el of document.body.children) el.style.display = 'none';
    const win = document.createElement('div');
    win.id = 'test-room';
    document.body.prepend(win);
    const list = document.createElement('div');
    list.className = 'room-float-messages';
    win.appendChild(list);
    const box = document.createElement('div');
    win.appendChild(box);
    S.roomModals[code] = win;
    S.roomModalStates[code] = { visible: true, minimized: false, replyingTo: null, whisperTarget: null, pendingFile: null };
    window.ZCMessages.mountComposer(box, { kind: 'room', code });
    window.__played = [];
    window.__zcCore.setHook('musicPlayQuery', (c, q) => window.__played.push([c, q]));
  }, CODE);
});

// Each test starts from an empty room composer, whatever the one before left behind.
beforeEach(async () => {
  await h.page.evaluate((code) => {
    const S = window.__zcCore.S;
    S.user = { id: 7, username: 'Bob', displayName: 'Bob' };
    if (S.roomModalStates[code].replyingTo) window.ZCMessages.clearRoomModalReply(code);
    if (S.roomModalStates[code].whisperTarget) window.ZCMessages.cancelWhisper(code);
    S.roomModalStates[code].pendingFile = null;
    S.roomEditors[code].clearKeepingStyle();
    S.roomEditors[code].applyDefault({});
  }, CODE);
  h.rec.clear();
});

after(async () => {
  await h.close();
});

async function send() {
  await h.page.focus(ed);
  await h.page.keyboard.press('Enter');
}

async function run(steps) {
  const { page } = h;
  await page.focus(ed);
  for (const s of steps) {
    if (s.type) await page.keyboard.type(s.type);
    else if (s.key) await page.keyboard.press(s.key);
    else if (s.click) await page.click(tb + ' ' + s.click);
    else if (s.selectAll) {
      await page.evaluate((sel) => {
        const el = document.querySelector(sel);
        const r = document.createRange();
        r.selectNodeContents(el);
        getSelection().removeAllRanges();
        getSelection().addRange(r);
      }, ed);
    } else if (s.font !== undefined) {
      await page.click(tb + ' .rt-cursive-btn');
      await page.click('.rt-font-menu .rt-font-opt[data-font="' + s.font + '"]');
    } else if (s.swatch !== undefined) {
      await page.click(tb + ' .rt-color-btn');
      await page.click('.fmt-color-picker .fmt-cp-grid .fmt-cp-swatch[data-color="' + s.swatch + '"]');
    } else if (s.hex) {
      await page.click(tb + ' .rt-color-btn');
      await page.fill('.fmt-color-picker .fmt-cp-hex', s.hex);
      // A press outside closes the picker and leaves the editor's selection alone.
      await page.evaluate(() => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    }
  }
}

test('what the user types and formats is sent as tagged text', async () => {
  const B = '.fmt-btn[data-cmd="bold"]';
  const cases = [
    [[{ type: '**md** and _x_' }], '**md** and _x_'],
    [[{ click: B }, { type: 'a' }, { click: B }, { type: 'b' }], '[b]a[/b]b'],
    [[{ type: 'hi' }, { selectAll: true }, { click: '.rt-size-btn[data-size="l"]' }, { hex: '#FF0000' }, { click: B }],
      '[size=l][color=#ff0000][b]hi[/b][/color][/size]'],
    [[{ type: 'one' }, { key: 'Shift+Enter' }, { type: 'two' }], 'one\ntwo'],
    [[{ click: '.fmt-btn[data-cmd="italic"]' }, { type: 'https://x.example/p' }], 'https://x.example/p'],
    [[{ click: '.fmt-btn[data-cmd="underline"]' }, { type: 'u' }], '[u]u[/u]'],
    [[{ font: 'vibes' }, { type: 'fancy' }, { font: '' }, { type: ' plain' }], '[font=vibes]fancy[/font] plain'],
    [[{ hex: '#00AA00' }, { type: 'g' }, { selectAll: true }, { swatch: '' }], 'g'],
    [[{ type: 'x' }, { selectAll: true }, { font: 'priestacy' }], '[font=priestacy]x[/font]'],
  ];
  for (const [steps, want] of cases) {
    h.rec.clear();
    await h.page.evaluate((code) => { window.__zcCore.S.roomEditors[code].clearKeepingStyle(); window.__zcCore.S.roomEditors[code].applyDefault({}); }, CODE);
    await run(steps);
    await send();
    const [got] = await waitForEvents(h.rec, 'send-message');
    assert.deepEqual(got, { code: CODE, content: want }, JSON.stringify(steps));
    const left = await h.page.$eval(ed, (el) => ({ text: el.textContent.replace(/\u200B/g, ''), empty: el.classList.contains('is-empty') }));
    assert.deepEqual(left, { text: '', empty: true });
  }
  // An empty composer sends nothing.
  h.rec.clear();
  await send();
  await h.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(h.rec.named('send-message').length, 0);
});

test('commands, announcements and their rights', async () => {
  const { page } = h;
  const setUser = (u) => page.evaluate((u) => { window.__zcCore.S.user = u; }, u);
  // A formatted /play reaches the music player without its tags and sends nothing.
  h.rec.clear();
  await run([{ click: '.fmt-btn[data-cmd="bold"]' }, { type: '/play Some Song' }]);
  await send();
  await until(page, () => window.__played.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__played[0]), [CODE, 'Some Song']);
  // "!" from a user without the right is an ordinary message.
  await page.evaluate((c) => { window.__zcCore.S.roomEditors[c].clearKeepingStyle(); window.__zcCore.S.roomEditors[c].applyDefault({}); }, CODE);
  await run([{ type: '!hello' }]);
  await send();
  assert.deepEqual((await waitForEvents(h.rec, 'send-message'))[0], { code: CODE, content: '!hello' });
  // An administrator's "!" or "/post" text is an announcement, formatting before the command kept.
  await setUser({ id: 7, username: 'Bob', isAdmin: true });
  h.rec.clear();
  await run([{ type: '/post big news' }]);
  await send();
  assert.deepEqual((await waitForEvents(h.rec, 'post-announcement'))[0], { message: 'big news', bannerUrl: null });
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Announcement posted'));
  // With a PDF attached an announcement sends nothing and keeps the text.
  h.rec.clear();
  await page.evaluate((c) => {
    window.__zcCore.S.roomModalStates[c].pendingFile = new File(['x'], 'a.pdf', { type: 'application/pdf' });
  }, CODE);
  await run([{ type: '!banner' }]);
  await send();
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.deepEqual(h.rec.events.filter((e) => e.name !== 'typing'), []);
  assert.equal(await page.$eval(ed, (el) => el.textContent.replace(/\u200B/g, '')), '!banner');
  await page.evaluate((c) => {
    window.__zcCore.S.roomModalStates[c].pendingFile = null;
    window.__zcCore.S.roomEditors[c].clearKeepingStyle(); window.__zcCore.S.roomEditors[c].applyDefault({});
  }, CODE);
  await setUser({ id: 7, username: 'Bob' });
});

test('reply and whisper bars change what is sent, and Escape ends them', async () => {
  const { page } = h;
  h.rec.clear();
  await page.evaluate((c) => window.ZCMessages.startReply(c, 41, 'ana', 'x'.repeat(70)), CODE);
  const bar = await page.evaluate((c) => ({
    shown: document.getElementById('room-float-reply-bar-' + c).style.display !== 'none',
    name: document.getElementById('room-float-reply-name-' + c).textContent,
    preview: document.getElementById('room-float-reply-preview-' + c).textContent,
  }), CODE);
  assert.deepEqual(bar, { shown: true, name: 'ana', preview: 'x'.repeat(60) + '…' });
  await run([{ type: 'yes' }]);
  await send();
  assert.deepEqual((await waitForEvents(h.rec, 'send-message'))[0], { code: CODE, content: 'yes', replyTo: 41 });
  assert.equal(await page.evaluate((c) => window.__zcCore.S.roomModalStates[c].replyingTo, CODE), null);

  await page.evaluate((c) => window.ZCMessages.startWhisper(c, 9, 'cy'), CODE);
  assert.equal(await page.$eval(ed, (el) => el.dataset.placeholder), 'Whisper to cy…');
  await run([{ type: 'psst' }]);
  await send();
  assert.deepEqual((await waitForEvents(h.rec, 'whisper-message'))[0], { code: CODE, targetUserId: 9, content: 'psst' });
  assert.equal(await page.$eval(ed, (el) => el.dataset.placeholder), 'Message…');

  // A whisper ends a reply; Escape then ends the whisper.
  await page.evaluate((c) => {
    window.ZCMessages.startReply(c, 1, 'a', 'p');
    window.ZCMessages.startWhisper(c, 2, 'b');
  }, CODE);
  assert.equal(await page.evaluate((c) => window.__zcCore.S.roomModalStates[c].replyingTo, CODE), null);
  await page.focus(ed);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate((c) => window.__zcCore.S.roomModalStates[c].whisperTarget, CODE), null);
});

test('typing notices are sent at most every two seconds', async () => {
  const { page } = h;
  h.rec.clear();
  // A fake wall clock a little ahead of the real one (the socket's own heartbeat reads it too),
  // moved only by the test: the real time between two steps is no part of it.
  await page.evaluate(() => {
    window.__realNow = Date.now;
    window.__start = window.__realNow() + 5000;
    window.__now = window.__start;
    Date.now = () => window.__now;
  });
  const at = async (ms, text) => {
    await page.evaluate((ms) => { window.__now = window.__start + ms; }, ms);
    await run([{ type: text }]);
  };
  try {
    await at(0, 'ab');
    await at(1000, 'c');
    await at(2100, 'd');
    await waitForEvents(h.rec, 'typing', 2);
    await at(2200, 'e');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  } finally {
    await page.evaluate(() => { Date.now = window.__realNow; });
  }
  assert.deepEqual(h.rec.named('typing'), [{ code: CODE }, { code: CODE }]);
  await page.evaluate((c) => { window.__zcCore.S.roomEditors[c].clearKeepingStyle(); }, CODE);
});

test('paste keeps only safe formatting, turns a GIF into its URL and a picture into the pending file', async () => {
  const { page } = h;
  const paste = (data) => page.evaluate(({ sel, data }) => {
    const el = document.querySelector(sel);
    el.innerHTML = '';
    el.focus();
    const dt = new DataTransfer();
    for (const [type, value] of Object.entries(data.items || {})) dt.setData(type, value);
    if (data.file) dt.items.add(new File(['GIF89a'], data.file.name, { type: data.file.type }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    return el.innerHTML;
  }, { sel: ed, data });
  const html = await paste({ items: {
    'text/html': '<div>one <b onclick="x()">two</b><script>alert(1)</script><span style="color:#00ff00;position:fixed" ' +
      'class="evil">three</span><img src="https://e.example/x.png" onerror="alert(1)"></div><p>four</p><style>*{}</style>',
    'text/plain': 'one two three four',
  } });
  assert.equal(html, 'one <b>two</b><span style="color: rgb(0, 255, 0);">three</span><br>four');
  assert.equal(await paste({ items: { 'text/html': '<img src="https://g.example/a.gif?x=1">' } }), 'https://g.example/a.gif?x=1');
  assert.equal(await paste({ items: { 'text/plain': '<b>plain</b>' } }), '&lt;b&gt;plain&lt;/b&gt;');
  await paste({ file: { name: 'p.png', type: 'image/png' } });
  assert.equal(await page.evaluate((c) => window.__zcCore.S.roomModalStates[c].pendingFile.name, CODE), 'p.png');
  await page.evaluate((c) => {
    window.__zcCore.S.roomModalStates[c].pendingFile = null;
    window.__zcCore.S.roomEditors[c].clearKeepingStyle(); window.__zcCore.S.roomEditors[c].applyDefault({});
  }, CODE);
});

test('inline edit of a room message: Enter saves, Escape restores, an unchanged text sends nothing', async () => {
  const { page } = h;
  h.rec.clear();
  await page.evaluate((c) => {
    const list = document.querySelector('#test-room .room-float-messages');
    list.innerHTML = '';
    list.appendChild(window.ZCMessages.createRoomMessageElement({ id: 5, user_id: 7, username: 'Bob', content: '[b]old[/b]' }, c));
    window.ZCMessages.editRoomMessage(c, 5);
    window.ZCMessages.editRoomMessage(c, 5); // a second edit of the same element is ignored
  }, CODE);
  const editSel = '.message[data-msg-id="5"] .room-float-inline-edit';
  assert.equal(await page.$$eval(editSel, (els) => els.length), 1);
  assert.equal(await page.$eval(editSel, (el) => el.innerHTML), '<strong>old</strong>');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('.message[data-msg-id="5"] .message-content', (el) => el.innerHTML), '<strong>old</strong>');

  await page.evaluate((c) => window.ZCMessages.editRoomMessage(c, 5), CODE);
  await page.keyboard.press('Enter');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(h.rec.named('edit-message').length, 0);

  await page.evaluate((c) => window.ZCMessages.editRoomMessage(c, 5), CODE);
  await page.keyboard.type(' new');
  await page.keyboard.press('Enter');
  assert.deepEqual((await waitForEvents(h.rec, 'edit-message'))[0], { code: CODE, messageId: 5, content: '[b]old new[/b]' });
  const shown = await page.$eval('.message[data-msg-id="5"]', (el) => ({
    html: el.querySelector('.message-content').innerHTML, raw: el.dataset.rawContent, editing: el.classList.contains('room-editing'),
  }));
  assert.deepEqual(shown, {
    html: '<strong>old new</strong> <span class="edited-tag" title="Edited">(edited)</span>', raw: '[b]old new[/b]', editing: false,
  });
});

test('DM composer and DM edits: local echo, still-sending refusal, unchanged edits', async () => {
  const { page } = h;
  h.rec.clear();
  await page.evaluate(() => {
    const S = window.__zcCore.S;
    const box = document.createElement('div');
    box.id = 'test-dm';
    document.body.prepend(box);
    window.ZCMessages.mountComposer(box, { kind: 'dm', code: 'D1' });
    window.__echoes = [];
    window.__zcCore.setHook('dmAppendLocalEcho', (code, m) => window.__echoes.push([code, m]));
    S.dmModalStates.D1 = { visible: true };
  });
  await page.focus('#dm-float-input-D1');
  await page.keyboard.type('hey');
  await page.keyboard.press('Enter');
  assert.deepEqual((await waitForEvents(h.rec, 'send-message'))[0], { code: 'D1', content: 'hey' });
  const echo = await page.evaluate(() => window.__echoes[0]);
  assert.equal(echo[0], 'D1');
  assert.match(echo[1].id, /^sending-\d+$/);
  assert.deepEqual([echo[1].user_id, echo[1].username, echo[1].content], [7, 'Bob', 'hey']);

  // A failing encryption step sends nothing and says why; the text stays for another try.
  h.rec.clear();
  await page.evaluate(() => window.__zcCore.setHook('encryptDmContent', () => Promise.reject(new Error('no key'))));
  await page.focus('#dm-float-input-D1');
  await page.keyboard.type('secret');
  await page.keyboard.press('Enter');
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Encryption failed — message not sent: no key'));
  await page.evaluate(() => window.__zcCore.setHook('encryptDmContent', () => undefined));
  await page.keyboard.press('Enter');
  await until(page, () => window.__zcCore.S.notifications.some((n) => /message not sent: encryption is not ready/.test(n.message)));
  assert.equal(await page.$eval('#dm-float-input-D1', (el) => el.textContent), 'secret');
  await page.evaluate(() => {
    window.__zcCore.setHook('encryptDmContent', (text) => Promise.resolve('ENC:' + text));
    window.__zcCore.S.dmEditors.D1.clearKeepingStyle();
  });
  await page.keyboard.type('ok');
  await page.keyboard.press('Enter');
  assert.deepEqual(await waitForEvents(h.rec, 'send-message'), [{ code: 'D1', content: 'ENC:ok' }]);
  await page.evaluate(() => window.__zcCore.setHook('encryptDmContent', (text) => Promise.resolve(text)));

  const refused = await page.evaluate(() => {
    const list = document.getElementById('test-dm');
    const el = window.ZCMessages.createDmMessageElement({ id: 'sending-1', user_id: 7, username: 'Bob', content: 'hey' }, {}, 'D1');
    list.appendChild(el);
    return window.ZCMessages.editDmMessage('sending-1', 'D1', el);
  });
  assert.equal(refused, null);
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Message is still sending — try again in a moment.'));

  await page.evaluate(() => {
    const el = window.ZCMessages.createDmMessageElement({ id: 12, user_id: 7, username: 'Bob', content: 'same' }, {}, 'D1');
    document.getElementById('test-dm').appendChild(el);
    window.ZCMessages.editDmMessage(12, 'D1', el);
  });
  await page.keyboard.press('Enter');
  await page.evaluate(() => window.ZCMessages.editDmMessage(12, 'D1'));
  await page.keyboard.type('r');
  await page.keyboard.press('Enter');
  const edits = await waitForEvents(h.rec, 'edit-message');
  assert.deepEqual(edits, [{ messageId: 12, content: 'samer', code: 'D1' }]);
  assert.match(await page.$eval('.dm-float-msg-wrap[data-msg-id="12"] .dm-float-msg-content', (el) => el.innerHTML),
    /^samer <span class="dm-edited-tag">\(edited\)<\/span>$/);
});

test('mounting again over the same elements sends once; copying a selection writes codes and clean HTML', async () => {
  const { page } = h;
  h.rec.clear();
  await page.evaluate((code) => {
    const box = document.getElementById('room-float-input-' + code).parentNode.parentNode;
    window.ZCMessages.mountComposer(box, { kind: 'room', code });
  }, CODE);
  await run([{ type: 'once' }]);
  await send();
  await waitForEvents(h.rec, 'send-message');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.deepEqual(h.rec.named('send-message'), [{ code: CODE, content: 'once' }]);

  const copied = await page.evaluate(() => {
    const list = document.createElement('div');
    list.innerHTML = '<div class="message"><div class="message-content">hi <b>there</b> ' +
      '<img class="custom-emoji size-m" src="https://elsewhere.example/e.gif" alt="joy" title="joy"><button>React</button>' +
      '<script>x()</script></div></div><div class="message"><div class="message-content">two</div></div>';
    document.body.appendChild(list);
    const r = document.createRange();
    r.selectNodeContents(list);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    const dt = new DataTransfer();
    const ev = new ClipboardEvent('copy', { clipboardData: dt, cancelable: true });
    window.ZCMessages.copyMessageSelection(ev, list);
    list.remove();
    return { text: dt.getData('text/plain'), html: dt.getData('text/html'), stopped: ev.defaultPrevented };
  });
  assert.deepEqual(copied, { text: 'hi there :joy:\n\ntwo', html: 'hi <b>there</b> :joy:React<br>two', stopped: true });
});
