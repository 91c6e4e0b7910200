// Pins and protection of room messages: the room's owner sets them through the server, every open
// window of the room marks the message, and others are refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, nextEvent, until } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from './lib.mjs';

const fx = browserFixture({ users: ['pin_reader', 'pin_member'] });

test('the owner pins and protects a message: the reader\'s window shows 📌 and 🛡️; a member is refused', { skip: fx.skip }, async () => {
  const owner = await fx.socket('admin');
  const { channel } = await ask(owner, 'create-channel', { name: 'Pin Hall', isPrivate: false, roomCategory: 'general' });
  const code = channel.code;
  await ask(owner, 'request-online-users', { code });
  const sent = await ask(owner, 'send-message', { code, content: 'read the rules' });
  const member = await fx.socket('pin_member');
  member.events = [];
  member.onAny((event, payload) => member.events.push({ event, payload }));
  await ask(member, 'join-channel', { code });
  await ask(member, 'request-online-users', { code });

  const { page, context } = await openRoomPopout(fx.browser, fx.site, fx.srv, await fx.signIn('pin_reader'), code);
  fx.pages.push({ page, context });
  await roomShown(page, code);
  const msg = page.locator(`#room-float-messages-${code} .message[data-msg-id="${sent.id}"]`);
  await msg.waitFor();

  assert.equal((await ask(owner, 'pin-message', { code, messageId: sent.id })).success, true);
  assert.deepEqual(await nextEvent(member, 'message-pinned'), { channelCode: code, messageId: sent.id });
  await until(page, (id) => document.querySelector(`.message[data-msg-id="${id}"]`).classList.contains('pinned'), sent.id);
  assert.equal(await msg.locator('[title="Pinned"]').textContent(), '📌');
  assert.equal((await ask(owner, 'archive-message', { code, messageId: sent.id })).success, true);
  await until(page, (id) => document.querySelector(`.message[data-msg-id="${id}"]`).dataset.archived === '1', sent.id);
  assert.equal((await ask(owner, 'unpin-message', { code, messageId: sent.id })).success, true);
  await until(page, (id) => !document.querySelector(`.message[data-msg-id="${id}"]`).classList.contains('pinned'), sent.id);

  // A reload shows what the server kept.
  owner.emit('get-messages', { code });
  owner.events = [];
  const history = await new Promise((resolve) => owner.once('message-history', resolve));
  const kept = history.messages.find((m) => m.id === sent.id);
  assert.deepEqual([kept.pinned, kept.is_archived], [false, true]);

  const system = history.messages.find((m) => m.system);
  const cases = [
    [member, 'pin-message', { code, messageId: sent.id }, 'You cannot pin messages in this room.'],
    [member, 'archive-message', { code, messageId: sent.id }, 'You cannot protect messages in this room.'],
    [owner, 'pin-message', { code, messageId: 99999999 }, 'Message not found.'],
    [owner, 'pin-message', { code, messageId: system.id }, 'Message not found.'],
    [owner, 'pin-message', { code }, 'A message id is needed.'],
  ];
  for (const [s, event, payload, error] of cases) {
    assert.deepEqual(await ask(s, event, payload), { success: false, error }, event + ' ' + JSON.stringify(payload));
  }
  assert.equal(member.events.filter((e) => e.event === 'message-archived').length, 1);
});
