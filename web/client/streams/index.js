// Cameras and screen shares in a room window: the camera and screen toggles, their toolbar and
// menu entries, the camera count, the view-screen button and the Live Screens picker, and the
// server's camera and screen events. The capture and publishing live in the voice engine; this
// feature reaches it through `getActiveVoice`.
import { S } from '../state.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { getMaxFloatModalZ, injectStyle, nameColorOf } from '../helpers.js';
import { currentHostWindow } from '../host.js';
import * as R from './rules.js';
import * as Relay from './relay.js';
import { renderStreamPopout, streamWindowEvents } from './popout.js';

const el = (code, id) => document.getElementById(id + '-' + code);
const engine = (code) => callHook('getActiveVoice', code) || null;
const myId = () => (S.user ? Number(S.user.id) : null);
const starting = new Set();
const pickers = {};

function styles() {
  injectStyle('room-streams-styles', `
.room-float-tool.sharing{background:var(--accent,#5865f2);color:#fff}
.room-float-tool.is-starting{opacity:.7;cursor:progress}
.room-screen-picker-popup{position:fixed;min-width:220px;background:var(--bg-secondary,#2b2d31);color:var(--text,#eee);border:1px solid var(--border,#444);border-radius:8px;box-shadow:0 8px 24px rgba(0,0,0,.4);padding:6px 0}
.room-screen-picker-popup .rsp-head{display:flex;align-items:center;gap:6px;padding:4px 10px;font-weight:600}
.room-screen-picker-popup .rsp-head .rsp-title{flex:1}
.room-screen-picker-popup .rsp-close{background:none;border:0;color:inherit;cursor:pointer}
.room-screen-picker-popup .rsp-row{display:flex;align-items:center;gap:8px;padding:4px 10px}
.room-screen-picker-popup .rsp-name{flex:1;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.room-screen-picker-popup .rsp-live{font-size:10px;font-weight:700;color:#fff;background:#e03131;border-radius:3px;padding:0 4px}`);
}

function roster(code) {
  return S.voiceRosters[code] || (S.voiceRosters[code] = { users: [], micOwnerId: null, queue: [], camUsers: [] });
}

function setCamUser(code, uid, on) {
  if (uid === null || !Number.isFinite(uid)) return;
  callHook('setCameraUser', code, uid, on);
  refreshCameraCount(code);
}

function rosterUser(code, uid) {
  const users = (S.voiceRosters[code] && S.voiceRosters[code].users) || [];
  const online = S.roomOnlineUsers[code] || [];
  return users.find((u) => Number(u && u.id) === uid) || online.find((u) => Number(u && u.id) === uid) || null;
}

// 1. The controls.

export function refreshCameraButton(code) {
  const b = el(code, 'room-float-camera-btn');
  const v = engine(code);
  const st = R.cameraButtonState({ starting: starting.has(code), on: !!(v && v.isWebcamActive) });
  if (b) {
    b.classList.toggle('sharing', st.sharing);
    b.classList.toggle('is-starting', st.starting);
    b.title = st.title;
    let label = b.querySelector('.room-toolbar-label');
    if (!label) {
      b.textContent = '📷 ';
      label = document.createElement('span');
      label.className = 'room-toolbar-label';
      b.appendChild(label);
    }
    label.textContent = st.label;
  }
  const s = el(code, 'room-float-screen-btn');
  if (s) s.classList.toggle('sharing', !!(v && v.isScreenSharing));
  refreshCameraMenuItem(code);
}

export function refreshCameraMenuItem(code) {
  const bar = el(code, 'room-float-menubar');
  if (!bar) return;
  const v = engine(code);
  const setText = (action, text) => {
    const item = bar.querySelector('[data-action="' + action + '"]');
    const span = item && (item.querySelector('span:last-child') || item);
    if (span) span.textContent = text;
    return item;
  };
  setText('toggle-camera', v && v.isWebcamActive ? '📷 Stop Camera' : '📷 Camera');
  const screen = setText('toggle-screen', v && v.isScreenSharing ? '🖥️ Stop Sharing' : '🖥️ Share Screen');
  if (!screen) return;
  let after = screen;
  for (const [action, text] of [['change-screen-source', '🔄 Change Source'], ['change-screen-area', '✂️ Change Area']]) {
    let item = bar.querySelector('[data-action="' + action + '"]');
    if (!item) {
      item = document.createElement('div');
      item.className = 'room-menu-item';
      item.setAttribute('role', 'menuitem');
      item.dataset.action = action;
      const span = document.createElement('span');
      span.textContent = text;
      item.appendChild(span);
      after.after(item);
    }
    item.style.display = v && v.isScreenSharing ? '' : 'none';
    after = item;
  }
}

