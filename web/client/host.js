// The host bridge, when the page runs inside the desktop shell. Outside it (a plain browser)
// every accessor answers null and callers use their defaults.

function g() {
  return typeof window !== 'undefined' ? window : globalThis;
}

export function hostBridge() {
  const b = g().hostBridge;
  return b && typeof b.invoke === 'function' ? b : null;
}

export function hostEvents() {
  return g().hostEvents || null;
}

export function hostWindowFactory() {
  return g().HostWindow || null;
}

export function currentHostWindow() {
  const HW = hostWindowFactory();
  if (!HW) return null;
  try {
    if (typeof HW.getCurrent === 'function') return HW.getCurrent() || null;
    if (typeof HW.current === 'function') return HW.current() || null;
    return HW.current || null;
  } catch {
    return null;
  }
}

// Asks the host a question; answers { ok, value } and never throws.
export async function invokeHost(name, args, bridge = hostBridge()) {
  if (!bridge) return { ok: false, value: undefined };
  try {
    return { ok: true, value: await bridge.invoke(name, args || {}) };
  } catch (err) {
    return { ok: false, value: undefined, error: err };
  }
}

// Asks the host once per window to let this page's origin use the microphone and camera
// without a prompt. A failure is forgotten so that the next caller asks again; either
// way the answer is a boolean and capture is still tried.
let mediaGrant = null;
export function grantMediaPermissionsOnce(bridge = hostBridge()) {
  if (!bridge) return Promise.resolve(false);
  if (mediaGrant) return mediaGrant;
  mediaGrant = Promise.resolve()
    .then(() => bridge.invoke('grant_media_permissions', { origin: g().location.origin }))
    .then((granted) => granted === true, (err) => {
      console.warn('[RoomVoice] grant_media_permissions failed:', err);
      mediaGrant = null;
      return false;
    });
  return mediaGrant;
}
