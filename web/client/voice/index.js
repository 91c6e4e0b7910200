// Room voice: the window functions that start and end a room's voice engine, the stage
// toggles the buttons, menus and shortcuts call, the roster the server sends, reconnection,
// the co-mic invitation and the settings other windows write.
import { S } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { getMaxFloatModalZ } from '../helpers.js';
import { ChannelProxy, toId, rosterQueueFresh, handsUpdateFresh } from './rules.js';
import { RoomVoice } from './engine.js';
import { CAPTURE_TIMEOUT_TEXT } from './audio.js';
import * as P from './panel.js';

const joining = new Set();
const refreshing = new Set();
const queueStamps = {};
const handStamps = {};
const connected = () => !!(S.socket && S.socket.connected);
const channelOf = (code) => (S.channels || []).find((c) => c && c.code === code) || null;
const voiceOff = (code) => {
  const ch = channelOf(code);
  return !!ch && Number(ch.voice_enabled) === 0;
};
const later = (fn, ms) => setTimeout(fn, ms);

export function getActiveVoice(code) {
  const v = S.roomVoices[code];
  return v && v.inVoice ? v : null;
}

function rerender(code) {
  P.renderVoicePanel(code);
  callHook('scheduleMemberSidebar', code);
}

function wireEngine(code, v) {
  v.onMicOwnerChanged = () => {
    rerender(code);
    P.voiceMeterLoop();
  };
  v.onCoMicChange = () => rerender(code);
  v.onStageChange = () => P.renderVoicePanel(code);
  v.onTalkingChange = (who, on) => {
    P.setTalking(code, who === 'self' ? 'self' : Number(who), on);
  };
  v.onNotice = (text, type) => showToast(text, type);
  v.onInvite = (p) => showCoMicInvite(code, v, p);
  callHook('wireStreamEngine', code, v);
}

export async function joinRoomVoice(code) {
  if (getActiveVoice(code) || !connected() || joining.has(code)) return null;
  joining.add(code);
  try {
    const stale = S.roomVoices[code];
    if (stale) {
      try {
        stale.leave({ silent: true });
        stale.socket.cleanup();
      } catch {
        /* a broken engine goes anyway */
      }
      delete S.roomVoices[code];
    }
    const proxy = new ChannelProxy(S.socket, code);
    const v = new RoomVoice(proxy, { localUserId: S.user ? S.user.id : null });
    wireEngine(code, v);
    P.bindVoiceToolbar(code, actions);
    let ok = false;
    try {
      ok = await v.join(code);
    } catch (err) {
      console.warn('[RoomVoice] join failed:', err);
    }
    if (!ok) {
      if (v.captureTimedOut) showToast(CAPTURE_TIMEOUT_TEXT, 'error');
      proxy.cleanup();
      P.renderVoicePanel(code);
      return null;
    }
    S.roomVoices[code] = v;
    P.voiceMeterLoop();
    P.renderVoicePanel(code);
    callHook('refreshCameraButton', code);
    S.socket.emit('request-voice-users', { code });
    S.socket.emit('request-online-users', { code });
    return v;
  } finally {
    joining.delete(code);
  }
}

export function leaveRoomVoice(code, opts = {}) {
  const v = S.roomVoices[code];
  if (!v) return;
  try {
    v.leave(opts);
  } finally {
    v.socket.cleanup();
    delete S.roomVoices[code];
    const kept = typeof window !== 'undefined' && window.__lumetKeptCam;
    callHook('streamsVoiceLeft', code, !!(kept && kept.code === code));
    rerender(code);
  }
}

export async function refreshVoice(code, opts = {}) {
  const v = S.roomVoices[code];
  const hadHand = !!(v && v.isHandRaised);
  refreshing.add(code);
  try {
    leaveRoomVoice(code, { keepHand: hadHand, keepCamera: !!opts.keepCamera });
    if (voiceOff(code)) return null;
    await new Promise((r) => later(r, 300));
    const nv = await joinRoomVoice(code);
    if (nv && hadHand) {
      const q = (S.voiceRosters[code] && S.voiceRosters[code].queue) || [];
      const me = S.user ? Number(S.user.id) : null;
      if (q.some((e) => Number(e && e.userId) === me)) nv.isHandRaised = true;
      else nv.raiseHand();
    }
    return nv;
  } finally {
    refreshing.delete(code);
  }
}

// The stage toggles.

const soon = (code) => later(() => P.renderVoicePanel(code), 80);

export function toggleMicLock(code) {
  const v = getActiveVoice(code);
  if (!v) return;
  if (v.isMicOwner()) {
    v.socket.emit('lower-hand', { code });
    v.releaseMicOwnership();
  } else if (v.canEnableMic()) v.claimMicOwnership({ refresh: true });
  P.renderVoicePanel(code);
  soon(code);
}

