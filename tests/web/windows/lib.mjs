// Shared pieces of the windows browser tests: one browser and the served page for a file,
// contexts whose pages share the host double's event bus, and pages opened in them.
import { before, after } from 'node:test';
import { launchBrowser, serveDist, until, HOST_DOUBLE } from '../lib/harness.mjs';

export function windowsHarness() {
  const h = {};
  before(async () => {
    h.browser = await launchBrowser();
    h.site = await serveDist();
  });
  after(async () => {
    await h.browser?.close();
    await h.site?.close();
  });

  // local: local storage filled before any page script runs, in every page of the context.
  h.context = async ({ local = {}, deviceScaleFactor = 1 } = {}) => {
    // A desktop's screen: windows are never made larger than the screen they open on.
    const ctx = await h.browser.newContext({ viewport: { width: 800, height: 600 }, screen: { width: 1280, height: 800 }, deviceScaleFactor });
    await ctx.addInitScript({ path: HOST_DOUBLE });
    await ctx.addInitScript((l) => {
      for (const [k, v] of Object.entries(l)) localStorage.setItem(k, v);
    }, local);
    return ctx;
  };

  // session: this page's session storage before its scripts run; clock: Playwright's clock.
  h.open = async (ctx, path, { session = null, clock = false } = {}) => {
    const page = await ctx.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    if (session) {
      await page.addInitScript((s) => {
        if (sessionStorage.getItem('__seeded')) return;
        sessionStorage.setItem('__seeded', '1');
        for (const [k, v] of Object.entries(s)) sessionStorage.setItem(k, v);
      }, session);
    }
    if (clock) await page.clock.install();
    await page.goto(h.site.origin + path);
    await until(page, () => window.__zcCore && window.__zcWindows);
    page.errors = errors;
    return page;
  };
  return h;
}
