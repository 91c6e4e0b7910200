// DM events against the real server with socket.io-client: opening a conversation, the rights
// of the two parties against everyone else, blocks, the friends-only switch, buzz, read
// receipts, the DMs that arrived while away, and deleting a conversation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, sqlite, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';

const sql = (statement) => sqlite(server.db, statement);
const connect = (name) => recordingSocket(server, tokens[name], name);

let server;
const tokens = {};
const ids = {};
const NAMES = ['dana', 'eli', 'fay', 'gus', 'hana', 'ivo', 'jun', 'kit', 'lea', 'max', 'nia', 'oto'];

const seenEvent = (s, event) => s.events.some((e) => e.event === event);

// Opens the DM of two users as the first of them; answers its code.
async function openDm(s, targetName) {
  const answer = await ask(s, 'start-dm', { targetUserId: ids[targetName] });
  assert.equal(answer.success, true, JSON.stringify(answer));
  return answer.code;
}

async function withSockets(names, fn) {
  const socks = [];
  try {
    for (const n of names) socks.push(await connect(n));
    await fn(...socks);
  } finally {
    for (const s of socks) s.close();
  }
}

before(async () => {
  server = await new ChatServer().start();
  for (const name of NAMES) server.addUser(name, name + '-password-1');
  for (const name of NAMES) {
    tokens[name] = await server.token(name, name + '-password-1');
    ids[name] = Number(sql(`SELECT id FROM users WHERE username = '${name}'`));
  }
  tokens.admin = await server.token('admin', server.password);
  ids.admin = Number(sql("SELECT id FROM users WHERE username = 'admin'"));
});

after(async () => {
  await server.dispose();
});

test('start-dm opens one conversation per pair: the asker gets it, the partner learns it quietly', async () => {
  await withSockets(['dana', 'eli'], async (dana, eli) => {
    const code = await openDm(dana, 'eli');
    const opened = await next(dana, 'dm-opened', { where: (p) => p.code === code });
    assert.equal(opened.silent, false);
    assert.equal(opened.is_dm, true);
    assert.equal(opened.dm_target.id, ids.eli);
    assert.equal(opened.dm_target.username, 'eli');
    assert.equal(opened.dm_target.dmFriendsOnly, false);
    const quiet = await next(eli, 'dm-opened', { where: (p) => p.code === code });
    assert.equal(quiet.silent, true);
    assert.equal(quiet.dm_target.id, ids.dana, 'the partner sees the asker as its partner');

    // Either side asking again finds the same conversation, and the partner is not told twice.
    assert.equal(await openDm(eli, 'dana'), code);
    assert.equal(await openDm(dana, 'eli'), code);
    await next(dana, 'dm-opened', { where: (p) => p.code === code });
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(eli.events.filter((e) => e.event === 'dm-opened' && e.payload.silent).length, 0);
    assert.equal(sql(`SELECT COUNT(*) FROM channels WHERE is_dm = 1 AND code = '${code}'`), '1');
  });
});

test('each party\'s copy of a DM message names the other party as the partner', async () => {
  await withSockets(['nia', 'oto'], async (nia, oto) => {
    const code = await openDm(nia, 'oto');
    const sent = await ask(nia, 'send-message', { code, content: 'hello oto' });
    assert.equal(sent.success, true, JSON.stringify(sent));
    const own = await next(nia, 'new-message', { where: (p) => p.channelCode === code });
    const theirs = await next(oto, 'new-message', { where: (p) => p.channelCode === code });
    assert.deepEqual([own.message.dm_target.id, theirs.message.dm_target.id], [ids.oto, ids.nia]);
    assert.equal(theirs.message.content, 'hello oto');
  });
});

test('start-dm refuses bad payloads, oneself, unknown users and blocked pairs', async () => {
  await withSockets(['fay', 'gus'], async (fay, gus) => {
    const cases = [
      [undefined, /user id/],
      ['gus', /user id/],
      [{}, /user id/],
      [{ targetUserId: -3 }, /user id/],
      [{ targetUserId: 'abc' }, /user id/],
      [{ targetUserId: 1.5 }, /user id/],
      [{ targetUserId: ids.fay }, /yourself/],
      [{ targetUserId: 987654 }, /not found/i],
    ];
    for (const [payload, error] of cases) {
      const answer = await ask(fay, 'start-dm', payload);
      assert.equal(answer.success, false, JSON.stringify(payload));
      assert.match(answer.error, error, JSON.stringify(payload));
    }
    assert.equal(sql(`SELECT COUNT(*) FROM channels WHERE is_dm = 1 AND (dm_user_a = ${ids.fay} OR dm_user_b = ${ids.fay})`), '0');

    assert.equal((await ask(gus, 'block-user', { targetUserId: ids.fay })).success, true);
    for (const [from, to] of [[fay, 'gus'], [gus, 'fay']]) {
      const answer = await ask(from, 'start-dm', { targetUserId: ids[to] });
      assert.equal(answer.success, false);
      assert.match(answer.error, /cannot message/);
    }
    assert.equal(seenEvent(fay, 'dm-opened') || seenEvent(gus, 'dm-opened'), false);
  });
});

