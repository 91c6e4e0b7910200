// DM video calls: builds the call object of the page script `js/dm-call.js` (window.DmCall) with
// what it needs from this window, opens and draws the call window, and carries the call state,
// commands and notes between the call window and the other windows over the host's event bus.
import { S, saveUser } from '../state.js';
import { api } from '../http.js';
import { hostEvents, currentHostWindow, invokeHost } from '../host.js';
import { callHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { showDialog } from '../dialogs.js';
import { safeMediaUrl, validHexColor } from '../helpers.js';
import { installCallStyles } from './style.js';
import { HostWindow, popoutLabel, popoutUrl, windowTheme, requestWindowAttention } from '../windows/index.js';

const quiet = (p) => Promise.resolve(p).catch(() => undefined);
const isCallWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'dmcall');
const dropEmoji = (text) => String(text || '').replace(/^[^\s\w]+\s+/u, '');

function channelOf(code) {
  return (S.channels || []).find((c) => c && c.code === code) || null;
}

function partnerOf(code) {
  const st = S.dmModalStates && S.dmModalStates[code];
  if (st && st.dmTarget) return st.dmTarget;
  const ch = channelOf(code);
  return ch && ch.is_dm ? ch.dm_target || null : null;
}

const nameOf = (p) => (p && (p.display_name || p.displayName || p.username)) || '';

// The partner as the call window's URL gives it, every part checked before use.
function urlPartner() {
  const q = S.windowParams || {};
  const name = typeof q.name === 'string' ? q.name.slice(0, 64) : '';
  const url = typeof q.avatar === 'string' && q.avatar ? safeMediaUrl(q.avatar) : null;
  return { name, avatar: { url: url || '', color: validHexColor(q.color) || '' } };
}

function partnerName(code) {
  if (isCallWindow() && code === S.windowParams.code) return urlPartner().name;
  return nameOf(partnerOf(code));
}

function partnerAvatar(code) {
  if (isCallWindow() && code === S.windowParams.code) return urlPartner().avatar;
  const p = partnerOf(code);
  if (!p) return null;
  return { url: (p.avatar && safeMediaUrl(p.avatar)) || '', color: validHexColor(p.subColor) || '' };
}

function callLockReason(code) {
  const p = partnerOf(code);
  if (!p || !S.user || Number(p.id) === Number(S.user.id)) return '';
  if (callHook('friendshipState', p.id) === 'accepted') return '';
  return (nameOf(p) || 'This user') + ' only accepts video calls from friends';
}

function canCall() {
  if (S.user && S.user.isAdmin) return true;
  const s = S.serverSettings || {};
  return s.camera_global_enabled !== 'false' && s.voice_global_enabled !== 'false';
}

async function fetchIceServers() {
  const res = await api('/api/ice-servers');
  return res.ok && res.body && Array.isArray(res.body.iceServers) ? res.body.iceServers : null;
}

function toWindows(event, payload) {
  const bus = hostEvents();
  if (bus) quiet(bus.emit(event, payload));
}

async function findWindow(label) {
  try {
    return await HostWindow.getByLabel(label);
  } catch (err) {
    console.error('call window lookup failed', err);
    return undefined;
  }
}

async function raise(win) {
  await quiet(win.unminimize());
  await quiet(win.show());
  await quiet(win.setFocus());
}

