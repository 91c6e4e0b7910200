// The client's side of the colour studio (js/color-studio.js): its events, the hooks other
// features read (the perk tier, the own-name labels) and the name-colour state request.
import { S } from '../state.js';
import { nameColorOf, validHexColor } from '../helpers.js';

// A studio method called with the client's host object; nothing when the script is missing.
export function callColorStudio(name, ...args) {
  const cs = window.ZCColorStudio;
  if (!cs || typeof cs[name] !== 'function') return undefined;
  try {
    return cs[name](window.colorStudioHost, ...args);
  } catch (err) {
    console.error('[colorstudio] ' + name + ' failed:', err);
    return undefined;
  }
}

// The own-name label beside a room window's composer: the studio's paint colour, else the plan's.
function refreshSenderName(code) {
  const el = document.getElementById('room-float-sender-name-' + code);
  if (!el || !S.user) return;
  el.textContent = S.user.displayName || S.user.username || '';
  const paint = validHexColor(callColorStudio('_ncMyPaintColor'));
  const sub = S._mySubscription && validHexColor(S._mySubscription.color);
  el.style.color = paint || sub || 'var(--text-muted)';
}

function refreshOwnNameLabels() {
  for (const code of Object.keys(S.roomModalStates || {})) refreshSenderName(code);
  const cur = document.getElementById('current-user');
  if (cur && S.user) cur.style.color = validHexColor(callColorStudio('_ncMyPaintColor')) || nameColorOf(S.user);
}

const hooks = {
  colorStudioSubUpdated: (p) => callColorStudio('_ncOnSubUpdated', p),
  colorStudioPerkTier: () => callColorStudio('_ncPerkTier') || null,
  refreshSenderName,
  refreshOwnNameLabels,
  openColorStudio: () => callColorStudio('_openColorStudio'),
};

const events = {
  'my-namecolor': (st) => callColorStudio('_onMyNameColor', st),
  'namecolor-gradients': (map) => {
    if (window.ZCNameGradients && map && typeof map === 'object') window.ZCNameGradients.setAll(map);
  },
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onConnect((s) => s.emit('get-my-namecolor'));
  core.onPopoutConnect(['services', 'settings'], (s) => s.emit('get-my-namecolor'));
  core.onSignOut(() => {
    callColorStudio('_onMyNameColor', null);
    document.getElementById('color-studio-overlay')?.remove();
  });
}
