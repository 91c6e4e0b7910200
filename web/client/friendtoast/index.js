// Friend alerts in their own small always-on-top windows (toast.html), stacked bottom-right,
// up to three slots; everything the alert shows travels in its URL.
import { hostWindowFactory, currentHostWindow } from '../host.js';
import { HostWindow, currentZoomFactor } from '../windows/index.js';

export const TOAST = { width: 200, height: 32, gap: 8, right: 12, bottomWork: 12, bottomMonitor: 56,
  slots: 3, holdMs: 15000, monitorMs: 15000, lookups: 20, lookupMs: 50 };

const has = (o) => o && o.size && o.size.width > 0 && o.size.height > 0;

// Physical position of the alert in `slot` (0 at the bottom); null without a monitor.
export function toastPosition(monitor, zoom, slot) {
  if (!monitor) return null;
  const scale = (Number(monitor.scaleFactor) || 1) * (Number(zoom) || 1);
  const width = Math.round(TOAST.width * scale);
  const height = Math.round(TOAST.height * scale);
  const gap = Math.round(TOAST.gap * scale);
  const work = has(monitor.workArea);
  const area = work ? monitor.workArea : monitor;
  if (!has(area)) return null;
  const pos = area.position || { x: 0, y: 0 };
  const right = Math.round(TOAST.right * scale);
  const bottom = Math.round((work ? TOAST.bottomWork : TOAST.bottomMonitor) * scale);
  return {
    x: Math.round(pos.x + area.size.width - right - width),
    y: Math.round(pos.y + area.size.height - bottom - height - slot * (height + gap)),
    width, height,
  };
}

// The URL query the alert page reads.
export function toastQuery({ name, letter, kind, avatar, extra }, theme, accents) {
  const p = new URLSearchParams();
  p.set('name', name || '');
  p.set('initial', letter || '');
  p.set('theme', theme || 'daylight');
  p.set('kind', kind === 'offline' ? 'offline' : 'online');
  for (const [k, v] of Object.entries(accents || {})) if (v) p.set(k, v);
  if (avatar) p.set('avatar', avatar);
  if (Number(extra) > 0) p.set('extra', String(Math.floor(Number(extra))));
  return p.toString();
}

let openAlerts = 0;
let counter = 0;
let monitorCache = null;
const held = new Map(); // label -> release

// The host sends no event when a window goes away, so a held slot is checked before reuse.
async function releaseGoneAlerts() {
  const HW = hostWindowFactory();
  for (const [label, release] of Array.from(held)) {
    try {
      if (!(await HW.getByLabel(label))) release();
    } catch { /* keep the slot until its time runs out */ }
  }
}

export function openAlertCount() {
  return openAlerts;
}

async function currentMonitor() {
  const now = Date.now();
  if (monitorCache && now - monitorCache.at < TOAST.monitorMs) return monitorCache.monitor;
  const win = currentHostWindow();
  let monitor = null;
  try {
    monitor = win && typeof win.currentMonitor === 'function' ? await win.currentMonitor() : null;
  } catch (err) {
    console.warn('[friend-toast] currentMonitor() failed — falling back to center', err);
  }
  if (!monitor) console.warn('[friend-toast] currentMonitor() resolved null — falling back to center');
  monitorCache = { at: now, monitor };
  return monitor;
}

function rootAccents() {
  const st = document.documentElement.style;
  return {
    accent: st.getPropertyValue('--accent').trim(),
    accentHover: st.getPropertyValue('--accent-hover').trim(),
    accentRgb: st.getPropertyValue('--accent-rgb').trim(),
  };
}

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

async function findWindow(label) {
  const HW = hostWindowFactory();
  for (let i = 0; i <= TOAST.lookups; i++) {
    if (i > 0) await wait(TOAST.lookupMs);
    try {
      const w = await HW.getByLabel(label);
      if (w) return w;
    } catch { /* try again */ }
  }
  console.warn('[friend-toast] window never became gettable by label:', label);
  return null;
}

async function place(win, pos) {
  if (pos) {
    try {
      await win.setPosition({ type: 'Physical', x: pos.x, y: pos.y });
    } catch (err) {
      console.warn('[friend-toast] move failed', err);
    }
  } else {
    try {
      await win.center();
    } catch { /* shown where the host put it */ }
  }
  await win.show();
}

export async function showFriendToast(alert) {
  if (!hostWindowFactory() || !alert) return;
  let release = () => {};
  try {
    if (held.size) await releaseGoneAlerts();
    const slot = Math.min(openAlerts, TOAST.slots - 1);
    const pos = toastPosition(await currentMonitor(), currentZoomFactor(), slot);
    const theme = document.documentElement.getAttribute('data-theme') || 'daylight';
    const label = 'toast-' + Date.now() + '-' + ++counter;
    const win = HostWindow(label, {
      url: 'toast.html?' + toastQuery(alert, theme, rootAccents()),
      title: 'Notification', width: TOAST.width, height: TOAST.height, decorations: false,
      transparent: true, shadow: false, resizable: false, alwaysOnTop: true, skipTaskbar: true,
      focus: false, visible: false,
    });
    if (!win) return;
    openAlerts++;
    let released = false;
    const timer = setTimeout(() => release(), TOAST.holdMs);
    release = () => {
      if (released) return;
      released = true;
      clearTimeout(timer);
      held.delete(label);
      openAlerts = Math.max(0, openAlerts - 1);
    };
    held.set(label, release);
    if (typeof win.once === 'function') {
      for (const ev of ['tauri://destroyed', 'destroyed']) Promise.resolve(win.once(ev, () => release())).catch(() => {});
    }
    try {
      await (win.created || win);
    } catch (err) {
      console.error('friend-presence toast window failed to open', err);
      release();
      return;
    }
    const found = await findWindow(label);
    if (found) await place(found, pos);
  } catch (err) {
    console.error('friend-presence toast setup failed', err);
  }
}

export function resetFriendToasts() {
  held.clear();
  openAlerts = 0;
  monitorCache = null;
}

export function install(core) {
  core.hooks({ showFriendToast });
  window.__zcFriendToast = { showFriendToast, openAlertCount, toastPosition, toastQuery, resetFriendToasts };
}
