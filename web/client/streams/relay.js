// The room window's side of the stream pop-outs: the camera relay (a pop-out on this machine
// gets another user's camera from the room window that already receives it), the requests of
// the user's own pop-outs, the viewer lists with the viewers window, and the openers with the
// low-end limit.
import { S } from '../state.js';
import { hostEvents } from '../host.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { injectStyle, nameColorOf } from '../helpers.js';
import { validHexColor } from '../checks.js';
import { openStreamWindow, HostWindow, streamWindowLabel, popoutLabel } from '../windows/index.js';

const RELAY_BITRATE = 2500000;
const RELAY_WAIT_MS = 6000;
const LOW_END_CAMERA_WINDOWS = 2;

const quiet = (p) => Promise.resolve(p).catch(() => undefined);
const engine = (code) => callHook('getActiveVoice', code) || null;
const myId = () => (S.user ? Number(S.user.id) : null);

function busEmit(event, payload) {
  const bus = hostEvents();
  if (bus) quiet(bus.emit(event, payload));
}

function busOn(event, fn) {
  const bus = hostEvents();
  if (!bus || typeof bus.listen !== 'function') return;
  quiet(bus.listen(event, (e) => {
    const p = e && e.payload;
    if (p && typeof p === 'object') fn(p);
  }));
}

// 1. The camera relay.

const cams = {}; // room code -> Map(user id -> received camera stream)
const sessions = new Map(); // request id -> session

const liveTrack = (stream) => {
  const t = stream && stream.getVideoTracks()[0];
  return t && t.readyState === 'live' ? t : null;
};

function endSession(id, event) {
  const s = sessions.get(id);
  if (!s) return;
  sessions.delete(id);
  clearTimeout(s.wait);
  s.pc.onicecandidate = s.pc.onconnectionstatechange = null;
  try {
    s.pc.close();
  } catch {
    /* closed */
  }
  if (event) busEmit(event, { reqId: id });
}

async function onRelayRequest(p) {
  const { reqId, code } = p;
  const uid = Number(p.uid);
  if (typeof reqId !== 'string' || typeof code !== 'string') return;
  const v = engine(code);
  if (!v) return;
  const stream = cams[code] && cams[code].get(uid);
  const track = liveTrack(stream);
  if (!track) {
    busEmit('cam-relay-none', { reqId });
    return;
  }
  endSession(reqId);
  const pc = new RTCPeerConnection(v.rtcConfig);
  const sender = pc.addTrack(track, stream);
  const s = { code, uid, pc, sender, queue: [], wait: null };
  sessions.set(reqId, s);
  try {
    const params = sender.getParameters();
    if (!params.encodings || !params.encodings.length) params.encodings = [{}];
    params.encodings[0].maxBitrate = RELAY_BITRATE;
    await sender.setParameters(params).catch(() => {});
  } catch {
    /* the browser keeps its own */
  }
  pc.onicecandidate = (e) => {
    if (e.candidate) busEmit('cam-relay-ice', { reqId, from: 'room', candidate: e.candidate.toJSON() });
  };
  pc.onconnectionstatechange = () => {
    if (['failed', 'closed'].includes(pc.connectionState)) endSession(reqId);
  };
  try {
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    if (sessions.get(reqId) !== s) return;
    busEmit('cam-relay-offer', { reqId, offer: { type: pc.localDescription.type, sdp: pc.localDescription.sdp } });
  } catch (err) {
    console.warn('[CamRelay] offer failed', err);
    endSession(reqId, 'cam-relay-none');
  }
}

async function onRelayAnswer(p) {
  const s = sessions.get(p.reqId);
  if (!s || !p.answer) return;
  try {
    await s.pc.setRemoteDescription(p.answer);
    const queued = s.queue || [];
    s.queue = null;
    for (const c of queued) await s.pc.addIceCandidate(c).catch(() => {});
  } catch (err) {
    console.warn('[CamRelay] answer failed', err);
  }
}

function onRelayIce(p) {
  const s = sessions.get(p.reqId);
  if (!s || p.from !== 'popout' || !p.candidate) return;
  if (s.queue) s.queue.push(p.candidate);
  else s.pc.addIceCandidate(p.candidate).catch(() => {});
}

