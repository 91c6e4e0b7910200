import { test } from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../../web/client/state.js';
import * as h from '../../../web/client/helpers.js';

S.apiBase = 'https://srv.example';

test('escapeHtml', () => {
  const cases = [[null, ''], [undefined, ''], [0, '0'], [`<a href="x" title='y'>&</a>`,
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;']];
  for (const [v, want] of cases) assert.equal(h.escapeHtml(v), want);
});

test('server URLs', () => {
  assert.equal(h.apiUrl('/api/x'), 'https://srv.example/api/x');
  assert.equal(h.resolveUrl('/uploads/a.png'), 'https://srv.example/uploads/a.png');
  assert.equal(h.resolveUrl('uploads/a.png'), 'https://srv.example/uploads/a.png');
  assert.equal(h.resolveUrl('HTTPS://cdn.example/a.png'), 'HTTPS://cdn.example/a.png');
  assert.equal(h.resolveUrl(''), null);
  assert.equal(h.resolveUrl(null), null);
});

test('colours and names', () => {
  for (const ok of ['#abc', '#ABCDE', '#12345678']) assert.equal(h.validHexColor(ok), ok);
  for (const bad of ['red', '#ab', '#123456789', '#ggg', '#fff;background:url(x)', 12]) assert.equal(h.validHexColor(bad), null);
  assert.equal(h.nameColorOf({ subColor: '#111', role: { color: '#222' } }), '#111');
  assert.equal(h.nameColorOf({ subColor: 'bad', role: { color: '#222' } }), '#222');
  assert.equal(h.nameColorOf({}), 'var(--text-muted)');
  assert.equal(h.nameEffectClass({ role: { text_effect: 'glow-1' } }), ' un-fx glow-1');
  assert.equal(h.nameEffectClass({ role: { text_effect: 'a" onclick="x' } }), '');
  assert.deepEqual([h.badgeScaleOf(0), h.badgeScaleOf(9), h.badgeScaleOf('0.2'), h.badgeScaleOf(NaN), h.badgeScaleOf(2)], [1, 3, 0.5, 1, 2]);
});

test('catalogue and crowns: nothing unvalidated reaches a style attribute', () => {
  S._serviceCatalog.crown = [
    { id: 'gold', name: 'Gold', color: 'red;background:url(//evil)', badge: '/b/gold.png' },
    { id: 'old', active: false },
    { id: 'silver', color: '#C0C0C0', badge: '<b>S</b>' },
  ];
  S._serviceCatalog.icon = [{ id: 'star', badge: '/i/star.png', badgeScale: '2;position:fixed' }, { id: 'txt', badge: '"x"' }];
  assert.deepEqual(h.activeCrownTiers().map((e) => e.id), ['gold', 'silver']);
  assert.deepEqual(['gold', 'silver', 'old', 'nope'].map(h.crownTierRank), [2, 1, 3, 3]);
  assert.equal(h.crownTierName('bronze'), 'Bronze');
  assert.equal(h.crownTierName(''), null);
  assert.equal(h.findCatalogItem('room_crown', 'gold').name, 'Gold');

  const gold = h.crownBadgeHtml('gold', 'x" onerror="y');
  assert.match(gold, /style="--cglow:#FFD700"/, 'a bad catalogue colour falls back to the default');
  assert.doesNotMatch(gold, /onerror/);
  assert.match(gold, /src="https:\/\/srv\.example\/b\/gold\.png"/);
  assert.equal(h.crownBadgeHtml('silver', '', '#123'),
    '<span class="crown-badge-img crown-badge-emoji" style="--cglow:#123">&lt;b&gt;S&lt;/b&gt;</span>');
  assert.match(h.crownBadgeHtml('none'), /👑/);

  assert.match(h.catalogIconHtml('star', 'F'), /style="height:1em;/, 'a non-numeric scale is refused');
  assert.equal(h.catalogIconHtml('txt', 'F'), '&quot;x&quot;');
  assert.equal(h.catalogIconHtml('missing', 'F'), 'F');
  assert.equal(h.badgeIconHtml('javascript:alert(1)'), 'javascript:alert(1)', 'only paths and http(s) become images');
});

test('picture addresses', () => {
  const cases = [['/uploads/a.png', 'https://srv.example/uploads/a.png'], [' /uploads/a.png ', 'https://srv.example/uploads/a.png'],
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'], ['//evil.example/a.png', null], ['/\\evil.example', null],
    ['javascript:alert(1)', null], ['uploads/a.png', null], [null, null], [42, null]];
  for (const [v, want] of cases) assert.equal(h.safeMediaUrl(v), want, String(v));
  assert.equal(h.badgeIconHtml('//evil.example/b.png', 1), '//evil.example/b.png', 'a host-relative badge stays text');
});
