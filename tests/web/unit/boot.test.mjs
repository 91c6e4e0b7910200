import { test } from 'node:test';
import assert from 'node:assert/strict';
import { windowKind, detectPlatform, chooseServer, resolveServerChoice, initialApiBase, isAllowedServerUrl,
  isPerfModeOn, perfRoomFeatures, parseWindowParams } from '../../../web/client/boot.js';
import { WINDOW_KINDS, MEDIA_STYLE_KINDS } from '../../../web/client/window-kinds.js';
import { readFileSync } from 'node:fs';

test('window kind from the URL', () => {
  const cases = [
    ['', false, false],
    ['?popout=dm', false, false],
    ['?popout=dm&code=D1', true, false],
    ['?popout=room&code=R1', true, false],
    ['?popout=cam&code=R1', false, false],
    ['?popout=cam&code=R1&targetUserId=7', true, false],
    ['?popout=screen&targetUserId=7', false, false],
    ['?popout=karaoke&code=R1', true, false],
    ['?popout=profile', false, false],
    ['?popout=profile&code=5', true, true],
    ['?popout=dmcall&code=5', true, true],
    ['?popout=roominvite', false, false],
    ['?popout=roominvite&mode=invite', true, true],
    ['?popout=roominvite&mode=ping', true, true],
    ['?popout=roominvite&mode=other', false, false],
    ['?popout=settings', true, true],
    ['?popout=whatsnew', true, true],
    ['?popout=nosuchkind&code=1', false, false],
    ['?popout=__proto__', false, false],
  ];
  for (const [search, isPopout, isLight] of cases) {
    const k = windowKind(search);
    assert.equal(k.isPopout, isPopout, search + ' popout');
    assert.equal(k.isLightPopout, isLight, search + ' light');
  }
  assert.equal(windowKind('?popout=dm').hasPopoutParam, true);
});

test('window parameters and their defaults', () => {
  const p = parseWindowParams('?popout=gift&buzz=yes');
  assert.equal(p.giftKind, 'color');
  assert.equal(p.bal, '0');
  assert.equal(p.buzz, '1');
  assert.equal(p.start, '');
  assert.equal(parseWindowParams('?bal=250&giftKind=badge').bal, '250');
});

