// The home screen's theme switcher and accent control against the real server: a change in
// the main window reaches a room window that is already open, over the host's event bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, openRoomPopout, roomShown } from './lib.mjs';

let browser, site, srv, users;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['vera']);
  },
});

const look = () => {
  const root = document.documentElement;
  const header = document.querySelector('.room-float-header');
  return {
    theme: root.getAttribute('data-theme'),
    accent: getComputedStyle(root).getPropertyValue('--accent').trim(),
    header: header ? getComputedStyle(header).backgroundColor : null,
  };
};

test('the switcher and an accent swatch in the main window recolour an open room window', async () => {
  const main = await openRoomPopout(browser, site, srv, users.vera, null, { main: true, viewport: { width: 420, height: 640 } });
  try {
    await until(main.page, () => window.__zcCore.S.socket && window.__zcCore.S.socket.connected
      && document.getElementById('status-theme-switcher').offsetParent !== null);
    const room = { page: await main.context.newPage() };
    room.page.errors = [];
    room.page.on('pageerror', (e) => room.page.errors.push(e.message));
    await room.page.goto(site.origin + '/index.html?popout=room&code=lounge');
    await roomShown(room.page, 'lounge');
    const before = await room.page.evaluate(look);
    assert.equal(before.theme, 'daylight');
    assert.equal(await main.page.textContent('#status-theme-switcher'), '☀ Light');
    assert.equal(await main.page.getAttribute('#status-theme-switcher', 'title'), 'Switch to Dark');

    await main.page.click('#status-theme-switcher');
    await until(room.page, () => document.documentElement.getAttribute('data-theme') === 'nord');
    const dark = await room.page.evaluate(look);
    assert.notEqual(dark.header, before.header, 'the room header follows the theme');
    assert.equal(dark.accent, '#3ECFAC');
    assert.equal(await main.page.textContent('#status-theme-switcher'), '❄ Dark');
    assert.equal(await room.page.evaluate(() => window.__hostDouble.windows.get('room-lounge')?.theme ?? null), 'dark');

    await main.page.click('#home-accent-orbit .accent-hub');
    await main.page.click('#home-accent-orbit .accent-swatch[data-accent="amber"]');
    await until(room.page, () => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim() === '#F5B84C');
    assert.equal(await main.page.evaluate(() => document.getElementById('home-accent-orbit').classList.contains('open')), false);
    // A window opened later starts with the shared choice.
    await room.page.reload();
    await roomShown(room.page, 'lounge');
    assert.deepEqual(await room.page.evaluate(() => [document.documentElement.getAttribute('data-theme'),
      getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()]), ['nord', '#F5B84C']);
    assert.deepEqual([main.page.errors, room.page.errors], [[], []]);
  } finally {
    await main.context.close();
  }
});
