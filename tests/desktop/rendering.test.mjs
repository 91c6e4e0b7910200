// Without a GPU the host composites in software: no OpenGL stack in the process, and its
// windows still paint.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { accessSync, constants, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Host } from './cdp.mjs';

const build = process.env.ZC_BUILD || join(process.env.ZC_ROOT || process.cwd(), 'build');
const home = mkdtempSync(join(tmpdir(), 'zc-desktop-render-'));
let host;
after(async () => {
  if (host) await host.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

function gpuPresent() {
  try {
    return readdirSync('/dev/dri').some((n) => {
      if (!n.startsWith('renderD')) return false;
      try {
        accessSync(join('/dev/dri', n), constants.R_OK | constants.W_OK);
        return true;
      } catch {
        return false;
      }
    });
  } catch {
    return false;
  }
}

test('without a GPU no OpenGL library is loaded and windows paint', { skip: gpuPresent() && 'a GPU is present' }, async () => {
  host = await new Host(join(build, 'tests/desktop/zorvchat-test-host'), { home }).start();
  const main = await host.page('main');
  await main.eval(`document.body.style.background = 'rgb(10, 200, 30)'; hostBridge.invoke('show_main_window')`);
  await main.eval(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);
  const shot = await main.send('Page.captureScreenshot', { format: 'png' });
  assert.ok(Buffer.from(shot.data, 'base64').length > 100, 'a screenshot of the window');
  // The pop-out path too: a second window creates its own view.
  await main.eval(`new HostWindow('room-GL', { url: 'index.html', width: 300, height: 200 }).created`);
  const pop = await host.page('room-GL');
  await pop.eval(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))`);

  const maps = readFileSync(`/proc/${host.proc.pid}/maps`, 'utf8');
  for (const lib of ['libLLVM', 'swrast_dri', 'libGLX_mesa', 'libgallium'])
    assert.ok(!maps.includes(lib), `${lib} is mapped in the host`);
});
