// Entry of the client script: boots the window, installs the features, publishes what the
// sibling scripts use, and runs the start sequence last.
import { S, APP_VERSION } from './state.js';
import * as helpers from './helpers.js';
import { registerFeature, setHook, hookNames, callHook } from './hooks.js';
import { registerEvents, registeredEvents, eventOwners, installDispatcher } from './dispatcher.js';
import { connectSocket, emitWithAck, checkConnection, recheckConnectionSoon, setRoomConnBanner,
  setAllRoomConnBanners, catchUpVisibleWindows, catchUpAtConnect } from './connection.js';
import { grantMediaPermissionsOnce } from './host.js';
import { openServerPage } from './server-pages.js';
import * as notifications from './notifications.js';
import { showDialog, showFieldError, clearFieldErrors, setButtonBusy } from './dialogs.js';
import { boot0, startSequence, ready, enterHome, versionCheckPath, applyLowEndMode } from './startup.js';
import { installFeatures } from './core.js';
import * as coreEvents from './core-events.js';
import * as windows from './windows/index.js';
import * as signin from './signin/index.js';
import * as flows from './flows/index.js';
import * as friends from './friends/index.js';
import * as home from './home/index.js';
import * as messages from './messages/index.js';
import * as rooms from './rooms/index.js';
import * as roommod from './roommod/index.js';
import * as roles from './roles/index.js';
import * as members from './members/index.js';
import * as roomoptions from './roomoptions/index.js';
import * as staff from './staff/index.js';
import * as content from './content/index.js';
import * as dm from './dm/index.js';
import * as e2e from './e2e/index.js';
import * as roombrowser from './roombrowser/index.js';
import * as emoji from './emoji/index.js';
import * as reactions from './reactions/index.js';
import * as profiles from './profiles/index.js';
import * as wallet from './wallet/index.js';
import * as gifts from './gifts/index.js';
import * as tiers from './tiers/index.js';
import * as colorstudio from './colorstudio/index.js';
import * as invites from './invites/index.js';
import * as greeter from './greeter/index.js';
import * as sounds from './sounds/index.js';
import * as friendtoast from './friendtoast/index.js';
import * as uploads from './uploads/index.js';
import * as voice from './voice/index.js';
import * as settings from './settings/index.js';
import * as chatfonts from './chatfonts/index.js';
import * as remote from './remote/index.js';
import * as dmcall from './dmcall/index.js';
import * as streams from './streams/index.js';
import * as games from './games/index.js';
import * as music from './music/index.js';

const { showToast, addNotification, toggleNotificationCenter } = notifications;

boot0();
// Before any page code opens the microphone or lists devices.
grantMediaPermissionsOnce();

// The order is the order of three things: handlers of one event run in it, a hook set twice
// keeps the later one, and the connect requests and loads go out in it. The core's own
// connect steps stand where they fall among the features'.
installFeatures([
  ['core', coreEvents],
  ['windows', windows],
  ['signin', signin],
  ['flows', flows],
  ['friends', friends],
  ['home', home],
  ['messages', messages],
  ['rooms', rooms],
  ['roommod', roommod],
  ['roles', roles],
  ['members', members],
  ['roomoptions', roomoptions],
  ['staff', staff],
  ['content', content],
  ['dm', dm],
  ['e2e', e2e],
  ['roombrowser', roombrowser],
  ['emoji', emoji],
  ['reactions', reactions],
  ['profiles', profiles],
  ['core', coreEvents.settingsAtConnect],
  ['services', wallet.services],
  ['wallet', wallet],
  ['gifts', gifts],
  ['tiers', tiers],
  ['colorstudio', colorstudio],
  ['core', coreEvents.preferencesAtConnect],
  ['notifications', notifications],
  ['core', catchUpAtConnect],
  ['status', profiles.pendingStatusAtConnect],
  ['invites', invites],
  ['greeter', greeter],
  ['sounds', sounds],
  ['friendtoast', friendtoast],
  ['uploads', uploads],
  ['voice', voice],
  ['settings', settings],
  ['chatfonts', chatfonts],
  ['remote', remote],
  ['dmcall', dmcall],
  ['streams', streams],
  ['games', games],
  ['music', music],
]);

// The colour studio reaches the client only through this object.
const colorStudioHost = Object.create(window.ZCColorStudio || {}, {
  user: { get: () => S.user },
  socket: { get: () => S.socket },
  _serviceCatalog: { get: () => S._serviceCatalog },
  _mySubscription: { get: () => S._mySubscription },
});
Object.assign(colorStudioHost, {
  _escapeHtml: helpers.escapeHtml,
  _getUserColor: (_name, _id, user) => helpers.nameColorOf(user || {}),
  _refreshServicesModal: () => callHook('refreshServicesModal'),
  _getMaxFloatModalZ: helpers.getMaxFloatModalZ,
  _ncOnPerksChanged: () => helpers.refreshOwnNameLabels(),
  _ncOnMyColorChanged: () => helpers.refreshOwnNameLabels(),
});

// Shared helpers for the sibling scripts that load after this one.
Object.assign(window, {
  escapeHtml: helpers.escapeHtml,
  apiUrl: helpers.apiUrl,
  resolveUrl: helpers.resolveUrl,
  openExternal: helpers.openExternal,
  showToast,
  showDialog,
  showFieldError,
  clearFieldErrors,
  setButtonBusy,
  emitWithAck,
  getMaxFloatModalZ: helpers.getMaxFloatModalZ,
  colorStudioHost,
  openServerPage,
});

// The core's surface for the feature modules and for tests and benchmarks.
window.__zcCore = {
  S, APP_VERSION, ready, helpers, registerFeature, registerEvents, registeredEvents, eventOwners, installDispatcher, setHook, hookNames,
  connectSocket, checkConnection, recheckConnectionSoon, setRoomConnBanner, setAllRoomConnBanners,
  catchUpVisibleWindows, addNotification, toggleNotificationCenter, enterHome, versionCheckPath,
  applyLowEndMode,
};

startSequence().catch((err) => console.error('[boot] start failed:', err));
