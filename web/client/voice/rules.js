// Pure rules of room voice: the per-room socket view, SDP and ICE helpers, the mic stage
// decisions, the button table, levels and the panel's small texts. No page, no timers.

// Events that reach a room's voice whatever room their payload names.
const UNSCOPED = new Set(['error-msg', 'ping-check', 'disconnect']);

// A per-room view of the window's one socket: room-scoped events whose payload names another
// room, or none, never reach the handler.
export class ChannelProxy {
  constructor(socket, code) {
    this.socket = socket;
    this._channelCode = code;
    this._wrappedHandlers = [];
  }

  get connected() {
    return !!(this.socket && this.socket.connected);
  }

  on(event, handler) {
    const code = this._channelCode;
    const fn = UNSCOPED.has(event) ? handler : (payload, ...rest) => {
      if (!payload || typeof payload !== 'object') return;
      if (payload.channelCode !== code && payload.code !== code) return;
      handler(payload, ...rest);
    };
    this._wrappedHandlers.push({ event, fn });
    this.socket.on(event, fn);
  }

  emit(event, payload, ack) {
    if (typeof payload === 'function') return this.socket.emit(event, payload);
    if (ack) return this.socket.emit(event, payload, ack);
    return this.socket.emit(event, payload);
  }

  cleanup() {
    for (const { event, fn } of this._wrappedHandlers) this.socket.off(event, fn);
    this._wrappedHandlers = [];
  }
}

// The session id of an SDP origin line ("o=<user> <sess-id> ..."), or null.
export function sdpSessionId(sdp) {
  const m = /^o=\S+ (\d+)/m.exec(String(sdp || ''));
  return m ? m[1] : null;
}

// Of two peers whose offers cross, the one with the lower user id gives way (rolls back and
// answers); the other keeps its offer and drops the incoming one.
export function isPolite(localId, remoteId) {
  return Number(localId) < Number(remoteId);
}

export const hasTurn = (iceServers) => (Array.isArray(iceServers) ? iceServers : []).some((s) =>
  (Array.isArray(s && s.urls) ? s.urls : [s && s.urls]).some((u) => typeof u === 'string' && /^turns?:/i.test(u)));

// The ICE restart of a peer's nth failure asks for relay-only transport from the second on.
export const relayOnly = (failures, iceServers) => failures >= 2 && hasTurn(iceServers);

// Video senders: the share of the base bitrate by the number of connections that carry it.
export function videoShare(connections) {
  if (connections <= 1) return 1;
  if (connections <= 3) return 0.8;
  if (connections <= 6) return 0.6;
  return 0.45;
}

export function videoBitrate(kind, lines, connections) {
  const base = kind === 'screen' ? (lines === 720 ? 1500000 : 3000000) : (lines === 720 ? 1500000 : 350000);
  const floor = kind === 'screen' ? 500000 : 250000;
  return Math.max(floor, Math.round(base * videoShare(connections)));
}

// H.264 first, then VP8, then the rest, each keeping the browser's own order.
export function orderCodecs(codecs) {
  const rank = (c) => {
    const t = String(c && c.mimeType || '').toLowerCase();
    if (t === 'video/h264') return 0;
    if (t === 'video/vp8') return 1;
    return 2;
  };
  return codecs.map((c, i) => [c, i]).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]).map(([c]) => c);
}

// The received level of an audio receiver's first synchronization source (0..100). Old
// samples count as silence; the time base of the sample is not fixed across browsers, so the
// closest of wall clock, page clock and their sum is compared.
export function receivedLevel(source, nowWall, nowPage) {
  const a = source && Number(source.audioLevel);
  if (!a || !(a > 0)) return 0;
  const ts = Number(source.timestamp);
  if (Number.isFinite(ts)) {
    const age = Math.min(Math.abs(nowWall - ts), Math.abs(nowPage - ts), Math.abs(nowWall + nowPage - ts));
    if (age > 1500) return 0;
  }
  return Math.max(0, Math.min(100, ((20 * Math.log10(a) + 50) / 50) * 100));
}

// A claim holds only when the server said yes; a time-out or an error-shaped answer does not.
export const claimConfirmed = (ack) => !!(ack && typeof ack === 'object' && ack.ok === true);