export function toggleRaiseHand(code) {
  const v = getActiveVoice(code);
  if (!v || v.isMicOwner()) return;
  if (v.isHandRaised) {
    if (!v.isJumpActivated()) v.lowerHand();
  } else v.raiseHand();
  P.renderVoicePanel(code);
  soon(code);
}

export function toggleSnatch(code) {
  const v = getActiveVoice(code);
  if (!v) return;
  let p;
  if (v.isMicOwner()) {
    v.isHandRaised = false;
    v.socket.emit('lower-hand', { code });
    p = v.jumpReleaseMic();
  } else if (v.isJumpActivated()) p = v.jumpDeactivate();
  else p = v.jumpActivate();
  Promise.resolve(p).catch(() => {}).finally(() => P.renderVoicePanel(code));
  P.renderVoicePanel(code);
  soon(code);
}

export function toggleSelfMute(code) {
  const v = getActiveVoice(code);
  if (!v) return;
  v.toggleMute();
  P.renderVoicePanel(code);
}

const actions = {
  join: (code) => joinRoomVoice(code),
  refresh: (code) => refreshVoice(code),
  toggleMicLock, toggleRaiseHand, toggleSnatch, toggleSelfMute,
};

// The co-mic invitation pop-up.

function showCoMicInvite(code, v, p) {
  v.closeInvite();
  const box = document.createElement('div');
  box.className = 'co-mic-invite';
  box.setAttribute('role', 'dialog');
  box.style.zIndex = String(getMaxFloatModalZ() + 1000);
  const line = document.createElement('div');
  line.className = 'cmi-text';
  line.textContent = '🎤 ' + (p.ownerName || 'The mic owner') + ' invited you to join them on the mic';
  const note = document.createElement('div');
  note.className = 'cmi-note';
  note.textContent = '🎧 Use headphones. With speakers, your mic picks up the others and everyone hears an echo.';
  const buttons = document.createElement('div');
  buttons.className = 'cmi-buttons';
  const answer = (accept) => {
    v.closeInvite();
    v.socket.emit('co-mic-respond', { code, accept }, (ack) => {
      if (accept && !(ack && ack.ok)) showToast((ack && ack.error) || 'Could not join the mic', 'error');
    });
  };
  for (const [label, accept] of [['Decline', false], ['Join mic', true]]) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', () => answer(accept));
    buttons.appendChild(b);
  }
  box.append(line, note, buttons);
  document.body.appendChild(box);
  const ms = Number(p.expiresIn) > 0 ? Number(p.expiresIn) : 60000;
  v.pendingInvite = { ownerId: toId(p.ownerId), el: box, timer: later(() => v.closeInvite(), ms) };
}

// The roster from the server.

function lastOwnerRule(code, before, after) {
  if (before !== null && after === null) callHook('setLastMicOwner', code, before);
  else if (after !== null) callHook('setLastMicOwner', code, null);
  const v = S.roomVoices[code];
  const me = S.user ? Number(S.user.id) : null;
  if (v && before === me && after !== me) {
    v.isHandRaised = false;
    v.jumpUsers.delete(me);
  }
  // The engine follows the server, except while its own claim waits for the answer.
  if (v && v.inVoice && v.micOwnerId !== after && !(v.isMicOwner() && !v._micConfirmed)) {
    const had = v.isMicOwner();
    v.setMicOwnerId(after);
    if (had && v.isMicActive) v.deactivateMic();
  }
}

function onVoiceUsersUpdate(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const code = p.channelCode;
  const old = S.voiceRosters[code] || { users: [], micOwnerId: null, queue: [], camUsers: [] };
  const owner = toId(p.micOwnerId);
  lastOwnerRule(code, toId(old.micOwnerId), owner);
  let queue = old.queue || [];
  if (Array.isArray(p.raisedHandQueue) && rosterQueueFresh(p.timestamp, queueStamps[code])) {
    queue = p.raisedHandQueue;
    if (p.timestamp !== undefined) queueStamps[code] = Number(p.timestamp);
  }
  const users = Array.isArray(p.users) ? p.users.filter((u) => u && toId(u.id) !== null) : [];
  const ids = new Set(users.map((u) => Number(u.id)));
  const camUsers = (old.camUsers || []).filter((id) => ids.has(Number(id)));
  S.voiceRosters[code] = { ...old, users, micOwnerId: owner, queue, camUsers };
  callHook('applyRaisedHandQueue', code, queue);
  const st = S.roomModalStates[code];
  if (st && st.visible) rerender(code);
}

