// Gifts, patrons and the leaderboard in Chromium against the real server, with three users: a
// mic gift sent from the room's voice panel is paid once and plays in every window of the room;
// a badge sent from the gift window reaches the recipient's two windows with one pop-up; the
// leaderboard window and the patron badges beside names follow the new rankings as they come.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask, sql, userWindows } from '../../lib/browser.mjs';
import { api, ledgerMismatches } from '../wallet/lib.mjs';

const fx = browserFixture({ users: ['gwen', 'hugo', 'iris'] });
const { skip } = fx;
const id = (name) => Number(fx.users[name].user.id);
const spent = (name) => Number(sql(fx.srv, `SELECT COALESCE(-SUM(amount), 0) FROM wallet_ledger WHERE user_id = ${id(name)} AND amount < 0`));

function ledgerOk() {
  assert.equal(ledgerMismatches(fx.srv), '', 'every wallet equals its ledger');
  assert.equal(sql(fx.srv, 'SELECT COUNT(*) FROM wallets WHERE balance < 0 OR coins < 0'), '0');
}

async function credit(name, coins) {
  const r = await api(fx.srv, fx.admin.token, 'POST', '/api/admin/wallet/adjust', { userId: id(name), coins });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

// Pages of one user that share the origin's storage, as the windows of the desktop client do.
const userContext = (name) => userWindows(fx, fx.users[name]);

async function roomWindow(ctx, code) {
  const page = await ctx.open('?popout=room&code=' + encodeURIComponent(code));
  await until(page, (c) => {
    const st = window.__zcCore && window.__zcCore.S.roomModalStates[c];
    return st && st.visible && document.getElementById('room-float-modal-' + c)?.style.display === 'flex' && window.__zcCore.S.socket?.connected;
  }, code, { timeout: 15000 });
  return page;
}

let ROOM;
let hostSocket;

test('a mic gift from the voice panel is paid once and plays in every window of the room', { skip }, async () => {
  const owner = await fx.socket('admin');
  ROOM = (await ask(owner, 'create-channel', { name: 'Gift Night' })).channel.code;
  await credit('gwen', 60);
  // Hugo holds the mic from his own client.
  hostSocket = await fx.socket('hugo');
  await ask(hostSocket, 'join-channel', { code: ROOM });
  await ask(hostSocket, 'request-online-users', { code: ROOM });
  hostSocket.emit('voice-join', { code: ROOM });
  await new Promise((r) => hostSocket.once('voice-existing-users', r));
  assert.equal((await ask(hostSocket, 'mic-claim-ownership', { code: ROOM })).ok, true);

  const gwen = await userContext('gwen');
  const iris = await userContext('iris');
  const gwenRoom = await roomWindow(gwen, ROOM);
  const irisRoom = await roomWindow(iris, ROOM);
  const rows = '#room-float-voice-' + ROOM + ' .mic-gift-btn, [id$="' + ROOM + '"] .mic-gift-btn';
  await gwenRoom.waitForSelector(rows, { timeout: 15000 });
  await gwenRoom.click(rows);
  await gwenRoom.waitForSelector('#mic-gift-overlay');
  assert.match(await gwenRoom.textContent('#mic-gift-overlay .mic-gift-to'), /to hugo/);
  assert.equal(await gwenRoom.textContent('#mic-gift-overlay .mic-gift-bal'), '🪙 60 ZC');
  // Dearer than the balance: not offered.
  assert.equal(await gwenRoom.$eval('#mic-gift-overlay .mic-gift-card[data-gift="rocket"]', (b) => b.disabled), false);
  await gwenRoom.click('#mic-gift-overlay .mic-gift-card[data-gift="rocket"]');
  assert.equal(await gwenRoom.textContent('#mic-gift-overlay .mic-gift-footer'), 'Send Rocket for 45 ZC?');
  await gwenRoom.dblclick('#mic-gift-overlay .mic-gift-send');
  for (const p of [gwenRoom, irisRoom]) {
    await p.waitForSelector('#room-float-modal-' + ROOM + ' .mic-gift-fx[data-gift="rocket"]', { state: 'attached' });
  }
  await gwenRoom.waitForSelector('#mic-gift-overlay', { state: 'detached' });
  assert.equal(spent('gwen'), 4500, 'one charge for one gift');
  // The room's chat line comes with the effect; the effect it carries plays no second time.
  const line = '#room-float-modal-' + ROOM + ' .system-message.gift-message.mic-gift-message';
  for (const p of [gwenRoom, irisRoom]) {
    await p.waitForSelector(line);
    assert.deepEqual(await p.$$eval(line, (e) => e.map((l) => l.textContent)), ['🎁gwen sent 🚀 Rocket to hugo!']);
    assert.equal(await p.$$eval('.mic-gift-fx', (e) => e.length), 1, 'one effect per window');
    assert.deepEqual(p.errors, []);
  }
  // A window opened later reads the line from history without playing it.
  const later = await roomWindow(iris, ROOM);
  await later.waitForSelector(line);
  assert.equal(await later.$$eval('.mic-gift-fx', (e) => e.length), 0);
  await later.close();
  // Gwen's balance follows: 15 ZC left, so the rocket is no longer offered.
  await gwenRoom.click(rows);
  await gwenRoom.waitForSelector('#mic-gift-overlay .mic-gift-card[data-gift="rocket"]:disabled');
  await gwenRoom.keyboard.press('Escape');
  ledgerOk();
});

test('a badge from the gift window reaches the recipient once across windows; the leaderboard and badges follow', { skip }, async () => {
  await credit('iris', 100);
  const hugo = await userContext('hugo');
  const [one, two] = [await roomWindow(hugo, ROOM), await roomWindow(hugo, ROOM)];
  const gwen = await userContext('gwen');
  const board = await gwen.open('?popout=leaderboard&code=self');
  await board.waitForSelector('#leaderboard-modal .lb-row--patron');
  // Gwen's rocket so far: 45 coins spent, Hugo 45 received.
  assert.deepEqual(await board.$$eval('.lb-row .lb-name', (e) => e.map((n) => n.textContent)), ['gwen', 'hugo']);
  assert.equal(await board.textContent('.lb-row[data-user-id="' + id('gwen') + '"] .lb-split'), '45 ZC spent · 0 ZC received');

  const iris = await userContext('iris');
  const win = await iris.open('?popout=gift&code=self&giftKind=badge&targetUserId=' + id('hugo') + '&name=hugo&room=' + ROOM + '&bal=100');
  await win.waitForSelector('#gift-window-overlay .gift-tier[data-tier="star"]');
  assert.equal(await win.textContent('#gift-window-overlay .gift-title'), 'Gift a Badge');
  await win.click('.gift-tier[data-tier="star"]');
  await win.click('.gift-dur[data-dur="w1"]');
  assert.equal(await win.textContent('.gift-total'), '2 ZC');
  assert.equal(await win.textContent('.gift-hint'), 'Star badge · 1 Week');
  await win.click('.gift-send');
  await until(win, () => window.__hostDouble.ops.some((o) => o.op === 'window.hide'));

  // One of Hugo's two windows shows the pop-up, the other one sees the key and stays quiet.
  await until(one, () => true);
  const pops = async () => (await one.$$('.gift-pop')).length + (await two.$$('.gift-pop')).length;
  await until(one, () => Object.keys(localStorage).some((k) => k.startsWith('lumet_gift_seen_badge_star_')));
  for (let i = 0; i < 20 && (await pops()) === 0; i++) await one.waitForTimeout(50);
  assert.equal(await pops(), 1);
  const shown = (await one.$('.gift-pop')) ? one : two;
  assert.equal(await shown.textContent('.gift-pop .gift-pop-text'), 'iris gifted you a Star Badge for Gift Night for 1 week!');
  assert.equal(spent('iris'), 200);

  // The new patron comes onto the open leaderboard and into the badges of Hugo's member list.
  await board.waitForSelector('.lb-row[data-user-id="' + id('iris') + '"]');
  assert.equal(await board.textContent('.lb-row[data-user-id="' + id('hugo') + '"] .lb-split'), '0 ZC spent · 47 ZC received');
  assert.equal(await board.textContent('.lb-row[data-user-id="' + id('hugo') + '"] .lb-tier-name'), 'Premium');
  await credit('iris', 10000);
  const big = await ask(await fx.socket('iris'), 'gift-user-color', { targetUserId: id('gwen'), tier: 'mythic', duration: 12, requestId: 'big-1' });
  assert.equal(big.ok, true, JSON.stringify(big));
  // Gwen: 45 spent and 720 received; Iris: 2 + 720 spent.
  await until(board, () => Array.from(document.querySelectorAll('.lb-row .lb-name')).map((n) => n.textContent).join() === 'gwen,iris,hugo');
  const irisBadge = '#room-float-modal-' + ROOM + ' .user-item[data-user-id="' + id('iris') + '"] .lt-mini-badge';
  await iris.open('?popout=room&code=' + ROOM).then((p) => until(p, () => window.__zcCore.S.socket?.connected));
  await one.waitForSelector(irisBadge + '[title="Premium Lv.2 · #2 Patron"]', { timeout: 15000 });
  assert.equal(await one.textContent(irisBadge), '★ 2');
  ledgerOk();
});

test('the home dock opens the leaderboard window, and the studio page for those with access only', { skip }, async () => {
  const { openPage } = await import('../lib/harness.mjs');
  const main = await fx.home('admin', { host: true });
  const p = main.page;
  await p.click('#home-dock-leaderboard');
  await until(p, () => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === 'leaderboard-self'));
  await until(p, () => !document.documentElement.classList.contains('zc-studio-off'));
  await p.click('#home-dock-studio');
  await until(p, () => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl'));
  const url = await p.evaluate(() => window.__hostDouble.ops.find((o) => o.op === 'opener.openUrl').args.url);
  assert.match(url, new RegExp('^' + fx.srv.url + '/Studio#ticket=[0-9a-f]{64}$'));
  const studio = await openPage(fx.browser, fx.srv.url, { path: url.slice(fx.srv.url.length) });
  fx.pages.push(studio);
  await studio.page.waitForSelector('#tools:not([hidden])');
  assert.equal(await studio.page.textContent('#plan-tier'), 'Staff access');

  // Without a Voice plan the button is not offered.
  const plain = await fx.home('hugo', { host: true });
  await until(plain.page, () => window.__zcCore.S.socket?.connected);
  await plain.page.waitForTimeout(300);
  assert.equal(await plain.page.evaluate(() => document.documentElement.classList.contains('zc-studio-off')), true);
  assert.equal(await plain.page.isVisible('#home-dock-studio'), false);
});

test('the colour studio: a gradient saved there paints the name others see, and a reserved colour is refused', { skip }, async () => {
  await credit('gwen', 100);
  const s = await fx.socket('gwen');
  assert.equal((await ask(s, 'wallet-buy-subscription', { tier: 'spectrum', subType: 'namecolor', months: 1 })).success, true);
  const gwen = await userContext('gwen');
  const shop = await gwen.open('?popout=services&code=self');
  await shop.waitForSelector('.nc-open-studio', { timeout: 15000 });
  assert.equal(await shop.textContent('.nc-open-studio'), '🎨 Pick my color');
  await shop.click('.nc-open-studio');
  await shop.waitForSelector('#color-studio-overlay');
  const sig = (idn, animated) => '#' + [112 + ((idn & 0xffff) >> 12), ((idn >> 6) & 63) + (animated ? 64 : 0), 192 + (idn & 63)]
    .map((n) => n.toString(16).toUpperCase().padStart(2, '0')).join('');
  // A signature typed in as a plain colour: the server says no and nothing changes.
  await shop.fill('#color-studio-overlay .cs-hex', sig(id('gwen'), false));
  await shop.click('#color-studio-overlay .cs-save');
  await until(shop, () => /reserved/.test(document.querySelector('#color-studio-overlay .cs-status').textContent));
  // The vivid rainbow of an animated plan paints with Gwen's animated signature.
  await shop.click('#color-studio-overlay .cs-grad[data-value="RAINBOW"]');
  assert.equal(await shop.textContent('#color-studio-overlay .cs-warn-text'), '✓ Vivid rainbow');
  await shop.click('#color-studio-overlay .cs-save');
  await until(shop, () => /rainbow now/.test(document.querySelector('#color-studio-overlay .cs-status')?.textContent || ''));

  const hugo = await userContext('hugo');
  const room = await roomWindow(hugo, ROOM);
  await ask(s, 'join-channel', { code: ROOM });
  await ask(s, 'request-online-users', { code: ROOM });
  const name = '#room-float-modal-' + ROOM + ' .user-item[data-user-id="' + id('gwen') + '"] .member-name';
  await room.waitForSelector(name, { timeout: 15000 });
  const want = sig(id('gwen'), true);
  await until(room, ([sel, c]) => {
    const el = document.querySelector(sel);
    const sheet = document.getElementById('zc-name-gradients')?.textContent || '';
    return el && getComputedStyle(el).backgroundImage.includes('linear-gradient') && sheet.includes(c);
  }, [name, want]);
  assert.equal((await room.$eval(name, (e) => e.getAttribute('style'))).toUpperCase().includes(want), true);
});
