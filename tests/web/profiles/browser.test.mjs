// Profiles in Chromium against the real server: editing one's own profile and avatar, viewing
// a friend's and a stranger's private profile, the status picker and automatic away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, until, sql as sqlOf } from '../../lib/browser.mjs';

const fx = browserFixture({ users: ['pia', 'quin', 'rex', 'sol', 'tia', 'uma'] });
const sql = (statement) => sqlOf(fx.srv, statement);
const idOf = (name) => fx.users[name].user.id;
const home = async (name, clock = false) => (await fx.home(name, { clock })).page;

async function untilDb(fn) {
  for (let i = 0; i < 300 && !fn(); i++) await new Promise((r) => setTimeout(r, 30));
  assert.ok(fn(), 'the server took the change');
}

const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a5f5f2a60000000049454e44ae426082', 'hex');

test('editing the own profile: name rules, bio, avatar picture and shape', async () => {
  const page = await home('admin');
  const oldToken = await page.evaluate(() => sessionStorage.getItem('lumet_token'));
  // A colour subscription allows a display name; the services feature is not part of this test.
  await page.evaluate(() => { window.__zcCore.S.user.subTier = 'gold'; });
  await page.click('#home-edit-profile');
  await page.waitForSelector('#edit-profile-modal');
  assert.equal(await page.$eval('#edit-profile-name', (el) => el.value), 'admin');
  assert.equal(await page.$eval('#remove-display-name-btn', (el) => el.style.display), 'none');
  assert.match(await text(page, '#edit-profile-name-hint'), /5–40 chars/);

  // Refused before anything is sent: two spaces count as one.
  await page.fill('#edit-profile-name', 'ab  c');
  await page.click('#edit-profile-save');
  assert.equal(await text(page, '#edit-profile-modal .field-error-msg'), 'Display name must be at least 5 characters');

  await page.fill('#edit-profile-name', '  The   Boss ');
  await page.fill('#edit-profile-bio', 'Runs <the> place');
  assert.equal(await text(page, '#edit-profile-bio-count'), '16');
  await page.click('#edit-profile-save');
  await until(page, () => document.getElementById('home-user-name').textContent === 'The Boss');
  await until(page, () => !document.getElementById('edit-profile-modal'), null, { timeout: 8000 });
  assert.notEqual(await page.evaluate(() => sessionStorage.getItem('lumet_token')), oldToken, 'the rename replaced the token');
  assert.equal(JSON.parse(await page.evaluate(() => sessionStorage.getItem('lumet_user'))).displayName, 'The Boss');

  // Reopened: the bio comes from the server; Remove shows now.
  await page.click('#home-edit-profile');
  await until(page, () => document.getElementById('edit-profile-bio').value === 'Runs <the> place');
  assert.equal(await page.$eval('#remove-display-name-btn', (el) => el.style.display), '');

  // A picture one byte over the limit is refused at once; a small one with a new shape is saved.
  await page.setInputFiles('#edit-profile-file', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.alloc(5242881) });
  assert.equal(await text(page, '#edit-profile-avatar-status'), 'Image too large (max 5 MB)');
  await page.setInputFiles('#edit-profile-file', { name: 'me.png', mimeType: 'image/png', buffer: PNG });
  await page.waitForSelector('#edit-profile-avatar-preview img[src^="data:"]');
  await page.click('.avatar-shape-btn[data-shape="hex"]');
  await page.click('#edit-profile-avatar-save');
  await until(page, () => document.getElementById('edit-profile-avatar-status').textContent === '✅ Saved!');
  const user = JSON.parse(await page.evaluate(() => sessionStorage.getItem('lumet_user')));
  assert.match(user.avatar, /^\/uploads\/[0-9a-f]+\.png$/);
  assert.equal(user.avatarShape, 'hex');
  assert.equal(await page.evaluate(() => localStorage.getItem('lumet_avatar_shape')), 'hex');
  await page.waitForSelector('#home-user-avatar img[src$=".png"]');
  const stored = (await fx.signIn('admin')).user;
  assert.deepEqual([stored.avatar, stored.avatarShape, stored.bio], [user.avatar, 'hex', 'Runs <the> place']);

  // Removing the display name goes back to the login name.
  await page.click('#remove-display-name-btn');
  await until(page, () => document.getElementById('home-user-name').textContent === 'admin');
});

