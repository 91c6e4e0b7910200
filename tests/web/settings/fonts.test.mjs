// Chat fonts: the catalogue entries a window takes and the font faces it writes; only checked
// family names and server paths reach the style sheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as R from '../../../web/client/chatfonts/rules.js';

test('only entries with a plain key and family are taken; bad paths and formats are dropped', () => {
  const taken = R.takeFonts([
    { key: 'vibes', label: 'Great Vibes', family: 'Great Vibes', src_url: '/fonts/GreatVibes-Regular.ttf', format: 'truetype' },
    { key: 'rel', family: 'Rel', src_url: 'fonts/x.ttf' },
    { key: 'evil', family: "x'; } body { display:none } @font-face { font-family:'y", src_url: '/u.ttf' },
    { key: 'far', family: 'Far', src_url: 'https://evil.example/f.ttf', format: 'woff2") ; x("' },
    { key: 'up', family: 'Up', src_url: '/uploads/../../etc/passwd' },
    { key: 'bad key!', family: 'Ok' },
    null,
  ]);
  assert.deepEqual(taken.map((f) => f.key), ['vibes', 'rel', 'far', 'up']);
  assert.equal(taken.find((f) => f.key === 'far').src_url, undefined);
  assert.equal(taken.find((f) => f.key === 'far').format, undefined);
  assert.equal(taken.find((f) => f.key === 'up').src_url, undefined);
  assert.equal(taken[0].fallback, 'cursive');
});

test('font faces load from the server base URL, the built-in files from the front end', () => {
  const css = R.fontFaceCss(R.takeFonts([
    { key: 'vibes', family: 'Great Vibes', src_url: '/fonts/GreatVibes-Regular.ttf', format: 'truetype' },
    { key: 'rel', family: 'Rel', src_url: 'fonts/x.ttf' },
    { key: 'up', family: 'zc-font-up', src_url: '/uploads/font-1a2b.woff2', format: 'woff2' },
    { key: 'none', family: 'No File' },
  ]), 'http://127.0.0.1:8787/');
  assert.equal(css, "@font-face{font-family:'Great Vibes';src:url(\"/fonts/GreatVibes-Regular.ttf\") format(\"truetype\");font-weight:400;font-style:normal;font-display:swap}\n" +
    "@font-face{font-family:'Rel';src:url(\"http://127.0.0.1:8787/fonts/x.ttf\");font-weight:400;font-style:normal;font-display:swap}\n" +
    "@font-face{font-family:'zc-font-up';src:url(\"http://127.0.0.1:8787/uploads/font-1a2b.woff2\") format(\"woff2\");font-weight:400;font-style:normal;font-display:swap}");
});
