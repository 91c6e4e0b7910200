// The content managers in Chromium against the real server: the emoji manager uploads good and
// bad files (an SVG with a script, a renamed executable, one over the size limit) and reports
// what it skipped, sets a code, and asks before deleting; the sound manager uploads a sound and
// refuses what is not one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';

const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a4e70000000049454e44ae426082', 'hex');
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script></svg>');
const ELF = Buffer.concat([Buffer.from('7f454c46020101000000000000000000', 'hex'), Buffer.alloc(64)]);
const WAV = Buffer.concat([Buffer.from('RIFF'), Buffer.from([36, 0, 0, 0]), Buffer.from('WAVEfmt '), Buffer.alloc(40)]);

let admin;
const fx = browserFixture({
  setup: async (f) => {
    admin = await f.home('admin');
  },
});

const notes = (page) => page.evaluate(() => window.__zcCore.S.notifications.map((n) => n.message));

test('the emoji manager uploads pictures, skips the bad files, sets a code and asks before deleting', { skip: fx.skip }, async () => {
  const { page } = admin;
  await page.evaluate(() => window.openEmojiManager());
  await page.waitForSelector('#emoji-manager-modal');
  assert.equal(await page.textContent('#emoji-manager-list'), 'No custom emojis uploaded');
  await page.setInputFiles('#emoji-manager-file', [
    { name: 'party_cat.png', mimeType: 'image/png', buffer: PNG },
    { name: 'evil.svg', mimeType: 'image/svg+xml', buffer: SVG },
    { name: 'totally-a-picture.png', mimeType: 'image/png', buffer: ELF },
    { name: 'big.png', mimeType: 'image/png', buffer: Buffer.concat([PNG, Buffer.alloc(300 * 1024)]) },
  ]);
  await until(page, () => window.__zcCore.S.notifications.some((n) => /uploaded/.test(n.message)));
  assert.ok((await notes(page)).includes('1 emoji uploaded (3 skipped)'), (await notes(page)).join(' | '));
  await page.waitForSelector('#emoji-manager-list .em-row[data-name="party_cat"]');
  assert.equal(await page.textContent('#emoji-manager-count'), '1 emoji');
  // A category made in the manager shows in its list and in the count.
  await page.fill('#emoji-cat-new', 'Party Time');
  await page.click('#emoji-cat-add');
  await page.waitForSelector('#emoji-manager-categories .emoji-cat-row');
  assert.equal(await page.inputValue('#emoji-cat-new'), '');
  assert.equal(await page.textContent('#emoji-manager-count'), '1 emoji · 1 category');

  // A code with spaces around it is saved without them and reported between colons.
  await page.click('#emoji-manager-list .em-row[data-name="party_cat"] .em-edit');
  await page.fill('#native-dialog-input', '  party  ');
  await page.click('#native-dialog-ok');
  await until(page, () => window.__zcCore.S.customEmojis.some((e) => e.code === 'party'));
  assert.ok((await notes(page)).includes('Code set: :party:'));

  // Delete asks first; cancelling keeps it.
  const row = '#emoji-manager-list .em-row[data-name="party_cat"]';
  await page.click(row + ' .em-delete');
  await page.waitForSelector('#native-dialog-ok', { state: 'visible' });
  await page.click('#native-dialog-cancel');
  assert.equal(await page.locator(row).count(), 1);
  await page.click(row + ' .em-delete');
  await page.click('#native-dialog-ok');
  await until(page, () => document.getElementById('emoji-manager-list').textContent === 'No custom emojis uploaded');
  await page.click('#emoji-manager-close');
});

test('the sound manager uploads a sound by its bytes and refuses a renamed executable', { skip: fx.skip }, async () => {
  const { page } = admin;
  await page.evaluate(() => window.openSoundManager());
  await until(page, () => document.getElementById('sound-manager-list')?.textContent === 'No sounds available.');
  await page.setInputFiles('#sound-manager-file', { name: 'chime.wav', mimeType: 'audio/wav', buffer: ELF });
  await page.click('#sound-manager-upload');
  await until(page, () => /Not an MP3/.test(document.getElementById('sound-manager-status').textContent));
  await page.setInputFiles('#sound-manager-file', { name: 'chime.wav', mimeType: 'audio/wav', buffer: WAV });
  await page.fill('#sound-manager-name', 'Door Chime');
  await page.click('#sound-manager-upload');
  await page.waitForSelector('#sound-manager-list .sm-row[data-name="Door Chime"] .sm-delete');
  assert.equal(await page.textContent('#sound-manager-status'), 'Sound uploaded.');
  await page.click('#sound-manager-list .sm-delete');
  await page.click('#native-dialog-ok');
  await until(page, () => document.getElementById('sound-manager-list').textContent === 'No sounds available.');
  await page.click('#sound-manager-close');
});

test('the font manager fills the name from the file, adds the font and keeps the built-ins', { skip: fx.skip }, async () => {
  const { page } = admin;
  await page.evaluate(() => window.openFontManager());
  await until(page, () => document.querySelectorAll('#font-manager-list .fm-row').length === 4);
  assert.equal(await page.isDisabled('#font-manager-list .fm-row[data-key="vibes"] .fm-delete'), true);
  await page.click('#font-manager-add');
  assert.equal(await page.textContent('#font-manager-status'), 'Pick a font file first');
  await page.setInputFiles('#font-manager-file', { name: 'my_cool-font.woff2', mimeType: 'font/woff2', buffer: Buffer.concat([Buffer.from('wOF2'), Buffer.alloc(60)]) });
  assert.equal(await page.inputValue('#font-manager-label'), 'my cool font');
  await page.click('#font-manager-add');
  await until(page, () => document.getElementById('font-manager-status').textContent === 'Font added');
  await page.waitForSelector('#font-manager-list .fm-row[data-key="my-cool-font"]');
  assert.match(await page.textContent('#font-manager-list .fm-row[data-key="my-cool-font"] .fm-meta'), /uploaded · WOFF2/);
  await page.click('#font-manager-list .fm-row[data-key="my-cool-font"] .fm-delete');
  await page.click('#native-dialog-ok');
  await until(page, () => document.querySelectorAll('#font-manager-list .fm-row').length === 4);
  await page.click('#font-manager-close');
});
