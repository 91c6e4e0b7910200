// Desktop notifications of our own pages through the desktop's notification service on the
// session bus (a stand-in that records what it is asked to show): the notice carries the
// page's title and text as plain text, a click on it reaches the page, and a dismissal
// closes the page's notification. Remote pages may not notify at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host, Page, waitFor } from './cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const home = mkdtempSync(join(tmpdir(), 'zc-notify-'));
let notifier;
let host;
let web;
const notices = [];

before(async () => {
  notifier = spawn(join(build, 'tests/desktop/zc_fake_notifier'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: notifier.stdout });
  await new Promise((resolve, reject) => {
    notifier.once('exit', (code) => reject(new Error(`the notification stand-in ended (${code})`)));
    lines.on('line', (l) => (l === 'ready' ? resolve() : notices.push(JSON.parse(l))));
  });
  web = createServer((req, res) => res.end('<!doctype html><title>remote</title>'));
  await new Promise((r) => web.listen(0, '127.0.0.1', r));
  host = await new Host(join(build, 'tests/desktop/zorvchat-test-host'), { home }).start();
});

after(async () => {
  await host?.stop();
  notifier?.kill();
  web?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

test('a page notice shows on the desktop; a click and a dismissal reach the page', async () => {
  const main = await host.page('main');
  assert.equal(await main.eval('Notification.requestPermission()'), 'granted');
  await main.eval(`window.__notice = [];
    window.__n = new Notification('Mention in General', { body: 'ana: <b>@firstday</b> look & see', tag: 'general' });
    for (const e of ['show', 'click', 'close']) __n.addEventListener(e, () => __notice.push(e)); true`);
  const shown = await waitFor(() => notices.find((n) => n.summary === 'Mention in General'), { what: 'the notice' });
  assert.equal(shown.app, 'ZorvChat');
  assert.equal(shown.body, 'ana: &lt;b&gt;@firstday&lt;/b&gt; look &amp; see');
  assert.deepEqual(shown.actions, ['default', 'Open']);
  await waitFor(() => main.eval(`__notice.includes('show')`), { what: 'onshow' });

  notifier.stdin.write(`click ${shown.id}\n`);
  await waitFor(() => main.eval(`__notice.includes('click')`), { what: 'onclick' });
  notifier.stdin.write(`dismiss ${shown.id}\n`);
  await waitFor(() => main.eval(`__notice.includes('close')`), { what: 'onclose' });

  // A page that closes its notice takes it off the desktop too.
  await main.eval(`window.__m = new Notification('Second', { body: 'two' }); true`);
  const second = await waitFor(() => notices.find((n) => n.summary === 'Second'), { what: 'the second notice' });
  await main.eval('__m.close(); true');
  await waitFor(() => notices.find((n) => n.closed === second.id), { what: 'the second notice closed' });
});

test('a remote page may not show desktop notifications', async () => {
  const main = await host.page('main');
  const url = `http://127.0.0.1:${web.address().port}/watch`;
  await main.eval(`new HostWindow('ytwatch-NOTIFY-1', { url: ${JSON.stringify(url)}, width: 300, height: 200 }).created`);
  const target = await waitFor(async () => (await host.targets()).find((t) => t.url === url), { what: 'remote page' });
  const rp = await new Page(target).open();
  await waitFor(() => rp.eval(`location.href === ${JSON.stringify(url)} && document.readyState === 'complete'`), { what: 'loaded' });
  assert.equal(await rp.eval('Notification.requestPermission()'), 'denied');
  rp.close();
});
