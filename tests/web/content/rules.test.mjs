// The content managers' pure rules: upload summaries, codes, category moves and sound rows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/content/rules.js';

test('three files, one over the limit and one the server refused: one uploaded, two skipped, a success', () => {
  const { keep, skipped } = R.splitBySize([{ size: 10 }, { size: 300 * 1024 }, { size: 20 }], 256 * 1024);
  assert.deepEqual([keep.length, skipped.length], [2, 1]);
  assert.deepEqual(R.uploadSummary(1, 1, skipped.length), { text: '1 emoji uploaded (2 skipped)', type: 'success' });
  assert.deepEqual(R.uploadSummary(0, 2, 0), { text: '0 emojis uploaded (2 skipped)', type: 'error' });
  assert.equal(R.headerCount(0, 3), '');
  assert.equal(R.headerCount(2, 1), '2 emojis · 1 category');
});

test('codes: white space removed, plain words reported between colons, others as they are', () => {
  assert.equal(R.cleanCode('  smile  '), 'smile');
  assert.equal(R.cleanCode(null), null);
  assert.equal(R.codeReport('smile'), 'Code set: :smile:');
  assert.equal(R.codeReport('=:bz)'), 'Code set: =:bz)');
  assert.equal(R.codeReport(''), 'Code cleared');
  assert.equal(R.codeForEdit(':smile:'), 'smile');
  assert.equal(R.shortcutOf({ name: 'cat' }), ':cat:');
});

test('moving the first category up does nothing; the second up swaps the two', () => {
  const list = [{ key: 'a' }, { key: 'b' }, { key: 'c' }];
  assert.equal(R.moved(list, 0, -1), null);
  assert.deepEqual(R.moved(list, 1, -1).map((c) => c.key), ['b', 'a', 'c']);
  assert.equal(R.isUploadedSound({ url: '/sounds/ping.mp3' }), false);
  assert.equal(R.isUploadedSound({ url: '/uploads/sound-ab.wav' }), true);
});

test('a font file named my_cool-font.woff2 suggests the name my cool font', () => {
  assert.equal(R.fontLabelFromFile('my_cool-font.woff2'), 'my cool font');
  assert.equal(R.fontLabelFromFile('a'.repeat(60) + '.ttf').length, 40);
});