test('only the two parties may read, post, mark, buzz, open or delete a DM', async () => {
  await withSockets(['hana', 'ivo', 'jun'], async (hana, ivo, jun) => {
    const code = await openDm(hana, 'ivo');
    const sent = await ask(hana, 'send-message', { code, content: 'just for ivo' });
    assert.equal(sent.success, true, JSON.stringify(sent));
    const history = await ask(ivo, 'get-messages', { code });
    assert.equal(history.success, true);

    const attempts = [
      ['get-messages', { code }],
      ['send-message', { code, content: 'let me in' }],
      ['mark-read', { code, messageId: sent.id }],
      ['edit-message', { code, messageId: sent.id, content: 'changed' }],
      ['delete-message', { code, messageId: sent.id }],
      ['dm-window-open', { code }],
      ['dm-window-close', { code }],
      ['dm-buzz', { code }],
      ['delete-dm', { code }],
    ];
    for (const [event, payload] of attempts) {
      const answer = await ask(jun, event, payload);
      assert.equal(answer.success, false, event + ' must be refused: ' + JSON.stringify(answer));
    }
    assert.equal(seenEvent(jun, 'message-history') || seenEvent(jun, 'new-message') || seenEvent(jun, 'dm-buzz'), false);
    assert.equal(sql(`SELECT content FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = '${code}')`), 'just for ivo');

    // Bad codes are refused without touching anything.
    for (const payload of [undefined, {}, { code: '' }, { code: 'x'.repeat(65) }, { code: "dm-'; DROP TABLE channels;--" }, { code: 5 }]) {
      for (const event of ['dm-window-open', 'delete-dm', 'dm-buzz']) {
        const answer = await ask(hana, event, payload);
        assert.equal(answer.success, false, event + ' ' + JSON.stringify(payload));
      }
    }
    assert.equal((await ask(hana, 'dm-window-open', { code })).success, true);
    assert.equal((await ask(hana, 'dm-window-close', { code })).success, true);
  });
});

test('buzz reaches the partner only, once per five seconds', async () => {
  await withSockets(['kit', 'lea'], async (kit, lea) => {
    const code = await openDm(kit, 'lea');
    const first = await ask(kit, 'dm-buzz', { code });
    assert.equal(first.ok, true, JSON.stringify(first));
    const buzz = await next(lea, 'dm-buzz');
    assert.deepEqual(buzz, { channelCode: code, fromUserId: ids.kit, fromUsername: 'kit' });
    assert.equal(seenEvent(kit, 'dm-buzz'), false, 'the sender is not buzzed');

    const second = await ask(kit, 'dm-buzz', { code });
    assert.equal(second.ok, false);
    assert.match(second.error, /Wait/);
    // The partner has a cool-down of its own.
    assert.equal((await ask(lea, 'dm-buzz', { code })).ok, true);
  });
});

test('deleting a DM removes it with its messages and tells both parties', async () => {
  await withSockets(['max', 'dana'], async (max, dana) => {
    const code = await openDm(max, 'dana');
    await ask(max, 'send-message', { code, content: 'soon gone' });
    const channelId = sql(`SELECT id FROM channels WHERE code = '${code}'`);
    assert.equal((await ask(dana, 'delete-dm', { code })).success, true);
    assert.deepEqual(await next(max, 'channel-deleted', { where: (p) => p.code === code }), { code });
    assert.deepEqual(await next(dana, 'channel-deleted', { where: (p) => p.code === code }), { code });
    assert.equal(sql(`SELECT COUNT(*) FROM channels WHERE code = '${code}'`), '0');
    assert.equal(sql(`SELECT COUNT(*) FROM messages WHERE channel_id = ${channelId}`), '0');
    assert.equal((await ask(max, 'get-messages', { code })).success, false);
    // A new conversation starts empty.
    const again = await openDm(max, 'dana');
    assert.notEqual(again, code);
  });
});