// Other users with a camera on, plus our own.
export function refreshCameraCount(code) {
  callHook('refreshCameraIndicators', code);
}

function otherSharers(code, v) {
  const me = myId();
  if (!v) return [];
  return [...v.screenSharers].filter((id) => id !== me).map((id) => {
    const u = rosterUser(code, id);
    return { id, name: (u && (u.displayName || u.display_name || u.username)) || v.screenSharersMeta.get(id) || 'Someone', color: nameColorOf(u) };
  });
}

export function refreshLiveScreens(code, v = engine(code)) {
  const b = el(code, 'room-float-view-screen-btn');
  const sharers = otherSharers(code, v);
  const st = R.viewScreenState(sharers);
  if (b) {
    b.style.display = st.hidden ? 'none' : '';
    if (st.hidden) {
      delete b.dataset.screenCount;
    } else {
      b.dataset.screenCount = String(st.count);
      b.title = st.text;
      b.textContent = '';
      const label = document.createElement('span');
      label.className = 'room-view-screen-label';
      if (st.count === 1) {
        const name = document.createElement('span');
        name.textContent = sharers[0].name;
        name.style.color = sharers[0].color;
        label.append('View ', name, "'s screen");
      } else label.textContent = st.text;
      b.appendChild(label);
    }
  }
  const open = pickers[code];
  if (open) {
    if (!sharers.length) closeScreenPicker(code);
    else fillPicker(code, open, sharers);
  }
}

function watchScreen(code, s) {
  callHook('openScreenWindow', { uid: s.id, code, name: s.name, title: s.name + "'s screen" });
}

function fillPicker(code, box, sharers) {
  for (const r of box.querySelectorAll('.rsp-row')) r.remove();
  for (const s of sharers) {
    const row = document.createElement('div');
    row.className = 'rsp-row';
    row.setAttribute('role', 'menuitem');
    const name = document.createElement('span');
    name.className = 'rsp-name';
    name.textContent = s.name;
    name.style.color = s.color;
    const liveTag = document.createElement('span');
    liveTag.className = 'rsp-live';
    liveTag.textContent = 'LIVE';
    const watch = document.createElement('button');
    watch.type = 'button';
    watch.className = 'rsp-watch';
    watch.textContent = 'Watch';
    watch.addEventListener('click', () => {
      closeScreenPicker(code);
      watchScreen(code, s);
    });
    row.append(name, liveTag, watch);
    box.appendChild(row);
  }
}

export function closeScreenPicker(code) {
  const box = pickers[code];
  if (!box) return;
  delete pickers[code];
  document.removeEventListener('pointerdown', box._outside, true);
  box.remove();
}

export function openScreenPicker(code, anchor) {
  if (pickers[code]) {
    closeScreenPicker(code);
    return;
  }
  const sharers = otherSharers(code, engine(code));
  if (!sharers.length || !anchor) return;
  styles();
  const box = document.createElement('div');
  box.className = 'room-screen-picker-popup';
  box.setAttribute('role', 'menu');
  const head = document.createElement('div');
  head.className = 'rsp-head';
  const icon = document.createElement('span');
  icon.textContent = '🖥️';
  const title = document.createElement('span');
  title.className = 'rsp-title';
  title.textContent = 'Live Screens';
  const close = document.createElement('button');
  close.type = 'button';
  close.className = 'rsp-close';
  close.title = 'Close';
  close.textContent = '✕';
  close.addEventListener('click', () => closeScreenPicker(code));
  head.append(icon, title, close);
  box.appendChild(head);
  fillPicker(code, box, sharers);
  const win = S.roomModals[code];
  const z = Number(win && win.style.zIndex) || getMaxFloatModalZ();
  box.style.zIndex = String(z + 10);
  box.style.visibility = 'hidden';
  document.body.appendChild(box);
  const a = anchor.getBoundingClientRect();
  const pos = R.pickerPosition({ left: a.left, top: a.top, bottom: a.bottom }, { width: box.offsetWidth, height: box.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight });
  box.style.left = pos.left + 'px';
  box.style.top = pos.top + 'px';
  box.style.visibility = '';
  box._outside = (e) => {
    if (!box.contains(e.target) && e.target !== anchor && !anchor.contains(e.target)) closeScreenPicker(code);
  };
  document.addEventListener('pointerdown', box._outside, true);
  pickers[code] = box;
}

