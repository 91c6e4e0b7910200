// The pure rules of room windows, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/rooms/rules.js';
import { escapeHtml } from '../../../web/client/helpers.js';

test('message ids: only integers in range count, and the newest only grows', () => {
  const cases = [[5, 5], ['12', 12], [0, null], [-3, null], [1.5, null], [1e11, null], ['sending-123', null], [null, null]];
  for (const [input, want] of cases) assert.equal(R.validMessageId(input), want, String(input));
  assert.equal(R.raisedNewest(10, 7), 10);
  assert.equal(R.raisedNewest(10, 'sent-file-1'), 10);
  assert.equal(R.raisedNewest(null, 3), 3);
});

test('insert point: the earliest trailing id not below the new one, else the end', () => {
  const cases = [
    [[1, 2, 5, 9], 7, 3],
    [[1, 2, 5, 9], 10, 4],
    [[1, 2, 5, 9], 0, 0],
    [[1, 8, 3, 9], 5, 3], // the scan stops at the first smaller id from the end
    [[], 4, 0],
  ];
  for (const [ids, id, want] of cases) assert.equal(R.insertIndex(ids, id), want, JSON.stringify([ids, id]));
});

test('history plan: cards by time between messages; an untimed card holds back the rest', () => {
  const msg = (id, ts) => ({ id, created_at: ts });
  const dateText = (ms) => (ms < 1000 ? 'day1' : 'day2');
  const timed = R.historyPlan([msg(1, 100), msg(2, 300), msg(3, 1500)], {
    announcements: [{ id: 'late', ts: 400 }, { id: 'early', ts: 200 }], dateText,
  });
  assert.deepEqual(timed.map((s) => s.type === 'message' ? s.item.id : s.type === 'date' ? s.text : s.item.id),
    ['day1', 1, 'early', 2, 'late', 'day2', 3]);

  const untimed = R.historyPlan([msg(1, 100), msg(2, 300)], { announcements: [{ id: 'x', ts: 0 }, { id: 'y', ts: 150 }], dateText });
  assert.deepEqual(untimed.filter((s) => s.type !== 'date').map((s) => s.item.id), [1, 2, 'x', 'y']);

  const kept = R.historyPlan([msg(1, 100)], { kept: ['live'], greeter: { ts: 5000 }, dateText });
  assert.deepEqual(kept.map((s) => s.type), ['date', 'message', 'kept', 'greeter']);

  const many = Array.from({ length: 90 }, (_, i) => msg(i + 1, 100));
  const plan = R.historyPlan(many, { dateText });
  assert.equal(plan.filter((s) => s.type === 'message').length, 80);
  assert.equal(plan.find((s) => s.type === 'message').item.id, 11);
});

test('trimming: 120 elements, or up to 1000 above the reader while frozen', () => {
  assert.equal(R.trimCount(100), 0);
  assert.equal(R.trimCount(130), 10);
  assert.equal(R.trimCount(130, { frozen: true, anchorIndex: 4 }), 4);
  assert.equal(R.trimCount(130, { frozen: true, anchorIndex: 50 }), 10);
  assert.equal(R.trimCount(1100, { frozen: true, anchorIndex: 0 }), 100);
});

test('hidden rooms: a seventh destroys the oldest hidden one; a visible one only leaves the list', () => {
  const order = ['r1', 'r2', 'r3', 'r4', 'r5', 'r6'];
  const none = () => false;
  assert.deepEqual(R.hiddenRoomLimit(order, 'r7', none), { order: ['r2', 'r3', 'r4', 'r5', 'r6', 'r7'], destroy: ['r1'] });
  assert.deepEqual(R.hiddenRoomLimit(order, 'r7', (c) => c === 'r1').destroy, []);
  assert.deepEqual(R.hiddenRoomLimit(order, 'r3', none), { order: ['r1', 'r2', 'r4', 'r5', 'r6', 'r3'], destroy: [] });
});

test('cascade offsets take the smallest free multiple of 24', () => {
  assert.equal(R.cascadeOffset([]), 0);
  assert.equal(R.cascadeOffset([0, 48]), 24);
  assert.equal(R.cascadeOffset([0, 24, 48]), 72);
});

