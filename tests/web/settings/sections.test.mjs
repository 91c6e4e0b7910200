// The content, services and audit sections of the settings window in Chromium against the real
// chat server: each appears for exactly the users it is meant for (an administrator, a holder of
// only "manage_emojis", a plain member), and its buttons open what they say.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until, ask } from '../../lib/browser.mjs';
import { settingsWindow, shownItems, openItem } from './lib.mjs';

const fx = browserFixture({
  users: ['emojier', 'member'],
  setup: async (f) => {
    const admin = await f.socket('admin');
    const made = await ask(admin, 'create-role', { name: 'Emoji Keeper', level: 10, color: '#22aa88', permissions: ['manage_emojis'] });
    assert.equal(made.success, true, JSON.stringify(made));
    const roleId = made.role ? made.role.id : (await ask(admin, 'get-roles', {})).roles.find((r) => r.name === 'Emoji Keeper').id;
    const given = await ask(admin, 'assign-role', { userId: f.login('emojier').user.id, roleId, channelId: null });
    assert.equal(given.success, true, JSON.stringify(given));
    // The fixture's sign-in predates the role: sign in again to carry it.
    f.users.emojier = await f.signIn('emojier');
  },
});
const { skip } = fx;

const ADMIN_PAGES = ['emojis', 'fonts', 'services', 'audit-logs'];
const ops = (page) => page.evaluate(() => window.__hostDouble.ops);
const opened = (page, label) => until(page, (l) => window.__hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === l), label);
const openedUrl = async (page, path) => {
  await until(page, (p) => window.__hostDouble.ops.some((o) => o.op === 'opener.openUrl' && o.args.url.includes(p + '#')), path);
  return (await ops(page)).find((o) => o.op === 'opener.openUrl' && o.args.url.includes(path + '#')).args.url;
};

test('each section shows for exactly the users meant for it', { skip }, async () => {
  const cases = [
    ['admin', ADMIN_PAGES],
    ['emojier', ['emojis']],
    ['member', []],
  ];
  for (const [who, want] of cases) {
    const { page } = await settingsWindow(fx, who);
    const admin = await page.$$eval('#settings-nav .settings-nav-group[data-group="Admin"] .settings-nav-item', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.page));
    assert.deepEqual(admin.filter((id) => ADMIN_PAGES.includes(id)), want, who);
    assert.equal(await page.isVisible('#settings-nav .settings-nav-group[data-group="Admin"]'), want.length > 0, who);
    if (who === 'emojier') {
      // The emoji page alone under the Admin header, titled for what it is, without a save bar.
      assert.deepEqual(admin, ['emojis']);
      await openItem(page, 'emojis');
      assert.equal(await page.textContent('#settings-page-title'), 'Custom Emojis');
      assert.equal(await page.isVisible('#settings-admin-save-bar'), false);
      await page.click('#admin-open-emojis');
      await page.waitForSelector('#emoji-manager-modal');
    }
    if (who === 'member') assert.ok((await shownItems(page)).includes('app'));
  }
});

test('the buttons of the Emojis, Fonts, Services and Audit Logs pages open what they say', { skip }, async () => {
  const { page } = await settingsWindow(fx, 'admin');
  await openItem(page, 'emojis');
  assert.equal(await page.textContent('#settings-page-title'), 'Emojis');
  await page.click('#admin-open-emojis');
  await page.waitForSelector('#emoji-manager-modal');
  await page.evaluate(() => document.getElementById('emoji-manager-modal').remove());

  await openItem(page, 'fonts');
  await page.click('#admin-open-fonts');
  await page.waitForSelector('#font-manager-modal');
  await page.evaluate(() => document.getElementById('font-manager-modal').remove());
  await page.click('#admin-open-gifts');
  await page.waitForSelector('#gift-modal');
  await page.evaluate(() => document.getElementById('gift-modal').remove());

  await openItem(page, 'services');
  await page.click('#admin-open-subscriptions');
  await opened(page, 'subscriptions-self');
  await page.click('#admin-open-service-items');
  // The page's address carries a single-use ticket, never the session token.
  const services = await openedUrl(page, '/ManageServices');
  assert.match(services, new RegExp('^' + fx.srv.url + '/ManageServices#ticket=[0-9a-f]{64}$'));
  assert.ok(!services.includes(fx.admin.token));

  await openItem(page, 'audit-logs');
  await page.click('#admin-open-audit-logs');
  await opened(page, 'auditlogs-self');
  await page.click('#admin-open-reports');
  assert.match(await openedUrl(page, '/Reports'), new RegExp('^' + fx.srv.url + '/Reports#ticket=[0-9a-f]{64}$'));
  assert.deepEqual(page.errors || [], []);
});
