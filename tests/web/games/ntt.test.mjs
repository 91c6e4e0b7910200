// Name That Tune in Chromium against the real server: a controller picks a song in the Name That
// Tune window (which reaches the room through its room window over the event bus) and starts a
// round; the room hears the song without its title, and a member's first right answer in chat
// wins. Nothing the member's socket gets before the win names the song.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, until } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown, say } from '../rooms/lib.mjs';

let room;
const pages = {};
const fx = browserFixture({
  users: ['tunemod', 'tunefan'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const made = await ask(admin, 'create-channel', { name: 'Tune Hall', isPrivate: false, roomCategory: 'general' });
    assert.equal(made.success, true, JSON.stringify(made));
    room = made.channel.code;
    const role = await ask(admin, 'create-role', { name: 'Tunemaster', level: 50, color: '#336699', autoAssign: false, permissions: [] });
    const given = await ask(admin, 'assign-role', { userId: f.login('tunemod').user.id, roleId: role.role.id, channelId: null });
    assert.equal(given.success, true, JSON.stringify(given));
    for (const name of ['tunemod', 'tunefan']) {
      pages[name] = await openRoomPopout(f.browser, f.site, f.srv, await f.signIn(name), room);
      await roomShown(pages[name].page, room);
    }
  },
});

test('a round started from the Name That Tune window is won by the first right answer in chat', { skip: fx.skip }, async () => {
  const { context, page: roomPage } = pages.tunemod;
  const member = pages.tunefan.page;
  // Everything the member's socket receives, as sent.
  await member.evaluate(() => {
    window.__heard = [];
    window.__zcCore.S.socket.onAny((event, ...args) => window.__heard.push(JSON.stringify([event, ...args])));
  });

  await roomPage.click(`#room-float-ntt-btn-${room}`);
  // The host would open the game window; here it is a page of the same context, on the same bus.
  const game = await context.newPage();
  game.errors = [];
  game.on('pageerror', (e) => game.errors.push(e.message));
  await game.goto(fx.site.origin + '/index.html?popout=ntt&code=' + encodeURIComponent(room));
  await game.waitForSelector('#game-popout-view .ntt-panel');
  await until(roomPage, (c) => document.getElementById('room-float-ntt-btn-' + c).classList.contains('active'), room);
  assert.equal(await game.textContent('.ntt-badge'), 'Idle');

  // Search through the relay, pick the song, start.
  await game.fill('.ntt-view[data-view="setup"] .ntt-search-input', 'neon rain');
  await game.click('.ntt-view[data-view="setup"] .ntt-search-btn');
  await game.click('.ntt-result[data-video-id="zcNeonRain2"] .ntt-select-btn');
  await game.waitForSelector('.ntt-ready-title:has-text("Neon Rain")');
  await game.click('.ntt-start');
  await until(game, () => document.querySelector('.ntt-badge').textContent === 'Live');
  await game.waitForSelector('.ntt-answer:has-text("Neon Rain")');

  // The member's room window: the game runs, the music button rests, the title is nowhere.
  await member.waitForSelector(`#room-float-messages-${room} .ntt-announcement-msg.started`);
  await until(member, (c) => document.getElementById('room-float-music-btn-' + c).disabled === true, room);
  await say(member, room, 'sunrise over manila?');
  await say(member, room, 'Neon Rain!');
  await member.waitForSelector(`#room-float-messages-${room} .ntt-announcement-msg:has-text("named it")`);
  const heard = await member.evaluate(() => window.__heard);
  const beforeWin = heard.slice(0, heard.findIndex((f) => f.includes('Neon Rain!')));
  assert.ok(beforeWin.some((f) => f.startsWith('["ntt-active"')), 'the member heard that a game runs');
  assert.ok(beforeWin.some((f) => f.startsWith('["music-shared"')), 'the member heard the song');
  assert.deepEqual(beforeWin.filter((f) => /neon rain/i.test(f)), []);
  assert.ok(!heard.some((f) => f.startsWith('["ntt-state"')), 'the song record goes to controllers only');

  const win = await member.textContent(`#room-float-messages-${room} .ntt-announcement-msg:has-text("named it")`);
  assert.match(win, /tunefan named it! The song was Neon Rain/);
  await game.waitForSelector('.ntt-score-row.gold:has-text("tunefan")');
  assert.match(await game.textContent('.ntt-score-row.gold'), /🥇\s*tunefan\s*1 pt/);

  // A member may not steer; the controller ends the game from its window.
  const s = await fx.socket('tunefan');
  await ask(s, 'join-channel', { code: room });
  assert.equal((await ask(s, 'ntt-skip', { code: room })).success, false);
  await game.click('.ntt-end');
  await game.click('#native-dialog-ok');
  await until(game, () => document.querySelector('.ntt-badge').textContent === 'Idle');
  await until(member, (c) => document.getElementById('room-float-music-btn-' + c).disabled === false, room);
  await member.waitForSelector(`#room-float-messages-${room} .ntt-announcement-msg.ended`);
  assert.deepEqual([...game.errors, ...roomPage.errors, ...member.errors], []);
});
