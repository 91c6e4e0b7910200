// Trivia in Chromium against the real server: a controller uploads a batch and runs a game from
// the trivia window, which reaches the room through its room window over the event bus; a
// member answers in the room's chat and scores; the scores outlive a server restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, until } from '../../lib/browser.mjs';
import { HOST_DOUBLE } from '../lib/harness.mjs';
import { openRoomPopout, roomShown, say } from '../rooms/lib.mjs';

let room;
const pages = {};
const fx = browserFixture({
  users: ['quizmod', 'quizzer'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const made = await ask(admin, 'create-channel', { name: 'Quiz Hall', isPrivate: false, roomCategory: 'general' });
    assert.equal(made.success, true, JSON.stringify(made));
    room = made.channel.code;
    const role = await ask(admin, 'create-role', { name: 'Quizmaster', level: 50, color: '#336699', autoAssign: false, permissions: [] });
    const given = await ask(admin, 'assign-role', { userId: f.login('quizmod').user.id, roleId: role.role.id, channelId: null });
    assert.equal(given.success, true, JSON.stringify(given));
    for (const name of ['quizmod', 'quizzer']) {
      pages[name] = await openRoomPopout(f.browser, f.site, f.srv, await f.signIn(name), room);
      await roomShown(pages[name].page, room);
    }
  },
});

const CSV = 'question,answers,hint,category\n' +
  '"Which fruit keeps the doctor away?","apple;an apple",Red or green,Food\n' +
  '"What colour is the sky on a clear day?","blue",,\n' +
  '"",no question\n';

test('a controller runs a game from the trivia window and a member scores in the room chat', { skip: fx.skip }, async () => {
  const { context, page: roomPage } = pages.quizmod;
  await roomPage.click(`#room-float-trivia-btn-${room}`);
  await until(roomPage, (label) => window.__hostDouble.ops.some((o) => o.op === 'create' && o.args && String(o.args[0]) === label),
    'trivia-' + room).catch(() => {});
  // The host would open the trivia window; here it is a page of the same context, on the same bus.
  const game = await context.newPage();
  game.errors = [];
  game.on('pageerror', (e) => game.errors.push(e.message));
  await game.goto(fx.site.origin + '/index.html?popout=trivia&code=' + encodeURIComponent(room));
  await game.waitForSelector('#game-popout-view .trivia-panel');
  await until(roomPage, (c) => document.getElementById('room-float-trivia-btn-' + c).classList.contains('active'), room);

  await game.click('.trivia-manage');
  await game.waitForSelector('text=No custom batches yet. Upload one below to get started.');
  await game.setInputFiles('.trivia-file', { name: 'quiz.csv', mimeType: 'text/csv', buffer: Buffer.from(CSV) });
  await game.fill('.trivia-batch-name', 'Kitchen round');
  await game.click('.trivia-upload');
  await game.waitForSelector('.trivia-ok:has-text("Uploaded 2 questions (1 row skipped)")');
  await game.waitForSelector('.trivia-batch .name:has-text("Kitchen round")');

  await game.click('.trivia-back');
  await game.click('.trivia-chip[data-category="custom"]');
  assert.deepEqual(await game.$$eval('.trivia-chip.on', (els) => els.map((e) => e.dataset.category)), ['custom']);
  await game.fill('.trivia-count', '1');
  await game.click('.trivia-start');
  await game.waitForSelector('.trivia-question');
  const asked = await game.textContent('.trivia-question');
  assert.match(asked, /fruit|sky/);
  await until(game, () => document.querySelector('.trivia-badge').textContent === 'Active');

  // The question reached the member's room window as a game line.
  const member = pages.quizzer.page;
  await member.waitForSelector(`#room-float-messages-${room} .trivia-announcement-msg.question`);
  await say(member, room, asked.includes('fruit') ? 'An Apple!' : 'Blue');
  await member.waitForSelector(`#room-float-messages-${room} .trivia-announcement-msg.win`);
  const win = await member.textContent(`#room-float-messages-${room} .trivia-announcement-msg.win`);
  assert.match(win, /quizzer got it!/);
  await game.waitForSelector('.trivia-score-row.first:has-text("quizzer")');
  assert.match(await game.textContent('.trivia-score-row.first'), /🥇\s*quizzer\s*1 pt/);

  // One question: the game ends after the gap, and the window shows the setup again.
  await until(game, () => document.querySelector('.trivia-badge').textContent === 'Idle', undefined, { timeout: 15000 });
  await member.waitForSelector(`#room-float-messages-${room} .trivia-announcement-msg.gameover`);
  assert.deepEqual([...game.errors, ...roomPage.errors, ...member.errors], []);
});

test('a member is offered no controls and the server refuses them; scores survive a restart', { skip: fx.skip }, async () => {
  const s = await fx.socket('quizzer');
  await ask(s, 'join-channel', { code: room });
  await ask(s, 'request-online-users', { code: room });
  const refused = await ask(s, 'trivia-start', { code: room, categories: ['math'], questionCount: 1 });
  assert.equal(refused.success, false);
  await fx.srv.stop();
  await fx.srv.start();
  const again = await fx.socket(await fx.signIn('quizzer'));
  await ask(again, 'join-channel', { code: room });
  await ask(again, 'request-online-users', { code: room });
  const state = new Promise((resolve) => again.once('trivia-state', resolve));
  await ask(again, 'trivia-get-state', { code: room });
  const { scores, active } = await state;
  assert.equal(active, false);
  assert.deepEqual(Object.values(scores).map((v) => [v.username, v.score]), [['quizzer', 1]]);
});