// Opens the call window of a DM, or brings it up; one call window at a time.
export async function openCallWindow(code, { incoming = false, name = '', avatar = '', start = false } = {}) {
  if (!currentHostWindow() && !window.HostWindow) return null;
  const label = popoutLabel('dmcall', code);
  const found = await findWindow(label);
  if (found === undefined) return null;
  if (found) {
    await raise(found);
    if (incoming) requestWindowAttention(found);
    return found;
  }
  let all = [];
  try {
    all = await HostWindow.getAll();
  } catch {
    all = [];
  }
  if (all.some((w) => w && typeof w.label === 'string' && w.label.startsWith('dmcall-'))) {
    if (!incoming) showToast('You are already in a call', 'info');
    return null;
  }
  const p = partnerOf(code);
  const shown = nameOf(p) || String(name || '');
  const pic = (p && p.avatar) || avatar || '';
  const colour = (p && validHexColor(p.subColor)) || '';
  const params = [['name', shown], ['avatar', pic], ['color', colour]];
  if (start) params.push(['start', '1']);
  const win = HostWindow(label, {
    url: popoutUrl('dmcall', code, params), title: shown ? 'Video call — ' + shown : 'Video call',
    width: 560, height: 460, minWidth: 360, minHeight: 320, decorations: false, transparent: true, shadow: false,
    resizable: true, theme: windowTheme(), center: true, focus: true, alwaysOnTop: !!incoming,
  });
  if (!win) return null;
  try {
    await (win.created || win);
  } catch (err) {
    console.error('call window failed to open', err);
    return null;
  }
  if (incoming) requestWindowAttention(win);
  return win;
}

async function focusCallWindow(code) {
  const win = await findWindow(popoutLabel('dmcall', code));
  if (win) await raise(win);
}

// ---- the call window ----------------------------------------------------------------------

let pinned = false;
let closing = false;

function ownWindow() {
  return currentHostWindow();
}

function closeWindow() {
  const w = ownWindow();
  if (w && typeof w.destroy === 'function') return quiet(w.destroy());
  if (w && typeof w.close === 'function') return quiet(w.close());
  window.close();
  return undefined;
}

function setPinned(on) {
  pinned = !!on;
  invokeHost('set_window_pinned', { pinned }).then((r) => {
    if (!r.ok) console.error('set_window_pinned failed', r.error);
  });
  const w = ownWindow();
  if (w && typeof w.setAlwaysOnTop === 'function') quiet(w.setAlwaysOnTop(pinned));
}

async function toggleFullscreen() {
  const w = ownWindow();
  if (!w || typeof w.setFullscreen !== 'function') return;
  let on = false;
  try {
    on = await w.isFullscreen();
  } catch {
    on = false;
  }
  quiet(w.setFullscreen(!on));
}

function viewElement() {
  let view = document.getElementById('dmcall-popout-view');
  if (!view) {
    view = document.createElement('div');
    view.id = 'dmcall-popout-view';
    view.className = 'dmcall-popout-view';
    document.body.appendChild(view);
  }
  return view;
}

function renderCallPopout() {
  const call = S.dmCall;
  if (!call || !isCallWindow()) return;
  const code = S.windowParams.code;
  const { name } = urlPartner();
  const title = name ? 'Video call — ' + name : 'Video call';
  document.title = title;
  document.body.classList.add('dmcall-window');
  viewElement().style.display = '';
  S.popoutRendered = true;
  const w = ownWindow();
  if (w) {
    if (typeof w.setTitle === 'function') quiet(w.setTitle(title));
    if (typeof w.onCloseRequested === 'function') {
      quiet(w.onCloseRequested((e) => {
        if (e && typeof e.preventDefault === 'function') e.preventDefault();
        if (closing) return;
        closing = true;
        call.closeFlow();
      }));
    }
    // Another window taking the focus may cover a pinned call: off and on again puts it back.
    if (typeof w.onFocusChanged === 'function') {
      quiet(w.onFocusChanged((e) => {
        if (e && e.payload === false && pinned) quiet(Promise.resolve(w.setAlwaysOnTop(false)).then(() => w.setAlwaysOnTop(true)));
      }));
    }
  }
  window.addEventListener('pagehide', () => call.hangup());
  call.attach(code, { start: S.windowParams.start === '1' });
}

// ---- the engine ---------------------------------------------------------------------------

