// Gifts: subscription gifts from the gift window, mic gifts in rooms with their effect, the
// "Gift Received!" pop-ups and the mic gift list. The server charges and grants every gift once
// per request id; this side only offers, asks and shows.
import { callHook } from '../hooks.js';
import { api } from '../http.js';
import { injectStyle } from '../helpers.js';
import { showToast } from '../notifications.js';
import { openGiftWindow } from '../windows/index.js';
import * as R from './rules.js';
import * as V from './view.js';
import * as M from './manager.js';
import { GIFTS_CSS } from './styles.js';

export async function loadGiftCatalog() {
  const r = await api('/api/gifts');
  if (r.ok && r.body && Array.isArray(r.body.gifts)) V.setMicGifts(r.body.gifts);
}

// The room user menu's "Send a Gift" entries and the member list's gift button ("camera").
function openGiftPicker(member, code, kind) {
  const m = member || {};
  if (kind === 'camera') return V.openMicGiftPicker(code, m.id, 'camera');
  const name = m.display_name || m.displayName || m.username || '';
  return openGiftWindow(kind, m.id, name, kind === 'color' ? m.subTier || '' : '', code);
}

const published = {
  openColorGift: (id, name, tier, code) => openGiftWindow('color', id, name, tier, code),
  openBadgeGift: (id, name, code) => openGiftWindow('badge', id, name, '', code),
  openCrownGift: (id, name, code) => openGiftWindow('crown', id, name, '', code),
  openHighlightGift: (id, name, code) => openGiftWindow('highlight', id, name, '', code),
  openNameColorGift: (id, name, code) => openGiftWindow('namecolor', id, name, '', code),
  openMicGiftPicker: V.openMicGiftPicker,
  playMicGiftFx: V.playMicGiftFx,
  showGiftReceived: V.showGiftReceived,
  renderGiftWindow: V.renderGiftWindow,
  refreshGiftWindow: V.refreshGiftWindow,
  renderGiftPopout: V.renderGiftPopout,
  openGiftManager: M.openGiftManager,
  renderGiftManager: M.renderGiftManager,
};

const hooks = {
  loadGiftCatalog,
  openGiftPicker,
  openMicGift: (code, userId) => V.openMicGiftPicker(code, userId, 'mic'),
  playMicGiftEffect: (gift, code) => V.playMicGiftFx({ ...(gift || {}), channelCode: code }),
  prepareGiftWindow: () => callHook('precreateGiftWindow', true),
  refreshGiftWindow: V.refreshGiftWindow,
  showGiftModal: V.showGiftModal,
  'popoutStart:gift': V.renderGiftPopout,
  // The settings window's Fonts page opens the catalogue manager for staff.
  openGiftManager: M.openGiftManager,
  renderGiftManager: M.renderGiftManager,
};

function received(kind) {
  return (p) => {
    if (!p || typeof p !== 'object') return;
    const entry = p.fromDm ? null : R.receivedEntry(kind, p);
    if (entry) showToast(entry, 'success');
    V.showGiftReceived(kind, p);
  };
}

const insufficient = (p) => {
  const n = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  showToast('Insufficient ZC — need ' + n(p && p.need) + ', have ' + n(p && p.have) + '.', 'error');
};

const events = {
  'gift-color-received': received('color'),
  'gift-badge-received': received('badge'),
  'gift-crown-received': received('crown'),
  'gift-highlight-received': received('highlight'),
  'gift-namecolor-received': received('namecolor'),
  'gift-room-color-received': received('room_color'),
  'gift-room-crown-received': received('room_crown'),
  'gift-color-insufficient|gift-badge-insufficient|gift-crown-insufficient|gift-highlight-insufficient|gift-namecolor-insufficient': insufficient,
  'mic-gift-fx': (p) => V.playMicGiftFx(p),
  'gifts-updated': async () => {
    await loadGiftCatalog();
    await M.renderGiftManager();
  },
};

export function install(core) {
  V.pruneSeenGifts();
  M.setCatalogLoader(loadGiftCatalog);
  core.hooks(hooks);
  core.events(events);
  core.afterConnect(() => loadGiftCatalog().catch(() => {}));
  core.onPopoutConnect('gift', (s) => s.emit('get-wallet-balance'));
  core.onSignOut(() => {
    for (const id of ['gift-window-overlay', 'mic-gift-overlay', 'gift-popup-container', 'gift-modal']) document.getElementById(id)?.remove();
    M.forgetGifts();
  });
  injectStyle('zc-gifts-style', GIFTS_CSS);
  Object.assign(window, published);
  window.__zcGifts = { R, V };
}
