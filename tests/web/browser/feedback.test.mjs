// Dialogs, field feedback and the notification centre's panel in the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootedPage } from '../lib/harness.mjs';

let fixture, page;
before(async () => {
  fixture = await bootedPage();
  ({ page } = fixture);
});
after(() => fixture?.close());

// Opens a dialog, performs the action and answers what the dialog resolved with.
async function dialog(options, action) {
  await page.evaluate((o) => { window.__answer = undefined; showDialog(o).then((a) => { window.__answer = a; }); }, options);
  await page.waitForSelector('#native-dialog', { state: 'visible' });
  await action();
  await page.waitForFunction(() => window.__answer !== undefined);
  const answer = await page.evaluate(() => window.__answer);
  assert.equal(await page.isVisible('#native-dialog'), false, 'the dialog hides');
  return answer;
}

test('dialogs: Enter, Escape, backdrop, buttons and the 60-character field', async () => {
  const cases = [
    ['confirm with Enter', { title: 'Sure?' }, () => page.keyboard.press('Enter'), true],
    ['confirm with OK', { title: 'Sure?', danger: true }, () => page.click('#native-dialog-ok'), true],
    ['Escape cancels', { title: 'Sure?' }, () => page.keyboard.press('Escape'), null],
    ['Cancel button', { title: 'Sure?', value: 'x' }, () => page.click('#native-dialog-cancel'), null],
    ['backdrop click cancels', { title: 'Sure?' }, () => page.mouse.click(3, 3), null],
    ['input is trimmed', { title: 'Name', value: '  Bob  ' }, () => page.keyboard.press('Enter'), 'Bob'],
    ['only spaces answer empty, not null', { title: 'Name', value: '' }, async () => {
      await page.keyboard.type('    ');
      await page.keyboard.press('Enter');
    }, ''],
    ['at most 60 characters', { title: 'Name', value: '' }, async () => {
      await page.keyboard.type('x'.repeat(70));
      await page.click('#native-dialog-ok');
    }, 'x'.repeat(60)],
  ];
  for (const [name, options, action, want] of cases) assert.equal(await dialog(options, action), want, name);
});

test('dialogs stack above every shown overlay and mark danger', async () => {
  await page.evaluate(() => {
    const o = document.createElement('div');
    o.className = 'modal-overlay';
    o.id = 'test-overlay';
    o.style.cssText = 'position:fixed;z-index:20000050';
    document.body.appendChild(o);
    showDialog({ title: 'Delete?', danger: true, okLabel: 'Delete' });
  });
  const got = await page.evaluate(() => ({
    z: Number(document.getElementById('native-dialog').style.zIndex),
    danger: document.getElementById('native-dialog-ok').classList.contains('danger'),
    label: document.getElementById('native-dialog-ok').textContent,
    focused: document.activeElement.id,
    textShown: getComputedStyle(document.getElementById('native-dialog-text')).display !== 'none',
  }));
  assert.deepEqual(got, { z: 20001050, danger: true, label: 'Delete', focused: 'native-dialog-ok', textShown: false });
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.getElementById('test-overlay').remove());
});

test('field errors and busy buttons', async () => {
  const got = await page.evaluate(() => {
    document.body.insertAdjacentHTML('beforeend', `<form id="f">
      <div><input id="a"><span class="input-hint">Your name</span></div>
      <div><input id="b"></div>
      <button id="btn"><span>Save</span></button></form>`);
    const a = document.getElementById('a'), b = document.getElementById('b'), btn = document.getElementById('btn');
    showFieldError(a, 'Too short');
    showFieldError(b, 'Required');
    const during = {
      hint: a.nextElementSibling.textContent, hintErr: a.nextElementSibling.classList.contains('is-error'),
      msg: b.parentElement.querySelector('.field-error-msg.visible')?.textContent, focus: document.activeElement.id,
      fieldErr: a.classList.contains('field-error') && b.classList.contains('field-error'),
    };
    setButtonBusy(btn, true, 'Saving…');
    const busy = [btn.disabled, btn.textContent, btn.classList.contains('btn-loading')];
    setButtonBusy(btn, false);
    const idle = [btn.disabled, btn.textContent, btn.classList.contains('btn-loading')];
    clearFieldErrors(document.getElementById('f'));
    const cleared = { hint: a.nextElementSibling.textContent, errs: document.querySelectorAll('#f .field-error, #f .is-error, #f .field-error-msg.visible').length };
    document.getElementById('f').remove();
    return { during, busy, idle, cleared };
  });
  assert.deepEqual(got.during, { hint: 'Too short', hintErr: true, msg: 'Required', focus: 'b', fieldErr: true });
  assert.deepEqual(got.busy, [true, 'Saving…', true]);
  assert.deepEqual(got.idle, [false, 'Save', false]);
  assert.deepEqual(got.cleared, { hint: 'Your name', errs: 0 });
});

test('notification centre: badge, tabs, read and dismiss without a connection', async () => {
  await page.evaluate(() => {
    document.getElementById('home-screen').hidden = false;
    for (let i = 0; i < 120; i++) showToast('t' + i, i % 2 ? 'success' : undefined);
  });
  assert.equal(await page.textContent('#home-notif-badge'), '99+');
  await page.click('#home-notif-btn');
  await page.waitForSelector('#notification-center-modal.is-open');
  assert.equal(await page.locator('.nc-item').count(), 100);
  assert.equal(await page.textContent('.nc-item .nc-item-title'), 'Success');
  await page.click('.nc-tab[data-filter="transactions"]');
  assert.equal(await page.textContent('#notification-list'), 'No wallet notifications');
  await page.click('#clear-all-btn');
  assert.equal(await page.textContent('#notification-list'), 'No notifications yet');
  assert.equal(await page.isVisible('#home-notif-badge'), false);
  await page.evaluate(() => { showToast('<img src=x onerror=alert(1)>', 'info'); });
  await page.click('.nc-tab[data-filter="unread"]');
  assert.equal(await page.textContent('.nc-item .nc-item-message'), '<img src=x onerror=alert(1)>');
  assert.equal(await page.textContent('.nc-tab-count'), '1');
  await page.click('.nc-item');
  assert.equal(await page.isVisible('#notification-center-modal'), false, 'following an entry closes the panel');
  await page.click('#home-notif-btn');
  assert.equal(await page.textContent('#notification-list'), 'No unread notifications');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#notification-center-modal'), false);
});
