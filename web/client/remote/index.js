// Remote control: the controller's request, its inline card and the controlling modal with the
// data channel; the target's consent card, screen capture, banner and the input handed to the
// host. The server only brokers; screen and input travel peer to peer. Each window holds at most
// one pending request, one controlling session and one controlled session.
import { S } from '../state.js';
import { api } from '../http.js';
import { emitWithAck } from '../connection.js';
import { showToast } from '../notifications.js';
import { getMaxFloatModalZ } from '../helpers.js';
import { hostBridge, invokeHost } from '../host.js';
import * as R from './rules.js';
import * as V from './view.js';

const CARD_LINGER_MS = 4000;
// The controller gives up when no picture arrived by then (a target that never shares).
export const CONNECT_TIMEOUT_MS = 30000;

const log = (...a) => console.warn('[RemoteControl]', ...a);
const connected = () => !!(S.socket && S.socket.connected);
const emit = (event, payload) => {
  try {
    if (S.socket) S.socket.emit(event, payload);
  } catch (err) {
    log(event + ' failed:', err);
  }
};
const roomList = (code) => (code ? document.getElementById('room-float-messages-' + code) : null);

let pending = null;      // {name, code, card}
let controlling = null;  // {sessionId, targetId, name, pc, dc, modal, ice: [], timer}
let controlled = null;   // {sessionId, controllerId, name, pc, dc, stream, banner, area, ice: [], ended}

async function rtcConfig() {
  const res = await api('/api/ice-servers').catch(() => null);
  const list = res && res.ok && res.body && Array.isArray(res.body.iceServers) ? res.body.iceServers : [];
  return { iceServers: list };
}

function scrollToEnd(code, list) {
  const st = S.roomModalStates && S.roomModalStates[code];
  if (!st || !st.scrollFrozen) list.scrollTop = list.scrollHeight;
}

function plainCandidate(c) {
  return c && typeof c.toJSON === 'function' ? c.toJSON() : c;
}

// Candidates that arrive before the remote description wait for it.
function addCandidate(session, candidate) {
  if (!session.pc || !session.pc.remoteDescription) {
    session.ice.push(candidate);
    return;
  }
  session.pc.addIceCandidate(candidate).catch(() => {});
}

function flushCandidates(session) {
  const queued = session.ice.splice(0);
  for (const c of queued) session.pc.addIceCandidate(c).catch(() => {});
}

// ---- the controller ------------------------------------------------------------------------

export async function requestRemoteControl(targetUserId, targetName, code) {
  const name = String(targetName || 'User');
  if (!connected()) return showToast('Not connected', 'error');
  if (controlling) return showToast('A remote control session is already open', 'info');
  if (pending) return showToast('A remote control request is already pending', 'info');
  pending = { name, code, card: null };
  const ack = await emitWithAck('remote-control-request', { code, targetUserId: Number(targetUserId) });
  if (!ack || ack.ok !== true) {
    pending = null;
    showToast((ack && ack.error) || 'Could not send remote control request', 'error');
    return;
  }
  // The answer may have come first.
  if (!pending) return;
  const list = roomList(code);
  if (list) {
    pending.card = V.inlineCard(['Requesting remote control from ' + name + '\u2026', 'Waiting for them to respond.']);
    list.appendChild(pending.card);
    scrollToEnd(code, list);
  } else {
    showToast('Remote control request sent to ' + name + '\u2026', 'info');
  }
}

function onRemoteControlResponse(res) {
  const was = pending;
  const outcome = R.responseOutcome(res, was && was.name);
  if (outcome.kind === 'invalid') return;
  pending = null;
  const card = was && was.card;
  if (outcome.kind !== 'accepted') showToast(outcome.toast, 'info');
  if (card) {
    V.setCardLines(card, [outcome.card]);
    setTimeout(() => card.remove(), CARD_LINGER_MS);
  }
  if (outcome.kind === 'accepted' && !controlling) startControlling(res.sessionId, res.from.id, outcome.name);
}