// A user's received camera changed (or went): every relay of it follows.
export function cameraStreamChanged(code, uid, stream) {
  if (!cams[code]) cams[code] = new Map();
  if (stream) cams[code].set(uid, stream);
  else cams[code].delete(uid);
  for (const [id, s] of sessions) {
    if (s.code !== code || s.uid !== uid) continue;
    const track = liveTrack(stream);
    if (track) {
      clearTimeout(s.wait);
      s.wait = null;
      s.sender.replaceTrack(track).catch(() => {});
      continue;
    }
    if (s.wait) continue;
    s.wait = setTimeout(() => {
      s.wait = null;
      if (sessions.get(id) !== s || liveTrack(cams[code] && cams[code].get(uid))) return;
      const r = S.voiceRosters[code];
      const still = !!(r && (r.camUsers || []).map(Number).includes(uid));
      endSession(id, still ? 'cam-relay-lost' : 'cam-relay-closed');
    }, RELAY_WAIT_MS);
  }
}

export function resetRoomRelay(code) {
  delete cams[code];
  for (const [id, s] of [...sessions]) if (s.code === code) endSession(id, 'cam-relay-lost');
}

// 2. Viewers.

const viewers = {}; // room code -> {cam, screen}
const isViewersWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'viewers');

function viewersOf(code) {
  return viewers[code] || (viewers[code] = { cam: [], screen: [] });
}

export function publishRoomViewers(code) {
  const v = engine(code);
  const list = viewersOf(code);
  busEmit('room-viewers-data', {
    code,
    cam: v && v.isWebcamActive ? list.cam : [],
    screen: v && v.isScreenSharing ? list.screen : [],
    sharingCam: !!(v && v.isWebcamActive),
    sharingScreen: !!(v && v.isScreenSharing),
  });
}

export function syncViewersWindow(code) {
  const v = engine(code);
  if (v && (v.isWebcamActive || v.isScreenSharing)) {
    publishRoomViewers(code);
    return;
  }
  closeViewersWindow(code);
}

function closeViewersWindow(code) {
  if (!hostEvents()) return;
  quiet(Promise.resolve(HostWindow.getByLabel(popoutLabel('viewers', code))).then((w) => w && w.close()));
}

export function dropOwnStreamViewers(code) {
  delete viewers[code];
}

// The first room whose voice has our camera on or our screen shared.
export function roomWithOwnStream(kind) {
  for (const code of Object.keys(S.roomVoices || {})) {
    const v = engine(code);
    if (v && (kind === 'cam' ? v.isWebcamActive : v.isScreenSharing)) return code;
  }
  return null;
}

const cleanViewers = (list) => (Array.isArray(list) ? list.filter((x) => x && Number.isFinite(Number(x.id))) : []);

export const viewerEvents = {
  'webcam-viewers-update': (p) => {
    if (!p || Number(p.cameraUserId) !== myId()) return;
    const code = typeof p.channelCode === 'string' ? p.channelCode : roomWithOwnStream('cam');
    if (!code) return;
    viewersOf(code).cam = cleanViewers(p.viewers);
    syncViewersWindow(code);
  },
};

// The screen part of "stream-viewers-update" (the sharers' pruning is the controls').
export function screenViewersUpdate(code, streams) {
  const mine = streams.find((s) => s && Number(s.sharerId) === myId());
  viewersOf(code).screen = cleanViewers(mine && mine.viewers);
  syncViewersWindow(code);
}

function viewerColour(v, code) {
  const c = validHexColor(v.subColor) || validHexColor(v.roleColor);
  if (c) return c;
  const member = (S.roomOnlineUsers[code] || []).find((u) => Number(u && u.id) === Number(v.id));
  return nameColorOf(member);
}

