// A report sent from a room window reaches the reporter's Reports tab and the staff's open-report
// badge: the whole path through the real server, from the Help menu to the home screens.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, until, addUsers } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

const ROOM = 'lounge';
let srv;
let browser;
let site;
let users;
const contexts = [];

after(async () => {
  for (const c of contexts) await c.close().catch(() => {});
});
browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['rena']);
  },
});

// A signed-in main window on the home screen, connected.
async function home(login) {
  const p = await openPage(browser, site.origin, {
    local: { zorvchat_server_url: srv.url, zc_mic_welcome_done: '1' },
    session: { lumet_token: login.token, lumet_user: JSON.stringify(login.user) },
  });
  contexts.push(p.context);
  await until(p.page, () => !document.getElementById('home-screen').hidden &&
    document.getElementById('home-conn-dot').classList.contains('online'));
  return p.page;
}

test('a room report shows in My Reports and in the staff count', async () => {
  const room = await openRoomPopout(browser, site, srv, users.rena, ROOM);
  contexts.push(room.context);
  const { page } = room;
  await roomShown(page, ROOM);
  await page.click(`#room-float-menubar-${ROOM} .room-menu[data-menu="help"] .room-menu-label`);
  await page.click(`#room-float-menubar-${ROOM} [data-action="report-room"]`);
  await page.waitForSelector('#report-dialog');
  await page.selectOption('#report-dialog .report-category', 'spam');
  await page.fill('#report-dialog .report-details', 'links to a scam');
  await page.click('#report-dialog .report-submit');
  await until(page, () => !document.getElementById('report-dialog'));

  const mine = await home(users.rena);
  await mine.click('#home-quick-connections');
  await mine.click('.conn-tab[data-tab="reports"]');
  await until(mine, () => /links to a scam/.test(document.getElementById('conn-reports-list').textContent));
  const row = await mine.$eval('#conn-reports-list .conn-report', (r) => r.innerText.replace(/\s+/g, ' ').trim());
  assert.match(row, /^Open Spam #Lounge .* links to a scam$/);
  assert.equal(await mine.textContent('#conn-count-reports'), '1');

  const staff = await home(await srv.login());
  await until(staff, () => !document.getElementById('home-reports-btn').hidden &&
    !document.getElementById('home-reports-badge').hidden);
  assert.equal(await staff.textContent('#home-reports-badge'), '1');
});
