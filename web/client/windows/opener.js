// Opening pop-out windows through the host's window factory, and reusing them by label.
import { S, localGet } from '../state.js';
import { hostEvents, hostWindowFactory, currentHostWindow } from '../host.js';
import { callHook, hasHook } from '../hooks.js';
import * as K from './kinds.js';
import { quiet, askBool } from './util.js';

let zoomFactor = 1;

export function currentZoomFactor() {
  return zoomFactor;
}

// Re-reads the ratio between the page's pixels and the host window's scale.
export async function refreshZoomFactor() {
  const win = currentHostWindow();
  let scale = 1;
  if (win && typeof win.scaleFactor === 'function') {
    try {
      scale = await win.scaleFactor();
    } catch {
      scale = 1;
    }
  }
  zoomFactor = K.zoomFactorOf(window.devicePixelRatio || 1, scale || 1);
  return zoomFactor;
}

export function screenSize() {
  return K.screenSize(typeof screen !== 'undefined' ? screen : null);
}

export function scaleWindowOptions(options) {
  return K.scaleWindowOptions(options, zoomFactor, typeof screen !== 'undefined' ? screen : null);
}

export function savedRoomWindowSize() {
  return K.parseRoomWindowSize(localGet('lumet_room_window_size'), typeof screen !== 'undefined' ? screen : null);
}

export function windowTheme() {
  return K.windowThemeOf(document.documentElement.getAttribute('data-theme'));
}

// Creates a host window; null without the host. Every window of ours runs unthrottled.
export function HostWindow(label, options) {
  const HW = hostWindowFactory();
  if (!HW) return null;
  return new HW(label, scaleWindowOptions({ ...options, backgroundThrottling: 'disabled' }));
}
HostWindow.getAll = () => hostWindowFactory().getAll();
HostWindow.getByLabel = (label) => hostWindowFactory().getByLabel(label);
HostWindow.getCurrent = () => currentHostWindow();

// Creates a window and waits until it exists; a failure is logged and answers null.
async function createWindow(label, options, failText) {
  const win = HostWindow(label, options);
  try {
    await (win.created || win);
  } catch (err) {
    console.error(failText, err);
    return null;
  }
  return win;
}

function popoutOptions(kind, title, size, extra = {}) {
  return {
    url: extra.url,
    title,
    width: size.width ?? 380,
    height: size.height ?? 560,
    minWidth: size.minWidth ?? 320,
    minHeight: size.minHeight ?? 400,
    decorations: false,
    transparent: true,
    shadow: false,
    resizable: true,
    theme: windowTheme(),
    center: true,
    focus: true,
    ...extra.flags,
  };
}


async function raise(win) {
  await quiet(win.unminimize());
  await quiet(win.show());
  await quiet(win.setFocus());
}

export function requestWindowAttention(win) {
  if (!win) return;
  try {
    quiet(win.requestUserAttention(1));
  } catch {
    /* attention is a courtesy */
  }
}

// Attention, and for a window that is not minimized a short time on top of the others.
export async function bringWindowToFront(win) {
  if (!win) return;
  requestWindowAttention(win);
  if (await askBool(win, 'isMinimized', false)) return;
  await quiet(win.setAlwaysOnTop(true));
  let undone = false;
  let offFocus = null;
  const undo = () => {
    if (undone) return;
    undone = true;
    clearTimeout(timer);
    if (offFocus) quiet(Promise.resolve(offFocus).then((off) => typeof off === 'function' && off()));
    quiet(win.setAlwaysOnTop(false));
  };
  const timer = setTimeout(undo, 4000);
  if (win === currentHostWindow() && typeof win.onFocusChanged === 'function') {
    offFocus = quiet(win.onFocusChanged((e) => {
      if (e && e.payload) undo();
    }));
  } else {
    // Focus events reach only a window's own page: ask another window now and then.
    const poll = async () => {
      if (undone) return;
      if (await askBool(win, 'isFocused', false)) undo();
      else if (!undone) setTimeout(poll, 250);
    };
    setTimeout(poll, 250);
  }
}