async function startControlling(sessionId, targetId, name) {
  const modal = V.controllingModal(name);
  modal.root.style.zIndex = String(getMaxFloatModalZ() + 10);
  document.body.appendChild(modal.root);
  const s = { sessionId, targetId, name, pc: null, dc: null, modal, ice: [], timer: null };
  controlling = s;
  modal.stop.addEventListener('click', () => endControlling(true));
  s.timer = setTimeout(() => {
    if (controlling !== s || s.modal.video.srcObject) return;
    showToast('Could not connect to ' + name, 'error');
    endControlling(true);
  }, CONNECT_TIMEOUT_MS);
  captureInput(s);

  const config = await rtcConfig();
  if (controlling !== s) return;
  const pc = new RTCPeerConnection(config);
  s.pc = pc;
  s.dc = pc.createDataChannel('remote-input', { ordered: true });
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.ontrack = (e) => {
    const video = s.modal.video;
    video.srcObject = (e.streams && e.streams[0]) || new MediaStream([e.track]);
    video.play().catch(() => {});
    V.setStatus(s.modal, null);
    clearTimeout(s.timer);
  };
  pc.onicecandidate = (e) => {
    if (e.candidate) emit('remote-ice-candidate', { sessionId, candidate: plainCandidate(e.candidate) });
  };
  pc.onconnectionstatechange = () => {
    if (pc.connectionState === 'failed' || pc.connectionState === 'closed') V.setStatus(s.modal, 'Connection lost');
  };
  try {
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    if (controlling !== s) return;
    emit('remote-offer', { sessionId, offer: { type: pc.localDescription.type, sdp: pc.localDescription.sdp } });
  } catch (err) {
    log('offer failed:', err);
    V.setStatus(s.modal, 'Could not connect');
  }
  showToast('Remote control started with ' + name, 'info');
}

// Mouse and keys over the picture, as input messages while the channel is open.
function captureInput(s) {
  const video = s.modal.video;
  const send = (kind, data) => {
    const msg = R.inputMessage(kind, data);
    if (!msg || !s.dc || s.dc.readyState !== 'open') return;
    try {
      s.dc.send(JSON.stringify(msg));
    } catch {
      /* a closing channel drops it */
    }
  };
  const at = (e) => R.videoFraction(e.clientX, e.clientY, video.getBoundingClientRect(), video.videoWidth, video.videoHeight);
  video.addEventListener('mousemove', (e) => send('move', at(e)));
  video.addEventListener('mousedown', (e) => {
    e.preventDefault();
    video.focus();
    send('down', { ...at(e), button: e.button });
  });
  video.addEventListener('mouseup', (e) => send('up', { ...at(e), button: e.button }));
  video.addEventListener('wheel', (e) => {
    e.preventDefault();
    send('wheel', { deltaY: e.deltaY });
  }, { passive: false });
  for (const kind of ['keydown', 'keyup']) {
    video.addEventListener(kind, (e) => {
      e.preventDefault();
      send(kind, { key: e.key });
    });
  }
  video.addEventListener('contextmenu', (e) => e.preventDefault());
}

function closeControlling(s) {
  clearTimeout(s.timer);
  try {
    if (s.dc) s.dc.close();
    if (s.pc) s.pc.close();
  } catch {
    /* already closed */
  }
  s.modal.root.remove();
}

function endControlling(tell) {
  const s = controlling;
  if (!s) return;
  controlling = null;
  if (tell) emit('remote-control-end', { sessionId: s.sessionId });
  closeControlling(s);
}

function onRemoteAnswer(p) {
  const s = controlling;
  if (!s || !p || p.sessionId !== s.sessionId || !p.answer || !s.pc) return;
  s.pc.setRemoteDescription(p.answer).then(() => flushCandidates(s), (err) => log('setRemoteDescription failed:', err));
}

