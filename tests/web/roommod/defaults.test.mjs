// The default text style of "Set as Default Settings" against the real server: chosen in one
// room window, it reaches the composers of the user's other windows (on this machine and on
// another one, through the server's preference event) and every window opened later.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, ask, until, userWindows } from '../../lib/browser.mjs';

const fx = browserFixture({ users: ['dora', 'emil'] });

// Room windows of one sign-in, shown with their composer and connected.
async function roomWindows(name) {
  const { open } = await userWindows(fx, name);
  return async (code) => {
    const page = await open('?popout=room&code=' + encodeURIComponent(code));
    await until(page, (c) => {
      const st = window.__zcCore && window.__zcCore.S.roomModalStates[c];
      return st && st.visible && !st.pendingHistory && window.__zcCore.S.roomEditors?.[c] && window.__zcCore.S.socket?.connected;
    }, code, { timeout: 15000 });
    return page;
  };
}

const toolbarState = (page, code) => page.evaluate((c) => {
  const bar = document.getElementById('room-float-fmt-toolbar-' + c);
  return {
    bold: bar.querySelector('.fmt-btn[data-cmd="bold"]').classList.contains('active'),
    size: bar.querySelector('.rt-size-btn.active')?.dataset.size,
    format: window.__zcCore.S.roomEditors[c].getFormat(),
  };
}, code);

async function sendFrom(page, code, text) {
  await page.locator('#room-float-input-' + code).click();
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
  await until(page, (t) => window.__emits.some((e) => e.event === 'send-message' && e.payload.content.includes(t)), text);
  return page.evaluate((t) => window.__emits.filter((e) => e.event === 'send-message' && e.payload.content.includes(t))
    .map((e) => e.payload.content)[0], text);
}

test('a default text style set in one room reaches every composer of the user and the next window', { skip: fx.skip }, async () => {
  const admin = await fx.socket('admin');
  const codes = [];
  for (const name of ['Style Hall', 'Style Den', 'Style Nook']) {
    const made = await ask(admin, 'create-channel', { name });
    assert.ok(made.success, JSON.stringify(made));
    codes.push(made.channel.code);
  }
  const [hall, den, nook] = codes;
  const here = await roomWindows('dora');
  const elsewhere = await roomWindows('dora');
  const a = await here(hall);
  const b = await here(den);
  const c = await elsewhere(den);
  const plain = { size: null, color: null, font: null, bold: false, italic: false, underline: false };
  assert.deepEqual((await toolbarState(b, den)).format, plain);

  // Bold and extra large in the hall's composer, then Rooms › Set as Default Settings.
  await a.locator('#room-float-input-' + hall).click();
  await a.click(`#room-float-fmt-toolbar-${hall} .fmt-btn[data-cmd="bold"]`);
  await a.click(`#room-float-fmt-toolbar-${hall} .rt-size-btn[data-size="l"]`);
  await a.click(`#room-float-menubar-${hall} .room-menu[data-menu="rooms"] .room-menu-label`);
  await a.click(`#room-float-menubar-${hall} [data-action="set-default-settings"]`);
  const chosen = { ...plain, size: 'l', bold: true };
  assert.deepEqual(JSON.parse(await a.evaluate(() => localStorage.getItem('lumet_rt_default'))),
    { ...chosen, showTimestamps: true, showTrivia: true });

  // The other window here and the window on the other machine take it while open.
  for (const [page, code] of [[b, den], [c, den]]) {
    await until(page, (x) => window.__zcCore.S.roomEditors[x].getFormat().bold === true, code);
    assert.deepEqual(await toolbarState(page, code), { bold: true, size: 'l', format: chosen });
  }
  assert.equal(await sendFrom(c, den, 'styled hello'), '[size=l][b]styled hello[/b][/size]');
  // Emil, in the same room, sees it bold and large.
  const emil = await (await roomWindows('emil'))(den);
  await until(emil, () => Array.from(document.querySelectorAll('.message-content b, .message-content strong'))
    .some((e) => e.textContent === 'styled hello'));

  // A room window opened afterwards starts with the default.
  const d = await here(nook);
  assert.deepEqual(await toolbarState(d, nook), { bold: true, size: 'l', format: chosen });
  assert.equal(await sendFrom(d, nook, 'new window'), '[size=l][b]new window[/b][/size]');
  for (const p of [a, b, c, d, emil]) assert.deepEqual(p.errors, []);
});