test('platform from the navigator', () => {
  const cases = [
    [{ platform: 'MacIntel' }, 'macos'],
    [{ platform: 'Win32' }, 'windows'],
    [{ platform: 'Linux x86_64' }, 'other'],
    [{ platform: '', userAgent: 'Mozilla/5.0 (Windows NT 10.0)' }, 'windows'],
    [{ platform: '', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)' }, 'macos'],
  ];
  for (const [nav, want] of cases) assert.equal(detectPlatform(nav), want, JSON.stringify(nav));
});

const A = 'https://a.example', B = 'https://b.example';
const known = [A, B];

function prober(answers) {
  const calls = [];
  const probe = async (base) => {
    calls.push(base);
    const a = answers[base];
    return a === undefined ? null : a;
  };
  return { probe, calls };
}

test('chooseServer', async () => {
  const cases = [
    { name: 'first answers', first: A, answers: { [A]: {} }, want: A, calls: [A] },
    { name: 'first down, next answers', first: A, answers: { [B]: {} }, want: B, calls: [A, B] },
    { name: 'both down keeps first', first: B, answers: {}, want: B, calls: [B, A] },
    { name: 'preferred other known server answers', first: A, answers: { [A]: { preferredServer: B + '/' }, [B]: {} }, want: B, calls: [A, B] },
    { name: 'preferred server down', first: A, answers: { [A]: { preferredServer: B } }, want: A, calls: [A, B] },
    { name: 'preferred unknown server ignored', first: A, answers: { [A]: { preferredServer: 'https://evil.example' } }, want: A, calls: [A] },
    { name: 'preferred itself', first: A, answers: { [A]: { preferredServer: A } }, want: A, calls: [A] },
  ];
  for (const c of cases) {
    const { probe, calls } = prober(c.answers);
    assert.equal(await chooseServer(c.first, { known, probe }), c.want, c.name);
    assert.deepEqual(calls, c.calls, c.name + ' probes');
  }
});

test('server choice after the host answers', async () => {
  const cases = [
    { name: 'unknown override wins without probing', args: { override: 'https://own.example/', active: B }, answers: {},
      want: { apiBase: 'https://own.example', storeActive: null }, calls: [] },
    { name: 'unknown override in a pop-out', args: { override: 'https://own.example', hasPopoutParam: true }, answers: {},
      want: { apiBase: 'https://own.example', storeActive: null }, calls: [] },
    { name: 'plain http override to another host is ignored', args: { override: 'http://evil.example', hostDefault: A },
      answers: { [A]: {} }, want: { apiBase: A, storeActive: A }, calls: [A] },
    { name: 'loopback http override is used', args: { override: 'http://127.0.0.1:8787' }, answers: {},
      want: { apiBase: 'http://127.0.0.1:8787', storeActive: null }, calls: [] },
    { name: 'host default of its own', args: { hostDefault: 'http://localhost:9000/' }, answers: {},
      want: { apiBase: 'http://localhost:9000', storeActive: null }, calls: [] },
    { name: 'stored active known server is tried first', args: { hostDefault: A, active: B }, answers: { [B]: {} },
      want: { apiBase: B, storeActive: B }, calls: [B] },
    { name: 'pop-out uses the active server and never probes', args: { hostDefault: A, active: B, hasPopoutParam: true },
      answers: {}, want: { apiBase: B, storeActive: null }, calls: [] },
    { name: 'pop-out without active uses the default', args: { hostDefault: '', hasPopoutParam: true }, answers: {},
      want: { apiBase: A, storeActive: null }, calls: [] },
    { name: 'known override is the first candidate', args: { override: B, active: A, hostDefault: A },
      answers: { [B]: {} }, want: { apiBase: B, storeActive: B }, calls: [B] },
  ];
  for (const c of cases) {
    const { probe, calls } = prober(c.answers);
    const got = await resolveServerChoice({ hostDefault: '', override: null, active: null, hasPopoutParam: false, known, probe, ...c.args });
    assert.deepEqual(got, c.want, c.name);
    assert.deepEqual(calls, c.calls, c.name + ' probes');
  }
});

test('server at load and allowed override addresses', () => {
  assert.equal(initialApiBase({ override: 'https://x.example//', active: B, defaultServer: A }), 'https://x.example');
  assert.equal(initialApiBase({ override: 'http://x.example', active: B, defaultServer: A }), B);
  assert.equal(initialApiBase({ override: null, active: 'javascript:alert(1)', defaultServer: A }), A);
  const allowed = ['https://x.example', 'http://127.0.0.1:1', 'http://localhost:8787', 'http://[::1]:80', 'http://127.5.0.2'];
  const refused = ['http://x.example', 'http://127.0.0.1.evil.example', 'ftp://127.0.0.1', 'file:///etc', 'not a url', ''];
  for (const u of allowed) assert.equal(isAllowedServerUrl(u), true, u);
  for (const u of refused) assert.equal(isAllowedServerUrl(u), false, u);
});

test('performance switches', () => {
  assert.equal(isPerfModeOn(null), true);
  assert.equal(isPerfModeOn('true'), true);
  assert.equal(isPerfModeOn('false'), false);
  assert.deepEqual(perfRoomFeatures('avatars, other'), ['avatars', 'other']);
  assert.deepEqual(perfRoomFeatures(null), []);
});

test('the page shell loads the media style sheets for the kinds the table names', () => {
  const shell = readFileSync(new URL('../../../dist/index.html', import.meta.url), 'utf8');
  const m = /\/\^\(([a-z|]+)\)\$\/\.test\(kind\)/.exec(shell);
  assert.ok(m, 'the inline rule of the media style sheets');
  assert.deepEqual(new Set(m[1].split('|')), MEDIA_STYLE_KINDS);
  assert.equal(Object.keys(WINDOW_KINDS).length, 25);
});