let shakeRun = 0;

// Shakes a window around its position; a newer shake stops an older one.
export async function shakeWindow(win) {
  if (!win) return;
  const own = currentHostWindow();
  if (own && (await askBool(own, 'isMaximized', false))) {
    requestWindowAttention(win);
    return;
  }
  const run = ++shakeRun;
  let start;
  let scale = 1;
  try {
    start = await win.outerPosition();
    scale = (await win.scaleFactor()) || 1;
  } catch {
    return;
  }
  if (!start) return;
  for (const [dx, dy] of K.SHAKE_OFFSETS) {
    if (run !== shakeRun) return;
    quiet(win.setPosition({ x: start.x + Math.round(dx * scale), y: start.y + Math.round(dy * scale) }));
    await new Promise((r) => setTimeout(r, 34));
  }
  if (run === shakeRun) quiet(win.setPosition({ x: start.x, y: start.y }));
}

// Shows an existing window: with focus it comes forward, without it only reappears when hidden.
async function reuse(win, kind, focus) {
  if (focus) {
    await raise(win);
    return;
  }
  const visible = await askBool(win, 'isVisible', true);
  const minimized = await askBool(win, 'isMinimized', false);
  if (!visible && !minimized) await quiet(win.show());
  if (kind === 'dm') await bringWindowToFront(win);
}

async function lookUp(label, failText) {
  try {
    return { win: await HostWindow.getByLabel(label) };
  } catch (err) {
    console.error(failText, err);
    return { failed: true };
  }
}

// The generic opener: reuse by label, else create. Answers the window or null.
export async function openPopout(kind, code, title, size = {}, focus = true, buzz = null, extra = '') {
  if (!hostWindowFactory()) return null;
  const label = K.popoutLabel(kind, code);
  const found = await lookUp(label, 'popout window lookup failed');
  if (found.failed) return null;
  if (found.win) {
    await reuse(found.win, kind, focus);
    return found.win;
  }
  let url = K.popoutUrl(kind, code);
  if (buzz) {
    url += '&buzz=1&buzzFrom=' + encodeURIComponent(buzz.fromUserId ?? '') +
      '&buzzUser=' + encodeURIComponent(buzz.fromUsername ?? '');
  }
  url += extra || '';
  const unfocusedDm = kind === 'dm' && !focus;
  const flags = { focus: !!focus };
  if (unfocusedDm) flags.alwaysOnTop = true;
  const win = await createWindow(label, popoutOptions(kind, title || K.defaultTitle(kind), size, { url, flags }),
    'popout window failed to open');
  if (win && unfocusedDm) await bringWindowToFront(win);
  return win;
}

function sizeOf(kind) {
  return K.kindSize(kind, { ...screenSize(), savedRoom: kind === 'room' ? savedRoomWindowSize() : null });
}

function isAdminOrDeveloper() {
  if (hasHook('isAdminOrDeveloper')) return !!callHook('isAdminOrDeveloper');
  return !!(S.user && (S.user.isAdmin || S.user.isDev));
}

export function openRoomWindow(channel) {
  if (!channel || !channel.code) return Promise.resolve(null);
  if (S.user && S.user.status === 'invisible' && !S.user.isAdmin) {
    callHook('showRoomAccessDenied', 'invisible');
    return Promise.resolve(null);
  }
  return openPopout('room', channel.code, channel.name || 'Room', sizeOf('room'));
}

export function openDmWindow(channel, focus = true, buzz = null) {
  if (!channel || !channel.code) return Promise.resolve(null);
  return openPopout('dm', channel.code, K.dmTitle(channel), sizeOf('dm'), focus, buzz);
}

