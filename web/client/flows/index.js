// The session's ends and the main window's first screen: update gate, microphone
// onboarding, sign-out, quit and the close request. Also the hooks of the theme scripts.
import { windowKind } from '../boot.js';
import { registerFeature } from '../hooks.js';
import { injectFlowStyles } from './styles.js';
import { runUpdateGate, recheckForUpdate, showUpdateAvailable, startUpdateDownload, leaveUpdateGate } from './update.js';
import { compareVersions } from './versions.js';
import { maybeShowMicWelcome, micStepRequired, showMicWelcome, updateMicRequiredNote, installMicNote } from './mic.js';
import { logout, quitApp, confirmAndQuit, handleMainCloseRequest, runQuitCleanup, sendLeaveBeacon,
  installMainWindowFlows, installRoomQuitListener } from './quit.js';

const look = (name) => (value) => {
  if (typeof window[name] === 'function') window[name](value);
};

injectFlowStyles();
// Read here: this module runs before the core's boot has filled in the window kind.
const kind = windowKind(location.search);

const hooks = {
  logout,
  applyRoomButtonShape: look('applyRoomButtonShape'),
  applyRoomDesign: look('applyRoomDesign'),
  handleMainCloseRequest,
  micStepRequired,
  runUpdateGate,
  recheckForUpdate,
};
registerFeature('flows', hooks);

Object.assign(window, {
  compareVersions,
  showUpdateAvailable,
  startUpdateDownload,
  micStepRequired,
  maybeShowMicWelcome,
  showMicWelcome,
  updateMicRequiredNote,
  // logout(forced) or logout({ forced, notice }).
  logout: (arg) => logout(arg && typeof arg === 'object' ? arg : { forced: !!arg }),
  quitApp,
  confirmAndQuit,
  handleMainCloseRequest,
  runQuitCleanup,
  sendLeaveBeacon,
  // Tests and the settings window run the periodic check at once.
  __zcFlowsRecheck: recheckForUpdate,
});

if (kind.isPopout) {
  if (kind.windowParams.popout === 'room') installRoomQuitListener(kind.windowParams.code);
} else {
  installMainWindowFlows();
  installMicNote();
}
export { leaveUpdateGate };
