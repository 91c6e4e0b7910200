// The settings window of a user in the settings tests: a pop-out page beside the user's main
// window in one context (with the host double), connected.
import { until } from '../../lib/browser.mjs';
import { openRoomPopout } from '../rooms/lib.mjs';

// `who`: "admin", a user's name (its fixture sign-in) or a sign-in answer.
export async function settingsWindow(fx, who, { width = 860, height = 640, session = {} } = {}) {
  const login = who === 'admin' ? fx.admin : typeof who === 'string' ? fx.login(who) : who;
  const p = await openRoomPopout(fx.browser, fx.site, fx.srv, login, 'self', { viewport: { width, height }, main: true });
  fx.pages.push(p);
  const main = p.page;
  const page = await p.context.newPage();
  await page.addInitScript((s) => {
    for (const [k, v] of Object.entries(s)) sessionStorage.setItem(k, v);
  }, session);
  await page.goto(fx.site.origin + '/index.html?popout=settings&code=self');
  await page.waitForSelector('#native-settings-modal .settings-nav-item.active', { timeout: 15000 });
  await until(page, () => window.__zcCore.S.socket?.connected);
  return { page, main, context: p.context };
}

export const shownItems = (page) => page.$$eval('#settings-nav .settings-nav-item', (els) => els.filter((e) => !e.hidden).map((e) => e.dataset.page));
export const openItem = (page, id) => page.click(`#settings-nav .settings-nav-item[data-page="${id}"]`);
