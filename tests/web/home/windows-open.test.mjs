// The buttons that open the user's own windows, against the real server with the host double:
// the room's Services button opens the services window aimed at that room, and the
// connections and edit-profile windows name themselves in the taskbar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until, addUsers, setSetting } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { openRoomPopout, roomShown } from '../rooms/lib.mjs';

let browser, site, srv, users;

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    setSetting(srv, 'services_enabled', 'true');
    users = await addUsers(srv, ['odin']);
  },
});

const created = (page, label) => page.evaluate((l) => {
  const op = __hostDouble.ops.filter((o) => o.op === 'webview.create').map((o) => o.args).find((a) => a.label === l);
  return op ? { title: op.options.title, url: op.options.url } : null;
}, label);

test("a room's Services button opens the services window for that room", async () => {
  const r = await openRoomPopout(browser, site, srv, users.odin, 'lounge');
  try {
    await roomShown(r.page, 'lounge');
    await until(r.page, () => document.getElementById('room-float-services-btn-lounge')?.offsetParent !== null);
    await r.page.click('#room-float-services-btn-lounge');
    await until(r.page, () => __hostDouble.ops.some((o) => o.op === 'webview.create'));
    const win = await created(r.page, 'services-self');
    assert.equal(win.title, 'Services');
    assert.equal(new URLSearchParams(win.url.split('?')[1]).get('room'), 'lounge');
    assert.equal(await r.page.locator('#room-services-modal').count(), 0, 'no shop inside the room window');
    assert.deepEqual(r.page.errors, []);
  } finally {
    await r.context.close();
  }
});

test('Connections and Edit Profile open windows that carry their own titles', async () => {
  const m = await openRoomPopout(browser, site, srv, users.odin, null, { main: true, viewport: { width: 420, height: 700 } });
  try {
    await until(m.page, () => document.getElementById('home-quick-connections')?.offsetParent !== null);
    for (const [button, label, title] of [['#home-quick-connections', 'connections-self', 'My Connections'],
      ['#home-edit-profile', 'editprofile-self', 'Edit Profile']]) {
      await m.page.click(button);
      await until(m.page, (l) => __hostDouble.ops.some((o) => o.op === 'webview.create' && o.args.label === l), label);
      const win = await created(m.page, label);
      assert.equal(win.title, title);
      const p = await m.context.newPage();
      await p.goto(site.origin + '/' + win.url.replace(/^\//, ''));
      await until(p, () => window.__zcCore && window.__zcCore.S.popoutRendered);
      assert.equal(await p.title(), title);
      await p.close();
    }
  } finally {
    await m.context.close();
  }
});