function viewRoomScreens(code) {
  const b = el(code, 'room-float-view-screen-btn');
  if (pickers[code]) {
    closeScreenPicker(code);
    return;
  }
  const sharers = otherSharers(code, engine(code));
  if (sharers.length === 1) watchScreen(code, sharers[0]);
  else if (sharers.length > 1) openScreenPicker(code, b);
}

// 2. The toggles.

const canCapture = () => !!(navigator.mediaDevices && typeof navigator.mediaDevices.getUserMedia === 'function');

export async function toggleCamera(code) {
  const v = engine(code);
  if (!v) {
    showToast('Wait for voice to connect first.', 'info');
    return;
  }
  if (starting.has(code)) return;
  if (v.isWebcamActive) {
    v.stopWebcam();
    setCamUser(code, myId(), false);
    refreshCameraButton(code);
    return;
  }
  if (!canCapture()) {
    showToast('This device can’t use a camera here.', 'error');
    return;
  }
  starting.add(code);
  refreshCameraButton(code);
  let ok = false;
  try {
    ok = await v.startWebcam();
  } finally {
    starting.delete(code);
  }
  if (ok) setCamUser(code, myId(), true);
  else if (engine(code) === v) showToast(R.camErrorText(v.lastCamError && v.lastCamError.name), 'error');
  refreshCameraButton(code);
}

function mayShareScreen() {
  return R.canShareScreen(S.user, callHook('tierHasFeature', 'screen') === true);
}

export async function toggleScreenShare(code) {
  const v = engine(code);
  if (!v || !mayShareScreen()) return;
  if (v.isScreenSharing) v.stopScreenShare();
  else await v.shareScreen();
  refreshCameraButton(code);
  refreshLiveScreens(code, v);
}

// The system picker needs the room window in front.
async function focusRoomWindow() {
  const w = currentHostWindow();
  try {
    if (w && typeof w.setFocus === 'function') await w.setFocus();
    else window.focus();
  } catch {
    /* nothing to focus */
  }
}

function screenChangeError(err, fromPopout, area) {
  const name = err && err.name;
  if (name === 'NotAllowedError' || name === 'AbortError') return;
  if (!area && fromPopout && (name === 'InvalidAccessError' || name === 'InvalidStateError')) {
    showToast('Use Tools ▸ Change Source in the room window to pick a new screen', 'info');
    return;
  }
  console.warn(area ? '[RoomVoice] Change screen area failed:' : '[RoomVoice] Change screen source failed:', err);
  showToast(area ? 'Could not change the shared area' : 'Could not change the shared screen', 'error');
}

export async function requestScreenSourceChange(code, fromPopout = false) {
  const v = engine(code);
  if (!v || !v.isScreenSharing) return;
  if (fromPopout) await focusRoomWindow();
  try {
    await v.changeScreenSource();
  } catch (err) {
    screenChangeError(err, fromPopout, false);
  }
  refreshCameraButton(code);
}

export async function requestScreenAreaChange(code, fromPopout = false) {
  const v = engine(code);
  if (!v || !v.isScreenSharing) return;
  if (fromPopout) await focusRoomWindow();
  try {
    await v.changeScreenArea();
  } catch (err) {
    screenChangeError(err, fromPopout, true);
  }
  refreshCameraButton(code);
}

// 3. The engine's callbacks and the end of a room's voice.

function wireStreamEngine(code, v) {
  v.onSharersChange = () => refreshLiveScreens(code, v);
  v.onStreamRefused = (kind, error) => {
    if (kind === 'cam') setCamUser(code, myId(), false);
    showToast(error || (kind === 'cam' ? 'Couldn’t start your camera.' : 'Could not share your screen'), 'error');
    refreshCameraButton(code);
  };
  const prevCam = v.onWebcamStream;
  v.onWebcamStream = (uid, stream) => {
    if (prevCam) prevCam(uid, stream);
    if (uid !== 'self') {
      Relay.cameraStreamChanged(code, Number(uid), stream);
      return;
    }
    if (stream) Relay.openOwnStream(code, 'cam');
    else {
      setCamUser(code, myId(), false);
      Relay.syncViewersWindow(code);
    }
    refreshCameraButton(code);
  };
  const prevScreen = v.onScreenStream;
  v.onScreenStream = (uid, stream) => {
    if (prevScreen) prevScreen(uid, stream);
    if (uid !== 'self') return;
    if (stream) Relay.openOwnStream(code, 'screen');
    else Relay.syncViewersWindow(code);
    refreshCameraButton(code);
  };
}

