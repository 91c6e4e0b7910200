// The link check in a plain browser page: the overlay, its warnings, trust for the tab, and
// which addresses may leave at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { bootedPage, until } from '../lib/harness.mjs';

let env;
let page;

before(async () => {
  env = await bootedPage();
  page = env.page;
  await page.evaluate(() => {
    window.__opened = [];
    window.open = (url) => { window.__opened.push(url); return null; };
  });
});

after(async () => env?.close());

// Adds a message link with the given address and text and clicks it.
async function clickLink(href, text, cls = 'msg-link') {
  await page.evaluate(({ href, text, cls }) => {
    document.querySelectorAll('.test-link').forEach((n) => n.remove());
    const a = document.createElement('a');
    a.className = cls + ' test-link';
    a.href = href;
    a.textContent = text;
    a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:2147483647';
    document.body.appendChild(a);
  }, { href, text, cls });
  await page.click('.test-link');
}

const opened = () => page.evaluate(() => window.__opened.slice());

test('the overlay names the destination; trust for the host lasts for the tab', async () => {
  await clickLink('https://example.org/page?a=1', 'see this');
  await page.waitForSelector('#ext-link-overlay .ext-link-back:focus');
  assert.equal(await page.textContent('#ext-link-title'), 'You’re leaving ZorvChat');
  assert.equal(await page.textContent('#ext-link-overlay .ext-link-host'), 'example.org 🔒 HTTPS');
  assert.equal(await page.textContent('#ext-link-overlay .ext-link-src'), 'From a chat message. Links aren’t reviewed.');
  assert.equal(await page.locator('#ext-link-overlay .ext-link-warn').count(), 0);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#ext-link-overlay', { state: 'detached' });
  assert.deepEqual(await opened(), []);

  await clickLink('https://example.org/page?a=1', 'see this');
  await page.check('#ext-link-overlay .ext-link-trust-box');
  await page.click('#ext-link-overlay .ext-link-open');
  await until(page, () => window.__opened.length === 1);
  await page.waitForSelector('.ext-link-overlay', { state: 'detached' });
  await clickLink('https://EXAMPLE.org./other', 'again');
  await until(page, () => window.__opened.length === 2);
  assert.equal(await page.locator('.ext-link-overlay').count(), 0);
  assert.deepEqual(await opened(), ['https://example.org/page?a=1', 'https://example.org./other']);
});

test('warnings for risky addresses, and a mismatched text makes the check dangerous', async () => {
  const cases = [
    ['http://10.0.0.1:8080/a.zip', 'file', ['IP address, not a website name', 'Not secure (HTTP)', 'Unusual port (8080)', 'Downloads a file']],
    ['https://other.example/login', 'mybank.com', ['Text doesn’t match the destination']],
    ['https://user:pw@evil.example/', 'x', ['Hidden sign-in details']],
    ['https://bit.ly/abc', 'short', ['Shortened link']],
    ['https://zorv-chat-login.example/', 'x', ['Not an official ZorvChat site']],
    ['https://xn--pple-43d.com/', 'x', ['Look-alike characters']],
  ];
  for (const [url, shown, titles] of cases) {
    const got = await page.evaluate(({ url, shown }) => window.StatusLinks.warnings(url, shown).map((w) => w.title), { url, shown });
    assert.deepEqual(got, titles, url);
  }
  await clickLink('https://other.example/login', 'mybank.com');
  await page.waitForSelector('#ext-link-overlay.is-danger');
  assert.equal(await page.textContent('#ext-link-title'), 'Be careful with this link');
  assert.equal(await page.locator('#ext-link-overlay .ext-link-trust-box').count(), 0);
  assert.equal(await page.textContent('#ext-link-overlay .ext-link-open'), 'Open anyway');
  await page.click('#ext-link-overlay .ext-link-back');
  await page.waitForSelector('#ext-link-overlay', { state: 'detached' });
});

test('only http and https leave; the official site leaves without a check', async () => {
  const before = (await opened()).length;
  await page.evaluate(() => {
    window.StatusLinks.open('javascript:alert(1)');
    window.StatusLinks.open('file:///etc/passwd');
    window.StatusLinks.open('not a url');
  });
  assert.equal(await page.locator('#ext-link-overlay').count(), 0);
  await clickLink('https://www.zorvchat.com/help', 'help');
  await until(page, (n) => window.__opened.length === n + 1, before);
  assert.equal(await page.locator('#ext-link-overlay').count(), 0);
});

test('status texts are linked, without e-mail addresses, and trailing punctuation stays outside', async () => {
  const cases = [
    ['see example.com).', 'see <a class="status-link" href="https://example.com/" title="https://example.com/" target="_blank" rel="noopener noreferrer nofollow">example.com</a>).'],
    ['mail me@example.com', 'mail me@example.com'],
    ['<b>x</b> javascript:alert(1)', '&lt;b&gt;x&lt;/b&gt; javascript:alert(1)'],
  ];
  for (const [text, want] of cases) assert.equal(await page.evaluate((t) => window.StatusLinks.html(t), text), want, text);
});

test('a cut-off custom status shows its full text, linked, in the tooltip', async () => {
  await page.evaluate(() => {
    const row = document.createElement('div');
    row.dataset.username = 'tala';
    row.style.cssText = 'position:fixed;left:20px;top:200px;z-index:2147483647';
    row.innerHTML = '<span class="friend-status-text" style="display:block;width:60px;overflow:hidden;white-space:nowrap">' +
      'away until monday, news at example.com</span>';
    document.body.appendChild(row);
  });
  await page.hover('.friend-status-text');
  await page.waitForSelector('#status-tip');
  assert.equal(await page.textContent('#status-tip .status-tip-head'), '💬 tala’s status');
  assert.equal(await page.getAttribute('#status-tip a.status-link', 'href'), 'https://example.com/');
  await page.keyboard.press('Shift');
  await page.waitForSelector('#status-tip', { state: 'detached' });
});
