// Files in DM windows: the pending bar, a picture reaching the partner, and the DM rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../lib/harness.mjs';
import { browserFixture } from '../../lib/browser.mjs';
import { addUsers, dmCode, openDmPopout, dmShown, setSetting } from '../dm/lib.mjs';

let browser;
let site;
let srv;
let users;
let code;

// A 1 x 1 GIF: enough for the server to read it as a picture.
const GIF = Buffer.from('R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==', 'base64');

browserFixture({
  setup: async (f) => {
    ({ srv, browser, site } = f);
    users = await addUsers(srv, ['vela', 'wren']);
    code = await dmCode(srv, users.vela, users.wren.user.id);
  },
});

const messages = (page) => page.evaluate((c) => window.__zcCore.S.notifications.map((n) => n.message), code);

test('a picture sent in a DM reaches the partner; a disguised login is refused a PDF', async () => {
  const a = await openDmPopout(browser, site, srv, users.vela, code);
  const b = await openDmPopout(browser, site, srv, users.wren, code);
  try {
    await dmShown(a.page, code);
    await dmShown(b.page, code);
    await a.page.setInputFiles('#dm-float-file-input-' + code, { name: 'dot.gif', mimeType: 'image/gif', buffer: GIF });
    await a.page.waitForSelector('#dm-float-file-queue-bar-' + code + ' .dm-float-file-thumb');
    await a.page.locator('#dm-float-input-' + code).click();
    await a.page.keyboard.press('Enter');
    await b.page.waitForSelector('#dm-float-messages-' + code + ' img.chat-image[src$=".gif"]');
    assert.equal(await a.page.isVisible('#dm-float-file-queue-bar-' + code), false);

    // A sign-in from another country sends DM pictures only encrypted, and never other files.
    await a.page.evaluate(() => { window.__zcCore.S.user.differentCountryLogin = true; });
    await a.page.setInputFiles('#dm-float-file-input-' + code, { name: 'doc.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });
    await a.page.locator('#dm-float-input-' + code).click();
    await a.page.keyboard.press('Enter');
    await until(a.page, () => window.__zcCore.S.notifications.some((n) => /file not sent|only images/.test(n.message)));
    assert.ok(!(await messages(a.page)).some((m) => /Upload failed/.test(m)));
  } finally {
    await a.context.close();
    await b.context.close();
  }
});

test('with DM attachments off a file is not kept', async () => {
  setSetting(srv, 'dm_attachments_enabled', 'false');
  const a = await openDmPopout(browser, site, srv, users.vela, code);
  try {
    await dmShown(a.page, code);
    await until(a.page, () => window.__zcCore.S.serverSettings && window.__zcCore.S.serverSettings.dm_attachments_enabled === 'false');
    await a.page.setInputFiles('#dm-float-file-input-' + code, { name: 'dot.gif', mimeType: 'image/gif', buffer: GIF });
    await until(a.page, () => window.__zcCore.S.notifications.some((n) => n.message === 'Attachments are disabled in DMs'));
    assert.equal(await a.page.evaluate((c) => window.__zcCore.S.dmModalStates[c].pendingFile, code), null);
  } finally {
    await a.context.close();
    setSetting(srv, 'dm_attachments_enabled', 'true');
  }
});