// Audio capture constraints.
export function voiceAudioConstraints(processing, forcedEcho, deviceId) {
  const c = processing === 'voice'
    ? { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1,
      googNoiseSuppression: true, googAutoGainControl: true, googTypingNoiseDetection: true }
    : { echoCancellation: !!forcedEcho, noiseSuppression: false, autoGainControl: false, channelCount: 2 };
  if (deviceId) c.deviceId = { exact: deviceId };
  return c;
}

// The mic gate: open when unmuted and either the confirmed, active owner or a co-mic guest.
export const gateOpen = ({ muted, owner, active, confirmed, coMicGuest }) => !muted && ((owner && active && confirmed) || !!coMicGuest);

// Re-capture back-off after a dead microphone: `times` are the starts of recent re-captures.
export function recaptureAllowed(now, { times = [], lastFailure = 0, haveCapture = true } = {}) {
  if (!haveCapture) return now - lastFailure >= 8000;
  const recent = times.filter((t) => now - t < 30000);
  const last = recent.length ? Math.max(...recent) : -Infinity;
  return now - last >= (recent.length >= 4 ? 15000 : 3000);
}

// A roster queue is taken when present and not older than the stored one; a hand update must
// be strictly newer.
export const rosterQueueFresh = (stamp, stored) => !(Number(stamp) < Number(stored || 0));
export const handsUpdateFresh = (stamp, stored) => stored === undefined || stored === null || Number(stamp) > Number(stored);

export const toId = (v) => (v === null || v === undefined || v === '' || Number.isNaN(Number(v)) ? null : Number(v));

// The voice toolbar: label, enabled, classes and title of each stage button.
export function toolbarStates({ inVoice, holds, otherHolds, armed, handRaised, snatchEnabled, muted }) {
  let lock;
  if (!inVoice) lock = { label: '🎙️ LOCK', enabled: false, cls: ['disabled'] };
  else if (armed) lock = { label: '🎙️ SNATCHING', enabled: false, cls: ['disabled'] };
  else if (holds) lock = { label: '🎙️ USED', enabled: false, cls: ['disabled'] };
  else if (otherHolds) lock = { label: 'MIC USED', enabled: false, cls: ['disabled'] };
  else lock = { label: '🎙️ LOCK', enabled: true, cls: ['emboss'] };
  const selfmute = muted
    ? { label: '🔇 MIC MUTED', enabled: !!inVoice, cls: ['muted'], title: 'Unmute your microphone' }
    : { label: '🎤 MUTE MIC', enabled: !!inVoice, cls: [], title: 'Mute your microphone' };
  let raise;
  if (holds) raise = { label: '🎤 HAS MIC', enabled: false, cls: ['disabled'] };
  else if (handRaised) {
    raise = armed ? { label: '✋ LOWER', enabled: false, cls: ['deboss', 'disabled'], title: 'Deactivate SNATCH first to lower your hand' }
      : { label: '✋ LOWER', enabled: true, cls: ['deboss'], title: 'LOWER' };
  } else raise = { label: '✋ RAISE', enabled: !!inVoice, cls: inVoice ? ['emboss'] : ['emboss', 'disabled'], title: 'RAISE' };
  let jump;
  if (holds) jump = { label: 'Release Mic', enabled: true, cls: ['mic-owner'] };
  else if (inVoice && !snatchEnabled) jump = { label: 'SNATCH OFF', enabled: false, cls: ['disabled'] };
  else if (inVoice && armed) jump = { label: '⚡ ACTIVATED', enabled: true, cls: ['jump-activation', 'activated'] };
  else if (inVoice) jump = { label: '⚡ SNATCH', enabled: true, cls: ['jump-activation'] };
  else jump = { label: '⚡ SNATCH', enabled: false, cls: ['disabled'] };
  return { lock, selfmute, raise, jump };
}

// The "pod-speaking" label of the talking seats.
export function podSpeakingLabel(names) {
  if (!names.length) return '';
  if (names.length === 1) return names[0];
  if (names.length === 2) return names[0] + ' & ' + names[1];
  return names[0] + ' +' + (names.length - 1);
}

