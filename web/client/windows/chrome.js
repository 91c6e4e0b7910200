// The page draws its own window chrome: drag regions, double press to maximize, resize
// edges, the maximized and full-screen root classes, the main window's buttons, the
// remembered room window size, the window theme, and the main window's fit to its card.
import { S, localSet } from '../state.js';
import { currentHostWindow } from '../host.js';
import { callHook } from '../hooks.js';
import * as K from './kinds.js';
import { refreshZoomFactor, windowTheme } from './opener.js';
import { quiet, askBool } from './util.js';
import { hex6Color } from '../helpers.js';

// Elements marked with this attribute move the window; controls inside them do not.
export const DRAG_ATTR = 'data-drag-region';
const NO_DRAG = 'button, a, input, textarea, select, [contenteditable="true"], [data-no-drag]';

const HOLD_MS = 100;
const CANCEL_PX = 6;
const DRAG_TOLERANCE_PX = 6;
const EDGE_PX = 6;
const CORNER_PX = 10;

export const windowState = { maximized: false, fullscreen: false };
const stateHooks = [];

const root = () => document.documentElement;
const win = () => S.currentWindow || currentHostWindow();

export function addWindowStateHook(fn) {
  if (typeof fn === 'function') stateHooks.push(fn);
}

function applyState() {
  root().classList.toggle('win-maximized', windowState.maximized);
  root().classList.toggle('win-fullscreen', windowState.fullscreen);
  for (const fn of stateHooks) {
    try {
      fn({ ...windowState });
    } catch {
      /* a failing hook must not stop the others */
    }
  }
}

export async function refreshWindowState() {
  const w = win();
  if (!S.isPopout || !w) return;
  try {
    const [maximized, fullscreen] = await Promise.all([w.isMaximized(), w.isFullscreen()]);
    if (typeof maximized === 'boolean') windowState.maximized = maximized;
    if (typeof fullscreen === 'boolean') windowState.fullscreen = fullscreen;
  } catch {
    return; // the flags stay as they were
  }
  applyState();
}

export async function setWindowFullscreen(on) {
  const w = win();
  if (!S.isPopout || !w) return;
  windowState.fullscreen = !!on;
  applyState();
  await quiet(w.setFullscreen(!!on));
  await refreshWindowState();
}

export function bindWindowButton(id, action) {
  const el = document.getElementById(id);
  if (!el) return;
  el.addEventListener('click', () => {
    if (win()) action();
  });
}

// ---- dragging --------------------------------------------------------------------

let pressCounter = 0;
let press = null;

function endPress() {
  if (press && press.timer) clearTimeout(press.timer);
  press = null;
}

function dragRegionOf(target) {
  if (!target || typeof target.closest !== 'function') return null;
  const region = target.closest('[' + DRAG_ATTR + ']');
  if (!region) return null;
  const control = target.closest(NO_DRAG);
  return control && region.contains(control) && control !== region ? null : region;
}

async function toggleMaximizeFromPress(w) {
  if (windowState.fullscreen) {
    await setWindowFullscreen(false);
    return;
  }
  await quiet(w.toggleMaximize());
  await refreshWindowState();
}

// Chromium gives pointer presses no click count, so the press is read from the mouse event
// that follows; the pointer event only names the pointer. Preventing the pointer event's
// default would suppress that mouse event.
let lastPointerId = 1;

function onDragPointerDown(e) {
  if (e.button !== 0 || !dragRegionOf(e.target) || !win()) return;
  e.stopPropagation();
  lastPointerId = e.pointerId;
}

function onDragMouseDown(e) {
  if (e.button !== 0) return;
  const region = dragRegionOf(e.target);
  const w = win();
  if (!region || !w) return;
  e.preventDefault();
  e.stopPropagation();
  const kind = S.windowParams.popout;
  if (e.detail === 2) {
    endPress();
    if (S.isPopout && kind !== 'cam' && kind !== 'screen') toggleMaximizeFromPress(w);
    return;
  }
  if (e.detail > 2 || windowState.fullscreen) return;
  endPress();
  const id = ++pressCounter;
  press = { id, pointerId: lastPointerId, sx: e.screenX, sy: e.screenY, region, dragging: false, cleared: false };
  press.timer = setTimeout(() => startDrag(id, w), HOLD_MS);
}