function streamsVoiceLeft(code, keptCamera) {
  if (!keptCamera) setCamUser(code, myId(), false);
  Relay.resetRoomRelay(code);
  Relay.dropOwnStreamViewers(code);
  Relay.syncViewersWindow(code);
  starting.delete(code);
  closeScreenPicker(code);
  refreshCameraButton(code);
  refreshLiveScreens(code, null);
}

// The stream links of system messages: false only when the room's state says it has ended.
function streamStillLive(kind, uid, code) {
  const id = Number(uid);
  const v = engine(code);
  if (kind === 'camera') {
    const r = S.voiceRosters[code];
    const inEngine = !!(v && v.webcamUsers.has(id));
    return !(!inEngine && r && !(r.camUsers || []).map(Number).includes(id));
  }
  return !(v && !v.screenSharers.has(id));
}

function voiceShowsCamera(code, userId) {
  const v = engine(code);
  const id = Number(userId);
  return !!(v && id !== v.localId && v.webcamUsers.has(id) && v.remoteCams.has(id));
}

// 4. Server events for the roster.

const events = {
  'webcam-started': (p) => {
    if (p && typeof p.channelCode === 'string') setCamUser(p.channelCode, Number(p.userId), true);
  },
  'webcam-stopped': (p) => {
    if (p && typeof p.channelCode === 'string') setCamUser(p.channelCode, Number(p.userId), false);
  },
  'active-webcam-users': (p) => {
    if (!p || typeof p.channelCode !== 'string' || !Array.isArray(p.users)) return;
    const code = p.channelCode;
    roster(code).camUsers = p.users.map((u) => Number(u && u.id)).filter((n) => Number.isFinite(n));
    refreshCameraCount(code);
  },
  // The sharers the server no longer lists have stopped.
  'stream-viewers-update': (p) => {
    if (!p || typeof p.channelCode !== 'string' || !Array.isArray(p.streams)) return;
    const code = p.channelCode;
    const v = engine(code);
    if (!v) return;
    Relay.screenViewersUpdate(code, p.streams);
    const listed = new Set(p.streams.map((s) => Number(s && s.sharerId)));
    for (const id of [...v.screenSharers]) {
      if (id === v.localId || listed.has(id)) continue;
      v.screenSharers.delete(id);
      v.screenSharersMeta.delete(id);
      v.remoteVideoGone(id, 'screen');
    }
    refreshLiveScreens(code, v);
  },
  ...Relay.viewerEvents,
  ...streamWindowEvents,
};

// A closed own pop-out ends what it showed.
function onOwnPopoutClosed(code, kind) {
  const v = engine(code);
  if (!v) return;
  if (kind === 'cam' && v.isWebcamActive) toggleCamera(code);
  else if (kind === 'screen' && v.isScreenSharing) {
    v.stopScreenShare();
    refreshCameraButton(code);
  }
}

const hooks = {
  toggleCamera, toggleScreenShare, refreshCameraMenuItem, viewRoomScreens, voiceShowsCamera, streamStillLive,
  wireStreamEngine, streamsVoiceLeft, requestScreenSourceChange, requestScreenAreaChange,
  openCameraWindow: Relay.openCameraWindow,
  openScreenWindow: Relay.openScreenWindow,
  dropOwnStreamViewers: Relay.dropOwnStreamViewers,
  closeRoomSidePopouts: (code) => Relay.syncViewersWindow(code),
  'popoutStart:cam': renderStreamPopout,
  'popoutStart:screen': renderStreamPopout,
  'popoutStart:viewers': Relay.renderViewersPopout,
  refreshCameraButton: (code) => {
    refreshCameraButton(code);
    refreshLiveScreens(code);
  },
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  if (typeof window === 'undefined') return;
  styles();
  Relay.installRelay({
    onOwnPopoutClosed,
    onChangeSource: (code, area) => (area ? requestScreenAreaChange(code, true) : requestScreenSourceChange(code, true)),
  });
  Object.assign(window, {
    renderStreamPopout, renderViewersPopout: Relay.renderViewersPopout, openCameraWindow: Relay.openCameraWindow,
    roomWithOwnStream: Relay.roomWithOwnStream, publishRoomViewers: Relay.publishRoomViewers, syncViewersWindow: Relay.syncViewersWindow,
    toggleCamera, toggleScreenShare, refreshCameraButton, refreshCameraCount, refreshLiveScreens, openScreenPicker,
    requestScreenSourceChange, requestScreenAreaChange,
  });
}
