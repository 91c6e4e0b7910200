// The game panels' frame in a page without game windows (a plain browser): each panel floats over
// the room window, moves by its header within the page, and the Name That Tune panel resizes by
// its grip between its smallest size and the page's edges.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, openSignedIn } from '../../lib/browser.mjs';
import { roomShown } from '../rooms/lib.mjs';

let room;
let page;
let errors;
const fx = browserFixture({
  users: ['panelmod'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const made = await ask(admin, 'create-channel', { name: 'Panel Hall', isPrivate: false, roomCategory: 'general' });
    assert.equal(made.success, true, JSON.stringify(made));
    room = made.channel.code;
    const role = await ask(admin, 'create-role', { name: 'Gamemaster', level: 50, color: '#336699', autoAssign: false, permissions: [] });
    await ask(admin, 'assign-role', { userId: f.login('panelmod').user.id, roleId: role.role.id, channelId: null });
    // A plain browser: no host, so no game windows.
    ({ page, errors } = await openSignedIn(f, await f.signIn('panelmod'), {
      path: '/index.html?popout=room&code=' + encodeURIComponent(room),
      local: { zc_room_design: 'studio' }, viewport: { width: 716, height: 600 },
    }));
    await roomShown(page, room);
  },
});

const boxOf = (selector) => page.locator(selector).evaluate((p) => [p.offsetLeft, p.offsetTop, p.offsetWidth, p.offsetHeight]);

async function drag(selector, dx, dy) {
  const b = await page.locator(selector).boundingBox();
  const x = b.x + b.width / 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps: 4 });
  await page.mouse.up();
}

test('the game panels float in the page, move by their header and the tune panel resizes', { skip: fx.skip }, async () => {
  const [width, height] = await page.evaluate(() => [window.innerWidth, window.innerHeight]);
  const ntt = `#ntt-panel-${room}`;
  await page.click(`#room-float-ntt-btn-${room}`);
  await page.waitForSelector(ntt);
  const [left, top, w, h] = await boxOf(ntt);
  assert.deepEqual([w, h], [460, 560]);
  assert.ok(left >= 16 && left + w <= width - 16 && top >= 16 && top + h <= height - 16, JSON.stringify([left, top]));

  await drag(`${ntt} .ntt-title`, -1000, -1000);
  assert.deepEqual(await boxOf(ntt), [16, 16, 460, 560]);
  await drag(`${ntt} .ntt-grip`, -1000, -1000);
  assert.deepEqual(await boxOf(ntt), [16, 16, 380, 400]);
  await drag(`${ntt} .ntt-grip`, 2000, 2000);
  assert.deepEqual(await boxOf(ntt), [16, 16, width - 32, height - 32]);
  await drag(`${ntt} .ntt-close`, 200, 200);
  assert.deepEqual(await boxOf(ntt), [16, 16, width - 32, height - 32], 'a header button does not drag');
  await page.click(`${ntt} .ntt-close`);
  assert.equal(await page.locator(ntt).count(), 0);

  const trivia = `#trivia-panel-${room}`;
  await page.click(`#room-float-trivia-btn-${room}`);
  await page.waitForSelector(trivia);
  await drag(`${trivia} .trivia-title`, 1000, 1000);
  assert.deepEqual(await boxOf(trivia), [width - 476, height - 576, 460, 560]);
  await drag(`${trivia} .trivia-manage`, -300, -300);
  assert.deepEqual(await boxOf(trivia), [width - 476, height - 576, 460, 560], 'a header button does not drag');
  await page.click(`${trivia} .trivia-close`);
  assert.equal(await page.locator(trivia).count(), 0);
  assert.deepEqual(errors, []);
});