test('a friend sees a private profile, a stranger does not; live changes reach the open card', async () => {
  const [pia, quin] = [idOf('pia'), idOf('quin')];
  await fx.befriend('pia', 'quin');
  const owner = await home('pia');
  await owner.evaluate(() => {
    const s = window.__zcCore.S.socket;
    s.emit('set-bio', { bio: 'Friends only <script>x</script>' });
    s.emit('update-user-privacy-setting', { key: 'profile_private', value: true });
  });
  await until(owner, () => window.__zcCore.S.user.profilePrivate === true);

  const friend = await home('quin');
  await friend.evaluate((id) => window.openProfileWindow(id, 'pia'), pia);
  await friend.waitForSelector('#profile-card-body .profile-card-bio');
  assert.equal(await text(friend, '#profile-card-body .profile-card-bio'), 'Friends only <script>x</script>');
  assert.equal(await friend.$$eval('#profile-card-body .profile-card-joined', (l) => l.length), 1);
  assert.deepEqual(await friend.$$eval('#profile-card-body button', (l) => l.map((b) => b.textContent)),
    ['Message', '🏷️ Set Nickname']);
  assert.equal(await friend.$eval('#profile-card-body .profile-status-dot', (el) => el.className), 'profile-status-dot online');

  const stranger = await home('rex');
  await stranger.evaluate((id) => window.openProfileWindow(id, 'pia'), pia);
  await stranger.waitForSelector('#profile-card-body .profile-card-private');
  assert.equal(await text(stranger, '#profile-card-body .profile-card-private'), 'This profile is private');
  assert.equal(await stranger.$$eval('#profile-card-body .profile-card-bio, #profile-card-body .profile-card-joined', (l) => l.length), 0);

  // A new shape reaches both open cards; the new bio only the friend's.
  await owner.evaluate(() => window.__zcCore.S.socket.emit('set-avatar-shape', { shape: 'diamond' }));
  await owner.evaluate(() => window.__zcCore.S.socket.emit('set-bio', { bio: 'changed' }));
  await friend.waitForSelector('#profile-card-body .profile-card-avatar.avatar-diamond');
  await until(friend, () => document.querySelector('#profile-card-body .profile-card-bio')?.textContent === 'changed');
  await stranger.waitForSelector('#profile-card-body .profile-card-avatar.avatar-diamond');
  assert.equal(await stranger.$$eval('#profile-card-body .profile-card-bio', (l) => l.length), 0);
  assert.equal(await owner.evaluate(() => localStorage.getItem('lumet_avatar_shape')), 'diamond');
});

test('the status picker and automatic away on a fake clock', async () => {
  const page = await home('sol', true);
  const status = () => page.evaluate(() => window.__zcCore.S.user.status);
  const dbStatus = () => sql(`SELECT status FROM users WHERE username = 'sol'`);

  // Picked statuses go through the server, which answers "status-updated".
  await page.click('#home-status-control');
  await page.waitForSelector('#status-picker');
  assert.equal(await page.$eval('#status-picker', (el) => el.dataset.side), 'below');
  await page.fill('#status-picker-text', '  heads down  ');
  await page.click('.status-option[data-status="dnd"]');
  await until(page, () => document.getElementById('home-status-dot').classList.contains('dnd'));
  assert.equal(await text(page, '#home-status-text'), 'heads down');
  assert.equal(await page.$$eval('#status-picker', (l) => l.length), 0);
  assert.equal(sql(`SELECT status FROM users WHERE username = 'sol'`), 'dnd');
  // Invisible without open rooms applies without asking.
  await page.click('#home-status-control');
  await page.click('.status-option[data-status="invisible"]');
  await until(page, () => window.__zcCore.S.user.status === 'invisible');
  assert.equal(await page.$$eval('#invisible-confirm', (l) => l.length), 0);
  await page.click('#home-status-control');
  await page.fill('#status-picker-text', '');
  await page.click('.status-option[data-status="online"]');
  await until(page, () => window.__zcCore.S.user.status === 'online');

  // Idle for five minutes: away; activity brings it back 300 ms later. Activity first restarts
  // the idle timer, and from there the page's time moves only when the test moves it.
  const armed = await page.evaluate(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' }));
    return Date.now();
  });
  // Paused 2 s after the activity: the timer has 298 s left, whatever the machine's pace.
  await page.clock.pauseAt(armed + 2000);
  await page.clock.fastForward(297000);
  assert.equal(await status(), 'online');
  await page.clock.fastForward(2000);
  await until(page, () => document.getElementById('home-status-dot').classList.contains('away'));
  // A jump this long outlives the socket's heartbeat; with time flowing again the window
  // reconnects when it must (its session record may show the old status for a moment) and the
  // server learns the status either way.
  await page.clock.resume();
  await untilDb(() => dbStatus() === 'away');
  await until(page, () => window.__zcCore.S.user.status === 'away' && window.__zcCore.S.socket.connected);
  await page.keyboard.press('Shift');
  await until(page, () => window.__zcCore.S.user.status === 'online');
  await untilDb(() => dbStatus() === 'online');
});

