// Message elements and live message events in Chromium, from fixture messages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootedPage } from '../lib/harness.mjs';

let h;

before(async () => {
  h = await bootedPage();
  await h.page.evaluate(() => {
    const S = window.__zcCore.S;
    S.user = { id: 7, username: 'Bob', avatar: '/uploads/me.png', highlightTier: 'gold' };
    S.apiBase = 'https://srv.example';
    S.localNicknames = { 8: 'Annie' };
    S.blockedUserIds = new Set([66]);
    S.roomOnlineUsers.R1 = [{ id: 8, username: 'ana', status: 'online', highlightTier: 'ruby' }];
    S.roomModalStates.R1 = { visible: true, minimized: false, showTimestamps: false };
    const win = document.createElement('div');
    document.body.appendChild(win);
    S.roomModals.R1 = win;
    window.__calls = [];
    for (const name of ['appendRoomMessage', 'markRoomRead', 'playNotifySound', 'redraw:roomList', 'dmIncomingMessage',
      'dmConfirmEcho', 'openCameraWindow']) {
      window.__zcCore.setHook(name, (...args) => {
        window.__calls.push([name, ...args.filter((a) => a !== undefined).map((a) => (a && a.id !== undefined ? a.id : a))]);
      });
    }
    // A stand-in connection: the dispatcher installs every registered handler on it.
    window.__handlers = {};
    window.__zcCore.installDispatcher({ on: (n, f) => (window.__handlers[n] = window.__handlers[n] || []).push(f) });
    window.__fire = (name, payload) => (window.__handlers[name] || []).forEach((f) => f(payload));
  });
});

after(async () => {
  await h.close();
});

test('a room message carries its classes, data, header pieces and styled content', async () => {
  const got = await h.page.evaluate(() => {
    const el = window.ZCMessages.createRoomMessageElement({
      id: 31, user_id: 8, username: 'ana', content: 'hello **there**', created_at: '2026-12-26T09:05:00Z',
      edited_at: '2026-12-26T09:06:00Z', pinned: true, is_archived: true, subColor: '#aa0000', role: { name: 'Mod', color: '#00aa00' },
      replyContext: { id: 30, user_id: 9, username: 'cy', content: '**' + 'z'.repeat(100) + '**' },
      link_preview: { url: 'https://x.example/', title: 'X <site>', description: 'd', siteName: 'XS', image: 'https://x.example/i.png' },
      msg_styles: { bold: true, size: 3, color: '#123456', font: 'vibes' },
    }, 'R1');
    const q = (s) => el.querySelector(s);
    return {
      cls: el.className, data: { ...el.dataset },
      author: q('.message-author').textContent, authorColor: q('.message-author').style.color,
      online: !!q('.message-status-indicator.status-online'),
      badge: [q('.msg-role-badge').textContent, q('.msg-role-badge').style.color],
      timeHidden: q('.message-time').style.display, pin: q('[title="Pinned"]').textContent, shield: !!q('[title="Protected"]'),
      content: q('.message-content').innerHTML,
      style: [q('.message-content').style.fontWeight, q('.message-content').style.fontSize, q('.message-content').dataset.originalColor,
        q('.message-content').style.fontFamily],
      reply: [q('.reply-banner').dataset.replyMsgId, q('.reply-banner-preview').textContent],
      card: [q('.link-preview-card').href, q('.link-preview-title').textContent],
      avatar: q('.message-avatar').textContent,
    };
  });
  assert.equal(got.cls, 'message pinned archived premium-highlight');
  assert.deepEqual(got.data, {
    userId: '8', msgId: '31', rawContent: 'hello **there**', timestamp: String(Date.parse('2026-12-26T09:05:00Z')), pinned: '1',
    archived: '1', hlTier: 'ruby',
  });
  assert.equal(got.author, 'Annie');
  assert.equal(got.authorColor, 'rgb(170, 0, 0)');
  assert.equal(got.online, true);
  assert.deepEqual(got.badge, ['Mod', 'rgb(170, 0, 0)']);
  assert.equal(got.timeHidden, 'none');
  assert.equal(got.pin, '📌');
  assert.equal(got.shield, true);
  assert.equal(got.content, 'hello <strong>there</strong> <span class="edited-tag" title="Edited">(edited)</span>');
  assert.deepEqual(got.style, ['bold', '25.5px', '#123456', '"Great Vibes", cursive']);
  assert.deepEqual(got.reply, ['30', 'z'.repeat(80) + '…']);
  assert.deepEqual(got.card, ['https://x.example/', 'X <site>']);
  assert.equal(got.avatar, 'A');
});

