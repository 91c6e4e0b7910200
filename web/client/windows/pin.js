// The "Pin on top" button of the pop-outs that offer one (stream, call, music, karaoke and
// game windows): the host keeps the pinned set and re-raises pinned windows when the focus
// moves; the page keeps the button's state and asks for its own window.
import { hostBridge, currentHostWindow, invokeHost } from '../host.js';

const quiet = (p) => Promise.resolve(p).catch(() => {});

function draw(btn, pinned, labels) {
  const text = pinned ? labels.on : labels.off;
  btn.classList.toggle('is-pinned', pinned);
  btn.setAttribute('aria-pressed', pinned ? 'true' : 'false');
  btn.title = text;
  btn.setAttribute('aria-label', text);
}

// Wires a pin button; without the host (a plain browser) the button goes. Answers
// { setPinned(on), pinned() } or null. `reRaise` false leaves the focus-loss re-raise to the host.
export function setupPinButton(btn, { labels = { on: 'Unpin', off: 'Pin on top' }, reRaise = true } = {}) {
  if (!btn) return null;
  const win = currentHostWindow();
  if (!hostBridge() || !win) {
    btn.remove();
    return null;
  }
  let pinned = false;
  const setPinned = (on) => {
    pinned = !!on;
    draw(btn, pinned, labels);
    invokeHost('set_window_pinned', { pinned }).then((r) => {
      if (!r.ok) console.error('set_window_pinned failed', r.error);
    });
    if (typeof win.setAlwaysOnTop === 'function') quiet(win.setAlwaysOnTop(pinned));
  };
  btn.addEventListener('click', () => setPinned(!pinned));
  // Another window taking the focus may cover this one: off and on again puts it back on top.
  if (reRaise && typeof win.onFocusChanged === 'function') {
    quiet(win.onFocusChanged((e) => {
      if (e && e.payload === false && pinned) quiet(Promise.resolve(win.setAlwaysOnTop(false)).then(() => win.setAlwaysOnTop(true)));
    }));
  }
  draw(btn, pinned, labels);
  return { setPinned, pinned: () => pinned };
}

// The game windows make their button at run time, before the header's close control, and only
// inside the host.
export function addGamePinButton(header, closeControl) {
  if (!header || !hostBridge() || !currentHostWindow() || document.getElementById('game-popout-pin')) return null;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.id = 'game-popout-pin';
  btn.className = 'room-karaoke-close room-karaoke-pin';
  btn.title = 'Pin on top';
  btn.setAttribute('aria-label', 'Pin on top');
  btn.setAttribute('aria-pressed', 'false');
  btn.textContent = '📌';
  if (closeControl && closeControl.parentNode === header) header.insertBefore(btn, closeControl);
  else header.appendChild(btn);
  return setupPinButton(btn);
}
