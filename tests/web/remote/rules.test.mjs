// Remote control's pure rules: the pointer over a letterboxed picture, the messages of the data
// channel and the host's input events they become, and the consent countdown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/remote/rules.js';

test('a pointer over the shared picture gives fractions of the screen, 0 or 1 over the bars', () => {
  // A 1920 x 1080 picture in an 800 x 600 element at (100, 50): scaled to 800 x 450, bars of 75 above and below.
  const rect = { left: 100, top: 50, width: 800, height: 600 };
  const cases = [
    [[500, 350], { x: 0.5, y: 0.5 }],
    [[100, 125], { x: 0, y: 0 }],
    [[900, 575], { x: 1, y: 1 }],
    [[300, 60], { x: 0.25, y: 0 }],      // the bar above
    [[50, 350], { x: 0, y: 0.5 }],       // left of the element
  ];
  for (const [[x, y], want] of cases) assert.deepEqual(R.videoFraction(x, y, rect, 1920, 1080), want, `${x},${y}`);
  // A picture not known yet: scale 1, nothing divided by zero.
  assert.deepEqual(R.videoFraction(500, 350, rect, 0, 0), { x: 0, y: 0 });
});

test('each action makes one message; the host gets pixels of the shared screen', () => {
  assert.deepEqual(R.inputMessage('down', { x: 0.5, y: 0.25, button: 2 }), { t: 'down', x: 0.5, y: 0.25, button: 'right' });
  assert.deepEqual(R.inputMessage('up', { x: 0, y: 0, button: 1 }), { t: 'up', x: 0, y: 0, button: 'middle' });
  assert.deepEqual(R.inputMessage('wheel', { deltaY: 100 }), { t: 'wheel', deltaY: 100 });
  assert.deepEqual(R.inputMessage('keydown', { key: 'a' }), { t: 'keydown', key: 'a' });
  assert.equal(R.inputMessage('keyup', { key: '' }), null);
  assert.equal(R.inputMessage('click', {}), null);

  // The shared screen at (1920, 0), 2560 x 1440 device pixels, as the host reports it.
  const area = R.screenArea({ x: 1920, y: 0, width: 2560, height: 1440 }, { width: 1280, height: 720 }, 2);
  const cases = [
    [{ t: 'move', x: 0.5, y: 0.5 }, { kind: 'move', x: 1920 + 1280, y: 720 }],
    [{ t: 'move', x: 1, y: 1 }, { kind: 'move', x: 1920 + 2559, y: 1439 }],
    [{ t: 'move', x: -3, y: 0 }, { kind: 'move', x: 1920, y: 0 }],
    [{ t: 'down', x: 0, y: 0, button: 'right' }, { kind: 'down', x: 1920, y: 0, button: 'right' }],
    [{ t: 'wheel', deltaY: 100, x: 0.5, y: 'no' }, { kind: 'wheel', deltaY: 100 }],
    [{ t: 'keydown', key: 'Enter' }, { kind: 'keydown', key: 'Enter' }],
    [{ t: 'move', x: 0.5 }, { kind: 'move' }],
    [{ t: 'paste', x: 0, y: 0 }, null],
    [{ x: 0, y: 0 }, null],
    ['move', null],
  ];
  for (const [msg, want] of cases) assert.deepEqual(R.inputEvent(msg, area), want, JSON.stringify(msg));
  // Without the host's answer: the page's screen through its pixel ratio, from the origin.
  assert.deepEqual(R.screenArea(true, { width: 1280, height: 720 }, 1.5), { x: 0, y: 0, width: 1920, height: 1080 });
  assert.equal(R.inputEvent({ t: 'move', x: 0.5, y: 0.5 }, R.screenArea(null, { width: 1920, height: 1080 }, 1)).x, 960);
});

test('the countdown, the answer texts and whose offer counts', () => {
  assert.equal(R.countdownSeconds(30000), 30);
  assert.equal(R.countdownSeconds(1500), 2);
  assert.equal(R.countdownSeconds(undefined), 30);
  const from = { id: 7, username: 'tgt' };
  assert.equal(R.responseOutcome({ from, timedOut: true }, 'T').card, 'tgt did not respond');
  assert.equal(R.responseOutcome({ accepted: false }, 'Tee').toast, 'Tee declined the remote control request');
  assert.equal(R.responseOutcome({ accepted: false }, null).name, 'User');
  assert.equal(R.responseOutcome({ sessionId: 's1', from, accepted: true }).card, 'tgt accepted \u2014 connecting\u2026');
  assert.equal(R.responseOutcome({ accepted: true, from }).kind, 'invalid');
  assert.equal(R.offerFromController({ offer: {}, from: { id: '42' } }, 42), true);
  assert.equal(R.offerFromController({ offer: {}, from: { id: 43 } }, 42), false);
  assert.equal(R.offerFromController({ from: { id: 42 } }, 42), false);
});