async function startDrag(id, w) {
  if (!press || press.id !== id) return;
  press.timer = null;
  if (windowState.maximized || (await askBool(w, 'isMaximized', false))) {
    await quiet(w.unmaximize());
    windowState.maximized = false;
    applyState();
  }
  let pos;
  let scale;
  try {
    [pos, scale] = await Promise.all([w.outerPosition(), w.scaleFactor()]);
  } catch {
    endPress();
    return;
  }
  if (!press || press.id !== id || !pos) return;
  Object.assign(press, { dragging: true, wx: pos.x, wy: pos.y, scale: Number(scale) || 1 });
  try {
    press.region.setPointerCapture(press.pointerId);
  } catch {
    /* the pointer may be gone already */
  }
}

function onDragPointerMove(e) {
  if (!press || e.pointerId !== press.pointerId) return;
  const dx = e.screenX - press.sx;
  const dy = e.screenY - press.sy;
  if (!press.dragging) {
    if (press.timer && Math.hypot(dx, dy) > CANCEL_PX) endPress(); // a quick flick is not a drag
    return;
  }
  if (!press.cleared) {
    if (Math.hypot(dx, dy) < DRAG_TOLERANCE_PX) return;
    press.cleared = true;
  }
  const w = win();
  if (w) quiet(w.setPosition({ x: Math.round(press.wx + dx * press.scale), y: Math.round(press.wy + dy * press.scale) }));
}

export function installDragRegions() {
  document.addEventListener('pointerdown', onDragPointerDown, true);
  document.addEventListener('mousedown', onDragMouseDown, true);
  document.addEventListener('pointermove', onDragPointerMove, true);
  document.addEventListener('pointerup', endPress, true);
  document.addEventListener('pointercancel', endPress, true);
}

// ---- resize edges ----------------------------------------------------------------

const EDGES = [
  ['North', { top: 0, left: CORNER_PX, right: CORNER_PX, height: EDGE_PX }, 'n-resize'],
  ['South', { bottom: 0, left: CORNER_PX, right: CORNER_PX, height: EDGE_PX }, 'n-resize'],
  ['West', { left: 0, top: CORNER_PX, bottom: CORNER_PX, width: EDGE_PX }, 'w-resize'],
  ['East', { right: 0, top: CORNER_PX, bottom: CORNER_PX, width: EDGE_PX }, 'e-resize'],
  ['NorthWest', { top: 0, left: 0, width: CORNER_PX, height: CORNER_PX }, 'nwse-resize'],
  ['SouthEast', { bottom: 0, right: 0, width: CORNER_PX, height: CORNER_PX }, 'nwse-resize'],
  ['NorthEast', { top: 0, right: 0, width: CORNER_PX, height: CORNER_PX }, 'nesw-resize'],
  ['SouthWest', { bottom: 0, left: 0, width: CORNER_PX, height: CORNER_PX }, 'nesw-resize'],
];

export function installResizeHandles() {
  const w = win();
  if (!S.isPopout || !w || document.getElementById('native-resize-handles')) return;
  const layer = document.createElement('div');
  layer.id = 'native-resize-handles';
  layer.className = 'native-resize-handles';
  for (const [direction, box, cursor] of EDGES) {
    const h = document.createElement('div');
    h.className = 'native-resize-handle';
    h.dataset.direction = direction;
    h.style.position = 'fixed';
    h.style.zIndex = '2147483647';
    h.style.cursor = cursor;
    for (const [k, v] of Object.entries(box)) h.style[k] = v + 'px';
    h.addEventListener('pointerdown', (e) => onResizePointerDown(e, h, direction));
    layer.appendChild(h);
  }
  document.body.appendChild(layer);
}

function onResizePointerDown(e, handle, direction) {
  if (e.button !== 0 || windowState.maximized || windowState.fullscreen) return;
  e.preventDefault();
  try {
    handle.setPointerCapture(e.pointerId);
  } catch {
    /* no capture: the wait still works */
  }
  const sx = e.screenX;
  const sy = e.screenY;
  let timer = null;
  const end = () => {
    clearTimeout(timer);
    handle.removeEventListener('pointermove', move);
    handle.removeEventListener('pointerup', end);
    handle.removeEventListener('pointercancel', end);
  };
  const move = (m) => {
    if (m.pointerId === e.pointerId && Math.hypot(m.screenX - sx, m.screenY - sy) > CANCEL_PX) end();
  };
  handle.addEventListener('pointermove', move);
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
  timer = setTimeout(() => {
    end();
    const w = win();
    if (w) quiet(w.startResizeDragging(direction));
  }, HOLD_MS);
}

