// The pure rules of invitations and greeter segments in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/invites/rules.js';
import { hexColor, parseGreeterConfig, segmentStyle } from '../../../web/client/greeter/segments.js';

test('the Invite popup stays inside the window above its button', () => {
  const cases = [
    // [button rect, rows, viewport width] -> {top, left, height}
    [{ top: 500, left: 40 }, 2, 716, { top: 500 - 124 - 8, left: 40, height: 124 }],
    [{ top: 500, left: 40 }, 20, 716, { top: 172, left: 40, height: 320 }],
    [{ top: 60, left: 40 }, 3, 716, { top: 8, left: 40, height: 168 }],
    [{ top: 500, left: 600 }, 0, 716, { top: 456, left: 408, height: 36 }],
  ];
  for (const [rect, rows, vw, want] of cases) assert.deepEqual(R.popupPosition(rect, rows, vw), want, JSON.stringify([rect, rows]));
});

test('invitations and pings need their id or code; only accepted online friends are offered', () => {
  assert.equal(R.invitationOf('room-invitation', { channelId: 3 }), null);
  assert.equal(R.invitationOf('room-invite-received', { channelName: 'x' }), null);
  assert.deepEqual(R.invitationOf('room-invitation', { id: 0, channelId: 3, channelName: 'A', inviterUsername: 'b' }),
    { mode: 'invite', id: 0, channelId: 3, channelName: 'A', inviterUsername: 'b' });
  assert.deepEqual(R.invitationParams({ mode: 'ping', code: 'c d', channelName: 'N', inviterUsername: 'u' }),
    [['mode', 'ping'], ['channelName', 'N'], ['inviterUsername', 'u'], ['code', 'c d']]);
  for (const bad of ['', '0', '-3', '1e3', '12abc', null, undefined, '1234567890123456']) assert.equal(R.validId(bad), null, String(bad));
  assert.equal(R.validId('42'), 42);

  const friends = [
    { friend_id: 1, status: 'accepted' }, { friend_id: 2, status: 'pending' }, { friend_id: '3', status: 'accepted' },
    { friend_id: 4, status: 'accepted' }, null,
  ];
  assert.deepEqual(R.onlineFriends(friends, new Set([1, 2, 3])).map((f) => Number(f.friend_id)), [1, 3]);
  assert.deepEqual(R.invitationTexts({}), { inviter: 'Someone', room: 'a room', initial: 'S', tail: ' wants you to join their room' });
  assert.equal(R.responseText({ accepted: false, channelName: 'lobby' }), 'User declined #lobby');
});

test('greeter colours and configs: only six-digit hex colours reach a style', () => {
  const colours = [['#ABCDEF', '#abcdef'], ['#abc', '#aabbcc'], ['rgb(231, 76, 60)', '#e74c3c'], ['red', null],
    ['#12345', null], ['rgb(1,2,3);x:y', null]];
  for (const [input, want] of colours) assert.equal(hexColor(input), want, input);
  assert.equal(segmentStyle({ color: 'red;background:url(x)', bold: true }), 'font-weight:bold');
  for (const bad of ['{', '', null, '"text"', '{"segments":"x"}']) assert.deepEqual(parseGreeterConfig(bad).segments, [], String(bad));
  assert.deepEqual(parseGreeterConfig('{"segments":[{"text":"hi"},{"x":1}],"image_url":"/u/a.png"}'),
    { segments: [{ text: 'hi' }], image_url: '/u/a.png' });
});
