// Pure rules of the window opener and the minimized previews.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as K from '../../../web/client/windows/kinds.js';
import * as R from '../../../web/client/windows/minprev-rules.js';
import { parseWindowParams, isCompletePopout } from '../../../web/client/boot.js';

test('labels: sanitised codes, stream and invitation labels', () => {
  const cases = [
    [K.popoutLabel('room', 'ABC'), 'room-ABC'],
    [K.popoutLabel('room', 'a b/c'), 'room-a_b_c'],
    [K.popoutLabel('dm', 'dm_7-9'), 'dm-dm_7-9'],
    [K.popoutLabel('room', 'Café#1'), 'room-Caf__1'],
    [K.popoutLabel('settings', K.SELF_CODE), 'settings-self'],
    [K.streamWindowLabel('cam', 'R 1', 42), 'cam-R_1-42'],
    [K.streamWindowLabel('screen', 'R1', 'u.7'), 'screen-R1-u.7'],
    [K.roomInviteLabel('invite', 'inv:9'), 'roominvite-invite-inv_9'],
    [K.roomInviteLabel('ping', 'R1'), 'roominvite-ping-R1'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
  // Codes that differ only outside the allowed characters share one window.
  assert.equal(K.popoutLabel('room', 'a.b'), K.popoutLabel('room', 'a:b'));
});

test('the 25 kinds each open a page the boot takes for a complete pop-out', () => {
  assert.equal(K.POPOUT_KINDS.length, 25);
  assert.equal(K.PopoutKind.whatsnew, 'whatsnew');
  const extra = { cam: [['targetUserId', '7']], screen: [['targetUserId', '7']] };
  for (const kind of K.POPOUT_KINDS) {
    if (kind === 'roominvite') continue;
    const url = K.popoutUrl(kind, kind === 'room' ? 'R &1' : 'self', extra[kind] || []);
    assert.ok(url.startsWith('index.html?popout=' + kind + '&code='), url);
    const params = parseWindowParams(url.slice(url.indexOf('?')));
    assert.ok(isCompletePopout(params), kind);
  }
  assert.equal(K.popoutUrl('room', 'R &1'), 'index.html?popout=room&code=R%20%261');
  assert.equal(K.popoutUrl('roominvite', null, [['mode', 'ping'], ['code', 'R1'], ['skip', undefined]]),
    'index.html?popout=roominvite&mode=ping&code=R1');
});

test('kind sizes, fixed and screen-dependent', () => {
  const cases = [
    ['room', {}, [716, 672, 715, 600]],
    ['room', { savedRoom: { width: 900, height: 700 } }, [900, 700, 715, 600]],
    ['dm', {}, [380, 560, 320, 400]],
    ['dmcall', {}, [560, 460, 360, 320]],
    ['cam', {}, [360, 300, 240, 180]],
    ['screen', {}, [336, 288, 240, 180]],
    ['viewers', {}, [224, 320, 224, 150]],
    ['karaoke', { W: 1280, H: 800 }, [620, 760, 380, 400]],
    ['karaoke', { W: 400, H: 420 }, [380, 400, 380, 400]],
    ['music', { W: 1280, H: 800 }, [560, 420, 300, 380]],
    ['music', { W: 300, H: 300 }, [380, 380, 300, 380]],
    ['ntt', { W: 1280, H: 500 }, [460, 468, 380, 400]],
    ['trivia', { W: 1280, H: 800 }, [460, 560, 380, 400]],
    ['rooms', {}, [700, 640, 700, 420]],
    ['roominvite', {}, [404, 232, 404, 232]],
    ['services', {}, [860, 700, 680, 500]],
    ['whatsnew', {}, [760, 820, 440, 520]],
    ['unknown', {}, [380, 560, 320, 400]],
  ];
  for (const [kind, ctx, [w, h, mw, mh]] of cases) {
    assert.deepEqual(K.kindSize(kind, ctx), { width: w, height: h, minWidth: mw, minHeight: mh }, kind);
  }
});

test('titles of DMs and gifts', () => {
  assert.equal(K.dmTitle({ name: 'c', dm_target: { display_name: 'Ana', username: 'ana' } }), 'Ana');
  assert.equal(K.dmTitle({ name: 'c', dm_target: { username: 'ana' } }), 'ana');
  assert.equal(K.dmTitle({ name: 'chan' }), 'chan');
  assert.equal(K.dmTitle({}), 'Direct Message');
  assert.equal(K.giftTitle('namecolor'), 'Gift a Name Color');
  assert.equal(K.giftTitle('toString'), 'Send a Gift');
});

test('zoom factor and scaled window options', () => {
  assert.equal(K.zoomFactorOf(1, 1), 1);
  assert.equal(K.zoomFactorOf(1.005, 1), 1);
  assert.equal(K.zoomFactorOf(1.5, 1), 1.5);
  assert.equal(K.zoomFactorOf(8, 1), 3);
  assert.equal(K.zoomFactorOf(2, 0), 1);
  assert.equal(K.zoomFactorOf(NaN, 1), 1);
  const scr = { availWidth: 1280, availHeight: 800 };
  const opts = { width: 860, height: 700, minWidth: 680, minHeight: 500, title: 'Services' };
  assert.equal(K.scaleWindowOptions(opts, 1, scr), opts);
  assert.deepEqual(K.scaleWindowOptions(opts, 1.5, scr), { width: 1290, height: 1050, minWidth: 1020, minHeight: 750, title: 'Services' });
  // Limited to the scaled screen less 16, and minimums never above the size.
  assert.deepEqual(K.scaleWindowOptions({ width: 1400, height: 900, minWidth: 1400, minHeight: 900 }, 2, scr),
    { width: 2544, height: 1584, minWidth: 2544, minHeight: 1584 });
  assert.deepEqual(K.scaleWindowOptions({ width: 300, minHeight: 400 }, 2, null), { width: 600, minHeight: 800 });
  // Unzoomed, a window taller than the screen is fitted to it.
  assert.deepEqual(K.scaleWindowOptions({ width: 760, height: 820, minWidth: 440, minHeight: 520 }, 1, scr),
    { width: 760, height: 784, minWidth: 440, minHeight: 520 });
});

test('remembered room window size', () => {
  const scr = { availWidth: 1280, availHeight: 800 };
  const cases = [
    [null, null],
    ['not json', null],
    ['{"width":"x","height":600}', null],
    ['{"width":800,"height":650}', { width: 800, height: 650 }],
    ['{"width":500,"height":400}', { width: 715, height: 600 }],
    ['{"width":3000,"height":2000}', { width: 1264, height: 784 }],
    ['{"width":800.6,"height":650.4}', { width: 801, height: 650 }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(K.parseRoomWindowSize(raw, scr), want, String(raw));
  assert.equal(K.roomSizeWorthKeeping({ width: 700, height: 590 }), true);
  assert.equal(K.roomSizeWorthKeeping({ width: 690, height: 600 }), false);
  assert.equal(K.roomSizeWorthKeeping({ width: 800, height: 579 }), false);
});

test('window theme and the main window fit', () => {
  assert.equal(K.windowThemeOf('daylight'), 'light');
  assert.equal(K.windowThemeOf('midnight'), 'dark');
  assert.equal(K.windowThemeOf(null), 'dark');
  assert.deepEqual(K.mainWindowFit({ width: 383.2, height: 500.1 }, 1, { availWidth: 1280, availHeight: 800 }),
    { width: 384, height: 501 });
  assert.deepEqual(K.mainWindowFit({ width: 600, height: 900 }, 1, { availWidth: 1280, availHeight: 800 }),
    { width: 600, height: 784 });
});

test('preview rules: switch, freshness, unread and texts', () => {
  const on = (o) => R.previewsOn({ hasWindow: true, hasBus: true, platform: 'windows', force: null, ...o });
  assert.equal(on({}), false);
  assert.equal(on({ force: '1' }), true);
  assert.equal(on({ platform: 'macos' }), true);
  assert.equal(on({ platform: 'macos', hasBus: false }), false);

  const known = new Set(['m1']);
  assert.equal(R.isFresh('m1', known), false);
  assert.equal(R.isFresh('m2', known), true);
  assert.equal(R.isFresh('sending-123', known), false);
  assert.equal(R.isFresh('sent-file-1', known), false);
  const msgs = [{ fresh: true }, { fresh: true, own: true }, { fresh: true, sys: true }, { fresh: false }, { fresh: true }];
  assert.equal(R.unreadOf(msgs, true), 2);
  assert.equal(R.unreadOf(msgs, false), 0);

  assert.equal(R.titleWithUnread('(3) Room A', true, 5), '(5) Room A');
  assert.equal(R.titleWithUnread('(3) Room A', true, 0), 'Room A');
  assert.equal(R.titleWithUnread('Room A', false, 4), 'Room A');
  assert.equal(R.collapseText('  a \n\t b  '), 'a b');
  assert.equal(R.collapseText('x'.repeat(200)), 'x'.repeat(177) + '…');
  assert.equal(R.roomSubtitle('4', '0'), '4 online');
  assert.equal(R.roomSubtitle('4', '1'), '4 online · 1 camera');
  assert.equal(R.roomSubtitle('4', '3'), '4 online · 3 cameras');
  assert.equal(R.roomSubtitle(null, null), 'Room');
  assert.deepEqual([0, 1, 2].map(R.roomsSubtitle), ['Rooms', '1 room', '2 rooms']);
  assert.deepEqual([5, 99, 100].map(R.unreadBadge), ['5', '99', '99+']);
  const ages = [[10e3, 'just now'], [44e3, 'just now'], [45e3, '1m ago'], [59 * 60e3, '59m ago'], [90 * 60e3, '2h ago'],
    [23 * 3600e3, '23h ago'], [36 * 3600e3, '2d ago']];
  for (const [ms, want] of ages) assert.equal(R.ageText(ms), want);
  assert.equal(R.chipLabel({ title: 'Ana', kind: 'dm', unread: 2 }), 'Ana, 2 new — minimized. Open');
  assert.equal(R.chipLabel({ kind: 'rooms', unread: 0 }), 'Available Rooms — minimized. Open');
});

test('preview rules: the strip map, order and safe values', () => {
  const map = new Map();
  assert.equal(R.applyReport(map, { label: 'dm-a', minimized: true, since: 1 }), true);
  assert.equal(R.applyReport(map, { label: 'room-b', minimized: true, since: 5 }), true);
  assert.deepEqual(R.stripOrder(map).map((p) => p.label), ['room-b', 'dm-a']);
  assert.equal(R.applyReport(map, { label: 'dm-x', minimized: false }), false, 'an absent label changes nothing');
  assert.equal(R.applyReport(map, { label: 'dm-a', gone: true }), true);
  assert.equal(R.applyReport(map, null), false);
  assert.equal(R.applyReport(map, { minimized: true }), false);
  assert.deepEqual([...map.keys()], ['room-b']);

  assert.equal(R.safeAvatarSrc('https://x/a.png'), 'https://x/a.png');
  assert.equal(R.safeAvatarSrc('data:image/png;base64,AA'), 'data:image/png;base64,AA');
  assert.equal(R.safeAvatarSrc('javascript:alert(1)'), '');
  assert.equal(R.safeColor('#a1b2c3'), '#a1b2c3');
  assert.equal(R.safeColor('rgb(1, 2, 3)'), 'rgb(1, 2, 3)');
  assert.equal(R.safeColor('red;background:url(x)'), '');
  assert.equal(R.emojiAlt(':smile:', ''), ':smile:');
  assert.equal(R.emojiAlt('😀', ''), '😀');
  assert.equal(R.emojiAlt('photo', 'chat-image'), null);
  assert.equal(R.emojiAlt('party', 'custom-emote'), 'party');
});