// The viewers window (kind "viewers").
export function renderViewersPopout() {
  const code = String((S.windowParams && S.windowParams.code) || '');
  const ch = (S.channels || []).find((c) => c && c.code === code);
  document.title = (ch && ch.name) || 'Viewers';
  injectStyle('viewers-popout-styles', `
.viewers-popout{position:fixed;inset:0;display:flex;flex-direction:column;background:var(--bg-primary,#1e1f22);color:var(--text,#eee);font:13px system-ui,sans-serif}
.viewers-popout-head{display:flex;align-items:center;padding:6px 10px;font-weight:600;-webkit-app-region:drag}
.viewers-popout-head span{flex:1}
.viewers-popout-head .svm-close{-webkit-app-region:no-drag;background:none;border:0;color:inherit;cursor:pointer}
#viewers-popout-body{flex:1;overflow:auto;padding:4px 10px}
.svm-row{padding:4px 0}`);
  const root = document.createElement('div');
  root.className = 'viewers-popout';
  const head = document.createElement('div');
  head.className = 'viewers-popout-head';
  head.setAttribute('data-drag-region', '');
  const t = document.createElement('span');
  t.textContent = 'Viewers';
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'viewers-popout-close';
  close.className = 'svm-close';
  close.textContent = '✕';
  close.addEventListener('click', () => {
    const w = S.currentWindow;
    if (w && typeof w.close === 'function') quiet(w.close());
    else window.close();
  });
  head.append(t, close);
  const body = document.createElement('div');
  body.id = 'viewers-popout-body';
  body.textContent = 'Loading…';
  root.append(head, body);
  document.body.appendChild(root);
  S.popoutRendered = true;
  busOn('room-viewers-data', (p) => {
    if (p.code !== code) return;
    body.textContent = '';
    if (!p.sharingCam && !p.sharingScreen) {
      body.textContent = 'Not sharing';
      return;
    }
    const seen = new Set();
    const rows = [...cleanViewers(p.cam), ...cleanViewers(p.screen)].filter((v) => !seen.has(Number(v.id)) && seen.add(Number(v.id)));
    if (!rows.length) {
      body.textContent = 'No viewers';
      return;
    }
    for (const v of rows) {
      const row = document.createElement('div');
      row.className = 'svm-row';
      row.textContent = typeof v.username === 'string' && v.username ? v.username : 'User';
      row.style.color = viewerColour(v, code);
      body.appendChild(row);
    }
  });
  for (const ms of [0, 300, 900]) setTimeout(() => busEmit('room-viewers-request', { code }), ms);
}

// 3. Openers.

function shownName(code, uid, given) {
  if (given) return String(given);
  const users = [...((S.voiceRosters[code] && S.voiceRosters[code].users) || []), ...(S.roomOnlineUsers[code] || [])];
  const u = users.find((x) => Number(x && x.id) === uid);
  return (u && (u.displayName || u.display_name || u.username)) || 'Someone';
}

function colourOf(code, uid) {
  const users = [...((S.voiceRosters[code] && S.voiceRosters[code].users) || []), ...(S.roomOnlineUsers[code] || [])];
  return validHexColor(nameColorOf(users.find((x) => Number(x && x.id) === uid)));
}

// Called as (code, user id, name) or with {uid, code, name}.
export async function openCameraWindow(a, b, c) {
  const { code, uid, name } = typeof a === 'object' && a ? { code: a.code, uid: Number(a.uid), name: a.name } : { code: a, uid: Number(b), name: c };
  if (!code || !Number.isFinite(uid)) return null;
  if (S.lowEndActive && uid !== myId() && hostEvents()) {
    const asked = streamWindowLabel('cam', code, uid);
    const all = await quiet(HostWindow.getAll());
    const mine = myId();
    const open = (all || []).map((w) => w.label).filter((l) => typeof l === 'string' && l.startsWith('cam-') && l !== asked && !l.endsWith('-' + mine));
    if (open.length >= LOW_END_CAMERA_WINDOWS) {
      showToast('Low-end PC mode: close a camera window to open another (max ' + LOW_END_CAMERA_WINDOWS + ').', 'info');
      return null;
    }
  }
  const shown = shownName(code, uid, name);
  return openStreamWindow('cam', code, uid, shown + "'s Camera", shown, colourOf(code, uid));
}

export function openScreenWindow(a) {
  const code = a && a.code;
  const uid = Number(a && a.uid);
  if (!code || !Number.isFinite(uid)) return null;
  const shown = shownName(code, uid, a.name);
  return openStreamWindow('screen', code, uid, a.title || shown + "'s screen", shown, colourOf(code, uid));
}

export function openOwnStream(code, kind) {
  return openStreamWindow(kind, code, myId(), kind === 'cam' ? 'My Camera' : 'My Screen');
}

// 4. The bus: relay sessions, the own pop-outs' requests, viewers.

export function installRelay({ onOwnPopoutClosed, onChangeSource }) {
  busOn('cam-relay-request', onRelayRequest);
  busOn('cam-relay-answer', onRelayAnswer);
  busOn('cam-relay-ice', onRelayIce);
  busOn('cam-relay-close', (p) => endSession(p.reqId));
  busOn('stream-popout-closed', (p) => {
    if (Number(p.targetUserId) === myId() && typeof p.code === 'string' && engine(p.code)) onOwnPopoutClosed(p.code, p.kind);
  });
  busOn('stream-popout-change-source', (p) => {
    if (Number(p.targetUserId) === myId() && typeof p.code === 'string' && engine(p.code)) onChangeSource(p.code, !!p.area);
  });
  busOn('room-viewers-request', (p) => {
    if (!isViewersWindow() && typeof p.code === 'string' && engine(p.code)) publishRoomViewers(p.code);
  });
}
