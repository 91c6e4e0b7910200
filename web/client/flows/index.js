// The session's ends and the main window's first screen: update gate, microphone
// onboarding, sign-out, quit and the close request.
import { S } from '../state.js';
import { injectFlowStyles } from './styles.js';
import { runUpdateGate, recheckForUpdate, showUpdateAvailable, startUpdateDownload, leaveUpdateGate } from './update.js';
import { compareVersions } from './versions.js';
import { maybeShowMicWelcome, micStepRequired, showMicWelcome, updateMicRequiredNote, installMicNote } from './mic.js';
import { logout, quitApp, confirmAndQuit, handleMainCloseRequest, runQuitCleanup, sendLeaveBeacon,
  installMainWindowFlows, installRoomQuitListener } from './quit.js';

const hooks = {
  logout,
  handleMainCloseRequest,
  micStepRequired,
  runUpdateGate,
  recheckForUpdate,
};

const globals = {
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
};

export function install(core) {
  injectFlowStyles();
  core.hooks(hooks);
  Object.assign(window, globals);
  if (S.isPopout) {
    if (S.windowParams.popout === 'room') installRoomQuitListener(S.windowParams.code);
  } else {
    installMainWindowFlows();
    installMicNote();
  }
}
export { leaveUpdateGate, compareVersions, showUpdateAvailable };