export async function openStreamWindow(kind, code, userId, title, name, colour) {
  if (!hostWindowFactory()) return null;
  const label = K.streamWindowLabel(kind, code, userId);
  const found = await lookUp(label, 'stream popout window lookup failed');
  if (found.failed) return null;
  if (found.win) {
    await raise(found.win);
    return found.win;
  }
  const shown = title || (kind === 'screen' ? 'Screen share' : 'Camera');
  const params = [['targetUserId', userId], ['title', shown]];
  if (name && colour) params.push(['name', name], ['color', colour]);
  const url = K.popoutUrl(kind, code, params);
  return createWindow(label, popoutOptions(kind, shown, sizeOf(kind), {
    url, flags: { alwaysOnTop: true, maximizable: false },
  }), 'stream popout window failed to open');
}

function roomName(code) {
  const ch = (S.channels || []).find((c) => c && c.code === code);
  return ch && ch.name ? ch.name : '';
}

const withRoom = (base, code) => (roomName(code) ? base + ' — ' + roomName(code) : base);

export const openViewersWindow = (code) => openPopout('viewers', code, roomName(code) || 'Viewers', sizeOf('viewers'));
export const openKaraokeWindow = (code) => openPopout('karaoke', code, withRoom('Karaoke', code), sizeOf('karaoke'));
export const openMusicWindow = (code) => openPopout('music', code, withRoom('Music', code), sizeOf('music'));
export const openGameWindow = (kind, code) =>
  openPopout(kind, code, withRoom(kind === 'ntt' ? 'Name That Tune' : 'Trivia Bot', code), sizeOf(kind));

const openSelf = (kind, extra = '') => openPopout(kind, K.SELF_CODE, K.SELF_TITLES[kind], sizeOf(kind), true, null, extra);

export const openRoomsWindow = () => openSelf('rooms');
export const openConnectionsWindow = () => openSelf('connections');
export const openAddFriendWindow = () => openSelf('addfriend');
export const openLeaderboardWindow = () => openSelf('leaderboard');
export const openWalletWindow = () => openSelf('wallet');
export const openSettingsWindow = () => openSelf('settings');
export const openEditProfileWindow = () => openSelf('editprofile');
export const openMembersWindow = () => openSelf('members');
export const openSubscriptionsWindow = () => (isAdminOrDeveloper() ? openSelf('subscriptions') : Promise.resolve(null));
export const openAuditLogsWindow = () => (isAdminOrDeveloper() ? openSelf('auditlogs') : Promise.resolve(null));
export const openWhatsNewWindow = (tab) => openSelf('whatsnew', tab ? K.paramText([['tab', tab]]) : '');

export function openProfileWindow(userId, name, colour, crown, subTier) {
  const params = [];
  if (name) params.push(['name', name]);
  if (colour) params.push(['color', colour]);
  if (crown) params.push(['crown', crown]);
  if (subTier) params.push(['subTier', subTier]);
  return openPopout('profile', String(userId), name ? name + '’s Profile' : 'Profile', sizeOf('profile'), true, null,
    K.paramText(params));
}

// The two media pages have windows of their own (no socket): an open one comes forward. Answers
// true when a window could be handled.
async function openPageWindow(label, options, tag) {
  if (!hostWindowFactory()) return false;
  const found = await lookUp(label, '[' + tag + '] window lookup failed');
  if (found.failed) return false;
  if (found.win) {
    await raise(found.win);
    return true;
  }
  const win = await createWindow(label, {
    decorations: false, transparent: false, shadow: true, resizable: true, center: true, focus: true, theme: windowTheme(),
    ...options,
  }, '[' + tag + '] window failed to open');
  return !!win;
}

export const openAvSettingsWindow = () => openPageWindow('avsettings-main', {
  url: 'av-settings.html', title: 'Audio & Video Settings', width: 780, height: 560, minWidth: 520, minHeight: 420,
}, 'AVSettings');

export const openSoundCardWindow = () => openPageWindow('avsettings-soundcard', {
  url: 'sound-card.html', title: 'Sound Card', width: 440, height: 680, minWidth: 340, minHeight: 420,
}, 'SoundCard');

