// The DM window rules in Node: page layout (dates, grouping, the marker), where a live
// message goes, "Seen", page-end rules and the notice texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/dm/rules.js';

const at = (y, mo, d, h, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const msg = (id, user, t, extra = {}) => ({ id, user_id: user, created_at: new Date(t).toISOString(), ...extra });
const shape = (rows) => rows.map((r) => (r.type === 'date' ? '--' : r.type === 'marker' ? '[new]' : (r.grouped ? '+' : '') + r.message.id));

test('grouping: same author under five minutes on the same day; a system line, another author or a date change breaks it', () => {
  const t = at(2026, 3, 10, 12);
  const cases = [
    ['299 s apart', [msg(1, 7, t), msg(2, 7, t + 299000)], ['--', 1, '+2']],
    ['300 s apart', [msg(1, 7, t), msg(2, 7, t + 300000)], ['--', 1, 2]],
    ['another author', [msg(1, 7, t), msg(2, 8, t + 1000)], ['--', 1, 2]],
    ['after a system line', [msg(1, 7, t), msg(2, 7, t + 1000, { system: true }), msg(3, 7, t + 2000)], ['--', 1, 2, 3]],
    ['across midnight', [msg(1, 7, at(2026, 3, 10, 23, 59)), msg(2, 7, at(2026, 3, 11, 0, 1))], ['--', 1, '--', 2]],
    ['a longer block', [msg(1, 7, t), msg(2, 7, t + 60000), msg(3, 7, t + 120000)], ['--', 1, '+2', '+3']],
  ];
  for (const [name, page, want] of cases) assert.deepEqual(shape(R.historyPlan(page)), want.map(String), name);
});

test('the stored marker stands before its message and counts the blocks after it; a foreign id shows none', () => {
  const t = at(2026, 3, 10, 12);
  const page = [msg(10, 1, t), msg(11, 2, t + 1000), msg(12, 2, t + 2000), msg(13, 1, t + 3000)];
  const rows = R.historyPlan(page, 11);
  assert.deepEqual(shape(rows), ['--', '10', '[new]', '11', '+12', '13']);
  assert.equal(R.blocksAfterMarker(rows), 3);
  assert.equal(R.blocksAfterMarker(R.historyPlan(page, '11')), 3, 'a marker stored as text still matches');
  const none = R.historyPlan(page, 99);
  assert.ok(!shape(none).includes('[new]'));
  assert.equal(R.blocksAfterMarker(none), 0);
});

test('page ends: 100 on the first page may have more, 99 has not; an older page under 50 is the last', () => {
  assert.equal(R.noMoreAfterFirstPage(100), false);
  assert.equal(R.noMoreAfterFirstPage(99), true);
  assert.equal(R.noMoreAfterOlderPage(50), false);
  assert.equal(R.noMoreAfterOlderPage(49), true);
  assert.equal(R.noMoreAfterOlderPage(0), true);
});

test('a live message goes before the first larger server id; echoes and unknown ids go last', () => {
  const shown = ['5', '8', 'sending-1700000000000', '12'];
  assert.equal(R.insertIndex(shown, 9), 3);
  assert.equal(R.insertIndex(shown, '6'), 1);
  assert.equal(R.insertIndex(shown, 20), 4);
  assert.equal(R.insertIndex(shown, 'buzz-1700000000001'), 4);
  assert.equal(R.insertIndex([], 3), 0);
});

test('"Seen" goes to the last own message the partner has read, never to an echo', () => {
  const shown = [{ id: '3', own: true }, { id: '4', own: false }, { id: '6', own: true }, { id: 'sending-9', own: true }, { id: '9', own: true }];
  const cases = [[0, null], [3, '3'], [5, '3'], [6, '6'], [8, '6'], [100, '9']];
  for (const [upTo, want] of cases) assert.equal(R.seenMessageId(shown, upTo), want, 'read up to ' + upTo);
});

test('buzz outcomes and the offline-DM notice', () => {
  assert.equal(R.buzzFailureText('offline'), 'Not connected — buzz not sent');
  assert.equal(R.buzzFailureText('timeout'), 'Buzz timed out — try again');
  assert.equal(R.buzzFailureText({ ok: false, error: 'Wait a few seconds before buzzing again.' }), 'Wait a few seconds before buzzing again.');
  assert.equal(R.buzzFailureText({ ok: false }), "Buzz didn't go through — try again");
  assert.equal(R.buzzFailureText(undefined), "Buzz didn't go through — try again");
  assert.equal(R.buzzSucceeded({ ok: true }), true);
  assert.equal(R.buzzSucceeded({ success: true }), false, 'only ok counts');

  const thread = (name, display) => ({ code: 'dm-' + name, dm_target: { username: name, display_name: display } });
  assert.equal(R.offlineNotice([]), '');
  assert.equal(R.offlineNotice([thread('bo', 'Bo B')]), 'New message from Bo B');
  assert.equal(R.offlineNotice([thread('al', ''), thread('bo', '')]), 'New messages from bo and 1 other');
  assert.equal(R.offlineNotice([thread('al'), thread('cy'), { code: 'x' }]), 'New messages from someone and 2 others');
});

test('friends-only lock and the friend button', () => {
  const partner = { id: 5, dmFriendsOnly: true };
  const cases = [
    [{ partner, user: { id: 1 }, grace: false, friendship: 'none' }, true],
    [{ partner, user: { id: 1 }, grace: false, friendship: 'pending_sent' }, true],
    [{ partner, user: { id: 1 }, grace: false, friendship: 'accepted' }, false],
    [{ partner, user: { id: 1 }, grace: true, friendship: 'none' }, false],
    [{ partner, user: { id: 1, isAdmin: true }, grace: false, friendship: 'none' }, false],
    [{ partner, user: { id: 5 }, grace: false, friendship: 'none' }, false],
    [{ partner: { id: 5, dmFriendsOnly: false }, user: { id: 1 }, grace: false, friendship: 'none' }, false],
    [{ partner: null, user: { id: 1 }, grace: false, friendship: 'none' }, false],
  ];
  for (const [input, want] of cases) assert.equal(R.isFriendsLocked(input), want, JSON.stringify(input));
  assert.deepEqual(R.friendButton('accepted'), { hidden: true });
  assert.equal(R.friendButton('pending_sent').title, 'Cancel Friend Request');
  assert.equal(R.friendButton('pending_received').cls, 'state-accept');
  assert.equal(R.friendButton('whatever').title, 'Add Friend');
});

test('chime volume, stored marks and the header tint refuse bad values', () => {
  for (const [raw, want] of [[null, 0.6], ['', 0.6], ['abc', 0.6], ['0.1', 0.35], ['0.9', 0.9]]) assert.equal(R.chimeVolume(raw), want, String(raw));
  for (const bad of ['', 'nope', '[1]', 'null', '"x"']) assert.deepEqual(R.parseUnreadMarks(bad), {}, bad);
  assert.deepEqual(R.parseUnreadMarks('{"dm-a":5}'), { 'dm-a': 5 });
  assert.equal(R.headerTint('var(--text-muted)'), null);
  assert.equal(R.headerTint('#abc'), null);
  assert.equal(R.headerTint('#ff0000); background: url(x'), null);
  assert.deepEqual(R.headerTint('#10ff00'), {
    background: 'linear-gradient(160deg, rgba(16, 255, 0, 0.08) 0%, rgba(16, 255, 0, 0.02) 60%, transparent 100%)',
    borderBottom: '1px solid rgba(16, 255, 0, 0.08)',
  });
});
