// Tagged text in Node: how styled pieces are written, read back for an inline edit, and the
// send rules for commands, announcements and mentions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wrapPiece, taggedTextToHtml, normalizeTextStyle, toHex } from '../../../web/client/messages/editor.js';
import { commandText, announcementMessage } from '../../../web/client/messages/composer.js';
import { mentionsUser } from '../../../web/client/messages/events.js';

test('styled pieces are wrapped innermost first; a lone URL never is', () => {
  const all = { bold: true, italic: true, underline: true, color: '#FF0000', size: 'l', font: 'vibes' };
  const cases = [
    ['a', {}, 'a'],
    ['a', { bold: true }, '[b]a[/b]'],
    ['hi', all, '[font=vibes][size=l][color=#ff0000][u][i][b]hi[/b][/i][/u][/color][/size][/font]'],
    ['hi', { size: 's', color: 'red', font: 'a b' }, 'hi'],
    [' https://x.example/a?b=1 ', all, ' https://x.example/a?b=1 '],
    ['see https://x.example', { bold: true }, '[b]see https://x.example[/b]'],
  ];
  for (const [text, style, want] of cases) assert.equal(wrapPiece(text, style), want, JSON.stringify([text, style]));
  assert.deepEqual(normalizeTextStyle({ size: 'm', color: '#ABCDEF', bold: 1 }),
    { size: 'm', color: '#abcdef', font: null, bold: true, italic: false, underline: false });
  assert.deepEqual(['rgb(255, 0, 16)', '#abc', 'red', ''].map(toHex), ['#ff0010', '#aabbcc', null, null]);
});

test('tagged text becomes editor HTML, and bad values leave only their text', () => {
  const cases = [
    ['[b]x[/b] [i]y[/i] [u]z[/u]', '<strong>x</strong> <em>y</em> <u>z</u>'],
    ['[size=l][color=#ff0000][b]hi[/b][/color][/size]',
      '<span style="font-size:22.82px"><span style="color:#ff0000"><strong>hi</strong></span></span>'],
    ['[color=#ffffff]w[/color]', '<span style="color:#000000">w</span>'],
    ['[font=vibes]f[/font][font=zzz]g[/font]', '<span style="font-family:&#39;Great Vibes&#39;, cursive">f</span>g'],
    ['[size=huge]s[/size][color=red;x:url(y)]c[/color]', 'sc'],
    ['<img src=x onerror=alert(1)>\nline', '&lt;img src=x onerror=alert(1)&gt;<br>line'],
    ['[color=#fff" onclick="x]t[/color]', 't'],
  ];
  for (const [text, want] of cases) assert.equal(taggedTextToHtml(text), want, text);
});

test('commands drop their tags; announcements keep formatting before the command', () => {
  assert.equal(commandText('[b][color=#ff0000]/play Song[/color][/b]'), '/play Song');
  assert.equal(commandText('[b]hello /play[/b]'), '[b]hello /play[/b]');
  const cases = [
    ['/post news', '/post news', 'news'],
    ['!hello', '[b]!hello[/b]', '[b]hello[/b]'],
    ['!', '!', null],
    ['/posting', '/posting', null],
    ['hi !x', 'hi !x', null],
  ];
  for (const [plain, tagged, want] of cases) assert.equal(announcementMessage(plain, tagged), want, plain);
});

test('mentions for the sound: any "@name" followed by a word boundary, any case', () => {
  const cases = [['hey @BOB!', true], ['mail x@bob.', true], ['@bobby', false], ['@bo', false], ['bob', false], ['(@Bob)', true]];
  for (const [text, want] of cases) assert.equal(mentionsUser(text, 'bob'), want, text);
  assert.equal(mentionsUser('@a.b', 'a.b'), true);
  assert.equal(mentionsUser('@axb', 'a.b'), false);
});
