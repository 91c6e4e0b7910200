// The composer and the live message events against the real chat server: what the user
// formats goes out as tagged text, comes back as "new-message" and shows rendered; an edit
// comes back as "message-edited".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, bootedPage, haveServer, until } from '../lib/harness.mjs';

const CODE = 'general';
let server;
let h;

before(async () => {
  if (!haveServer()) return;
  server = new ChatServer();
  await server.start();
  const login = await server.login();
  h = await bootedPage();
  await h.page.addScriptTag({ url: '/js/socket.io.min.js' });
  await h.page.evaluate(({ url, token, user, code }) => {
    const core = window.__zcCore;
    const S = core.S;
    for (const el of document.body.children) el.style.display = 'none';
    S.user = user;
    S.apiBase = url;
    const win = document.createElement('div');
    const list = document.createElement('div');
    list.className = 'room-float-messages';
    const box = document.createElement('div');
    win.append(list, box);
    document.body.prepend(win);
    S.roomModals[code] = win;
    S.roomModalStates[code] = { visible: true, minimized: false, replyingTo: null, whisperTarget: null };
    core.setHook('appendRoomMessage', (m, c) => {
      if (!list.querySelector('[data-msg-id="' + m.id + '"]')) list.appendChild(window.ZCMessages.createRoomMessageElement(m, c));
    });
    core.setHook('markRoomRead', () => {});
    window.ZCMessages.mountComposer(box, { kind: 'room', code });
    const socket = window.io(url, { transports: ['websocket'], auth: { token } });
    S.socket = socket;
    core.installDispatcher(socket);
    socket.on('connect', () => socket.emit('request-online-users', { code }));
  }, { url: server.url, token: login.token, user: login.user, code: CODE });
  await until(h.page, () => window.__zcCore.S.socket.connected);
});

after(async () => {
  if (h) await h.close();
  if (server) await server.dispose();
});

test('a formatted message and its edit travel through the server and show rendered', { skip: !haveServer() }, async () => {
  const { page } = h;
  const ed = '#room-float-input-' + CODE;
  await page.focus(ed);
  await page.keyboard.type('plain ');
  await page.click('#room-float-fmt-toolbar-' + CODE + ' .fmt-btn[data-cmd="bold"]');
  await page.keyboard.type('bold');
  await page.click('#room-float-fmt-toolbar-' + CODE + ' .fmt-btn[data-cmd="bold"]');
  await page.keyboard.type(' <i>x</i> **md**');
  await page.keyboard.press('Enter');
  const sel = '.room-float-messages .message[data-raw-content^="plain"]';
  await page.waitForSelector(sel);
  const shown = await page.$eval(sel, (el) => ({ raw: el.dataset.rawContent, html: el.querySelector('.message-content').innerHTML }));
  assert.deepEqual(shown, {
    raw: 'plain [b]bold[/b] <i>x</i> **md**',
    html: 'plain <strong>bold</strong> &lt;i&gt;x&lt;/i&gt; <strong>md</strong>',
  });

  const id = await page.$eval(sel, (el) => el.dataset.msgId);
  await page.evaluate(({ code, id }) => window.ZCMessages.editRoomMessage(code, id), { code: CODE, id });
  await page.keyboard.type(' again');
  await page.keyboard.press('Enter');
  // The server's "message-edited" is what the other windows apply; this one applies it too.
  await until(page, (id) => {
    const el = document.querySelector('.message[data-msg-id="' + id + '"] .message-content');
    return el && el.textContent.includes('md again') && el.querySelectorAll('.edited-tag').length === 1;
  }, id);
  const raw = await page.$eval('.message[data-msg-id="' + id + '"]', (el) => el.dataset.rawContent);
  assert.equal(raw, 'plain [b]bold[/b] <i>x</i> **md** again');
});