test('going invisible with an open room asks first and leaves the room; offline a status waits for the connect', async () => {
  const page = await home('tia');
  const tiaStatus = () => sql(`SELECT status FROM users WHERE username = 'tia'`);
  await page.evaluate(() => {
    window.__left = [];
    window.__zcCore.setHook('visibleRoomCodes', () => (window.__left.length ? [] : ['R1']));
    window.__zcCore.setHook('leaveRoom', (code) => window.__left.push(code));
  });
  const pick = async (value) => {
    await page.click('#home-status-control');
    await page.click(`.status-option[data-status="${value}"]`);
  };
  await pick('invisible');
  await page.waitForSelector('#invisible-confirm');
  assert.match(await text(page, '#invisible-confirm'), /Go invisible\?While your status is Invisible you can't be in any rooms/);
  await page.click('#invisible-confirm-cancel');
  assert.equal(await page.$$eval('#invisible-confirm', (l) => l.length), 0);
  await pick('invisible');
  await page.click('#invisible-confirm', { position: { x: 2, y: 2 } });
  assert.equal(await page.$$eval('#invisible-confirm', (l) => l.length), 0, 'the backdrop cancels');
  assert.equal(tiaStatus(), 'online');

  await pick('invisible');
  await page.click('#invisible-confirm-ok');
  await until(page, () => window.__zcCore.S.user.status === 'invisible');
  assert.deepEqual(await page.evaluate(() => window.__left), ['R1']);
  assert.equal(tiaStatus(), 'invisible');

  // The connection drops and the status is picked before it is back: sent once, after the connect.
  await page.evaluate(() => {
    window.__zcCore.S.socket.io.engine.close();
    document.getElementById('home-status-control').click();
    document.querySelector('.status-option[data-status="away"]').click();
  });
  await until(page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Status will be applied once reconnected.'));
  await until(page, () => window.__zcCore.S.user.status === 'away' && window.__zcCore.S.pendingStatus === null, null, { timeout: 15000 });
  await untilDb(() => tiaStatus() === 'away');
});

test('the profile and edit-profile pop-outs draw themselves and load from the server', async () => {
  const rex = await fx.signIn('rex');
  const { user } = rex;
  const quin = idOf('quin');
  await ask(await fx.socket('quin'), 'set-bio', { bio: 'quin here' });
  const popout = async (query) => (await fx.open(rex, { path: '/index.html?' + query })).page;
  const card = await popout(`popout=profile&code=${quin}&name=quin&color=%23ff0000`);
  assert.equal(await card.title(), 'quin’s Profile');
  await until(card, () => document.querySelector('#profile-popout-body .profile-card-bio')?.textContent === 'quin here');
  assert.equal(await card.$eval('#profile-popout-body .profile-card', (el) => el.style.getPropertyValue('--profile-accent')), '');

  await ask(await fx.socket(rex), 'set-bio', { bio: 'my own bio' });
  const edit = await popout('popout=editprofile&code=self');
  await edit.waitForSelector('#edit-profile-modal');
  assert.equal(await edit.title(), 'Edit Profile');
  await until(edit, () => document.getElementById('edit-profile-bio').value === 'my own bio');
  assert.equal(await edit.$eval('#edit-profile-bio-count', (el) => el.textContent), '10');
  assert.equal(await edit.$eval('#edit-profile-name', (el) => el.disabled), true, 'no colour subscription');
});

test('buying a colour tier opens the display name at once, up to the tier\'s limit, which the server keeps too', async () => {
  const uma = fx.users.uma;
  await fetch(fx.srv.url + '/api/admin/wallet/adjust', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + fx.admin.token },
    body: JSON.stringify({ userId: uma.user.id, coins: 100 }) });
  const { page: edit } = await fx.open(uma, { path: '/index.html?popout=editprofile&code=self' });
  await edit.waitForSelector('#edit-profile-modal');
  await until(edit, () => window.__zcCore.S.socket?.connected);
  assert.equal(await edit.$eval('#edit-profile-name', (el) => el.disabled), true);

  // Bought from another window of the same user: this window hears it from the server.
  const other = await fx.socket(uma);
  const r = await ask(other, 'wallet-buy-subscription', { tier: 'mythic', subType: 'user', months: 1 });
  assert.equal(r.success, true);
  await until(edit, () => !document.getElementById('edit-profile-name').disabled);
  assert.equal(await text(edit, '#edit-profile-name-hint'), 'Letters, numbers, symbols/emoji, and spaces (5–30 chars)');
  assert.equal(await edit.$eval('#edit-profile-name', (el) => el.maxLength), 30);

  assert.equal((await ask(other, 'rename-user', { username: 'M'.repeat(31) })).error, 'Display name too long (max 30 chars)');
  const name = 'Uma the Mythic ' + 'x'.repeat(15);
  await edit.fill('#edit-profile-name', name);
  await edit.click('#edit-profile-save');
  await untilDb(() => sql(`SELECT display_name FROM users WHERE id = ${uma.user.id}`) === name);
});