test('the first window after being away hears of the DMs that arrived meanwhile, newest last', async () => {
  let gus = await connect('gus');
  const hana = await connect('hana');
  const ivo = await connect('ivo');
  try {
    const fromHana = await openDm(hana, 'gus');
    const fromIvo = await openDm(ivo, 'gus');
    await ask(hana, 'send-message', { code: fromHana, content: 'read already' });
    const readId = (await ask(gus, 'get-messages', { code: fromHana })).success && Number(sql(`SELECT MAX(id) FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = '${fromHana}')`));
    await ask(gus, 'mark-read', { code: fromHana, messageId: readId });
    const goneBefore = sql(`SELECT last_gone_at FROM dm_presence WHERE user_id = ${ids.gus}`);
    gus.close();
    for (let i = 0; i < 200 && sql(`SELECT last_gone_at FROM dm_presence WHERE user_id = ${ids.gus}`) === goneBefore; i++) {
      await new Promise((r) => setTimeout(r, 25));
    }

    await ask(ivo, 'send-message', { code: fromIvo, content: 'while you were out' });
    await ask(hana, 'send-message', { code: fromHana, content: 'me too' });
    gus = await connect('gus');
    const offline = await next(gus, 'offline-dms');
    assert.deepEqual(offline.threads.map((t) => t.code), [fromIvo, fromHana]);
    assert.equal(offline.threads[1].dm_target.username, 'hana');

    // A second window of the same user is not told again.
    const gus2 = await connect('gus');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(seenEvent(gus2, 'offline-dms'), false);
    gus2.close();
  } finally {
    gus.close();
    hana.close();
    ivo.close();
  }
});

test('blocked pairs cannot post or buzz in their existing DM', async () => {
  await withSockets(['jun', 'kit'], async (jun, kit) => {
    const code = await openDm(jun, 'kit');
    assert.equal((await ask(jun, 'send-message', { code, content: 'before' })).success, true);
    assert.equal((await ask(kit, 'block-user', { targetUserId: ids.jun })).success, true);
    for (const [s, event, payload] of [[jun, 'send-message', { code, content: 'after' }], [kit, 'send-message', { code, content: 'me neither' }], [jun, 'dm-buzz', { code }]]) {
      const answer = await ask(s, event, payload);
      assert.equal(answer.success, false, event);
      assert.match(answer.error, /cannot message/);
    }
    assert.equal(sql(`SELECT group_concat(content) FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = '${code}')`), 'before');
  });
});

test('friends-only: strangers are refused, friends, admins and answers to the user pass', async () => {
  await withSockets(['lea', 'max', 'eli', 'admin'], async (lea, max, eli, admin) => {
    assert.equal((await ask(lea, 'update-user-privacy-setting', { key: 'dm_friends_only', value: true })).success, true);
    // The DM opens (the window shows the lock), but posting and buzzing are refused.
    const code = await openDm(max, 'lea');
    const opened = await next(max, 'dm-opened', { where: (p) => p.code === code });
    assert.equal(opened.dm_target.dmFriendsOnly, true);
    assert.equal(opened.dm_target.friendsOnlyGrace, false);
    for (const [event, payload] of [['send-message', { code, content: 'hi' }], ['dm-buzz', { code }]]) {
      const answer = await ask(max, event, payload);
      assert.equal(answer.success, false, event);
      assert.match(answer.error, /only accepts messages from friends/);
    }

    // When she writes first, he may answer, and he is told so.
    assert.equal((await ask(lea, 'send-message', { code, content: 'hello stranger' })).success, true);
    assert.deepEqual(await next(max, 'dm-friends-grace'), { partnerId: ids.lea, active: true });
    assert.equal((await ask(max, 'send-message', { code, content: 'hello back' })).success, true);

    // A friend passes.
    const friendCode = await openDm(eli, 'lea');
    assert.equal((await ask(eli, 'send-friend-request', { targetUserId: ids.lea })).success, true);
    assert.equal((await ask(eli, 'send-message', { code: friendCode, content: 'not yet' })).success, false);
    assert.equal((await ask(lea, 'friend-request-action', { requesterId: ids.eli, action: 'accept' })).success, true);
    assert.equal((await ask(eli, 'send-message', { code: friendCode, content: 'now friends' })).success, true);

    // An administrator passes.
    const adminCode = await openDm(admin, 'lea');
    assert.equal((await ask(admin, 'send-message', { code: adminCode, content: 'from the team' })).success, true);
  });
});

test('read receipts: marking read tells the partner, unless the server turned them off', async () => {
  await withSockets(['fay', 'hana'], async (fay, hana) => {
    const code = await openDm(fay, 'hana');
    const sent = await ask(fay, 'send-message', { code, content: 'did you see this?' });
    assert.equal((await ask(hana, 'mark-read', { code, messageId: sent.id })).success, true);
    assert.deepEqual(await next(fay, 'dm-message-read'), { channelCode: code, messageId: sent.id });
    assert.equal(seenEvent(hana, 'dm-message-read'), false);
    hana.emit('get-messages', { code });
    fay.emit('get-messages', { code });
    const own = await next(fay, 'message-history', { where: (p) => p.channelCode === code });
    assert.equal(own.dmReadReceipts.otherReadUpTo, sent.id);

    server.setSetting('dm_read_status', 'false');
    const later = await ask(fay, 'send-message', { code, content: 'and this?' });
    await ask(hana, 'mark-read', { code, messageId: later.id });
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(seenEvent(fay, 'dm-message-read'), false);
  });
});
