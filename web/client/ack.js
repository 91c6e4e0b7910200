// Acknowledged requests and the classification of handshake failures: pure rules, no page.

export const NOT_CONNECTED = 'Not connected to the server.';
export const NO_RESPONSE = 'No response from server';
export const REQUEST_FAILED = 'The server refused the request.';

// What an acknowledgement means. An object is the server's own answer; `false` and an error
// text are failures, never successes; anything else (none, true, a number, "ok") succeeded.
export function ackResult(ack) {
  if (ack !== null && typeof ack === 'object') return ack;
  if (ack === false) return { success: false, error: REQUEST_FAILED };
  if (typeof ack === 'string') {
    const t = ack.trim();
    if (t === '' || /^(ok|success|true)$/i.test(t)) return { success: true };
    return { success: false, error: t };
  }
  return { success: true };
}

export function emitWithAck(socket, event, payload, timeoutMs = 8000, timers = globalThis) {
  return new Promise((resolve) => {
    if (!socket || !socket.connected) {
      resolve({ success: false, error: NOT_CONNECTED });
      return;
    }
    let done = false;
    const timer = timers.setTimeout(() => {
      if (done) return;
      done = true;
      resolve({ success: false, error: NO_RESPONSE });
    }, timeoutMs);
    const onAck = (ack) => {
      if (done) return;
      done = true;
      timers.clearTimeout(timer);
      resolve(ackResult(ack));
    };
    try {
      if (payload === undefined) socket.emit(event, onAck);
      else socket.emit(event, payload, onAck);
    } catch {
      onAck(false);
    }
  });
}

// What a failed handshake means for the session.
export function classifyConnectError(err) {
  const msg = String((err && (err.message !== undefined ? err.message : err)) || '');
  if (/ACCESS_RESTRICTED/i.test(msg)) return 'maintenance';
  if (/Invalid token|Authentication required/i.test(msg)) return 'logout';
  if (/banned from this server/i.test(msg)) return 'banned';
  return 'retry';
}

// A room's catch-up answer: a full page or more means the gap may be larger, so reload it.
export function catchUpAction(roomState, messageCount, connected) {
  if (roomState && roomState.pendingCatchup) {
    roomState.pendingCatchup = false;
    if (messageCount >= 100 && connected) {
      roomState.pendingHistory = true;
      return 'reload';
    }
    return 'merge';
  }
  if (roomState && roomState.pendingHistory) {
    roomState.pendingHistory = false;
    return 'replace';
  }
  return 'none';
}

export function uuidV4(cryptoImpl = globalThis.crypto) {
  if (cryptoImpl && typeof cryptoImpl.randomUUID === 'function') return cryptoImpl.randomUUID();
  const b = new Uint8Array(16);
  cryptoImpl.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return h.slice(0, 8) + '-' + h.slice(8, 12) + '-' + h.slice(12, 16) + '-' + h.slice(16, 20) + '-' + h.slice(20);
}

export const DEVICE_ID_RE = /^[0-9a-fA-F-]{36}$/;
