// Right clicks in the host's windows: the engine's own menu never opens, while the page still
// gets the event and shows its own menu.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Host, waitFor } from './cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-menu-'));
let host;
after(async () => {
  if (host) await host.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

// Every mapped override-redirect window (menus and other pop-ups) on the display.
function popups() {
  const out = execFileSync('xwininfo', ['-root', '-children']).toString();
  return out
    .split('\n')
    .map((l) => /^\s+(0x[0-9a-f]+)/.exec(l))
    .filter(Boolean)
    .map((m) => m[1])
    .filter((id) => {
      const info = execFileSync('xwininfo', ['-id', id]).toString();
      return /Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info) && !/-geometry 1x1\+/.test(info);
    });
}

test('a right click reaches the page and its own menu, and opens no engine menu', async () => {
  host = await new Host(join(build, 'tests/desktop/zorvchat-test-host'), { home }).start();
  const main = await host.page('main');
  // The page's own menu, as the client builds one: an element at the pointer.
  await main.eval(`window.menuAt = null;
    document.addEventListener('contextmenu', (e) => {
      if (e.target.id === 'own') { e.preventDefault(); const m = document.createElement('div');
        m.id = 'own-menu'; document.body.appendChild(m); }
      else window.menuAt = [e.clientX, e.clientY];
    });
    const own = document.createElement('div'); own.id = 'own';
    own.style.cssText = 'position:fixed;left:0;top:300px;width:384px;height:100px';
    document.body.appendChild(own);
    hostBridge.invoke('show_main_window')`);
  const win = await waitFor(() => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^ZorvChat$']).toString().trim().split('\n')[0];
    } catch {
      return null;
    }
  }, { what: 'main window on screen' });
  const before = popups();

  for (const [x, y, what] of [[100, 100, 'page text'], [100, 350, "the page's own menu"]]) {
    execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '3']);
    if (y < 300) await waitFor(() => main.eval('window.menuAt'), { what: `contextmenu on ${what}` });
    else await waitFor(() => main.eval(`!!document.getElementById('own-menu')`), { what });
    // A round trip through the host after the page's event: an engine menu would be up by now.
    await main.eval(`hostBridge.invoke('show_main_window')`);
    const extra = popups().filter((id) => !before.includes(id));
    assert.deepEqual(extra, [], `a native menu opened on ${what}`);
  }
  assert.deepEqual(await main.eval('window.menuAt'), [100, 100]);
});
