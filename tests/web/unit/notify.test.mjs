import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as store from '../../../web/client/notify-store.js';
import { errorMsgType } from '../../../web/client/core-events.js';

function fresh() {
  return { notifications: [], unreadNotificationCount: 0 };
}

test('the list keeps 100 entries, newest first; the unread count may exceed them', () => {
  const st = fresh();
  for (let i = 1; i <= 101; i++) store.addServerEntry(st, { id: i, type: 'mention', title: 't', message: 'm' });
  assert.equal(st.notifications.length, 100);
  assert.equal(st.notifications[0].id, 101);
  assert.equal(st.notifications[99].id, 2, 'the oldest was pushed out');
  assert.equal(st.unreadNotificationCount, 101);
  assert.equal(store.countLabel(st.unreadNotificationCount), '99+');
  assert.equal(store.countLabel(99), '99');
});

test('dm entries are never kept and switched-off notifications are not listed', () => {
  const st = fresh();
  assert.equal(store.addServerEntry(st, { id: 1, type: 'dm' }), false);
  assert.equal(store.addServerEntry(st, { id: 2, type: 'system' }, false), false);
  assert.equal(store.addServerEntry(st, null), false);
  assert.equal(st.notifications.length + st.unreadNotificationCount, 0);
  store.replaceList(st, [{ id: 3, type: 'dm' }, { id: 4, type: 'mention' }, { id: 5, type: 'system', readAt: '2026-01-01T00:00:00Z' }]);
  store.recountUnread(st);
  assert.deepEqual(st.notifications.map((e) => e.id), [4, 5]);
  assert.equal(st.unreadNotificationCount, 1, 'the dm entry does not count as unread');
});

test('a server list replaces the server entries and keeps this page\'s own', () => {
  const st = fresh();
  store.addServerEntry(st, { id: 1, type: 'system', createdAt: '2026-01-01T00:00:00Z' });
  store.addLocalEntry(st, store.makeLocalEntry('Back online', 'success', new Date('2026-01-03T00:00:00Z')));
  store.replaceList(st, [{ id: 2, type: 'mention', createdAt: '2026-01-02T00:00:00Z' }]);
  assert.deepEqual(st.notifications.map((e) => e.id), [st.notifications[0].id, 2]);
  assert.equal(st.notifications[0].message, 'Back online');
  store.recountUnread(st);
  assert.equal(st.unreadNotificationCount, 2);
});

test('local entries: titles by type and text forms', () => {
  const cases = [
    ['ok', 'success', 'Success', 'ok'], ['x', undefined, 'Error', 'x'], ['w', 'warning', 'Warning', 'w'],
    ['i', 'info', 'Notice', 'i'], ['o', 'other', 'Notice', 'o'], [42, 'info', 'Notice', '42'],
    [{ a: 1 }, 'info', 'Notice', '[object Object]'], [null, 'info', 'Notice', ''],
  ];
  for (const [text, type, title, message] of cases) {
    const e = type === undefined ? store.makeLocalEntry(text) : store.makeLocalEntry(text, type);
    assert.equal(e.title, title);
    assert.equal(e.message, message);
    assert.equal(e.type, 'system');
    assert.equal(e.local, true);
    assert.match(e.id, /^local-\d+$/);
  }
});

test('read, read-all, delete and clear', () => {
  const st = fresh();
  for (const id of [1, 2, 3]) store.addServerEntry(st, { id, type: 'transaction' });
  assert.equal(store.markRead(st, 2).id, 2);
  assert.equal(store.markRead(st, 2), null, 'reading twice changes nothing');
  assert.equal(st.unreadNotificationCount, 2);
  assert.deepEqual(store.filterEntries(st.notifications, 'unread').map((e) => e.id), [3, 1]);
  store.removeEntry(st, 3);
  assert.equal(st.unreadNotificationCount, 2, 'dismissing leaves the count to the next recount');
  store.markAllRead(st);
  assert.equal(st.unreadNotificationCount, 0);
  assert.equal(store.emptyText('unread', true), 'No unread notifications');
  store.clearAll(st);
  assert.equal(st.notifications.length, 0);
  assert.equal(store.emptyText('transactions', false), 'No notifications yet');
});

test('ages', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const cases = [[30e3, 'Just now'], [5 * 60e3, '5m ago'], [3 * 3600e3, '3h ago'], [2 * 86400e3, '2d ago']];
  for (const [ago, want] of cases) assert.equal(store.notificationAge(new Date(now - ago).toISOString(), now), want);
  assert.notEqual(store.notificationAge(new Date(now - 8 * 86400e3).toISOString(), now), '');
});

test('error-msg: leading success words need a word boundary', () => {
  const cases = [
    ['Banned alice', 'success'], ['Bannedalice', 'error'], ['Unbanned bob', 'success'], ['Kicked x', 'success'],
    ['Muted', 'success'], ['Deleted user carol', 'success'], ['Deleted users', 'error'],
    ['Server code accepted.', 'success'], ['banned alice', 'error'], ['You are not allowed', 'error'],
    ['Promoted bob to mod', 'success'], ['Demoted', 'success'], ['Added to room', 'success'], ['Invited x', 'success'],
  ];
  for (const [text, want] of cases) assert.equal(errorMsgType(text), want, text);
});
