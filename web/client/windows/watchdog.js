// A pop-out that never drew its view (no session, a vanished room) would sit on screen
// blank; after a grace period it closes itself. A hidden one (the gift window made in
// advance) is left alone.
import { S } from '../state.js';
import { currentHostWindow } from '../host.js';

export const WATCHDOG_MS = 20000;

export function blankPopoutWatchdog() {
  const win = currentHostWindow();
  if (!S.isPopout || !win) return null;
  return setTimeout(async () => {
    if (S.popoutRendered) return;
    if (S.windowParams.popout === 'gift' && window.__zcGiftPopoutStarted) return;
    let visible = true;
    try {
      const v = await win.isVisible();
      if (typeof v === 'boolean') visible = v;
    } catch {
      visible = true;
    }
    if (!visible) return;
    console.warn('[popout] nothing rendered before deadline — closing blank window');
    try {
      await win.close();
    } catch {
      /* nothing more to do */
    }
  }, WATCHDOG_MS);
}
