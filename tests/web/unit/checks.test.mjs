// The page scripts take their checks from the head script every page loads first; the client
// core has its own module. Both must give the same answer for every input.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import * as core from '../../../web/client/checks.js';

function pageChecks() {
  const el = { setAttribute() {}, appendChild() {} };
  const ctx = {
    URL,
    localStorage: { getItem: () => null, setItem() {} },
    document: { documentElement: el, head: el, getElementById: () => null, createElement: () => ({}) },
    addEventListener() {},
  };
  ctx.window = ctx;
  vm.runInNewContext(readFileSync(new URL('../../../dist/js/theme-init.js', import.meta.url), 'utf8'), ctx);
  return ctx.window.ZorvChecks;
}

const INPUTS = [null, undefined, '', 0, 12, ' ', 'plain', `<b a="1" b='2'>&</b>`,
  'https://a.example/x?y=1', ' HTTPS://A.example ', 'http://a.example/a b', 'javascript:alert(1)', 'data:image/png;base64,AA',
  'ftp://a.example', '//evil.example/x.png', '/\\evil.example', '/uploads/a.png', ' /uploads/a.png', 'uploads/a.png',
  '#abc', '#ABCDE', '#12345678', '#123456', '#1234567', '#12345', '#123456789', '#ggg', 'red', '#fff;background:url(x)'];

test('the page scripts\' checks answer as the core\'s do', () => {
  const page = pageChecks();
  assert.deepEqual(Object.keys(page).sort(), Object.keys(core).sort());
  for (const name of Object.keys(core)) {
    for (const v of INPUTS) assert.deepEqual(page[name](v), core[name](v), name + '(' + JSON.stringify(v) + ')');
  }
});

test('addresses and colours that may reach the page', () => {
  const cases = [
    ['safeHttpUrl', ' HTTPS://A.example ', 'https://a.example/'],
    ['safeHttpUrl', 'javascript:alert(1)', null],
    ['safeHttpUrl', '//evil.example/x.png', null],
    ['isServerPath', '/uploads/a.png', true],
    ['isServerPath', '//evil.example/x.png', false],
    ['isServerPath', '/\\evil.example', false],
    ['validHexColor', '#ABCDE', '#ABCDE'],
    ['validHexColor', '#fff;background:url(x)', null],
    ['hex6Color', '#abc', null],
    ['hex6Color', '#A0b1C2', '#A0b1C2'],
  ];
  for (const [name, v, want] of cases) assert.equal(core[name](v), want, name + '(' + v + ')');
});
