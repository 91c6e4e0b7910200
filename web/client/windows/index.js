// Windows: the opener and kinds, the page-drawn chrome, the cross-window session, the
// minimized previews and the blank pop-out watchdog. Plugged into the core through hooks;
// the other features open and find windows through what this file exports.
import * as K from './kinds.js';
import * as opener from './opener.js';
import * as chrome from './chrome.js';
import * as session from './session-sync.js';
import { blankPopoutWatchdog } from './watchdog.js';
import { startMinimizedPreviews, previewsEnabled, previewTextOf } from './minprev.js';
import { startMinimizedStrip } from './minstrip.js';
import { setupPinButton, addGamePinButton } from './pin.js';

function addStyles() {
  if (document.getElementById('zc-windows-css')) return;
  const link = document.createElement('link');
  link.id = 'zc-windows-css';
  link.rel = 'stylesheet';
  link.href = 'css/windows.css';
  document.head.appendChild(link);
}

// The first hook of the start sequence: by then the window knows its kind.
function startWindows() {
  addStyles();
  session.installSessionSync();
  chrome.installChrome();
  startMinimizedPreviews();
}

const hooks = {
  startMinimizedPreviews: startWindows,
  startMinimizedStrip,
  blankPopoutWatchdog,
  requestSessionFromMain: session.requestSessionFromMain,
  // Called with no arguments by code that only knows the session changed in this window.
  broadcastSession: (...args) => (args.length ? session.broadcastSession(...args) : session.broadcastCurrentSession()),
  fitMainWindow: chrome.fitMainWindow,
  closeAllPopouts: opener.closeAllPopouts,
  precreateGiftWindow: opener.precreateGiftWindow,
  withWindowBackground: chrome.withWindowBackground,
  setWindowFullscreen: chrome.setWindowFullscreen,
  addWindowStateHook: chrome.addWindowStateHook,
  openRoomsWindow: opener.openRoomsWindow,
};

export * from './opener.js';
export { PopoutKind, POPOUT_KINDS, popoutLabel, streamWindowLabel, roomInviteLabel, popoutUrl } from './kinds.js';
export { windowState } from './chrome.js';
export { userIsLooking, plainMessageText, noteUnseenMessage } from './attention.js';
export { setupPinButton, addGamePinButton } from './pin.js';

// The openers for the sibling scripts and the features.
export const windows = {
  PopoutKind: K.PopoutKind,
  POPOUT_KINDS: K.POPOUT_KINDS,
  popoutLabel: K.popoutLabel,
  streamWindowLabel: K.streamWindowLabel,
  roomInviteLabel: K.roomInviteLabel,
  popoutUrl: K.popoutUrl,
  ...opener,
  refreshWindowState: chrome.refreshWindowState,
  setWindowFullscreen: chrome.setWindowFullscreen,
  bindWindowButton: chrome.bindWindowButton,
  addWindowStateHook: chrome.addWindowStateHook,
  withWindowBackground: chrome.withWindowBackground,
  fitMainWindow: chrome.fitMainWindow,
  windowState: chrome.windowState,
  DRAG_ATTR: chrome.DRAG_ATTR,
  broadcastSession: session.broadcastSession,
  applySessionSync: session.applySessionSync,
  requestSessionFromMain: session.requestSessionFromMain,
  previewsEnabled,
  previewTextOf,
  startMinimizedStrip,
  setupPinButton,
  addGamePinButton,
};

export function install(core) {
  core.hooks(hooks);
  window.__zcWindows = windows;
  for (const name of ['openRoomWindow', 'openDmWindow', 'openStreamWindow', 'closeAllPopouts', 'popoutLabel', 'setupPinButton']) {
    if (!(name in window)) window[name] = windows[name];
  }
  window.__openAvSettingsWindow = windows.openAvSettingsWindow;
  window.__openSoundCardWindow = windows.openSoundCardWindow;
}
