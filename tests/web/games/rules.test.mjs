// The game relay's filter and the Name That Tune and trivia panels' texts, without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/games/rules.js';

test('the room window relays only a game window\'s own requests', () => {
  const cases = [
    ['trivia', 'trivia-start', true], ['trivia', 'trivia-', false], ['trivia', 'ntt-start', false],
    ['ntt', 'trivia-start', false], ['ntt', 'ntt-skip', true], ['ntt', 'music-search', true],
    ['trivia', 'music-search', false], ['karaoke', 'karaoke-play', false], ['trivia', 'send-message', false],
    ['trivia', null, false],
  ];
  for (const [kind, event, ok] of cases) assert.equal(R.relayAccepts(kind, event), ok, `${kind} ${event}`);
  assert.equal(R.kindOfEvent('ntt-state'), 'ntt');
  assert.equal(R.kindOfEvent('room-trivia-batches-updated'), 'trivia');
});

test('category chips: one picked from all, toggles, and never none', () => {
  const all = R.TRIVIA_CATEGORIES.map(([v]) => v);
  let s = R.toggleCategory(new Set(all), 'math');
  assert.deepEqual([...s], ['math']);
  s = R.toggleCategory(s, 'science');
  assert.deepEqual([...s].sort(), ['math', 'science']);
  s = R.toggleCategory(R.toggleCategory(s, 'science'), 'math');
  assert.equal(s.size, all.length);
});

test('counts, countdown, progress and scoreboard', () => {
  assert.deepEqual(['', 'x', '0', '7', '-3'].map(R.questionCount), [10, 10, 0, 7, 10]);
  assert.deepEqual(R.countdown(10_500, false, 0), { text: '11s', urgent: false, done: false });
  assert.deepEqual(R.countdown(10_000, false, 0), { text: '10s', urgent: true, done: false });
  assert.deepEqual(R.countdown(5, false, 1000), { text: '0s', urgent: true, done: true });
  assert.equal(R.countdown(9e12, true, 0).text, '—');
  assert.equal(R.countdown(null, false, 0).text, '—');
  assert.equal(R.progressPercent({ questionIndex: 3, totalQuestions: 0, infinite: true }), 100);
  assert.equal(R.progressPercent({ questionIndex: 1, totalQuestions: 4 }), 25);
  const rows = R.scoreRows({ 1: { username: 'a', score: 1 }, 2: { username: 'b', score: 5 }, 3: { username: 'c', score: 3 },
    4: { username: 'd', score: 2 }, __proto__: { username: 'x', score: 99 } });
  assert.deepEqual(rows.map((r) => r.rank + r.username), ['🥇b', '🥈c', '🥉d', '#4a']);
  assert.equal(R.pointsText(1), '1 pt');
  assert.equal(R.pointsText(2), '2 pts');
  assert.equal(R.uploadResultText(17, ['a', 'b', 'c']), 'Uploaded 17 questions (3 rows skipped)');
  assert.equal(R.uploadResultText(1, []), 'Uploaded 1 question');
});

test('announcement segments: bold, names coloured on the raw text, longest first, bad colours dropped', () => {
  const segs = R.announcementSegments('🎉 **Ann Lee** got it! Ann <b> too', { Ann: '#ff0000', 'Ann Lee': '#00ff00', '<b>': 'red;x' });
  assert.deepEqual(segs, [
    { text: '🎉 ', bold: false, color: null },
    { text: 'Ann Lee', bold: true, color: '#00ff00' },
    { text: ' got it! ', bold: false, color: null },
    { text: 'Ann', bold: false, color: '#ff0000' },
    { text: ' <b> too', bold: false, color: null },
  ]);
});

test('Name That Tune: unfit results, genre texts and announcement lines', () => {
  const cases = [
    [{ title: 'Neon Rain', duration: '3:07' }, false],
    [{ title: 'Neon Rain (Nonstop Mix)', duration: '3:07' }, true],
    [{ title: 'NEON RAIN REMIX' }, true],
    [{ title: 'Remixology' }, false],
    [{ title: 'Best of 2020 Playlist' }, true],
    [{ title: 'Summer Mash-Up' }, true],
    [{ title: 'Long one', duration: '9:01' }, true],
    [{ title: 'Long one', duration: '8:00' }, false],
    [{ title: 'Concert', duration: '1:00:00' }, true],
    [{ title: 'Odd length', duration: 'soon' }, false],
  ];
  for (const [r, unfit] of cases) assert.equal(R.isUnfitNttResult(r), unfit, JSON.stringify(r));
  assert.equal(R.genreSummary(new Set()), 'Pick one or more categories — autoplay mixes them. None = any genre.');
  assert.equal(R.genreSummary(new Set(['kpop', 'pop'])), '2 categories: Pop, K-Pop');
  assert.equal(R.genreSummary(new Set(['sea shanty'])), '1 category: Sea Shanty');
  assert.equal(R.genreQuery(new Set(['rock', 'hip hop'])), 'rock + hip hop');
  assert.equal(R.runningGenreSummary(new Set()), 'Any genre');
  assert.deepEqual(['', 'x', '12', '-4', '5000'].map(R.winScoreOf), [0, 0, 12, 0, 999]);
  assert.equal(R.nttLineClass('hint'), 'ntt-announcement-msg hint');
  assert.equal(R.nttLineClass('win'), 'ntt-announcement-msg');
  assert.equal(R.nttLineClass('ended'), 'ntt-announcement-msg ended');
  assert.deepEqual(R.hintParts('💡 Hint: N _ _ _'), { label: '💡 Hint', text: 'N _ _ _' });
  assert.deepEqual(R.hintParts('no label'), { label: '', text: 'no label' });
});
