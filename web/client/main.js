// Entry of the client script: boots the window, publishes what the sibling scripts use,
// and runs the start sequence last.
import { S, APP_VERSION } from './state.js';
import * as helpers from './helpers.js';
import { registerFeature, setHook } from './hooks.js';
import { registerEvents, registeredEvents, installDispatcher } from './dispatcher.js';
import { connectSocket, emitWithAck, checkConnection, recheckConnectionSoon, setRoomConnBanner,
  setAllRoomConnBanners, catchUpVisibleWindows } from './connection.js';
import { grantMediaPermissionsOnce } from './host.js';
import { showToast, addNotification, toggleNotificationCenter } from './notifications.js';
import { showDialog, showFieldError, clearFieldErrors, setButtonBusy } from './dialogs.js';
import { boot0, startSequence, ready, enterHome, versionCheckPath, applyLowEndMode } from './startup.js';
import './core-events.js';
import './windows/index.js';
import './signin/index.js';
import './flows/index.js';
import './home/index.js';
import './messages/index.js';
import './rooms/index.js';
import './roommod/index.js';
import './dm/index.js';
import './roombrowser/index.js';
import './emoji/index.js';
import './reactions/index.js';
import './profiles/index.js';
import './wallet/index.js';
import './invites/index.js';
import './greeter/index.js';
import './sounds/index.js';
import './friendtoast/index.js';
import './uploads/index.js';

boot0();
// Before any page code opens the microphone or lists devices.
grantMediaPermissionsOnce();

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
  _refreshServicesModal: () => {},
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
});

// The core's surface for the feature modules and for tests and benchmarks.
window.__zcCore = {
  S, APP_VERSION, ready, helpers, registerFeature, registerEvents, registeredEvents, installDispatcher, setHook,
  connectSocket, checkConnection, recheckConnectionSoon, setRoomConnBanner, setAllRoomConnBanners,
  catchUpVisibleWindows, addNotification, toggleNotificationCenter, enterHome, versionCheckPath,
  applyLowEndMode,
};

startSequence().catch((err) => console.error('[boot] start failed:', err));
