// Pure rules of the room window's camera and screen controls: capture error texts, the camera
// button, the screen entitlement as the client offers it, the Live Screens picker's place, and
// the stored stream volumes. No page.

// What the user reads when the camera would not start, by the capture error's name.
export function camErrorText(name) {
  switch (name) {
    case 'NotAllowedError':
      return 'Camera access is blocked. Allow camera access for this app in your system\'s privacy settings (or the desktop\'s camera permission), then try again.';
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'No camera was found on this computer.';
    case 'NotReadableError':
      return 'Your camera is busy. Close other apps using it, then try again.';
    default:
      return 'Couldn’t start your camera.';
  }
}

// The camera button: label, title and classes.
export function cameraButtonState({ starting, on }) {
  if (starting) return { label: 'Starting…', title: 'Starting your camera…', sharing: false, starting: true };
  if (on) return { label: 'Stop Camera', title: 'Turn your camera off', sharing: true, starting: false };
  return { label: 'Camera', title: 'Turn your camera on', sharing: false, starting: false };
}

// The screen-share entitlement as the client sees it (the server decides).
export function canShareScreen(user, tierHasScreen) {
  if (!user) return false;
  if (user.isAdmin) return true;
  if (Number(user.effectiveLevel) >= 30) return true;
  return !!tierHasScreen;
}

// The Live Screens picker's place: 6 px above the button, left-aligned, 8 px inside the page;
// below the button when it would leave the top.
export function pickerPosition(button, size, page) {
  const m = 8;
  let left = Math.min(Math.max(button.left, m), Math.max(m, page.width - size.width - m));
  let top = button.top - 6 - size.height;
  if (top < m) top = button.bottom + 6;
  top = Math.min(top, Math.max(m, page.height - size.height - m));
  left = Math.round(left);
  return { left, top: Math.round(top) };
}

// The stored volumes of stream pop-outs, by shown user id: parsed without letting a key such as
// "__proto__" reach an object's prototype.
export function parseVolumes(text) {
  const out = new Map();
  let v;
  try {
    v = JSON.parse(text || '{}');
  } catch {
    return out;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return out;
  for (const k of Object.keys(v)) {
    if (!/^\d{1,18}$/.test(k)) continue;
    const n = Number(v[k]);
    if (Number.isFinite(n)) out.set(k, Math.max(0, Math.min(100, Math.round(n))));
  }
  return out;
}

// The view-screen button: hidden without another sharer, else its label and count.
export function viewScreenState(sharers) {
  if (!sharers.length) return { hidden: true, count: 0, text: '' };
  if (sharers.length === 1) return { hidden: false, count: 1, name: sharers[0].name, text: 'View ' + sharers[0].name + "'s screen" };
  return { hidden: false, count: sharers.length, text: 'Live Screens (' + sharers.length + ')' };
}
