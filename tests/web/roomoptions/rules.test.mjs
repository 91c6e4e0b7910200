// The Room Options window's pure rules: log wording, switch payloads and the crop geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/roomoptions/rules.js';

test('log entries: verbs, suffixes, other rooms and detail lines', () => {
  const cases = [
    [{ action: 'room_ban_user', target_user_name: 'ann' }, 7, 'banned ann', []],
    [{ action: 'mic_force_remove', target_user_name: 'ben' }, 7, 'removed ben from the mic', ['Taken off the main mic']],
    [{ action: 'some_new_thing' }, 7, 'some new thing', []],
    [{ action: 'create_sub_channel', target_channel_id: 9, target_channel_name: 'side', metadata: { name: 'side', isPrivate: true } }, 7,
      'created a sub-room in #side', ['Sub-room: #side (private)']],
    [{ action: 'room_settings_update', metadata: { changes: [{ key: 'text_enabled', enabled: false }, { key: 'snatch_enabled', enabled: true }] } },
      7, 'changed room settings', ['Turned on: SNATCH', 'Turned off: Text chat']],
    [{ action: 'set_room_type', metadata: '{"from":"general","to":"adult"}' }, 7, 'changed the room type', ['General → 18+']],
    [{ action: 'room_kick_user', target_user_name: 'cy', metadata: { reason: 'spam', contentPreview: 'x'.repeat(90), scrubMessages: true } }, 7, 'kicked cy',
      ['Message: “' + 'x'.repeat(80) + '…”', 'Reason: spam', 'Their messages were deleted']],
    [{ action: 'set_voice_user_limit', metadata: { limit: 0, previous: 12 } }, 7, 'changed the voice user limit', ['Limit: unlimited (was 12 users)']],
  ];
  for (const [entry, roomId, action, lines] of cases) {
    assert.equal(R.logAction(entry, roomId), action);
    assert.deepEqual(R.roomLogLines(entry, entry.metadata), lines, entry.action);
  }
});

test('the save sends every switch; only 0 turns a switch off', () => {
  const p = R.switchPayload('abc', { text_enabled: false });
  assert.equal(Object.keys(p).length, 16);
  assert.equal(p.text_enabled, 0);
  assert.equal(p.voice_enabled, 1);
  assert.equal(R.switchOn({ text_enabled: 0 }, 'text_enabled'), false);
  assert.equal(R.switchOn({}, 'text_enabled'), true);
  assert.equal(R.roomTypeOf({ is_private: 1, room_category: 'adult' }), 'private');
  assert.equal(R.roomNameLimitOf({ roomNameCharLimit: 80 }), 80);
  assert.equal(R.roomNameLimitOf({}), 50);
});

test('crop: the selection stays inside, keeps 20 px, and a small one uploads the whole picture', () => {
  assert.equal(R.cropScale(920, 460), 0.5);
  const sel = R.initialSelection(460, 230);
  assert.deepEqual(sel, { x: (460 - 165.6) / 2, y: (230 - 165.6) / 2, w: 165.6, h: 165.6 });
  assert.equal(R.hitTest(sel, sel.x + 2, sel.y - 3), 'nw');
  assert.equal(R.hitTest(sel, sel.x + 50, sel.y + 50), 'move');
  assert.equal(R.hitTest(sel, 1, 1), null);
  assert.deepEqual(R.dragSelection('move', sel, 1000, 1000, 460, 230), { ...sel, x: 460 - 165.6, y: 230 - 165.6 });
  const shrunk = R.dragSelection('e', sel, -1000, 0, 460, 230);
  assert.equal(shrunk.w, 20);
  assert.equal(R.cropSource({ x: 0, y: 0, w: 19, h: 100 }, 0.5), null);
  assert.deepEqual(R.cropSource({ x: 10, y: 20, w: 30, h: 40 }, 0.5), { x: 20, y: 40, w: 60, h: 80 });
});
