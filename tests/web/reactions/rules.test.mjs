// The pure emoji and reaction rules in Node: short codes, recents, suggestions, picker tabs,
// badge groups and the plain text that "Copy text" takes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEYWORD_TABLE } from '../../../web/client/emoji/table.js';
import {
  SHORT_CODE_MAP, parseRecents, pushRecent, suggestionQuery, suggestionsFor, searchEmoji, pickerTabs, openingTab, categoryLabel,
} from '../../../web/client/emoji/rules.js';
import { reactionGroups, reactorsList, reactionLabel, messagePlainText } from '../../../web/client/reactions/rules.js';

test('the keyword table gives 248 short codes, the first entry of a word winning', () => {
  assert.equal(KEYWORD_TABLE.length, 283);
  assert.equal(SHORT_CODE_MAP.size, 248);
  for (const [word, emoji] of [['joy', '😂'], ['wink', '😉'], ['heart', '😍'], ['smile', '😄'], ['face', '😶\u200d🌫️'], ['white', '🤍']]) {
    assert.equal(SHORT_CODE_MAP.get(word), emoji, word);
  }
});

test('recents: newest first, no duplicates, at most ten, a broken store counts as empty', () => {
  let list = [];
  for (let i = 0; i < 11; i++) list = pushRecent(list, String(i));
  assert.deepEqual(list, ['10', '9', '8', '7', '6', '5', '4', '3', '2', '1']);
  assert.deepEqual(pushRecent(list, '5').slice(0, 3), ['5', '10', '9']);
  assert.equal(pushRecent(list, '5').length, 10);
  assert.deepEqual(pushRecent([], { name: 'jump' }), [':jump:']);
  assert.deepEqual(pushRecent([], { name: 'lol', code: '=))' }), ['=))']);
  for (const raw of [null, '', '{"a":1}', 'not json', '"x"']) assert.deepEqual(parseRecents(raw), [], String(raw));
});

test('the ":" query needs two letters after the last colon and no blank', () => {
  const cases = [
    ['hello :jo', { query: 'jo', back: 3 }],
    ['hi :JOY', { query: 'joy', back: 4 }],
    ['a :j', null],
    ['a : j', null],
    ['a :jo\nx', null],
    ['no colon', null],
    ['time 10:30 :fi', { query: 'fi', back: 3 }],
  ];
  for (const [text, want] of cases) assert.deepEqual(suggestionQuery(text), want, text);
});

test('suggestions put custom emoji first and keep ten; a name starting with "=" is left out', () => {
  const customs = [{ name: 'joyful', url: '/e/1.gif' }, { name: '=joyish', url: '/e/2.gif' }, { name: 'lol', code: '=))', url: '/e/3.gif' }];
  const s = suggestionsFor('joy', customs);
  assert.deepEqual(s.map((x) => x.value).slice(0, 2), [':joyful:', '😂']);
  assert.ok(!s.some((x) => x.name === '=joyish'));
  assert.equal(suggestionsFor('lo', customs)[0].value, '=))');
  assert.equal(suggestionsFor('a', customs.concat(Array.from({ length: 30 }, (_, i) => ({ name: 'a' + i })))).length, 10);
  assert.deepEqual(suggestionsFor('zzzz', customs), []);
});

test('picker search finds keywords beyond the first word, each emoji once, then custom emoji', () => {
  const hits = searchEmoji('lol', [{ name: 'lolcat', url: '/e/c.gif' }]);
  assert.deepEqual(hits.map((h) => h.emoji || h.custom.name), ['😂', '🤣', 'lolcat']);
  assert.deepEqual(searchEmoji('halloween', []).map((h) => h.emoji), ['🎃']);
});

test('picker tabs: favourites first, "ym" under Yahoo, unknown categories under Others', () => {
  const customs = [
    { name: 'wave', category: 'ym' }, { name: 'jump', category: 'whities' }, { name: 'odd', category: 'nowhere' },
    { name: 'plain' }, { name: 'hug', category: 'cuties' },
  ];
  const tabs = pickerTabs(customs, [], ['JUMP', 'gone']);
  assert.deepEqual(tabs.map((t) => [t.key, t.items.map((e) => e.name)]), [
    ['__picks', ['jump']], ['Yahoo', ['wave']], ['cuties', ['hug']], ['whities', ['jump']], ['Others', ['odd', 'plain']],
  ]);
  assert.equal(openingTab(tabs, 'whities', 'room'), 'whities');
  assert.equal(openingTab(tabs, 'removed', 'room'), '__picks');
  assert.equal(openingTab(tabs.slice(1), null, 'room'), 'cuties');
  assert.equal(openingTab(tabs.slice(1), null, 'dm'), 'Yahoo');
  // Server categories replace the built-in four.
  const own = pickerTabs(customs, [{ key: 'Mine', name: 'Mine', icon: '' }], []);
  assert.deepEqual(own.map((t) => t.key), ['Others']);
  assert.deepEqual([categoryLabel(''), categoryLabel('others'), categoryLabel('ym'), categoryLabel('cuties')], ['Others', 'Others', 'Yahoo', 'cuties']);
});

test('reaction groups: the viewer is "You" and first; thirteen reactors list twelve and "+1 more"', () => {
  const many = Array.from({ length: 13 }, (_, i) => ({ emoji: '👍', user_id: i + 1, username: 'u' + (i + 1) }));
  const [g] = reactionGroups([...many, { emoji: '🔥', user_id: 2, username: 'u2' }], 13, (r) => r.username);
  assert.equal(g.people.length, 13);
  assert.equal(g.own, true);
  assert.equal(g.people[0][0], 'You');
  const list = reactorsList(g.people);
  assert.equal(list.length, 13);
  assert.deepEqual(list[12], ['+1 more', '']);
  assert.match(reactionLabel(g.people, '👍'), /^You, u1, .*, u11 \+1 more reacted with 👍$/);

  const coloured = reactionGroups([
    { emoji: '😂', user_id: 1, username: 'a', subColor: '#123456', roleColor: '#abcdef' },
    { emoji: '😂', user_id: 2, username: 'b', subColor: 'red;x:1', roleColor: '#abcdef' },
    { emoji: '😂', user_id: 3, username: 'c' },
    { emoji: '😂', user_id: 4, username: '' },
  ], 99, (r) => r.username, (r) => (r.user_id === 3 ? '#00ff00' : 'var(--x)'));
  assert.deepEqual(coloured[0].people, [['a', '#123456'], ['b', '#abcdef'], ['c', '#00ff00'], ['Someone', '']]);
});

test('plain text for copying', () => {
  const cases = [
    ['[b]bold[/b] and [color=#ff0000][i]red[/i][/color]', 'bold and red'],
    ['**strong** ~~gone~~ ||secret|| *soft*', 'strong gone secret soft'],
    ['see [the site](https://x.test) ![pic](https://x.test/p.png)', 'see the site pic'],
    ['`inline` and\n```js\ncode here  \n```', 'inline and\ncode here'],
    ['[size=l][font=mono][bg=#000]deep[/bg][/font][/size]', 'deep'],
    ['[file:report.pdf](/uploads/a.pdf|1234)', 'report.pdf'],
    ['e2e-img:abc', ''],
    ['\u200B\u200B', ''],
    ['', ''],
  ];
  for (const [raw, want] of cases) assert.equal(messagePlainText(raw), want, raw);
});
