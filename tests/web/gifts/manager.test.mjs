// The mic gift catalogue manager in Chromium against the real server: a staff user opens it from
// the settings window's Fonts page, adds a gift (after the form's own checks and the server's
// refusal of bad icons), edits its effect, disables and deletes it, and a member's window follows
// each change in its mic gift dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';
import { settingsWindow, openItem } from '../settings/lib.mjs';

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4e70000000049454e44ae426082', 'hex');
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>');
const ELF = Buffer.concat([Buffer.from('7f454c46020101000000000000000000', 'hex'), Buffer.alloc(64)]);

const fx = browserFixture({ users: ['gwen'] });

// The member's mic gift dialog, opened afresh: the ids of the gifts it offers.
async function offered(page) {
  return page.evaluate(() => {
    window.openMicGiftPicker('nowhere', 1, 'mic');
    const ids = Array.from(document.querySelectorAll('#mic-gift-overlay .mic-gift-card')).map((c) => c.dataset.gift);
    document.getElementById('mic-gift-overlay').remove();
    return ids;
  });
}
const follows = (page, want) => until(page, ([ids]) => {
  const have = window.__zcGifts.V.currentMicGifts().map((g) => g.id);
  return ids.every(([id, present]) => have.includes(id) === present);
}, [want]);

test('staff add, edit, disable and delete a gift in the manager, and a member window follows', { skip: fx.skip }, async () => {
  const { page } = await settingsWindow(fx, 'admin');
  const member = (await fx.home('gwen')).page;
  await openItem(page, 'fonts');
  await page.click('#admin-open-gifts');
  await page.waitForSelector('#gift-modal');
  await until(page, () => document.querySelectorAll('#gift-manager-list .gm-row').length === 25);
  assert.equal(await page.textContent('#gift-manager-count'), '25 gifts · 25 live');
  const rose = '#gift-manager-list .gm-row[data-id="rose"]';
  assert.equal(await page.isDisabled(rose + ' .gm-delete'), true);
  assert.equal(await page.getAttribute(rose + ' .gm-delete', 'title'), "Built-in gifts can't be deleted");
  assert.deepEqual(await page.$$eval(rose + ' .gm-badge', (b) => b.map((x) => x.textContent)), ['🪙 10 ZC', 'Built-in']);

  // The form's own checks, then the server's refusal of what is not a picture.
  const status = () => page.textContent('#gift-manager-status');
  const add = async () => {
    await page.click('#gift-manager-add');
    await until(page, () => document.getElementById('gift-manager-status').textContent !== 'Uploading…');
  };
  await add();
  assert.equal(await status(), 'Enter a name');
  await page.fill('#gift-manager-name', 'Moon Cake');
  await page.fill('#gift-manager-cost', '0');
  await add();
  assert.equal(await status(), 'Cost must be between 1 and 100000 ZC');
  await page.fill('#gift-manager-cost', '33');
  await add();
  assert.equal(await status(), 'Provide an emoji or upload an icon image');
  await page.setInputFiles('#gift-manager-icon', { name: 'big.png', mimeType: 'image/png', buffer: Buffer.concat([PNG, Buffer.alloc(2 * 1024 * 1024)]) });
  await add();
  assert.equal(await status(), 'Icon image is larger than 2 MB');
  for (const file of [{ name: 'moon.svg', mimeType: 'image/svg+xml', buffer: SVG }, { name: 'moon.png', mimeType: 'image/png', buffer: ELF }]) {
    await page.setInputFiles('#gift-manager-icon', file);
    await add();
    assert.equal(await status(), 'The icon must be a JPEG, PNG, GIF or WebP picture.', file.name);
  }
  await page.setInputFiles('#gift-manager-icon', { name: 'moon.png', mimeType: 'image/png', buffer: PNG });
  await page.fill('#gift-manager-emoji', '🥮');
  await add();
  assert.equal(await status(), 'Gift added');
  assert.equal(await page.inputValue('#gift-manager-name'), '');
  const row = '#gift-manager-list .gm-row[data-id="moon-cake"]';
  await page.waitForSelector(row + ' img.gm-art');
  assert.equal(await page.textContent('#gift-manager-count'), '26 gifts · 26 live');
  await follows(member, [['moon-cake', true]]);
  assert.ok((await offered(member)).includes('moon-cake'));

  // The editor: unchanged values send nothing; a new size and duration are saved and shown.
  const puts = [];
  page.on('request', (r) => r.method() === 'PUT' && puts.push(r.url()));
  await page.click(row + ' .gm-edit');
  await page.click('.gm-editor .gm-save');
  await page.waitForSelector('.gm-editor', { state: 'detached' });
  assert.deepEqual(puts, []);
  await page.click(row + ' .gm-edit');
  await page.$eval('.gm-editor .gm-size', (e) => { e.value = '150'; e.dispatchEvent(new Event('input')); });
  await page.$eval('.gm-editor .gm-duration', (e) => { e.value = '8'; e.dispatchEvent(new Event('input')); });
  await page.selectOption('.gm-editor .gm-animate', 'false');
  assert.equal(await page.textContent('.gm-editor .gm-size-value'), '150%');
  await page.click('.gm-editor .gm-preview');
  const preview = await page.waitForSelector('.gm-editor .gm-stage .mic-gift-fx.steady', { state: 'attached' });
  assert.equal(await preview.evaluate((e) => e.style.getPropertyValue('--fx-scale')), '1.5');
  await page.click('.gm-editor .gm-save');
  await page.waitForSelector('.gm-editor', { state: 'detached' });
  await until(page, ([sel]) => Array.from(document.querySelectorAll(sel + ' .gm-badge')).map((b) => b.textContent).join() === '🪙 33 ZC,Custom,Steady,150%,8s', [row]);
  assert.equal(puts.length, 1);
  await until(member, () => window.__zcGifts.V.currentMicGifts().some((g) => g.id === 'moon-cake' && g.fxSize === 150));

  // Search hides what does not match.
  await page.fill('#gift-manager-search', 'MOON');
  assert.deepEqual(await page.$$eval('#gift-manager-list .gm-row:not([hidden])', (r) => r.map((x) => x.dataset.id)), ['moon-cake']);
  await page.fill('#gift-manager-search', 'zzz');
  assert.equal(await page.textContent('#gift-manager-empty'), 'No gifts match “zzz”');
  await page.fill('#gift-manager-search', '');

  // Disabled: still listed for staff, gone from the member's dialog.
  await page.click(row + ' .gm-enabled');
  await until(page, () => document.getElementById('gift-manager-count').textContent === '26 gifts · 25 live');
  await follows(member, [['moon-cake', false]]);
  assert.ok(!(await offered(member)).includes('moon-cake'));

  // Deleting asks first.
  await page.click(row + ' .gm-delete');
  await page.waitForSelector('#native-dialog-ok', { state: 'visible' });
  assert.equal(await page.textContent('#native-dialog-text'), 'Delete "Moon Cake"?');
  await page.click('#native-dialog-ok');
  await page.waitForSelector(row, { state: 'detached' });
  assert.equal(await page.textContent('#gift-manager-count'), '25 gifts · 25 live');
  await page.click('#gift-manager-close');
  assert.equal(await page.$('#gift-modal'), null);
});