test('blocked authors, whispers, highlight sources and hostile fields', async () => {
  const got = await h.page.evaluate(() => {
    const make = (m) => window.ZCMessages.createRoomMessageElement(m, 'R1');
    const blocked = make({ id: 1, user_id: 66, username: 'troll', content: 'x' });
    const out = make({ id: 2, user_id: 7, username: 'Bob', content: 'psst', is_whisper: true, whisper_to: 8, whisper_to_username: 'ana' });
    const inc = make({ id: 3, user_id: 9, username: 'cy', content: 'psst', is_whisper: true, whisper_to: 7, whisper_to_username: 'Bob' });
    const hook = make({ id: 4, user_id: 8, username: 'ana', content: 'x', is_webhook: true });
    const evil = make({
      id: 5, user_id: 10, username: '<img src=x onerror=alert(1)>', avatar: 'javascript:alert(1)', avatar_shape: 'x" onclick="y',
      role: { name: '<b>r</b>', color: 'red;background:url(x)' }, subColor: 'expression(1)', highlightTier: 'a b"',
      link_preview: { url: 'javascript:alert(1)', title: 't' }, content: 'ok',
    });
    return {
      blocked: [blocked.className, blocked.innerHTML, blocked.dataset.msgId],
      out: [out.className, out.querySelector('.whisper-tag').textContent, out.dataset.whisperTo, out.dataset.whisperToName],
      inc: [inc.className, inc.querySelector('.whisper-tag').textContent],
      own: out.dataset.hlTier, hook: hook.classList.contains('premium-highlight'),
      evil: {
        imgs: evil.querySelectorAll('img').length, author: evil.querySelector('.message-author').textContent,
        avatarClass: evil.querySelector('.message-avatar').className, badge: evil.querySelector('.msg-role-badge').innerHTML,
        styles: Array.from(evil.querySelectorAll('[style]')).map((e) => e.getAttribute('style')),
        card: !!evil.querySelector('.link-preview-card'), cls: evil.className,
      },
    };
  });
  assert.deepEqual(got.blocked, ['message user-blocked-hidden', '', '1']);
  assert.deepEqual(got.out, ['message premium-highlight whisper-message whisper-outgoing', '🤫 Whisper to Annie', '8', 'ana']);
  assert.deepEqual(got.inc, ['message whisper-message whisper-incoming', '🤫 Whisper from cy']);
  assert.equal(got.own, 'gold');
  assert.equal(got.hook, false);
  assert.equal(got.evil.imgs, 0);
  assert.equal(got.evil.author, '<img src=x onerror=alert(1)>');
  assert.equal(got.evil.avatarClass, 'message-avatar avatar-circle');
  assert.equal(got.evil.badge, '&lt;b&gt;r&lt;/b&gt;');
  assert.ok(got.evil.styles.every((s) => !/url\(|expression/.test(s)), got.evil.styles.join(' | '));
  assert.equal(got.evil.card, false);
  assert.equal(got.evil.cls, 'message');
});

test('system lines: join and leave, coloured names, gifts, presence, stream notices', async () => {
  const got = await h.page.evaluate(() => {
    const S = window.__zcCore.S;
    const list = S.roomModals.R1;
    list.innerHTML = '';
    const make = (m) => {
      const el = window.ZCMessages.createRoomMessageElement({ system: true, ...m }, 'R1');
      list.appendChild(el);
      return el;
    };
    const cases = [
      make({ id: 1, user_id: 8, username: 'ana', content: 'ana joined the room.', sub_color: '#ff0000' }),
      make({ id: 2, content: 'ana joined the room' }),
      make({ id: 3, content: 'ana b thanked ana {{badge_icon}}', name_colors: { ana: '#ff0000', 'ana b': 'bad' },
        badge_icon: '/b.png' }),
      make({ id: 4, content: '🎁  ana sent <b>a rose</b>', gift_event: true, mic_gift: { giftId: 1 } }),
      make({ id: 5, content: '💤 ana is away from keyboard' }),
      make({ id: 6, user_id: 8, username: 'ana', content: '📷 ana turned on their camera.' }),
      make({ id: 7, user_id: 7, username: 'Bob', content: '🖥️ Bob started sharing their screen.' }),
    ];
    const view = list.querySelector('.system-stream-view');
    const before = view ? [view.title, view.dataset.kind, view.dataset.uid, view.textContent] : null;
    make({ id: 8, user_id: 8, username: 'ana', content: '📷 ana turned off their camera.' });
    return {
      cls: cases.map((e) => e.className),
      html: cases.map((e) => e.innerHTML),
      view: before, viewViews: list.querySelectorAll('.system-stream-view').length,
      ended: [view.textContent, view.disabled, view.title, view.classList.contains('is-ended')],
    };
  });
  assert.deepEqual(got.cls, [
    'system-message join-leave-msg', 'system-message', 'system-message', 'system-message gift-message mic-gift-message',
    'system-message system-presence', 'system-message system-stream system-stream--camera system-stream--on',
    'system-message system-stream system-stream--screen system-stream--on',
  ]);
  assert.equal(got.html[0], '<span style="color:#ff0000;font-weight:600">ana</span> joined the room.');
  assert.equal(got.html[2], '<span style="color:var(--text-muted);font-weight:600">ana b</span> thanked ' +
    '<span style="color:#ff0000;font-weight:600">ana</span> <img class="system-badge-icon" src="https://srv.example/b.png" alt="" ' +
    'style="height:1em;width:auto;vertical-align:middle">');
  assert.equal(got.html[3], '<span class="gift-message-icon">🎁</span><span class="gift-message-text">ana sent &lt;b&gt;a rose&lt;/b&gt;</span>');
  assert.match(got.html[4], /^<span class="system-pill"><span class="system-pill-glyph" aria-hidden="true">💤<\/span> ana is away/);
  assert.deepEqual(got.view, ["View ana's camera", 'camera', '8', 'View']);
  assert.equal(got.viewViews, 1, 'no View button on one\'s own stream');
  assert.deepEqual(got.ended, ['Ended', true, 'Camera is off', true]);
});

test('DM messages: own and grouped bubbles, envelopes, buzz, gift and hidden system lines', async () => {
  const got = await h.page.evaluate(() => {
    const make = (m, o) => window.ZCMessages.createDmMessageElement(m, o, 'D1');
    const partner = { id: 8, username: 'ana', avatar: '/uploads/ana.png' };
    const own = make({ id: 1, user_id: 7, username: 'Bob', content: 'hi', created_at: '2026-12-26T10:00:00Z' }, { dmTarget: partner });
    const theirs = make({ id: 2, user_id: 8, username: 'ana', content: 'yo', edited_at: 'x' }, { dmTarget: partner });
    const grouped = make({ id: 3, user_id: 8, username: 'ana', content: 'more' }, { isGrouped: true, dmTarget: partner });
    const env = make({ id: 4, user_id: 8, content: JSON.stringify({ v: 2, iv: 'aaaaaaaaaaaaaaaa', ct: 'bbbbbbbb' }) }, {});
    const buzz = make({ id: 5, user_id: 7, username: 'Bob', content: 'BUZZ!', is_buzz: true }, {});
    const gift = make({ id: 6, system: true, gift_event: true, content: 'ana sent <i>x</i>' }, {});
    const sys = make({ id: 7, system: true, content: 'whatever' }, {});
    const order = (el) => Array.from(el.children).map((c) => c.className);
    return {
      own: [own.className, order(own), own.querySelector('.dm-float-av-img').getAttribute('src')],
      theirs: [order(theirs), theirs.querySelector('.dm-float-av-img').getAttribute('src'),
        theirs.querySelector('.dm-float-msg-name').textContent, theirs.querySelector('.dm-float-msg-content').innerHTML],
      grouped: [grouped.className, grouped.querySelector('.dm-float-av-col').innerHTML, !!grouped.querySelector('.dm-float-msg-meta'),
        !!grouped.querySelector('.dm-float-grouped-time')],
      env: [env.querySelector('.e2e-decrypt-fail .e2e-fix-hint').textContent, env.dataset.rawContent],
      buzz: buzz.className, gift: [gift.className, gift.innerHTML], sys: [sys.className, sys.innerHTML],
    };
  });
  assert.deepEqual(got.own, ['dm-float-msg-wrap dm-float-msg-wrap-own premium-highlight',
    ['dm-float-msg dm-float-msg-own', 'dm-float-av-col'], 'https://srv.example/uploads/me.png']);
  assert.deepEqual(got.theirs, [['dm-float-av-col', 'dm-float-msg'], 'https://srv.example/uploads/ana.png', 'Annie',
    'yo <span class="dm-edited-tag">(edited)</span>']);
  assert.deepEqual(got.grouped, ['dm-float-msg-wrap dm-float-msg-wrap-grouped', '', false, true]);
  assert.deepEqual(got.env, ['(tap to fix)', '[Encrypted — unable to decrypt]']);
  assert.equal(got.buzz, 'dm-float-msg-wrap dm-float-msg-wrap-own dm-float-msg-wrap-buzz');
  assert.deepEqual(got.gift, ['dm-float-msg-wrap dm-gift-notice', 'ana sent &lt;i&gt;x&lt;/i&gt;']);
  assert.deepEqual(got.sys, ['dm-float-msg-wrap dm-system-hidden', '']);
});

test('live events: new messages, mentions, unread counts, edits, deletes and previews', async () => {
  const got = await h.page.evaluate(() => {
    const S = window.__zcCore.S;
    const list = S.roomModals.R1;
    list.innerHTML = '';
    S.channels = [{ code: 'R1', name: 'one' }, { code: 'R2', name: 'two', unreadCount: 1 }, { code: 'D1', is_dm: true, dm_target: { id: 8, username: 'ana' } }];
    const out = {};
    const take = () => window.__calls.splice(0).map((c) => c.join(' '));
    window.__calls.length = 0;
    window.__fire('new-message', { channelCode: 'R1', message: { id: 40, user_id: 8, username: 'ana', content: 'hey @BOB!' } });
    window.__fire('new-message', { channelCode: 'R1', message: { id: 41, user_id: 8, username: 'ana', content: 'mail x@bob.' } });
    window.__fire('new-message', { channelCode: 'R1', message: { id: 42, user_id: 7, username: 'Bob', content: '@bob me' } });
    out.active = take();
    window.__fire('new-message', { channelCode: 'ZZ', message: { id: 1, user_id: 8, content: 'x' } });
    window.__fire('new-message', { channelCode: 'R1' });
    out.ignored = take();
    S.roomModalStates.R1.minimized = true;
    const dot = document.createElement('span');
    dot.id = 'room-float-unread-dot-R1';
    document.body.appendChild(dot);
    window.__fire('new-message', { channelCode: 'R1', message: { id: 43, user_id: 8, content: 'x' } });
    out.minimized = [S.roomModalStates.R1.unreadCount, dot.textContent, take()];
    S.roomModalStates.R1.minimized = false;
    window.__fire('new-message', { channelCode: 'R2', message: { id: 9, user_id: 8, content: 'x' } });
    out.list = [S.channels[1].unreadCount, take()];
    window.__fire('new-message', { channelCode: 'D1', message: { id: 10, user_id: 8, content: 'x' } });
    window.__fire('new-message', { channelCode: 'D1', message: { id: 11, user_id: 7, content: 'x' } });
    out.dm = take();

    const add = (m) => list.appendChild(window.ZCMessages.createRoomMessageElement(m, 'R1'));
    add({ id: 50, user_id: 8, username: 'ana', content: 'old' });
    add({ id: 51, user_id: 8, username: 'ana', content: 'keep' }).classList.add('room-editing');
    add({ id: 52, user_id: 8, username: 'ana', content: 'bye' });
    window.__fire('message-edited', { channelCode: 'R1', messageId: 50, content: '**new**' });
    window.__fire('message-edited', { channelCode: 'R1', messageId: 51, content: 'changed' });
    window.__fire('message-deleted', { channelCode: 'R1', messageId: 52 });
    window.__fire('link-preview-ready', { messageId: 50, preview: { url: 'https://p.example/', title: 'P' } });
    window.__fire('link-preview-ready', { messageId: 50, preview: { url: 'https://p.example/', title: 'P' } });
    const m50 = list.querySelector('[data-msg-id="50"]');
    out.edited = [m50.querySelector('.message-content').innerHTML, m50.dataset.rawContent,
      list.querySelector('[data-msg-id="51"] .message-content').textContent, !!list.querySelector('[data-msg-id="52"]'),
      m50.querySelectorAll('.link-preview-card').length];
    S.roomModalStates.R1.visible = false;
    window.__fire('message-deleted', { channelCode: 'R1', messageId: 50 });
    out.hiddenDelete = !!list.querySelector('[data-msg-id="50"]');
    S.roomModalStates.R1.visible = true;
    return out;
  });
  assert.deepEqual(got.active, ['appendRoomMessage 40 R1', 'playNotifySound mention', 'markRoomRead R1 40',
    'appendRoomMessage 41 R1', 'playNotifySound mention', 'markRoomRead R1 41', 'appendRoomMessage 42 R1', 'markRoomRead R1 42']);
  assert.deepEqual(got.ignored, []);
  assert.deepEqual(got.minimized, [1, '1', ['appendRoomMessage 43 R1', 'redraw:roomList']]);
  assert.deepEqual(got.list, [2, ['redraw:roomList']]);
  assert.deepEqual(got.dm, ['dmIncomingMessage 10 D1 8', 'dmConfirmEcho 11 D1']);
  assert.deepEqual(got.edited, ['<strong>new</strong> <span class="edited-tag" title="Edited">(edited)</span>', '**new**', 'keep', false, 1]);
  assert.equal(got.hiddenDelete, true);
});