// ---- room window size ------------------------------------------------------------

let roomSizeTimer = null;

async function rememberRoomSize() {
  const w = win();
  if (!w) return;
  const [maximized, fullscreen, minimized] = await Promise.all([askBool(w, 'isMaximized', false),
    askBool(w, 'isFullscreen', false), askBool(w, 'isMinimized', false)]);
  if (maximized || fullscreen || minimized) return;
  if (callHook('roomSizeMode', S.windowParams.code) === 'compact') return;
  const size = { width: window.innerWidth, height: window.innerHeight };
  if (!K.roomSizeWorthKeeping(size)) return;
  localSet('lumet_room_window_size', JSON.stringify(size));
}

function onRoomResize() {
  clearTimeout(roomSizeTimer);
  roomSizeTimer = setTimeout(rememberRoomSize, 400);
}

// ---- theme and background --------------------------------------------------------

function applyWindowTheme() {
  const w = win();
  if (w && typeof w.setTheme === 'function') quiet(w.setTheme(windowTheme()));
}

function pageBackground() {
  const v = getComputedStyle(root()).getPropertyValue('--bg-primary').trim();
  if (hex6Color(v)) {
    return { red: parseInt(v.slice(1, 3), 16), green: parseInt(v.slice(3, 5), 16), blue: parseInt(v.slice(5, 7), 16), alpha: 255 };
  }
  return windowTheme() === 'light' ? { red: 255, green: 255, blue: 255, alpha: 255 } : { red: 10, green: 10, blue: 10, alpha: 255 };
}

// Gives the transparent window an opaque background while the system's screen picker runs.
export async function withWindowBackground(action) {
  const w = win();
  const canColour = w && typeof w.setBackgroundColor === 'function';
  if (canColour) await quiet(w.setBackgroundColor(pageBackground()));
  try {
    return await action();
  } finally {
    if (canColour) await quiet(w.setBackgroundColor(null));
  }
}

// ---- the main window's fit -------------------------------------------------------

function displayed(el) {
  return !!el && !el.hidden && getComputedStyle(el).display !== 'none';
}

// A hidden window may get no animation frames; a short time-out stands in for one.
const frame = () => new Promise((r) => {
  const t = setTimeout(r, 50);
  requestAnimationFrame(() => {
    clearTimeout(t);
    r();
  });
});

export async function fitMainWindow() {
  const w = win();
  if (S.isPopout || !w) return;
  try {
    const fonts = document.fonts && document.fonts.ready ? document.fonts.ready : Promise.resolve();
    await Promise.race([fonts, new Promise((r) => setTimeout(r, 1500))]);
    await frame();
    await frame();
    const gate = document.getElementById('update-gate');
    const auth = document.getElementById('auth-screen');
    const screenEl = displayed(gate) ? gate : displayed(auth) ? auth : document.getElementById('home-screen');
    const card = screenEl && screenEl.querySelector('.auth-card');
    if (!card) return;
    const rect = card.getBoundingClientRect();
    if (!rect.width || !rect.height) return;
    const factor = await refreshZoomFactor();
    const size = K.mainWindowFit(rect, factor, typeof screen !== 'undefined' ? screen : null);
    await w.setSize({ width: size.width, height: size.height });
    await w.center();
  } catch {
    /* the window keeps its size */
  }
}

// ---- start -----------------------------------------------------------------------

export function installChrome() {
  installDragRegions();
  const w = win();
  if (!w) return;
  applyWindowTheme();
  new MutationObserver(applyWindowTheme).observe(root(), { attributes: true, attributeFilter: ['data-theme'] });
  bindWindowButton('card-min', () => quiet(w.minimize()));
  bindWindowButton('home-min', () => quiet(w.minimize()));
  bindWindowButton('card-close', () => callHook('handleMainCloseRequest'));
  bindWindowButton('home-close', () => callHook('handleMainCloseRequest'));
  window.addEventListener('resize', () => {
    refreshZoomFactor();
    refreshWindowState();
    if (S.isPopout && S.windowParams.popout === 'room') onRoomResize();
  });
  refreshZoomFactor();
  if (S.isPopout) {
    const place = () => installResizeHandles();
    if (document.body) place();
    else document.addEventListener('DOMContentLoaded', place, { once: true });
    refreshWindowState();
  }
}
