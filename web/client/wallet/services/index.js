// The services shop's side of the client: the catalogue and the user's own subscriptions as
// the server sends them, the shop (view.js) and the services window.
import { S, saveUser } from '../../state.js';
import { callHook, redraw } from '../../hooks.js';
import { api } from '../../http.js';
import { injectStyle, validHexColor } from '../../helpers.js';
import { currentHostWindow, hostEvents } from '../../host.js';
import * as R from './rules.js';
import * as V from './view.js';
import { SERVICES_CSS } from './styles.js';

const isServicesWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'services');

function applyHighlightColors() {
  const list = Array.isArray(S._serviceCatalog.highlight) ? S._serviceCatalog.highlight : [];
  const root = document.documentElement;
  for (const t of list) {
    if (t && t.id && validHexColor(t.color)) root.style.setProperty('--hl--' + t.id, t.color);
  }
  const first = list.find((t) => t && t.active !== false) || list[0];
  root.style.setProperty('--premium-highlight', first && validHexColor(first.color) ? first.color : '#F5B301');
}

export async function loadServiceCatalog() {
  const r = await api('/api/services');
  if (!r.ok || Array.isArray(r.body)) return;
  S._serviceCatalog = r.body;
  applyHighlightColors();
  callHook('refreshCatalogIcons');
  // Room crowns are drawn from the catalogue: a list drawn before it came has none.
  redraw('roomList');
}

let popoutStarted = false;

async function renderServicesPopout() {
  if (popoutStarted || !isServicesWindow()) return;
  popoutStarted = true;
  document.title = 'Services';
  const w = S.currentWindow || currentHostWindow();
  if (w && typeof w.setTitle === 'function') Promise.resolve(w.setTitle('Services')).catch(() => {});
  if (!Array.isArray(S._serviceCatalog.user) || !S._serviceCatalog.user.length) await loadServiceCatalog();
  const params = S.windowParams || {};
  V.showServicesModal(params.room || null, false);
  if (params.tab) V.selectServicesTab(params.tab);
  S.popoutRendered = true;
  const ev = hostEvents();
  if (ev && typeof ev.listen === 'function') {
    ev.listen('zorvchat-services-retarget', (e) => {
      const p = (e && (e.payload ?? e)) || {};
      V.retargetServices(p.code, p.tab);
    });
  }
}

const hooks = {
  loadServiceCatalog,
  showServicesModal: V.showServicesModal,
  refreshServicesModal: V.refreshServicesModal,
  selectServicesTab: V.selectServicesTab,
  confirmSpend: V.confirmSpend,
  renderServicesPopout,
  'redraw:servicesWindow': V.refreshServicesModal,
  'popoutStart:services': renderServicesPopout,
};

const listOf = (v) => (Array.isArray(v) ? v : []);

const events = {
  'service-catalog-updated': async () => {
    await loadServiceCatalog();
    V.refreshServicesModal();
    callHook('refreshGiftWindow');
  },
  'my-badge-subscriptions': (list) => {
    S._myBadgeSubscriptions = listOf(list);
    if (S.user) {
      S.user.badgeTiers = S._myBadgeSubscriptions.map((s) => s && s.tier).filter(Boolean);
      saveUser();
    }
    V.refreshServicesModal();
    callHook('refreshSettingsBadges');
  },
  'my-id-subscriptions': (list) => {
    S._myIdSubscriptions = listOf(list);
    V.refreshServicesModal();
  },
  'my-highlight-subscriptions': (list) => {
    S._myHighlightSubscriptions = listOf(list);
    V.refreshServicesModal();
  },
  'my-highlight-subscription': (sub) => {
    S._myHighlightSubscription = sub && typeof sub === 'object' ? sub : null;
    if (S.user) {
      S.user.highlightTier = S._myHighlightSubscription ? S._myHighlightSubscription.tier || null : null;
      saveUser();
    }
    V.refreshServicesModal();
  },
  'badge-display-updated': (p) => {
    if (!S.user) return;
    S.user.badgeDisplay = p && Array.isArray(p.badges) ? p.badges : [];
    saveUser();
  },
};
for (const [event, field] of Object.entries(R.ONE_EVENTS)) {
  if (events[event]) continue;
  events[event] = (sub) => {
    S[field] = sub && typeof sub === 'object' ? sub : null;
    if (event === 'my-subscription') {
      callHook('applyRoomSettingsAll');
      callHook('refreshOwnNameLabels');
    }
    if (event === 'my-soundfx-subscription') callHook('checkSoundCardAccess');
    if (event !== 'my-room-subscription') V.refreshServicesModal();
  };
}
export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onConnect((s) => s.emit('get-my-subscription'));
  core.afterConnect(() => loadServiceCatalog());
  core.onPopoutConnect('services', (s) => {
    s.emit('get-server-settings');
    s.emit('get-my-subscription');
    s.emit('get-wallet-balance');
    s.emit('get-channels');
    loadServiceCatalog().then(V.refreshServicesModal);
    renderServicesPopout();
  });
  // The settings window shows the server's switches and the user's plan.
  core.onPopoutConnect('settings', (s) => {
    s.emit('get-server-settings');
    s.emit('get-my-subscription');
  });
  core.onSetting([], V.refreshServicesModal);
  injectStyle('services-styles', SERVICES_CSS);
  Object.assign(window, { showServicesModal: V.showServicesModal, refreshServicesModal: V.refreshServicesModal,
    confirmSpend: V.confirmSpend, loadServiceCatalog, renderServicesPopout });
  window.__zcServices = { R, V };
}
