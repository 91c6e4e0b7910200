// The wiring between features, checked as a whole: every hook the client calls by name is set
// by a feature, every request the client sends has a server handler, and every event the server
// sends has a listener in the windows; what is not built yet stands on the one list of
// web/client/not-built.js, and an entry there that has been built fails too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { ROOT, bootedPage } from '../lib/harness.mjs';
import { NOT_BUILT_HOOKS, NOT_BUILT_REQUESTS, NOT_FOR_WINDOWS } from '../../../web/client/not-built.js';

const walk = (dir, ext) => readdirSync(dir).flatMap((f) => {
  const p = join(dir, f);
  return statSync(p).isDirectory() ? walk(p, ext) : p.endsWith(ext) ? [p] : [];
});
const read = (files) => files.map((f) => ({ file: relative(ROOT, f), text: readFileSync(f, 'utf8') }));
const clientSources = read(walk(join(ROOT, 'web/client'), '.js'));
// The hand-written scripts beside the bundle speak to the server too.
const pageScripts = read(walk(join(ROOT, 'dist/js'), '.js').filter((p) => !/native\.js$|\.min\.js$/.test(p)));
const serverSources = read(walk(join(ROOT, 'server/src'), '.cpp'));

// Names a call passes as its first argument: a literal, or both branches of a choice between
// literals; anything built at run time is left to that caller.
function literalNames(arg) {
  const one = arg.match(/^\s*'([^']+)'\s*$/);
  if (one) return [one[1]];
  const choice = arg.match(/\?\s*'([^']+)'\s*:\s*'([^']+)'\s*$/);
  return choice ? [choice[1], choice[2]] : [];
}

function firstSeen(map, name, file) {
  if (!map.has(name)) map.set(name, file);
}

function calledHooks() {
  const called = new Map();
  for (const { file, text } of clientSources) {
    if (file.endsWith('hooks.js')) continue;
    for (const m of text.matchAll(/\b(?:callHook|hasHook)\(([^,)]*)/g)) for (const n of literalNames(m[1])) firstSeen(called, n, file);
    for (const m of text.matchAll(/\bredraw\(([^)]*)\)/g)) {
      for (const q of m[1].matchAll(/'([^']+)'/g)) firstSeen(called, 'redraw:' + q[1], file);
    }
  }
  return called;
}

function clientRequests() {
  const sent = new Map();
  for (const { file, text } of [...clientSources, ...pageScripts]) {
    for (const m of text.matchAll(/([\w.]*?)\.?\bemit(?:WithAck)?\(\s*'([a-z][a-z0-9:_-]*)'/g)) {
      // The host's event bus between windows is not the server connection.
      if (/(^|\.)(bus|ev|hostEvents|events)$/.test(m[1])) continue;
      firstSeen(sent, m[2], file);
    }
  }
  return sent;
}

function staticListeners() {
  const heard = new Set();
  for (const { text } of [...clientSources, ...pageScripts]) {
    for (const m of text.matchAll(/\.(?:on|once)\(\s*'([a-z][a-z0-9:_-]*)'/g)) heard.add(m[1]);
    for (const m of text.matchAll(/waitFor\(\s*\[([^\]]*)\]/g)) for (const q of m[1].matchAll(/'([^']+)'/g)) heard.add(q[1]);
  }
  return heard;
}

function serverWiring() {
  const handled = new Set();
  const sent = new Map();
  for (const { file, text } of serverSources) {
    for (const m of text.matchAll(/\b(?:on_event|on)\(\s*(?:\w+\s*,\s*)?"([a-z][\w:-]*)"/g)) handled.add(m[1]);
    for (const m of text.matchAll(/\b(?:emit\w*|tell\w*|send\w*|broadcast\w*)\([^;]*?"([a-z][a-z0-9]*(?:[:_-][a-z0-9]+)+)"/g)) firstSeen(sent, m[1], file);
  }
  return { handled, sent };
}

let page;
let runtime;
before(async () => {
  page = await bootedPage();
  runtime = await page.page.evaluate(() => ({ hooks: window.__zcCore.hookNames(), events: window.__zcCore.registeredEvents() }));
});
after(() => page?.close());

const report = (entries) => entries.map(([name, where]) => `  ${name} (${where})`).join('\n');

test('every hook called by name is set by a feature or listed as not built yet', () => {
  const set = new Set(runtime.hooks);
  const called = calledHooks();
  assert.ok(called.size > 100, 'the scan finds the calls');
  const unset = [...called].filter(([name]) => !set.has(name) && !(name in NOT_BUILT_HOOKS));
  assert.equal(unset.length, 0, 'hooks called but never set:\n' + report(unset));
  const built = Object.keys(NOT_BUILT_HOOKS).filter((name) => set.has(name) || !called.has(name));
  assert.deepEqual(built, [], 'listed as not built, but set by a feature or no longer called');
});

test('every request the windows send has a server handler, and every server event a listener', () => {
  const { handled, sent } = serverWiring();
  assert.ok(handled.size > 100 && sent.size > 50, 'the scan finds the server\'s events');
  const requests = clientRequests();
  const unhandled = [...requests].filter(([name]) => !handled.has(name) && !(name in NOT_BUILT_REQUESTS));
  assert.equal(unhandled.length, 0, 'requests no server handler takes:\n' + report(unhandled));
  const stale = Object.keys(NOT_BUILT_REQUESTS).filter((name) => handled.has(name) || !requests.has(name));
  assert.deepEqual(stale, [], 'listed as not built, but handled or no longer sent');

  const heard = new Set([...runtime.events.flatMap((e) => e.split('|')), ...staticListeners()]);
  const unheard = [...sent].filter(([name]) => !heard.has(name) && !(name in NOT_FOR_WINDOWS));
  assert.equal(unheard.length, 0, 'server events no window listens to:\n' + report(unheard));
});
