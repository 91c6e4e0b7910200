// Shared pieces of the media-effects tests: the page scripts run in Node, and the Chromium
// switches for fake media devices.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const DIST_JS = new URL('../../../dist/js/', import.meta.url);

// A page script run in a bare context; answers the context's window.
export function pageScript(name, extra = {}) {
  const ctx = { console, Math, JSON, Object, Array, Number, String, Promise, setTimeout, clearTimeout, ...extra };
  ctx.window = ctx;
  vm.runInNewContext(readFileSync(new URL(name, DIST_JS), 'utf8'), ctx);
  return ctx;
}

export const mediaArgs = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required'];
