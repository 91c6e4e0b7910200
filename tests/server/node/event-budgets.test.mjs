// Every event that writes or reaches other users is counted against its budget per user; the
// budgets come from the server settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ChatServer, recordingSocket, nextEvent, ask } from '../../lib/server.mjs';

const BUDGETS = ['messages', 'whispers', 'edits', 'reactions', 'typing', 'marks', 'preferences', 'profile', 'renames',
  'social', 'dm', 'rooms', 'moderation', 'reports', 'purchases', 'announcements', 'remote_control'];
let server;
let admin;  // a plain user who tries everything; administrators are not limited
let alice;
let aliceId;
let messageId;

before(async () => {
  server = await new ChatServer().start();
  aliceId = server.addUser('ally1', 'ally1-password');
  server.addUser('busy1', 'busy1-password');
  // Two of each, so that the third shows the limit (read again within a few seconds).
  for (const b of BUDGETS) server.setSetting(`rate_limit_${b}`, '2/600');
  await server.stop();
  await server.start();
  admin = await recordingSocket(server, await server.token('busy1', 'busy1-password'), 'busy1');
  alice = await recordingSocket(server, await server.token('ally1', 'ally1-password'), 'alice');
  for (const s of [admin, alice]) {
    await ask(s, 'join-channel', { code: 'lounge' });
    const entered = await ask(s, 'request-online-users', { code: 'lounge' });
    assert.equal(entered.success, true, JSON.stringify(entered));
  }
  assert.equal((await ask(alice, 'send-message', { code: 'lounge', content: 'first' })).success, true);
  messageId = (await nextEvent(admin, 'new-message', { where: (p) => p.message.content === 'first' })).message.id;
});
after(async () => {
  admin?.close();
  alice?.close();
  await server.dispose();
});

const TOO_FAST = /too fast/;

// [budget, event, payload]; the answers of the first two do not matter, only that the limit
// does not refuse them.
const CASES = [
  ['messages', 'send-message', { code: 'lounge', content: 'hello' }],
  ['whispers', 'whisper-message', { code: 'lounge', targetUserId: aliceId, content: 'psst' }],
  ['edits', 'edit-message', { code: 'lounge', messageId: 0, content: 'edited' }],
  ['reactions', 'toggle-reaction', { code: 'lounge', messageId: 0, emoji: '👍' }],
  ['marks', 'mark-read', { code: 'lounge', messageId: 0 }],
  ['preferences', 'set-preference', { key: 'chat_font', value: 'serif' }],
  ['profile', 'set-status', { status: 'away' }],
  ['renames', 'rename-user', { username: 'The Admin' }],
  ['social', 'block-user', { userId: aliceId }],
  ['dm', 'dm-buzz', { code: 'nope' }],
  ['rooms', 'favorite-room', { code: 'lounge' }],
  ['moderation', 'room-set-user-restriction', { userId: aliceId, channelCode: 'lounge', type: 'camera', disabled: true }],
  ['reports', 'submit-report', { type: 'user', targetId: aliceId, reason: 'test' }],
  ['purchases', 'set-badge-display', { badge: null }],
  ['announcements', 'post-announcement', { message: 'hello all' }],
  ['remote_control', 'remote-control-request', { code: 'lounge', targetUserId: aliceId }],
];

test('the third event of a budget of two is refused, for that user only', async () => {
  for (const [budget, event, payload] of CASES) {
    const p = { ...payload, ...('messageId' in payload ? { messageId } : {}) };
    for (let i = 0; i < 2; i++) {
      const answer = await ask(admin, event, p);
      assert.doesNotMatch(String(answer?.error), TOO_FAST, `${event} #${i + 1}`);
    }
    const refused = await ask(admin, event, p);
    assert.equal(refused.success, false, event);
    assert.match(refused.error, TOO_FAST, `${budget}: ${event}`);
    const other = await ask(alice, event, { ...p, ...('targetUserId' in p ? { targetUserId: 1 } : {}), ...('userId' in p ? { userId: 1 } : {}) });
    assert.doesNotMatch(String(other?.error), TOO_FAST, `${event} of another user`);
  }
  // Every budget of the settings is read by some event above or below.
  assert.deepEqual(BUDGETS.filter((b) => b !== 'typing' && !CASES.some((c) => c[0] === b)), []);
});

test('administrators are not limited', async () => {
  const boss = await recordingSocket(server, await server.token(), 'boss');
  for (let i = 0; i < 5; i++) assert.doesNotMatch(String((await ask(boss, 'set-status', { status: 'online' })).error), TOO_FAST);
  boss.close();
});

test('typing past its budget is dropped without an error in the window', async () => {
  for (let i = 0; i < 2; i++) admin.emit('typing', { code: 'lounge' });
  admin.events.length = 0;
  admin.emit('typing', { code: 'lounge' });
  const refused = await ask(admin, 'typing', { code: 'lounge' });
  assert.match(refused.error, TOO_FAST);
  assert.ok(!admin.events.some((e) => e.event === 'error-msg'), JSON.stringify(admin.events));
});
