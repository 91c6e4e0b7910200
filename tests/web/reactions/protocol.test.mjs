// Reactions, whispers and the emoji routes against the real server with socket.io-client:
// who may react or whisper, what a bad payload gets, and who receives what.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, sqlite, recordingSocket, nextEvent as next, ask } from '../../lib/server.mjs';
import { addEmoji, addEmojiCategory } from '../../lib/state.mjs';

const sql = (statement) => sqlite(server.db, statement);
const connect = (name) => recordingSocket(server, tokens[name], name);

let server;
const tokens = {};
const ids = {};

async function enter(s, code) {
  await ask(s, 'join-channel', { code });
  const a = await ask(s, 'request-online-users', { code });
  assert.equal(a.success, true, JSON.stringify(a));
}

async function api(method, path, name, body) {
  const r = await fetch(server.url + path, {
    method,
    headers: { ...(name ? { Authorization: 'Bearer ' + tokens[name] } : {}), ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  return { status: r.status, body: await r.json().catch(() => null) };
}

const names = ['ana', 'ben', 'cyd', 'dee'];

before(async () => {
  server = await new ChatServer().start();
  for (const n of names) server.addUser(n, n + '-password-1');
  for (const n of names) tokens[n] = await server.token(n, n + '-password-1');
  tokens.admin = await server.token('admin', server.password);
  for (const n of names) ids[n] = Number(sql(`SELECT id FROM users WHERE username = '${n}'`));
});

after(async () => {
  await server.dispose();
});

test('a reaction toggles per user and emoji, reaches the room, comes with the history and goes with its message', async () => {
  const ana = await connect('ana');
  const ben = await connect('ben');
  try {
    await enter(ana, 'lounge');
    await enter(ben, 'lounge');
    const sent = await ask(ana, 'send-message', { code: 'lounge', content: 'react to me' });
    const messageId = sent.id;
    const first = await ask(ben, 'toggle-reaction', { code: 'lounge', messageId, emoji: '👍' });
    assert.equal(first.success, true, JSON.stringify(first));
    const seen = await next(ana, 'reactions-updated', { where: (p) => p.messageId === messageId && p.reactions.length === 1 });
    assert.equal(seen.channelCode, 'lounge');
    assert.deepEqual(seen.reactions.map((r) => [r.emoji, r.user_id, r.username]), [['👍', ids.ben, 'ben']]);
    await ask(ana, 'toggle-reaction', { code: 'lounge', messageId, emoji: '👍' });
    await ask(ana, 'toggle-reaction', { code: 'lounge', messageId: String(messageId), emoji: '❤️' });
    const both = await next(ben, 'reactions-updated', { where: (p) => p.messageId === messageId && p.reactions.length === 3 });
    assert.deepEqual(both.reactions.map((r) => r.username + r.emoji), ['ben👍', 'ana👍', 'ana❤️']);
    // The same toggle again takes it away.
    const off = await ask(ben, 'toggle-reaction', { code: 'lounge', messageId, emoji: '👍' });
    assert.deepEqual(off.reactions.map((r) => r.username + r.emoji), ['ana👍', 'ana❤️']);
    assert.equal(sql(`SELECT COUNT(*) FROM message_reactions WHERE message_id = ${messageId}`), '2');
    // The history carries them with the message.
    const history = await new Promise((resolve) => {
      ben.once('message-history', resolve);
      ben.emit('get-messages', { code: 'lounge' });
    });
    const stored = history.messages.find((m) => m.id === messageId);
    assert.deepEqual(stored.reactions.map((r) => r.username + r.emoji), ['ana👍', 'ana❤️']);
    // Deleting the message takes its reactions with it.
    await ask(ana, 'delete-message', { code: 'lounge', messageId });
    assert.equal(sql(`SELECT COUNT(*) FROM message_reactions WHERE message_id = ${messageId}`), '0');
  } finally {
    ana.close();
    ben.close();
  }
});

test('reactions are refused for outsiders, bad payloads and things that are not emoji', async () => {
  const admin = await connect('admin');
  const cyd = await connect('cyd');
  try {
    await enter(admin, 'staff-room');
    const sent = await ask(admin, 'send-message', { code: 'staff-room', content: 'staff only' });
    const general = Number(sql("SELECT id FROM messages WHERE channel_id = (SELECT id FROM channels WHERE code = 'general') LIMIT 1"));
    const cases = [
      [{ code: 'staff-room', messageId: sent.id, emoji: '👍' }, 'Room not found.'],
      [{ code: 'lounge', messageId: sent.id, emoji: '👍' }, 'Message not found.'],
      [{ code: 'lounge', messageId: 0, emoji: '👍' }, 'A message id is needed.'],
      [{ messageId: sent.id, emoji: '👍' }, 'A room code is needed.'],
      [{ code: "lounge' OR 1=1", messageId: sent.id, emoji: '👍' }, 'A room code is needed.'],
      [{ code: 'general', messageId: general, emoji: 'hello' }, 'That is not an emoji.'],
      [{ code: 'general', messageId: general, emoji: '<img src=x>' }, 'That is not an emoji.'],
      [{ code: 'general', messageId: general, emoji: '' }, 'That is not an emoji.'],
      [{ code: 'general', messageId: general, emoji: ':nosuch:' }, 'That is not an emoji.'],
      [{ code: 'general', messageId: general, emoji: '👍'.repeat(20) }, 'That is not an emoji.'],
    ];
    await ask(cyd, 'join-channel', { code: 'general' });
    await ask(cyd, 'join-channel', { code: 'lounge' });
    for (const [payload, error] of cases) {
      const a = await ask(cyd, 'toggle-reaction', payload);
      assert.deepEqual(a, { success: false, error }, JSON.stringify(payload));
    }
    assert.equal(sql('SELECT COUNT(*) FROM message_reactions'), '0');
    // A custom emoji's code and its ":name:" form are accepted; keycaps and joined emoji too.
    await addEmoji(server, { token: tokens.admin }, 'biggrin', { code: '=D>' });
    for (const emoji of ['=D>', ':BigGrin:', '#️⃣', '😶‍🌫️', '👍🏽']) {
      const a = await ask(cyd, 'toggle-reaction', { code: 'general', messageId: general, emoji });
      assert.equal(a.success, true, emoji + ' ' + JSON.stringify(a));
    }
  } finally {
    admin.close();
    cyd.close();
  }
});

test('in a DM only the two parties react, and both hear of it', async () => {
  const ana = await connect('ana');
  const dee = await connect('dee');
  const ben = await connect('ben');
  try {
    ana.emit('start-dm', { targetUserId: ids.dee });
    const { code } = await next(ana, 'dm-opened');
    const sent = await ask(ana, 'send-message', { code, content: 'hey dee' });
    assert.equal(sent.success, true);
    const messageId = sent.id;
    assert.deepEqual(await ask(ben, 'toggle-reaction', { code, messageId, emoji: '👍' }),
      { success: false, error: 'Room not found.' });
    assert.equal((await ask(dee, 'toggle-reaction', { code, messageId, emoji: '😮' })).success, true);
    for (const s of [ana, dee]) {
      const p = await next(s, 'reactions-updated', { where: (x) => x.channelCode === code });
      assert.deepEqual(p.reactions.map((r) => [r.emoji, r.username]), [['😮', 'dee']]);
    }
    assert.ok(!ben.events.some((e) => e.event === 'reactions-updated'));
  } finally {
    for (const s of [ana, dee, ben]) s.close();
  }
});

test('a whisper reaches only its author and target, and only the author deletes it for both', async () => {
  const ana = await connect('ana');
  const ben = await connect('ben');
  const cyd = await connect('cyd');
  const dee = await connect('dee');
  try {
    for (const s of [ana, ben, cyd]) await enter(s, 'music-hall');
    await ask(dee, 'join-channel', { code: 'music-hall' });
    const a = await ask(ana, 'whisper-message', { code: 'music-hall', targetUserId: ids.ben, content: 'psst' });
    assert.equal(a.success, true, JSON.stringify(a));
    const got = await next(ben, 'whisper-message');
    const own = await next(ana, 'whisper-message');
    assert.equal(got.channelCode, 'music-hall');
    assert.equal(got.message.id, a.id);
    assert.ok(a.id > 1e12, 'whisper ids stay clear of message ids');
    assert.equal(got.message.is_whisper, true);
    assert.equal(got.message.whisper_to, ids.ben);
    assert.equal(got.message.whisper_to_username, 'ben');
    assert.equal(own.message.content, 'psst');
    // Not for bystanders, and not in the room's history.
    s_noWhisper(cyd);
    const history = await new Promise((resolve) => {
      cyd.once('message-history', resolve);
      cyd.emit('get-messages', { code: 'music-hall' });
    });
    assert.ok(!history.messages.some((m) => m.content === 'psst'));

    const refusals = [
      [ana, { code: 'music-hall', targetUserId: ids.dee, content: 'hi' }, 'That user is not in this room.'],
      [ana, { code: 'music-hall', targetUserId: ids.ana, content: 'hi' }, 'You cannot whisper to yourself.'],
      [ana, { code: 'music-hall', targetUserId: ids.ben, content: '   ' }, 'A message needs text.'],
      [ana, { code: 'music-hall', targetUserId: ids.ben, content: 'x'.repeat(4001) }, 'Message is too long (at most 4000 characters).'],
      [ana, { code: 'music-hall', content: 'hi' }, 'A whisper needs a recipient.'],
      [dee, { code: 'music-hall', targetUserId: ids.ben, content: 'hi' }, 'Open the room first.'],
    ];
    for (const [s, payload, error] of refusals) assert.deepEqual(await ask(s, 'whisper-message', payload), { success: false, error });
    assert.equal((await ask(cyd, 'block-user', { targetUserId: ids.ana })).success, true);
    assert.deepEqual(await ask(ana, 'whisper-message', { code: 'music-hall', targetUserId: ids.cyd, content: 'hi' }),
      { success: false, error: 'You cannot whisper to this user.' });

    // The recipient cannot delete it on the server; the author can, and both hear of it.
    assert.deepEqual(await ask(ben, 'delete-whisper', { code: 'music-hall', messageId: a.id, targetUserId: ids.ben }),
      { success: false, error: 'Whisper not found.' });
    assert.deepEqual(await ask(ana, 'delete-whisper', { code: 'music-hall', messageId: a.id, targetUserId: ids.cyd }),
      { success: false, error: 'Whisper not found.' });
    assert.equal((await ask(ana, 'delete-whisper', { code: 'music-hall', messageId: a.id, targetUserId: ids.ben })).success, true);
    assert.deepEqual(await next(ben, 'whisper-deleted'), { channelCode: 'music-hall', messageId: a.id });
    assert.deepEqual(await next(ana, 'whisper-deleted'), { channelCode: 'music-hall', messageId: a.id });
    assert.ok(!cyd.events.some((e) => e.event.startsWith('whisper')), 'the bystander heard nothing');
  } finally {
    for (const s of [ana, ben, cyd, dee]) s.close();
  }
});

function s_noWhisper(s) {
  assert.ok(!s.events.some((e) => e.event === 'whisper-message'));
}

test('emoji lists, favourites and categories: who may change what', async () => {
  await addEmojiCategory(server, { token: tokens.admin }, 'whities');
  await addEmoji(server, { token: tokens.admin }, 'jump', { size: 'l', category: 'whities' });
  const list = await api('GET', '/api/emojis', 'dee');
  assert.equal(list.status, 200);
  const jump = list.body.emojis.find((e) => e.name === 'jump');
  assert.match(jump.url, /^\/uploads\/emoji-[0-9a-z.-]+$/);
  assert.deepEqual(jump, { name: 'jump', url: jump.url, size: 'l', category: 'whities' });
  assert.equal((await api('GET', '/api/emojis', null)).status, 401);

  const dee = await connect('dee');
  try {
    assert.deepEqual((await api('GET', '/api/emoji-picks', 'dee')).body, { names: [] });
    const put = await api('PUT', '/api/emoji-picks', 'dee', { names: ['jump', 'biggrin', 'jump'] });
    assert.equal(put.status, 200);
    assert.deepEqual((await next(dee, 'emoji-picks-updated')).names, ['jump', 'biggrin']);
    assert.deepEqual((await api('GET', '/api/emoji-picks', 'dee')).body, { names: ['jump', 'biggrin'] });
    for (const body of [{}, { names: 'jump' }, { names: [1] }, { names: Array(201).fill('a') }]) {
      assert.equal((await api('PUT', '/api/emoji-picks', 'dee', body)).status, 400, JSON.stringify(body).slice(0, 40));
    }
    assert.deepEqual((await api('GET', '/api/emoji-picks', 'dee')).body, { names: ['jump', 'biggrin'] });

    assert.equal((await api('POST', '/api/emoji-categories', 'dee', { name: 'Cats' })).status, 403);
    const made = await api('POST', '/api/emoji-categories', 'admin', { name: ' Cute Cats ' });
    assert.equal(made.status, 200);
    assert.deepEqual(made.body, { key: 'Cute-Cats', name: 'Cute Cats', icon: '', sort_order: 1, is_system: false });
    await next(dee, 'emoji-categories-updated');
    const again = await api('POST', '/api/emoji-categories', 'admin', { name: 'Cute Cats' });
    assert.equal(again.body.key, 'Cute-Cats-2');
    for (const body of [{ name: '  ' }, { name: 'x'.repeat(31) }, {}]) {
      assert.equal((await api('POST', '/api/emoji-categories', 'admin', body)).status, 400);
    }
    const cats = await api('GET', '/api/emoji-categories', null);
    assert.deepEqual(cats.body.categories.map((c) => c.key), ['whities', 'Cute-Cats', 'Cute-Cats-2']);
  } finally {
    dee.close();
  }
});