// ---- the target ----------------------------------------------------------------------------

function onRemoteControlRequest(p) {
  if (!p || !p.requestId || !p.from) return;
  if (controlled) {
    emit('remote-control-response', { requestId: p.requestId, accepted: false });
    return;
  }
  const name = String(p.from.username || 'User');
  let seconds = R.countdownSeconds(p.ttlMs);
  const list = roomList(p.code);
  const consent = V.consentCard(name, seconds, !list);
  if (list) {
    list.appendChild(consent.root);
    scrollToEnd(p.code, list);
  } else {
    consent.root.style.zIndex = String(getMaxFloatModalZ() + 10);
    document.body.appendChild(consent.root);
  }
  let answered = false;
  const answer = (accepted) => {
    if (answered) return;
    answered = true;
    clearInterval(tick);
    consent.root.remove();
    if (accepted) acceptRequest(p, name);
    else emit('remote-control-response', { requestId: p.requestId, accepted: false });
  };
  const tick = setInterval(() => {
    seconds -= 1;
    V.setCountdown(consent, Math.max(0, seconds));
    if (seconds <= 0) answer(false);
  }, 1000);
  consent.decline.addEventListener('click', () => answer(false));
  consent.accept.addEventListener('click', () => answer(true));
}

// The whole screen with the cursor, no sound; null when refused or impossible.
function captureScreen() {
  try {
    return navigator.mediaDevices.getDisplayMedia({ video: { cursor: 'always' }, audio: false }).catch((err) => {
      log('screen capture failed:', err);
      return null;
    });
  } catch (err) {
    log('screen capture failed:', err);
    return Promise.resolve(null);
  }
}

async function acceptRequest(p, name) {
  // Both at once, while the user's click on Accept is fresh: the host opens input only then,
  // and the browser wants a recent click for the capture too.
  const opened = invokeHost('begin_remote_input');
  const c = { sessionId: null, controllerId: p.from.id, name, pc: null, dc: null, stream: null, banner: null,
    area: null, ice: [], ended: false, ready: null };
  c.ready = captureScreen();
  controlled = c;
  const ack = await emitWithAck('remote-control-response', { requestId: p.requestId, accepted: true });
  if (c.ended) return;
  if (!ack || ack.ok !== true) {
    controlled = null;
    closeControlled(c);
    c.ready.then((stream) => stream && stream.getTracks().forEach((t) => t.stop()));
    showToast((ack && ack.error) || 'The remote control request is no longer open', 'info');
    return;
  }
  if (typeof ack.sessionId === 'string') c.sessionId = ack.sessionId;
  const stream = await c.ready;
  if (c.ended) {
    if (stream) stream.getTracks().forEach((t) => t.stop());
    return;
  }
  if (!stream) {
    showToast('Screen capture was not granted \u2014 remote control canceled', 'error');
    // The controller must not wait for a picture that never comes.
    endControlled(true);
    return;
  }
  c.stream = stream;
  const track = stream.getVideoTracks()[0];
  if (track) track.addEventListener('ended', () => { if (controlled === c) endControlled(true); });
  const host = await opened;
  c.area = R.screenArea(host.ok ? host.value : null, window.screen, window.devicePixelRatio);
  if (!host.ok && hostBridge()) showToast('Mouse and keyboard control could not start: ' + String(host.error || 'unknown error'), 'error');
  const trusted = await invokeHost('accessibility_trusted');
  if (c.ended) return;
  c.banner = V.banner(name, trusted.ok && trusted.value === false);
  c.banner.root.style.zIndex = String(getMaxFloatModalZ() + 20);
  c.banner.stop.addEventListener('click', () => endControlled(true));
  if (c.banner.enable) {
    c.banner.enable.addEventListener('click', () => invokeHost('open_accessibility_settings'));
    showToast('Use \u201cEnable Mouse/Keyboard Control\u2026\u201d, then ask ' + name + ' to try again.', 'info');
  }
  document.body.appendChild(c.banner.root);
}