// Level meter bars: how many of the 20 are lit and their height.
export function meterBars(level) {
  const l = Math.max(0, Math.min(100, Number(level) || 0));
  return { lit: Math.ceil((l / 100) * 20), height: 3 + (l / 100) * 16 };
}

export const volumeIcon = (v) => (v <= 0 ? '🔇' : v <= 50 ? '🔉' : '🔊');

// The room's default volume: the last non-zero value when it is 1..100, else 100.
export function defaultVolume(last) {
  const n = parseInt(last, 10);
  return n >= 1 && n <= 100 ? n : 100;
}

// The volume stored for a room, or the default when none (or an unreadable one) is stored.
export function storedVolume(value, last) {
  const n = parseInt(value, 10);
  return Number.isFinite(n) && n >= 0 && n <= 100 ? n : defaultVolume(last);
}

// The performance report's one-time CPU figure: the faster of two runs, in ms, at least 0.01.
export function cpuBenchmark(now = () => performance.now()) {
  let best = Infinity;
  for (let run = 0; run < 2; run++) {
    const t0 = now();
    let x = 0;
    for (let i = 0; i < 100000; i++) x += Math.sqrt(i) * Math.sin(i);
    if (x === 42) best = 0;
    best = Math.min(best, now() - t0);
  }
  return Math.max(0.01, Math.round(best * 100) / 100);
}

// Packet loss in percent from two samples of lost and received counters.
export function packetLoss(prev, cur) {
  if (!prev || !cur) return 0;
  const lost = Math.max(0, (cur.lost || 0) - (prev.lost || 0));
  const got = Math.max(0, (cur.received || 0) - (prev.received || 0));
  return lost + got > 0 ? Math.round((lost / (lost + got)) * 10000) / 100 : 0;
}

// The stored mute key of a user in a room.
export const muteKey = (userId, code) => 'lumet_voice_muted_' + (userId === undefined || userId === null ? '' : String(userId)) + '_' + code;
export const volumeKey = (userId, code) => 'lumet_room_volume_' + (userId === undefined || userId === null ? '' : String(userId)) + '_' + code;
export const lastVolumeKey = (userId) => 'lumet_room_volume_' + (userId === undefined || userId === null ? '' : String(userId)) + '_last';

// Cameras and screens.

export const KEPT_CAMERA_MS = 20000;

// The stored camera quality: "720" gives 720, anything else 480.
export const readCamRes = (v) => (String(v) === '720' ? 720 : 480);
export const camResOf = (n) => (Number(n) === 720 ? 720 : 480);

// A new engine's screen resolution: 720 when nothing is stored; "source", zero, an unreadable
// value or anything above 1080 read as 1080.
export function readScreenRes(v) {
  if (v === null || v === undefined) return 720;
  const n = parseInt(v, 10);
  if (!Number.isFinite(n) || n <= 0 || n > 1080) return 1080;
  return n;
}

export function readScreenFps(v) {
  const n = parseInt(v, 10);
  return n === 15 || n === 30 || n === 60 ? n : 30;
}

export function camConstraints(res, lowEnd, deviceId) {
  const c = lowEnd || res !== 720
    ? { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 15, max: 20 } }
    : { width: { ideal: 1280 }, height: { ideal: 720 }, frameRate: { ideal: 24, max: 30 } };
  if (deviceId) c.deviceId = { exact: deviceId };
  return c;
}

const SCREEN_WIDTHS = { 720: 1280, 1080: 1920, 1440: 2560 };

// The video part of a screen capture: no size constraint for the source size (0).
export function screenVideoConstraints(res, fps) {
  const v = { cursor: 'always', frameRate: { ideal: fps || 30 } };
  if (res) {
    v.height = { ideal: res };
    v.width = { ideal: SCREEN_WIDTHS[res] || 1920 };
  }
  return v;
}

export function screenConstraints(res, fps) {
  return {
    video: screenVideoConstraints(res, fps),
    audio: true,
    selfBrowserSurface: 'include',
    surfaceSwitching: 'exclude',
    monitorTypeSurfaces: 'include',
  };
}