function onMicOwnerUpdate(p) {
  if (!p || typeof p.channelCode !== 'string' || !S.voiceRosters[p.channelCode]) return;
  const code = p.channelCode;
  const r = S.voiceRosters[code];
  const owner = toId(p.micOwnerId);
  lastOwnerRule(code, toId(r.micOwnerId), owner);
  r.micOwnerId = owner;
  const st = S.roomModalStates[code];
  if (st && st.visible) rerender(code);
}

function onRaisedHandsUpdate(p) {
  if (!p || typeof p.channelCode !== 'string' || !Array.isArray(p.queue)) return;
  const code = p.channelCode;
  const st = S.roomModalStates[code];
  if (!st || !st.visible) return;
  if (!handsUpdateFresh(p.timestamp, handStamps[code])) return;
  handStamps[code] = Number(p.timestamp);
  queueStamps[code] = Math.max(Number(queueStamps[code] || 0), Number(p.timestamp));
  const r = S.voiceRosters[code] || (S.voiceRosters[code] = { users: [], micOwnerId: null, queue: [], camUsers: [] });
  r.queue = p.queue;
  callHook('applyRaisedHandQueue', code, p.queue);
  P.renderVoicePanel(code);
}

function onRefreshRequested(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const code = p.channelCode;
  if (!getActiveVoice(code) || joining.has(code)) return;
  showToast((p.byName || 'A room moderator') + ' refreshed your voice', 'info');
  refreshVoice(code, { keepCamera: true }).finally(() => P.renderVoicePanel(code));
}

const events = {
  'voice-users-update': onVoiceUsersUpdate,
  'mic-owner-update': onMicOwnerUpdate,
  'raised-hands-update': onRaisedHandsUpdate,
  'mic-locked|mic-unlocked': () => {
    for (const code of Object.keys(S.roomVoices)) if (getActiveVoice(code)) P.renderVoicePanel(code);
  },
  'voice-refresh-requested': onRefreshRequested,
  'pod-speaking-update': P.applyPodSpeaking,
};

// Reconnection.

function voiceDrop() {
  for (const code of Object.keys(S.roomVoices)) {
    const v = S.roomVoices[code];
    if (v.inVoice) {
      v.leave({ silent: true });
      P.renderVoicePanel(code);
    }
  }
}

function voiceOnConnect(wasConnected) {
  for (const code of Object.keys(S.roomVoices)) {
    const v = S.roomVoices[code];
    // The socket is new: the engine's socket view follows it.
    if (v.socket.socket !== S.socket) {
      v.socket.cleanup();
      v.socket = new ChannelProxy(S.socket, code);
      v.bindEvents();
    }
    if (v.pendingReconnect) {
      v.join(code).then((ok) => {
        if (!ok) return leaveRoomVoice(code);
        P.renderVoicePanel(code);
        S.socket.emit('request-voice-users', { code });
        S.socket.emit('request-online-users', { code });
        return null;
      });
    } else if (wasConnected && v.inVoice) {
      v.resumeVoice().then((ok) => {
        if (ok) {
          P.renderVoicePanel(code);
          S.socket.emit('request-voice-users', { code });
        } else refreshVoice(code);
      });
    }
  }
}

function voiceAutoJoinCheck() {
  if (!connected() || !S.user) return;
  const codes = callHook('visibleRoomCodes') || [];
  for (const code of codes) if (!getActiveVoice(code) && !voiceOff(code)) joinRoomVoice(code);
}

// Settings other windows write.

const AV_KEYS = ['lumet_input_device', 'lumet_output_device', 'lumet_cam_device', 'lumet_cam_res', 'lumet_audio_processing',
  'lumet_screen_res', 'lumet_screen_fps'];

export function avSettingsApply(key, value) {
  for (const v of Object.values(S.roomVoices)) {
    if (!v.inVoice) continue;
    try {
      if (key === 'lumet_input_device' || key === 'lumet_audio_processing') {
        let dev = '';
        try {
          dev = localStorage.getItem('lumet_input_device') || '';
        } catch {
          /* storage unavailable */
        }
        v.switchInputDevice(dev);
      } else if (key === 'lumet_output_device') v.switchOutputDevice(value || '');
      else if (key === 'lumet_cam_device' && typeof v.switchCamDevice === 'function') v.switchCamDevice(value || '');
      else if (key === 'lumet_cam_res' && typeof v.setCamResolution === 'function') v.setCamResolution(value === '720' ? 720 : 480);
      else if (key === 'lumet_screen_res' && typeof v.setScreenResolution === 'function') {
        v.setScreenResolution(value === 'source' ? 0 : (parseInt(value, 10) || 720));
      } else if (key === 'lumet_screen_fps' && typeof v.setScreenFrameRate === 'function') v.setScreenFrameRate(parseInt(value, 10) || 30);
    } catch (err) {
      console.warn('[RoomVoice] Applying ' + key + ' failed:', err);
    }
  }
}