test('member order: hand queue, crown, last mic owner while free, left-queue time, arrival', () => {
  const u = (id, extra = {}) => ({ id, joinOrder: id, ...extra });
  const members = [u(1), u(2, { crownSubTier: 'gold' }), u(3), u(4), u(5), u(6)];
  const order = R.sortMembers(members, {
    queue: [5, 4],
    crownRank: (t) => (t === 'gold' ? 1 : 99),
    lastMicOwner: 6,
    micFree: true,
    leftQueueAt: { 3: 2000, 1: 1000 },
  }).map((m) => m.id);
  assert.deepEqual(order, [5, 4, 2, 6, 3, 1]);
  const busy = R.sortMembers([u(1), u(6)], { lastMicOwner: 6, micFree: false }).map((m) => m.id);
  assert.deepEqual(busy, [1, 6]);
});

test('online count leaves out members marked offline', () => {
  assert.equal(R.onlineCount([{ id: 1 }, { id: 2, online: false }, { id: 3, online: true }]), 2);
  assert.equal(R.onlineCount(undefined), 0);
});

test('room limit dialog: one open room offers close-and-open; names are escaped', () => {
  const one = R.roomLimitContent({ roomLimit: 1, channelName: '<b>x</b>', currentRooms: [{ code: 'a', name: 'A&B' }] }, escapeHtml);
  assert.equal(one.closeAndOpen, true);
  assert.equal(one.dismissLabel, 'Cancel');
  assert.equal(one.first, 'Without a color subscription you can only have 1 room open at a time.');
  assert.equal(one.second, 'You need to close <strong># A&amp;B</strong> in order to open <strong># &lt;b&gt;x&lt;/b&gt;</strong>.');
  const several = R.roomLimitContent({ roomLimit: 3, subTier: 'gold', currentRooms: [{}, {}] }, escapeHtml);
  assert.equal(several.closeAndOpen, false);
  assert.equal(several.dismissLabel, 'OK');
  assert.equal(several.first, 'Your <strong>gold</strong> subscription allows 3 room(s) open at once.');
  assert.equal(several.second, 'Close a room to open <strong># this room</strong>.');
  assert.equal(R.roomLimitContent({ currentRooms: [] }, escapeHtml).dismissLabel, 'OK');
});

test('header rules: category, glyph, accent foreground and private rooms', () => {
  assert.equal(R.categoryBadge({ code_visibility: 'invite_only' }).text, 'P');
  assert.equal(R.categoryBadge({ room_category: 'adult' }).title, '18+ Room');
  assert.equal(R.categoryBadge({}).cls, 'cat-general');
  assert.equal(R.roomGlyph({ voice_enabled: 0 }), '#');
  assert.equal(R.roomGlyph({}), '🔊');
  assert.equal(R.accentOf('#ffffff').fg, 'rgba(0,0,0,0.85)');
  assert.equal(R.accentOf('#102030').fg, '#ffffff');
  assert.equal(R.accentOf('#102030').rgb, '16,32,48');
  assert.equal(R.accentOf('red; background:url(x)'), null);
  assert.equal(R.isJoinLeaveLine('mara joined the room.'), true);
  assert.equal(R.isJoinLeaveLine('mara joined the room'), false);
  assert.equal(R.roomSizeOf(null, 'compact'), 'compact');
  assert.equal(R.roomSizeOf('default', 'compact'), 'default');
  assert.equal(R.roomSizeOf('huge', null), 'default');
});

test('scroll-back pages: where history ends, and an older page with its own date separators', () => {
  // The first page shows its last 80; more than that leaves older ones on the server.
  for (const [count, none] of [[0, true], [80, true], [81, false], [100, false]]) assert.equal(R.noMoreAfterFirstPage(count), none, String(count));
  for (const [count, none] of [[0, true], [49, true], [50, false]]) assert.equal(R.noMoreAfterOlderPage(count), none, String(count));
  const day = (d, h) => ({ id: d * 100 + h, created_at: Date.UTC(2026, 2, d, h) });
  const dateText = (ms) => new Date(ms).toISOString().slice(0, 10);
  const page = [day(1, 10), day(2, 9), day(2, 11)];
  const { plan, dropLeadingSeparator } = R.olderPagePlan(page, '2026-03-02', dateText);
  assert.deepEqual(plan.map((s) => (s.type === 'date' ? s.text : s.item.id)), ['2026-03-01', 110, '2026-03-02', 209, 211]);
  assert.equal(dropLeadingSeparator, true, "the list's separator of the same day would stand twice");
  assert.equal(R.olderPagePlan(page, '2026-03-03', dateText).dropLeadingSeparator, false);
  assert.equal(R.olderPagePlan([], '2026-03-03', dateText).dropLeadingSeparator, false);
});