export async function openServicesWindow(roomCode, tab) {
  if (!hostWindowFactory()) {
    callHook('showServicesModal', roomCode || '');
    if (tab) callHook('selectServicesTab', tab);
    return null;
  }
  const label = K.popoutLabel('services', K.SELF_CODE);
  const found = await lookUp(label, 'services popout lookup failed');
  if (found.failed) return null;
  if (found.win) {
    await raise(found.win);
    quiet(emitTo(label, 'zorvchat-services-retarget', { code: roomCode || '', tab: tab || '' }));
    return found.win;
  }
  const params = [['room', roomCode || '']];
  if (tab) params.push(['tab', tab]);
  return createWindow(label, popoutOptions('services', 'Services', sizeOf('services'), {
    url: K.popoutUrl('services', K.SELF_CODE, params),
  }), 'services popout window failed to open');
}

function emitTo(label, event, payload) {
  const bus = hostEvents();
  if (!bus || typeof bus.emitTo !== 'function') return Promise.resolve();
  try {
    return Promise.resolve(bus.emitTo(label, event, payload));
  } catch {
    return Promise.resolve();
  }
}

export function walletTotalCoins() {
  if (hasHook('walletTotalCoins')) return Number(callHook('walletTotalCoins')) || 0;
  const w = S._myWallet || {};
  return Math.floor((Number(w.balance) || 0) / 100) + (Number(w.coins) || 0);
}

export function giftTarget(kind, userId, name, tier, roomCode) {
  return {
    kind: kind || '',
    uid: userId === undefined || userId === null ? '' : String(userId),
    name: name || '',
    tier: tier || '',
    code: roomCode || '',
    bal: walletTotalCoins(),
  };
}

export async function createGiftWindow(target, visible) {
  const label = K.popoutLabel('gift', K.SELF_CODE);
  const url = K.popoutUrl('gift', K.SELF_CODE, [['giftKind', target.kind], ['targetUserId', target.uid],
    ['name', target.name], ['tier', target.tier], ['room', target.code], ['bal', target.bal]]);
  return createWindow(label, popoutOptions('gift', K.giftTitle(target.kind), sizeOf('gift'), {
    url, flags: { visible: !!visible, focus: !!visible },
  }), 'gift popout window failed to open');
}

export async function openGiftWindow(kind, userId, name, tier, roomCode) {
  const target = giftTarget(kind, userId, name, tier, roomCode);
  if (!hostWindowFactory()) {
    callHook('showGiftModal', target);
    return null;
  }
  const label = K.popoutLabel('gift', K.SELF_CODE);
  const found = await lookUp(label, 'gift popout lookup failed');
  if (found.failed) return null;
  if (found.win) {
    // The window may still be loading: aim it a few times during the first second.
    for (const ms of [0, 200, 500, 1000]) setTimeout(() => quiet(emitTo(label, 'zorvchat-gift-retarget', target)), ms);
    setTimeout(() => quiet(raise(found.win)), 40);
    return found.win;
  }
  return createGiftWindow(target, true);
}

// Creates the gift window hidden in advance, so that it opens at once when asked for.
export async function precreateGiftWindow(forced = false) {
  if (S.isPopout || !hostWindowFactory()) return null;
  if (!forced && window.__liteMode) return null;
  const found = await lookUp(K.popoutLabel('gift', K.SELF_CODE), 'gift popout lookup failed');
  if (found.failed || found.win) return null;
  return createGiftWindow(giftTarget('color', '', '', '', ''), false);
}

// Closes every window but the main one (at logout).
export async function closeAllPopouts() {
  if (!hostWindowFactory()) return;
  let all = [];
  try {
    all = await HostWindow.getAll();
  } catch {
    return;
  }
  await Promise.all(all.filter((w) => w && w.label !== K.MAIN_LABEL).map((w) => quiet(w.close())));
}