function makeEngine() {
  const Lib = window.DmCall;
  if (!Lib || typeof Lib.create !== 'function') return null;
  const host = isCallWindow();
  return Lib.create({
    mode: host ? 'host' : 'relay',
    hostEl: () => (host ? viewElement() : null),
    getSelfId: () => (S.user ? S.user.id : null),
    getSelfName: () => (S.user ? S.user.displayName || S.user.username : ''),
    getSelfAvatar: () => ({ url: (S.user && safeMediaUrl(S.user.avatar || '')) || '', color: '' }),
    getModalEl: (code) => document.getElementById('dm-float-modal-' + code),
    getPartnerName: partnerName,
    getPartnerAvatar: partnerAvatar,
    resolveAvatarUrl: (u) => safeMediaUrl(u) || '',
    isAdmin: () => !!(S.user && S.user.isAdmin),
    callLockReason,
    canCall,
    fetchIceServers,
    notify: !S.isPopout,
    openCallWindow,
    focusCallWindow,
    sendCommand: (code, cmd) => toWindows('dmcall-cmd', { code, cmd }),
    publish: (code, snap) => toWindows('dmcall-state', { code, snap: snap || null }),
    closeWindow,
    minimizeWindow: () => {
      const w = ownWindow();
      if (w) quiet(w.minimize());
    },
    focusWindow: () => {
      const w = ownWindow();
      if (w) raise(w);
    },
    setPinned,
    toggleFullscreen,
    onIncoming: () => {
      const w = ownWindow();
      if (!w) return;
      raise(w);
      requestWindowAttention(w);
    },
    confirm: (text) => showDialog({ title: 'Camera unavailable', text, okLabel: 'Send test pattern' }),
    toast: (text, type) => showToast(text, type || 'info'),
    note: (code, text) => toWindows('dmcall-note', { code, text }),
    // The main window records a call note as a notification when that DM has no window.
    noteWithoutWindow: async (code, text) => {
      const win = await findWindow(popoutLabel('dm', code));
      if (!win) showToast(dropEmoji(text), 'info');
    },
  });
}

function listenBus(call) {
  const bus = hostEvents();
  if (!bus || typeof bus.listen !== 'function') return;
  const on = (event, fn) => quiet(bus.listen(event, (e) => {
    const p = e && e.payload;
    if (p && typeof p === 'object') fn(p);
  }));
  if (call.mode === 'host') {
    on('dmcall-cmd', (p) => {
      if (p.code === S.windowParams.code && typeof p.cmd === 'string') call.command(p.code, p.cmd);
    });
    on('dmcall-state-req', () => call.republish());
    return;
  }
  on('dmcall-state', (p) => {
    if (typeof p.code === 'string') call.setRemoteState(p.code, p.snap);
  });
  on('dmcall-note', (p) => {
    if (typeof p.code === 'string' && typeof p.text === 'string') call.onNote(p.code, p.text);
  });
  Promise.resolve().then(() => toWindows('dmcall-state-req', {}));
}

function refreshAllButtons() {
  const call = S.dmCall;
  if (!call) return;
  for (const code of Object.keys(S.dmModalStates || {})) call.refreshButton(code);
}

function mountCallPref() {
  const call = S.dmCall;
  const box = document.getElementById('friends-call-pref');
  if (!call || !box || S.isPopout) return;
  call.mountCallPref(box, (off) => {
    if (S.user) {
      S.user.dmCallsOff = off;
      saveUser();
    }
    if (S.socket && S.socket.connected) S.socket.emit('update-user-privacy-setting', { key: 'dm_calls_off', value: off });
  });
}

export function install(core) {
  const call = makeEngine();
  if (!call) return;
  installCallStyles();
  S.dmCall = call;
  listenBus(call);
  mountCallPref();
  core.hooks({ 'popoutStart:dmcall': renderCallPopout, openCallWindow });
  core.events({
    'dm-call-auto-declined': (p) => {
      if (S.isPopout) return;
      const who = (p && typeof p.fromUsername === 'string' && p.fromUsername) || 'Someone';
      showToast(who + ' tried to video call you — your video calls are off', 'info');
    },
  });
  core.onConnect(() => {
    if (S.user) call.setCallPref(!!S.user.dmCallsOff);
  });
  core.onSetting(['camera_global_enabled', 'voice_global_enabled'], refreshAllButtons);
  core.onSignOut(() => call.hangup());
}
