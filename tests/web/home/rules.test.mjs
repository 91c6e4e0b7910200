// The pure rules of the home screen and the social state, without a page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as F from '../../../web/client/friends/rules.js';
import * as H from '../../../web/client/home/rules.js';

const state = (friends = []) => ({
  friends, blockedUserIds: new Set(), ignoredUserIds: new Set(), onlineUserIds: new Set(), onlineListReceived: false,
});
const accepted = (id, extra = {}) => ({ friend_id: id, username: 'u' + id, status: 'accepted', ...extra });

describe('greeting', () => {
  test('follows the local hour at its edges', () => {
    const cases = [[0, 'Good Night'], [4, 'Good Night'], [5, 'Good Morning'], [11, 'Good Morning'],
      [12, 'Good Afternoon'], [16, 'Good Afternoon'], [17, 'Good Evening'], [20, 'Good Evening'], [21, 'Good Night'],
      [23, 'Good Night']];
    for (const [h, text] of cases) assert.equal(H.greetingFor(h), text, 'hour ' + h);
  });
});

describe('friends panel groups', () => {
  test('online by the global set once known, else by the entry; invisible is always offline', () => {
    const friends = [
      accepted(1, { isOnline: false }),
      accepted(2, { isOnline: true }),
      accepted(3, { isOnline: true, userStatus: 'invisible' }),
      { friend_id: 4, status: 'pending', direction: 'received' },
      { friend_id: 5, status: 'pending', direction: 'sent' },
    ];
    const ids = (list) => list.map((f) => f.friend_id);
    const unknown = H.groupFriends(friends, new Set());
    assert.deepEqual([ids(unknown.online), ids(unknown.offline)], [[2], [1, 3]]);
    const known = H.groupFriends(friends, new Set([1, 3]));
    assert.deepEqual([ids(known.online), ids(known.offline)], [[1], [2, 3]]);
    assert.deepEqual([ids(known.incoming), ids(known.outgoing), known.accepted], [[4], [5], 3]);
    assert.deepEqual(H.groupFriends([], new Set()), { online: [], offline: [], incoming: [], outgoing: [], accepted: 0 });
  });

  test('counts and badges', () => {
    assert.equal(H.friendCountText(1), '· 1 friend');
    assert.equal(H.friendCountText(0), '· 0 friends');
    const cases = [[0, 0, 'Reports'], [-4, 0, 'Reports'], ['7', 0, 'Reports'], [NaN, 0, 'Reports'],
      [3, 3, 'Reports — 3 open'], [150, 150, 'Reports — 150 open']];
    for (const [input, n, title] of cases) {
      const v = H.reportsBadge(input);
      assert.deepEqual([v.n, v.title], [n, title], String(input));
    }
    assert.equal(H.reportsBadge(150).text, '99+');
    assert.equal(H.removeQuestionName({ username: 'x' }), 'x');
    assert.equal(H.removeQuestionName(null), 'this person');
  });

  test('a long name shrinks, never below 70 per cent', () => {
    assert.equal(H.fittedFontSize(16, 100, 90), null);
    assert.equal(H.fittedFontSize(16, 100, 125), 16 * 100 / 125 - 0.25);
    assert.equal(H.fittedFontSize(16, 100, 1000), 16 * 0.7);
  });
});

describe('search order', () => {
  test('a late answer to an older search is not drawn', () => {
    const seq = F.createSearchSequence();
    const first = seq.start();
    seq.sent(first);
    const second = seq.start();
    seq.sent(second);
    assert.equal(seq.answer(), false, 'the first answer belongs to the older search');
    assert.equal(seq.answer(), true);
    // A short text in between makes the pending answer stale too.
    seq.sent(seq.start());
    seq.start();
    assert.equal(seq.answer(), false);
    assert.equal(seq.answer(), false, 'an answer nobody waits for');
  });
});

