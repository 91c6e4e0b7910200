// The self-view mirror in Chromium: which videos are flipped, the stored choice, a rear camera,
// and a change made in another window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, until } from '../../lib/browser.mjs';
import { openPage } from '../lib/harness.mjs';
import { mediaArgs } from './lib.mjs';

const fx = browserFixture({ server: false, browserArgs: mediaArgs });

const classes = (pg) => pg.evaluate(() => ['own', 'rear', 'other'].map((id) => {
  const v = document.getElementById(id);
  return [v.classList.contains('zc-cam-mirror') ? 'mirror' : v.classList.contains('zc-cam-plain') ? 'plain' : '-',
    getComputedStyle(v).transform];
}));

test('own camera videos follow the mirror choice; a rear camera and other videos never flip', { skip: fx.skip }, async () => {
  const a = await openPage(fx.browser, fx.site.origin, { path: '/av-settings.html', local: { lumet_cam_blur: '1' } });
  fx.pages.push(a);
  const pg = a.page;
  assert.equal(await pg.evaluate(() => localStorage.getItem('lumet_cam_blur')), null, 'the old blur key is dropped');
  await pg.evaluate(async () => {
    const make = (id, stream) => {
      const v = document.createElement('video');
      v.id = id;
      v.muted = true;
      v.srcObject = stream;
      document.body.appendChild(v);
      return v.play();
    };
    const own = window.CamFx.wrap(await navigator.mediaDevices.getUserMedia({ video: true }));
    const rear = await navigator.mediaDevices.getUserMedia({ video: true });
    const t = rear.getVideoTracks()[0];
    const real = t.getSettings.bind(t);
    t.getSettings = () => ({ ...real(), facingMode: 'environment' });
    window.CamFx.wrap(rear);
    const other = await navigator.mediaDevices.getUserMedia({ video: true });
    await Promise.all([make('own', own), make('rear', rear), make('other', other)]);
    window.__changes = [];
    window.CamFx.onChange((s) => window.__changes.push(s.mirror));
  });
  const flipped = 'matrix(-1, 0, 0, 1, 0, 0)';
  await until(pg, () => document.getElementById('own').classList.contains('zc-cam-mirror'));
  assert.deepEqual(await classes(pg), [['mirror', flipped], ['plain', 'none'], ['-', 'none']]);

  await pg.evaluate(() => window.CamFx.set('mirror', false));
  assert.equal(await pg.evaluate(() => localStorage.getItem('lumet_cam_mirror')), '0');
  assert.deepEqual((await classes(pg)).map((c) => c[0]), ['plain', 'plain', '-']);
  assert.deepEqual(await pg.evaluate(() => [window.CamFx.status(), window.CamFx.mirrorOn(), window.__changes]), [{ mirror: false }, false, [false]]);

  // Another window of the same origin turns it back on.
  const b = await a.context.newPage();
  await b.goto(fx.site.origin + '/av-settings.html');
  await b.evaluate(() => window.CamFx.set('mirror', true));
  await until(pg, () => document.getElementById('own').classList.contains('zc-cam-mirror'));
  assert.deepEqual(await pg.evaluate(() => window.__changes), [false, true]);

  // A stopped camera's video loses the mark at the next check.
  await pg.evaluate(() => { document.getElementById('own').srcObject.getTracks()[0].stop(); window.CamFx.rescan(); });
  assert.equal((await classes(pg))[0][0], '-');
});