async function onRemoteOffer(p) {
  const c = controlled;
  if (!c || !R.offerFromController(p, c.controllerId) || typeof p.sessionId !== 'string') return;
  if (c.sessionId && p.sessionId !== c.sessionId) return;
  c.sessionId = p.sessionId;
  const stream = c.ready ? await c.ready : null;
  if (controlled !== c || !stream || c.pc) return;
  try {
    const pc = new RTCPeerConnection(await rtcConfig());
    if (controlled !== c) return pc.close();
    c.pc = pc;
    for (const t of stream.getTracks()) pc.addTrack(t, stream);
    pc.onicecandidate = (e) => {
      if (e.candidate) emit('remote-ice-candidate', { sessionId: c.sessionId, candidate: plainCandidate(e.candidate) });
    };
    pc.onconnectionstatechange = () => {
      // Input stops with the connection.
      if ((pc.connectionState === 'failed' || pc.connectionState === 'closed') && controlled === c) endControlled(true);
    };
    pc.ondatachannel = (e) => {
      c.dc = e.channel;
      c.dc.onmessage = (m) => inject(c, m.data);
    };
    await pc.setRemoteDescription(p.offer);
    flushCandidates(c);
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    emit('remote-answer', { sessionId: c.sessionId, answer: { type: pc.localDescription.type, sdp: pc.localDescription.sdp } });
  } catch (err) {
    log('answer failed:', err);
    if (controlled === c) endControlled(true);
  }
}

function inject(c, data) {
  let msg;
  try {
    msg = JSON.parse(data);
  } catch {
    return;
  }
  const event = R.inputEvent(msg, c.area || R.screenArea(null, window.screen, window.devicePixelRatio));
  if (!event || !hostBridge()) return;
  invokeHost('inject_input_event', { event }).then((r) => {
    if (!r.ok) log('inject_input_event failed:', r.error);
  });
}

function closeControlled(c) {
  c.ended = true;
  try {
    if (c.pc) c.pc.close();
  } catch {
    /* already closed */
  }
  if (c.stream) c.stream.getTracks().forEach((t) => t.stop());
  if (c.banner) c.banner.root.remove();
  invokeHost('end_remote_input');
}

function endControlled(tell) {
  const c = controlled;
  if (!c) return;
  controlled = null;
  if (tell && c.sessionId) emit('remote-control-end', { sessionId: c.sessionId });
  closeControlled(c);
}

// ---- both sides ----------------------------------------------------------------------------

function onRemoteIceCandidate(p) {
  if (!p || !p.candidate || typeof p.sessionId !== 'string') return;
  if (controlling && p.sessionId === controlling.sessionId) addCandidate(controlling, p.candidate);
  if (controlled && p.sessionId === controlled.sessionId) addCandidate(controlled, p.candidate);
}

function onRemoteControlEnd(p) {
  if (!p || typeof p.sessionId !== 'string') return;
  if (controlling && p.sessionId === controlling.sessionId) {
    showToast(controlling.name + ' ended the remote control session', 'info');
    endControlling(false);
  }
  if (controlled && p.sessionId === controlled.sessionId) {
    showToast('Remote control session ended', 'info');
    endControlled(false);
  }
}

function resetAll() {
  if (pending && pending.card) pending.card.remove();
  pending = null;
  endControlling(true);
  endControlled(true);
}

export function install(core) {
  core.events({
    'remote-control-request': onRemoteControlRequest,
    'remote-control-response': onRemoteControlResponse,
    'remote-offer': onRemoteOffer,
    'remote-answer': onRemoteAnswer,
    'remote-ice-candidate': onRemoteIceCandidate,
    'remote-control-end': onRemoteControlEnd,
  });
  core.hooks({ requestRemoteControl });
  core.onSignOut(resetAll);
}