describe('social events', () => {
  test('requests, accepts and removals', () => {
    const st = state();
    assert.equal(F.apply['friend-request-received'](st, { requesterId: 7, username: 'sam' }), true);
    assert.equal(F.apply['friend-request-received'](st, { requesterId: 7, username: 'sam' }), false, 'no duplicate');
    assert.equal(F.friendshipState(st, '7'), 'pending_received');
    assert.equal(st.friends[0].display_name, 'sam');
    F.apply['friend-request-accepted'](st, { friendId: 7, display_name: 'Sam' });
    assert.deepEqual([F.friendshipState(st, 7), st.friends[0].display_name], ['accepted', 'Sam']);
    F.apply['friend-request-accepted'](st, { friendId: 8, username: 'new' });
    assert.deepEqual(st.friends.map((f) => [f.friend_id, f.status, f.direction]), [[7, 'accepted', 'received'], [8, 'accepted', 'sent']]);
    F.apply['friend-request-sent'](st, { friendId: 9, username: 'x' });
    assert.equal(F.friendRequestState(st, 9), 'pending_sent');
    assert.equal(F.friendRequestState(st, 10), null);
    assert.equal(F.apply['friend-removed'](st, { friendId: '8' }), true);
    assert.equal(F.apply['friend-removed'](st, { friendId: 8 }), false);
    F.apply['friends-list'](st, {});
    assert.deepEqual(st.friends, []);
  });

  test('a block drops the friend at once; unblocking only lifts the id', () => {
    const st = state([accepted(3), accepted(4)]);
    assert.equal(F.apply['user-blocked'](st, { targetUserId: 3 }), true);
    assert.deepEqual(st.friends.map((f) => f.friend_id), [4]);
    assert.deepEqual([F.blockStateOf(st, 3), F.isHiddenUser(st, 3)], ['blocked', true]);
    F.apply['user-unblocked'](st, { targetUserId: 3 });
    assert.equal(F.isHiddenUser(st, 3), false);
    F.apply['ignored-users-list'](st, { ignored: [{ user_id: 5 }, { user_id: '6' }, null] });
    assert.deepEqual([F.ignoreStateOf(st, 6), F.isHiddenUser(st, 5), F.isHiddenUser(st, 4)], ['ignored', true, false]);
  });

  test('presence changes nothing before the first online list', () => {
    const st = state([accepted(3)]);
    assert.equal(F.apply['friend:presence'](st, { userId: 3, online: true }), false);
    assert.equal(st.onlineUserIds.size, 0);
    F.apply['global-online-users'](st, { userIds: ['1', 2] });
    assert.deepEqual([...st.onlineUserIds], [1, 2]);
    assert.equal(F.apply['friend:presence'](st, { userId: 3, online: true }), 'online');
    assert.equal(F.apply['friend:presence'](st, { userId: 1, online: false }), 'offline');
    assert.deepEqual([...st.onlineUserIds].sort(), [2, 3]);
  });
});

describe('friend alerts', () => {
  test('one per friend per batch; more than three fold into one', () => {
    const q = [];
    assert.equal(F.queueAlert(q, { friend_id: 1 }), true);
    assert.equal(F.queueAlert(q, { friend_id: '1' }), false);
    assert.equal(F.alertsOfBatch(q).length, 1);
    const three = [1, 2, 3].map((id) => ({ friend_id: id }));
    assert.deepEqual(F.alertsOfBatch(three).map((a) => a.extra), [0, 0, 0]);
    const four = [...three, { friend_id: 4 }];
    assert.deepEqual(F.alertsOfBatch(four), [{ friend: four[0], extra: 3 }]);
    assert.equal(F.alertText({ username: 'kim' }, 'online', 3), 'kim is now online (+3 more)');
    assert.equal(F.alertText({}, 'offline', 0), 'Someone is now offline');
  });
});

describe('connections rows', () => {
  test('report targets and outcomes', () => {
    const cases = [
      [{ type: 'room', status: 'open' }, ['Open', '#Deleted room', '']],
      [{ type: 'room', status: 'open', target_channel_name: 'lobby' }, ['Open', '#lobby', '']],
      [{ type: 'user', status: 'resolved', action_taken: 'dismiss' }, ['Resolved', 'Deleted user', 'Reviewed — no action needed']],
      [{ type: 'user', status: 'reviewed', action_taken: 'reviewed', target_user_name: 'x' }, ['Reviewed', 'x', 'Reviewed by moderators']],
      [{ type: 'bug', status: 'closed', action_taken: 'ban' }, ['closed', 'App issue', 'Action taken by moderators']],
      [{ type: 'user', status: 'open', action_taken: 'ban' }, ['Open', 'Deleted user', '']],
    ];
    for (const [r, [status, target, outcome]] of cases) {
      const v = F.reportView(r);
      assert.deepEqual([v.status, v.target, v.outcome], [status, target, outcome], JSON.stringify(r));
    }
    assert.equal(F.reportView({ category: 'inappropriate' }).category, 'Inappropriate content');
    assert.equal(F.reportView({ category: 'weird' }).category, 'weird');
  });

  test('ages', () => {
    const now = Date.parse('2026-03-20T12:00:00Z');
    const cases = [[null, ''], ['nonsense', ''], [now - 5000, 'just now'], [now - 120000, '2m ago'],
      [now - 3 * 3600000, '3h ago'], [now - 2 * 86400000, '2d ago']];
    for (const [t, text] of cases) assert.equal(F.ageText(t, now), text, String(t));
    const old = F.ageText(now - 8 * 86400000, now);
    assert.doesNotMatch(old, /ago/);
    assert.match(old, /12/);
  });
});