// Room switches and restrictions that reach the stage.

function applyMicSettings(code, micOn, queueOn) {
  P.setStageSwitches(code, { micOff: !micOn, queueOff: !queueOn });
  const v = getActiveVoice(code);
  if (!micOn && v && v.isMicOwner()) {
    v.socket.emit('lower-hand', { code });
    v.releaseMicOwnership();
  }
}

// `allowed`: the user's own voice is not restricted in the room.
function applyVoiceRestriction(code, allowed) {
  const restricted = !allowed;
  P.setStageSwitches(code, { restricted });
  const v = getActiveVoice(code);
  if (restricted && v && v.isMicOwner()) {
    v.socket.emit('lower-hand', { code });
    v.releaseMicOwnership();
  }
}

// The user menu's co-mic entry: shown while holding the mic in a podcast room.
function coMicMenuEntry(code, userId, shown) {
  const v = getActiveVoice(code);
  if (!v || !v.isMicOwner() || Number(userId) === v.localId) return null;
  if (!(S.serverSettings && S.serverSettings.co_mic_enabled === 'true')) return null;
  const ch = channelOf(code);
  if (ch && Number(ch.podcast_enabled) === 0) return null;
  if (!v.voiceUsers.has(Number(userId))) return null;
  if (v.isCoMicUser(userId)) {
    return {
      label: '🎤 Remove from mic',
      act: () => v.removeFromMic(Number(userId), (ack) => {
        if (!(ack && ack.ok)) showToast((ack && ack.error) || 'Could not remove from mic', 'error');
      }),
    };
  }
  return {
    label: '🎤 Invite to mic',
    act: () => v.inviteToMic(Number(userId), (ack) => {
      if (ack && ack.ok) showToast('Mic invite sent to ' + shown, 'success');
      else showToast((ack && ack.error) || 'Could not send the invite', 'error');
    }),
  };
}

const hooks = {
  getActiveVoice, joinRoomVoice, leaveRoomVoice, refreshVoice, toggleMicLock, toggleRaiseHand, toggleSnatch, toggleSelfMute,
  renderVoicePanel: P.renderVoicePanel, resetRoomSpeakerMute: P.resetRoomSpeakerMute, voiceDrop, voiceOnConnect, voiceAutoJoinCheck,
  coMicUserIds: (code) => {
    const v = getActiveVoice(code);
    return v ? v.getCoMicIds().filter((id) => id !== v.micOwnerId) : [];
  },
  coMicMenuEntry,
  voiceRefreshing: (code) => refreshing.has(code) || joining.has(code),
  dropSnatchActivation: (code) => {
    const v = S.roomVoices[code];
    if (v) v.jumpUsers.delete(v.localId);
    P.renderVoicePanel(code);
  },
  applyMicSettings, applyVoiceRestriction,
  avSettingsApply,
  destroyRoomFeatures: (code) => {
    P.forgetPanel(code);
    delete queueStamps[code];
    delete handStamps[code];
  },
  wireVoiceToolbar: (code) => P.bindVoiceToolbar(code, actions),
};

export function install(core) {
  core.hooks(hooks);
  core.events(events);
  core.onSignOut(() => {
    for (const code of Object.keys(S.roomVoices)) leaveRoomVoice(code);
  });
  // The sound card is offered only as far as the server's entitlement says: until the tier rules
  // answer, it stays locked.
  core.onConnect(() => {
    if (hasHook('checkSoundCardAccess')) callHook('checkSoundCardAccess');
    else if (typeof window !== 'undefined' && window.SoundCard) window.SoundCard.setAccess(false, false);
  });
  if (typeof window === 'undefined') return;
  P.installEnterCloser();
  if (document.body) P.installFxButtons();
  else document.addEventListener('DOMContentLoaded', P.installFxButtons);
  window.addEventListener('storage', (e) => {
    if (AV_KEYS.includes(e.key)) avSettingsApply(e.key, e.newValue);
  });
  Object.assign(window, {
    getActiveVoice, joinRoomVoice, leaveRoomVoice, refreshVoice, toggleMicLock, toggleRaiseHand, toggleSnatch, toggleSelfMute,
    renderVoicePanel: P.renderVoicePanel, applyPodSpeaking: P.applyPodSpeaking, voiceMeterLoop: P.voiceMeterLoop,
    roomMicLevel: P.roomMicLevel, bindVoiceToolbar: (code) => P.bindVoiceToolbar(code, actions), __avSettingsApply: avSettingsApply,
  });
}
