// The DM window's header against the real server: the partner's custom status with its links
// (opened through the link check), and the partner's name redrawn in every open window when a
// private nickname or the display name changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, until, userWindows } from '../../lib/browser.mjs';
import { dmShown } from './lib.mjs';

const fx = browserFixture({ users: ['fay', 'gus', 'hal'] });
const idOf = (name) => Number(fx.users[name].user.id);

async function dmWindow(windows, partner) {
  const made = await ask(await fx.socket(windows.login), 'start-dm', { targetUserId: idOf(partner) });
  assert.ok(made.success, JSON.stringify(made));
  const page = await windows.open('?popout=dm&code=' + encodeURIComponent(made.code));
  await dmShown(page, made.code);
  return { page, code: made.code };
}

const created = (page, prefix) => page.evaluate((p) => window.__hostDouble.ops
  .filter((o) => o.op === 'webview.create' && o.args.label.startsWith(p)).map((o) => o.args), prefix);

test('a friend\'s custom status shows in the DM header with a link that goes through the link check', { skip: fx.skip }, async () => {
  await fx.befriend('fay', 'gus');
  const fay = await userWindows(fx, 'fay');
  const { page, code } = await dmWindow(fay, 'gus');
  const line = '#dm-float-status-' + code;
  assert.equal(await page.$eval(line, (e) => e.style.display), 'none');

  const gus = await fx.socket('gus');
  const set = await ask(gus, 'set-status', { status: 'online', statusText: 'lunch at example.com/menu, <b>ok</b>?' });
  assert.ok(set.success, JSON.stringify(set));
  const link = page.locator(`#dm-float-status-text-${code} a.status-link`);
  await link.waitFor();
  assert.equal(await page.$eval(line, (e) => e.style.display), '');
  assert.equal(await page.textContent('#dm-float-status-text-' + code), 'lunch at example.com/menu, <b>ok</b>?');
  assert.equal(await link.getAttribute('href'), 'https://example.com/menu');

  await link.click();
  await until(page, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label.startsWith('extlink-')));
  const [check] = await created(page, 'extlink-');
  const [path, query] = check.options.url.split('?');
  const params = new URLSearchParams(query);
  assert.equal(path, 'extlink.html');
  assert.deepEqual([params.get('url'), params.get('src'), params.get('shown')], ['https://example.com/menu', 'gus’s custom status', 'example.com/menu']);
  assert.equal(await page.evaluate(() => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl')), false, 'nothing left the app yet');

  // The check window itself, opened as the host would, hands the link to the system browser.
  const win = await fay.context.newPage();
  await win.goto(fx.site.origin + '/' + check.options.url);
  await win.getByRole('button', { name: 'Open link' }).click();
  await until(win, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl'));
  assert.deepEqual(await win.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'opener.openUrl').args), { url: 'https://example.com/menu' });
  assert.deepEqual(page.errors, []);
});

test('a nickname or a new display name redraws the open DM header and profile card in the other windows', { skip: fx.skip }, async () => {
  const admin = await userWindows(fx, fx.admin);
  const hal = await fx.socket('hal');
  await ask(hal, 'join-channel', { code: 'lounge' });
  await ask(hal, 'request-online-users', { code: 'lounge' });
  const dm = await dmWindow(admin, 'hal');
  const card = await admin.open(`?popout=profile&code=${idOf('hal')}&name=hal`);
  await card.waitForSelector('.profile-card-nickname, [data-action="nickname"]');
  const room = await admin.open('?popout=room&code=lounge');
  const row = room.locator('#room-float-sidebar-users-lounge .user-item', { has: room.locator('.member-name', { hasText: /^hal$/ }) });

  const header = () => dm.page.evaluate((c) => [document.getElementById('dm-float-name-' + c).textContent, document.title,
    window.__hostDouble.windows.get('dm-' + c)?.title ?? document.title], dm.code);
  assert.deepEqual(await header(), ['hal', 'hal', 'hal']);

  // Admin Tools › Set Nickname in the room window.
  await row.click({ button: 'right' });
  await room.locator('#user-context-menu .user-menu-item', { hasText: /^Admin Tools$/ }).click();
  await room.locator('.user-menu-sub .user-menu-item', { hasText: 'Set Nickname' }).click();
  await room.fill('#native-dialog-input', 'Captain H');
  await room.click('#native-dialog-ok');
  await until(dm.page, (c) => document.getElementById('dm-float-name-' + c).textContent === 'Captain H', dm.code);
  assert.deepEqual((await header()).slice(0, 2), ['Captain H', 'Captain H']);
  await until(card, () => document.querySelector('.profile-card-nickname')?.textContent === '🏷️ Captain H');
  assert.equal(await card.textContent('[data-action="nickname"]'), '✏️ Edit Nickname');
  await until(room, () => Array.from(document.querySelectorAll('#room-float-sidebar-users-lounge .member-name'))
    .some((e) => e.textContent === 'Captain H'));

  // Removed from the card's own button: the card and the DM header go back to the name.
  await card.click('[data-action="nickname"]');
  await card.fill('#native-dialog-input', '');
  await card.click('#native-dialog-ok');
  await until(card, () => !document.querySelector('.profile-card-nickname'));
  await until(dm.page, (c) => document.getElementById('dm-float-name-' + c).textContent === 'hal', dm.code);

  // A display name given by the administrator reaches the header through the profile change.
  await row.click({ button: 'right' });
  await room.locator('#user-context-menu .user-menu-item', { hasText: /^Admin Tools$/ }).click();
  await room.locator('.user-menu-sub .user-menu-item', { hasText: 'Change Display Name' }).click();
  await room.fill('#native-dialog-input', 'Hal Prime');
  await room.click('#native-dialog-ok');
  await until(dm.page, (c) => document.getElementById('dm-float-name-' + c).textContent === 'Hal Prime', dm.code);
  assert.deepEqual((await header()).slice(0, 2), ['Hal Prime', 'Hal Prime']);
  for (const p of [dm.page, card, room]) assert.deepEqual(p.errors, []);
});
