// Remote control, the pure half: where a pointer over the shared picture lands, the input
// messages of the data channel, what the host is handed for each, and the consent countdown.

// The countdown the consent card starts from.
export function countdownSeconds(ttlMs) {
  const ms = Number.isFinite(ttlMs) && ttlMs > 0 ? ttlMs : 30000;
  return Math.round(ms / 1000);
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

// The pointer's place as fractions of the shared screen. The picture is scaled to fit the
// element, keeping its aspect ratio, and centred; over the letterbox bars the fraction is 0 or 1.
export function videoFraction(clientX, clientY, rect, videoWidth, videoHeight) {
  let scale = Math.min(rect.width / videoWidth, rect.height / videoHeight);
  if (!Number.isFinite(scale)) scale = 1;
  const w = videoWidth * scale;
  const h = videoHeight * scale;
  const left = rect.left + (rect.width - w) / 2;
  const top = rect.top + (rect.height - h) / 2;
  const x = w > 0 ? (clientX - left) / w : 0;
  const y = h > 0 ? (clientY - top) / h : 0;
  return { x: clamp01(x), y: clamp01(y) };
}

export function buttonName(button) {
  return button === 1 ? 'middle' : button === 2 ? 'right' : 'left';
}

const KINDS = new Set(['move', 'down', 'up', 'wheel', 'keydown', 'keyup']);

// The message one action sends, or null for what is not sent.
export function inputMessage(kind, data = {}) {
  switch (kind) {
    case 'move': return { t: 'move', x: data.x, y: data.y };
    case 'down':
    case 'up': return { t: kind, x: data.x, y: data.y, button: buttonName(data.button) };
    case 'wheel': return Number.isFinite(data.deltaY) ? { t: 'wheel', deltaY: data.deltaY } : null;
    case 'keydown':
    case 'keyup': return typeof data.key === 'string' && data.key ? { t: kind, key: data.key } : null;
    default: return null;
  }
}

// The area of the screen the input lands on, in the host's pixels: what the host answered when
// the session opened ({x, y, width, height}), else the page's screen through its pixel ratio.
export function screenArea(hostAnswer, screen, devicePixelRatio) {
  const a = hostAnswer;
  if (a && typeof a === 'object' && [a.x, a.y, a.width, a.height].every(Number.isInteger) && a.width > 0 && a.height > 0) {
    return { x: a.x, y: a.y, width: a.width, height: a.height };
  }
  const dpr = Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: 0, y: 0, width: Math.round((screen && screen.width) * dpr) || 0, height: Math.round((screen && screen.height) * dpr) || 0 };
}

// The host's RemoteInputEvent for one message of the data channel, or null to drop it.
// Fractions become pixels of the shared screen, inside it.
export function inputEvent(msg, area) {
  if (!msg || typeof msg !== 'object' || typeof msg.t !== 'string' || !KINDS.has(msg.t)) return null;
  const ev = { kind: msg.t };
  if (typeof msg.x === 'number' && typeof msg.y === 'number' && Number.isFinite(msg.x) && Number.isFinite(msg.y)) {
    const px = (f, size) => Math.min(size - 1, Math.max(0, Math.round(clamp01(f) * size)));
    ev.x = area.x + px(msg.x, area.width);
    ev.y = area.y + px(msg.y, area.height);
  }
  if (typeof msg.button === 'string') ev.button = msg.button;
  if (typeof msg.key === 'string') ev.key = msg.key;
  if (typeof msg.deltaY === 'number' && Number.isFinite(msg.deltaY)) ev.deltaY = msg.deltaY;
  return ev;
}

// What the controller's card and notification say for the target's answer.
export function responseOutcome(res, pendingName) {
  const name = (res && res.from && typeof res.from.username === 'string' && res.from.username) || pendingName || 'User';
  if (res && res.timedOut) return { name, kind: 'timeout', card: name + ' did not respond', toast: name + ' did not respond' };
  if (!res || !res.accepted) return { name, kind: 'declined', card: name + ' declined', toast: name + ' declined the remote control request' };
  if (typeof res.sessionId !== 'string' || !res.sessionId || !res.from) return { name, kind: 'invalid' };
  return { name, kind: 'accepted', card: name + ' accepted \u2014 connecting\u2026' };
}

// An offer comes from the accepted controller only (ids compared as numbers).
export function offerFromController(payload, controllerId) {
  return !!(payload && payload.offer && payload.from && Number(payload.from.id) === Number(controllerId));
}
