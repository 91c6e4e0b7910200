// The room window's voice section: who is on the mic (host and podcast guests), the stage
// buttons, the level meter, the room volume with its speaker mute, the settings and FX buttons.
// Names, pictures and colours of other users reach the page as text nodes, checked addresses
// and checked colours only.
import { S, localGet, localSet } from '../state.js';
import { callHook } from '../hooks.js';
import { catalogIconHtml, injectStyle, safeMediaUrl, validHexColor } from '../helpers.js';
import { memberNameColor } from '../rooms/index.js';
import { openServicesWindow } from '../windows/index.js';
import * as R from './rules.js';

const roomEl = (code, base) => document.getElementById(base + '-' + code);
const channelOf = (code) => (S.channels || []).find((c) => c && c.code === code) || null;
const uidOf = () => (S.user ? S.user.id : '');
const engineOf = (code) => {
  const v = S.roomVoices[code];
  return v && v.inVoice ? v : null;
};

const local = {
  lastMarkup: {},
  muted: {},        // code -> speaker muted flag
  savedVolume: {},  // code -> volume before muting
  podTimers: {},    // code -> Map(userId -> timer)
  podSpeaking: {},  // code -> Set(userId)
  talking: {},      // code -> Set(userId or 'self')
  wired: new Set(),
  stageDisabled: {}, // code -> {raise, lock, mute}
};

const CSS = `
.room-float-voice{border-bottom:1px solid var(--border,#333);padding:6px 8px;display:flex;flex-direction:column;gap:6px}
.room-float-voice-section .muted-text{font-size:12px;color:var(--text-muted,#999);padding:4px 2px}
.voice-user-item{display:flex;align-items:center;gap:6px;padding:4px;border-radius:6px}
.voice-user-item.talking{box-shadow:0 0 0 2px #2ecc71 inset}
.voice-user-item .voice-dot{width:8px;height:8px;border-radius:50%;background:var(--voice-dot-color,#2ecc71)}
.pod-av{position:relative;width:30px;height:30px;border-radius:50%;background:var(--pod-av-bg,#555);color:#fff;display:flex;align-items:center;justify-content:center;font-weight:700;flex:none;overflow:hidden}
.pod-av img{width:100%;height:100%;object-fit:cover}
.pod-av-cam,.pod-av-mute{position:absolute;font-size:10px;bottom:-2px}.pod-av-cam{left:-2px}.pod-av-mute{right:-2px}
.voice-user-item .voice-name{font-weight:700;flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.voice-user-item .pod-tag{font-size:10px;padding:0 5px;border-radius:8px;background:rgba(127,127,127,.25)}
.voice-user-item button{background:none;border:0;color:inherit;cursor:pointer;padding:0 2px}
.pod-head{display:flex;gap:6px;align-items:center;font-size:11px}.pod-live{color:#e74c3c;font-weight:700}
.room-float-sb-mic-level{display:flex;align-items:center;gap:6px}
.room-float-sb-mic-visualizer{flex:1;height:4px;background:rgba(127,127,127,.25);border-radius:2px;overflow:hidden}
.mic-level-fill{height:100%;width:0;background:#2ecc71}
.room-float-sb-audio-bars{display:flex;align-items:flex-end;gap:1px;height:20px}
.room-float-sb-audio-bars span{width:3px;background:#2ecc71;height:0}
.room-float-sb-audio-bars span[data-zone=mid]{background:#f1c40f}.room-float-sb-audio-bars span[data-zone=high]{background:#e74c3c}
.room-float-mic-panel{display:flex;flex-wrap:wrap;gap:4px;position:relative}
.room-float-mic-panel button{border:0;border-radius:4px;padding:4px 8px;font-size:11px;font-weight:700;cursor:pointer;background:rgba(127,127,127,.2);color:inherit}
.room-float-mic-panel button:disabled{opacity:.5;cursor:not-allowed}
.room-float-mic-panel button.activated{background:#f39c12;color:#fff}.room-float-mic-panel button.mic-owner{background:#e74c3c;color:#fff}
.room-float-mic-panel button.muted{background:#c0392b;color:#fff}
.room-float-sb-vol-container{display:none;position:absolute;z-index:5;background:var(--bg-secondary,#2b2d31);padding:6px;border-radius:6px;gap:6px;align-items:center}
.room-float-sb-vol-container.visible{display:flex}
.co-mic-invite{position:fixed;left:50%;transform:translateX(-50%);bottom:140px;width:340px;max-width:calc(100vw - 32px);background:var(--bg-secondary,#2b2d31);color:var(--text,#eee);border-radius:10px;padding:12px;box-shadow:0 8px 30px rgba(0,0,0,.4)}
.co-mic-invite .cmi-buttons{display:flex;gap:8px;justify-content:flex-end;margin-top:8px}
.co-mic-invite .cmi-note{font-size:12px;opacity:.8;margin-top:4px}
`;

const h = (tag, attrs = {}, ...children) => {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'style') for (const [p, val] of Object.entries(v)) el.style.setProperty(p, val);
    else el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) if (c) el.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  return el;
};

// The section and the stage buttons, added once to the room's sidebar.
export function ensureVoiceDom(code) {
  injectStyle('zc-voice-css', CSS);
  if (roomEl(code, 'room-float-voice')) return true;
  const sidebar = roomEl(code, 'room-float-sidebar');
  if (!sidebar) return false;
  const btn = (id, label, extra = {}) => h('button', { type: 'button', id: id + '-' + code, ...extra }, label);
  const bars = h('div', { class: 'room-float-sb-audio-bars', id: 'room-float-sb-audio-bars-' + code });
  for (let i = 0; i < 20; i++) bars.appendChild(h('span', { 'data-index': i, 'data-zone': i < 7 ? 'low' : i < 14 ? 'mid' : 'high' }));
  const box = h('div', { class: 'room-float-voice', id: 'room-float-voice-' + code },
    h('div', { class: 'room-float-voice-section', id: 'room-float-voice-section-' + code },
      h('div', { class: 'room-float-voice-users', id: 'room-float-voice-users-' + code })),
    h('div', { class: 'room-float-sb-mic-level', id: 'room-float-sb-mic-level-' + code, style: { display: 'none' } },
      h('div', { class: 'room-float-sb-mic-visualizer', id: 'room-float-sb-mic-visualizer-' + code }, h('div', { class: 'mic-level-fill' })), bars),
    h('div', { class: 'room-float-mic-panel', id: 'room-float-mic-panel-' + code },
      btn('room-float-sb-lock', '🎙️ LOCK', { disabled: true }),
      btn('room-float-sb-selfmute', '🎤 MUTE MIC', { disabled: true }),
      btn('room-float-sb-raise', '✋ RAISE', { disabled: true }),
      btn('room-float-sb-jump', '⚡ SNATCH', { disabled: true }),
      btn('room-float-sb-leave', '↻ LEAVE', { title: 'Leave voice' }),
      btn('room-float-voice-join', 'Join Voice', { hidden: true, style: { display: 'none' } }),
      btn('room-float-sb-vol-toggle', '', { class: 'room-float-sb-vol-toggle', title: 'Room volume' }),
      btn('room-float-sb-mute-btn', '🔈', { title: 'Mute current speaker' }),
      btn('room-float-sb-settings', '⚙️', { class: 'room-float-sb-settings', title: 'Audio & video settings' }),
      h('div', { class: 'room-float-sb-vol-container', id: 'room-float-sb-vol-container-' + code },
        h('input', { type: 'range', min: 0, max: 100, id: 'room-float-sb-vol-slider-' + code, 'aria-label': 'Room volume' }),
        h('span', { id: 'room-float-sb-vol-value-' + code }, '100%'))));
  const head = sidebar.querySelector('.room-float-sidebar-head');
  sidebar.insertBefore(box, head || sidebar.firstChild);
  // The voice section lives in the sidebar, so the tab that hides it sits in the header.
  const header = roomEl(code, 'room-float-header');
  if (header) {
    const tab = btn('room-float-voice-tab', '🎙️', { class: 'room-float-btn room-float-voice-tab active',
      title: 'Show or hide the voice and members', 'aria-label': 'Voice', 'aria-pressed': 'true' });
    header.insertBefore(tab, roomEl(code, 'room-float-fav-btn'));
  }
  roomEl(code, 'room-float-sb-vol-toggle').appendChild(h('span', { class: 'room-volume-icon' }, '🔊'));
  return true;
}

// 1. Drawing.

function rosterOf(code) {
  return S.voiceRosters[code] || { users: [], micOwnerId: null, queue: [], camUsers: [] };
}

function memberOf(code, id) {
  return (S.roomOnlineUsers[code] || []).find((m) => Number(m.id) === Number(id)) || null;
}

function userRow(code, u, kind, { engine, roster }) {
  const id = Number(u.id);
  const self = S.user && id === Number(S.user.id);
  const m = { ...u, ...(memberOf(code, id) || {}) };
  const color = validHexColor(memberNameColor(code, id)) || validHexColor(m.subColor) || '#8e9297';
  // Others' mute comes from the server's roster; the own one from the engine, at once.
  const muted = self && engine ? !!engine.isMuted : u.isMuted === true;
  const cam = (roster.camUsers || []).map(Number).includes(id);
  const display = String(callHook('withNickname', id, m.displayName || m.display_name || m.username) || m.displayName || m.display_name || m.username || '');
  const letter = (display || '?').charAt(0).toUpperCase() || '?';
  const pic = safeMediaUrl(m.avatar || '');
  const av = h('span', { class: 'pod-av', style: { '--pod-av-bg': color } }, pic ? h('img', { src: pic, loading: 'lazy', alt: '' }) : letter);
  if (cam) av.appendChild(h('span', { class: 'pod-av-cam', title: 'Camera On' }, '📷'));
  if (muted) av.appendChild(h('span', { class: 'pod-av-mute', title: 'Muted' }, '🔇'));
  const row = h('div', {
    class: 'user-item voice-user-item ' + (kind === 'host' ? 'pod-host' : 'co-mic-user') + (self ? ' is-self' : '') + (muted ? ' is-muted' : ''),
    'data-user-id': id,
  },
  h('span', { class: 'voice-dot', style: { background: color, '--voice-dot-color': color } }), av);
  if (kind === 'host') {
    const badge = h('span', { class: 'voice-badge mic-owner-badge', title: 'Mic Owner', 'data-catalog-icon': 'mic_owner', 'data-icon-fallback': '🎙️' });
    badge.innerHTML = catalogIconHtml('mic_owner', '🎙️');
    row.appendChild(badge);
  }
  row.appendChild(h('span', { class: 'voice-name', style: { color } }, display || 'User'));
  if (cam) row.appendChild(h('span', { class: 'voice-badge mic-cam-on', title: 'Camera On' }, '📷'));
  row.appendChild(h('span', { class: 'pod-tag' }, kind === 'host' ? 'Host' : 'Guest'));
  if (kind === 'guest' && self) row.appendChild(h('button', { type: 'button', class: 'co-mic-leave-btn', title: 'Leave mic' }, '✕'));
  else if (!self) row.appendChild(h('button', { type: 'button', class: 'mic-gift-btn', title: 'Send a Gift' }, '🎁'));
  return row;
}

function buildSection(code) {
  const roster = S.voiceRosters[code];
  const r = rosterOf(code);
  const engine = engineOf(code);
  const frag = h('div');
  const users = Array.isArray(r.users) ? r.users : [];
  const owner = R.toId(r.micOwnerId);
  const host = owner !== null ? users.find((u) => Number(u.id) === owner) : null;
  if (!host) {
    if (roster) frag.appendChild(h('div', { class: 'muted-text' }, 'Lock on Mic to use Voice'));
    return frag;
  }
  const hostRow = userRow(code, host, 'host', { engine, roster: r });
  const guestIds = engine ? engine.getCoMicIds().filter((id) => id !== owner) : [];
  const guests = guestIds.map((id) => users.find((u) => Number(u.id) === id)).filter(Boolean);
  if (!guests.length) {
    frag.appendChild(hostRow);
    return frag;
  }
  frag.appendChild(h('div', { class: 'pod-head' }, h('span', { class: 'pod-live' }, 'On air'), h('span', { class: 'pod-title' }, 'Podcast'),
    h('span', { class: 'pod-count' }, (guests.length + 1) + ' on mic'), h('span', { class: 'pod-speaking' })));
  const seats = h('div', { class: 'pod-seats' }, hostRow);
  for (const g of guests) seats.appendChild(userRow(code, g, 'guest', { engine, roster: r }));
  frag.appendChild(seats);
  return frag;
}

// Keyed merge: rows with data-user-id keep their nodes (no flicker of pictures).
export function mergeChildren(target, source) {
  const keyOf = (n) => (n.nodeType === 1 && n.hasAttribute('data-user-id') ? n.tagName + ':' + n.getAttribute('data-user-id') : null);
  const keyed = new Map();
  for (const c of Array.from(target.childNodes)) {
    const k = keyOf(c);
    if (k) keyed.set(k, c);
  }
  const wanted = Array.from(source.childNodes);
  let i = 0;
  for (const s of wanted) {
    const k = keyOf(s);
    let cur = target.childNodes[i] || null;
    if (k) {
      const keep = keyed.get(k);
      if (keep) {
        keyed.delete(k);
        if (keep !== cur) target.insertBefore(keep, cur);
        mergeNode(keep, s);
      } else target.insertBefore(s.cloneNode(true), cur);
    } else if (cur && !keyOf(cur) && cur.nodeType === s.nodeType && cur.nodeName === s.nodeName) {
      mergeNode(cur, s);
    } else target.insertBefore(s.cloneNode(true), cur);
    i++;
  }
  while (target.childNodes.length > wanted.length) target.removeChild(target.lastChild);
}

function mergeNode(cur, s) {
  if (s.nodeType === 3) {
    if (cur.nodeValue !== s.nodeValue) cur.nodeValue = s.nodeValue;
    return;
  }
  for (const a of Array.from(cur.attributes)) if (!s.hasAttribute(a.name)) cur.removeAttribute(a.name);
  for (const a of Array.from(s.attributes)) if (cur.getAttribute(a.name) !== a.value) cur.setAttribute(a.name, a.value);
  mergeChildren(cur, s);
}

export function renderVoicePanel(code) {
  if (typeof document === 'undefined' || !ensureVoiceDom(code)) return;
  const ch = channelOf(code);
  const section = roomEl(code, 'room-float-voice-section');
  section.style.display = ch && Number(ch.voice_enabled) === 0 ? 'none' : '';
  const list = roomEl(code, 'room-float-voice-users');
  const built = buildSection(code);
  const markup = built.innerHTML;
  if (markup !== local.lastMarkup[code]) {
    local.lastMarkup[code] = markup;
    mergeChildren(list, built);
  }
  applyTalkingMarks(code);
  renderStageButtons(code);
  renderVolume(code);
  callHook('refreshHandCount', code);
  const r = rosterOf(code);
  const lvl = roomEl(code, 'room-float-sb-mic-level');
  if (lvl) lvl.style.display = R.toId(r.micOwnerId) !== null ? '' : 'none';
}

function setButton(b, st) {
  if (!b) return;
  b.textContent = st.label;
  b.disabled = !st.enabled;
  b.className = st.cls.join(' ');
  if (st.title) b.title = st.title;
  else b.removeAttribute('title');
}

function renderStageButtons(code) {
  const v = engineOf(code);
  const ch = channelOf(code);
  const roster = rosterOf(code);
  const owner = v ? v.micOwnerId : R.toId(roster.micOwnerId);
  const me = S.user ? Number(S.user.id) : null;
  const states = R.toolbarStates({
    inVoice: !!v, holds: !!v && owner === me && owner !== null, otherHolds: owner !== null && owner !== me,
    armed: !!v && v.isJumpActivated(), handRaised: !!v && v.isHandRaised, snatchEnabled: !(ch && Number(ch.snatch_enabled) === 0),
    muted: !!v && v.isMuted,
  });
  const dis = local.stageDisabled[code] || {};
  if (dis.lock) states.lock.enabled = false;
  if (dis.mute) states.selfmute.enabled = false;
  if (dis.raise) states.raise.enabled = false;
  setButton(roomEl(code, 'room-float-sb-lock'), states.lock);
  setButton(roomEl(code, 'room-float-sb-selfmute'), states.selfmute);
  setButton(roomEl(code, 'room-float-sb-raise'), states.raise);
  setButton(roomEl(code, 'room-float-sb-jump'), states.jump);
  const leave = roomEl(code, 'room-float-sb-leave');
  if (leave) leave.disabled = false;
}

// Room settings and restrictions switch the stage buttons off: flags micOff, queueOff, restricted.
export function setStageSwitches(code, flags) {
  const f = { ...(local.stageDisabled[code] || {}), ...flags };
  local.stageDisabled[code] = f;
  f.lock = !!(f.micOff || f.restricted);
  f.mute = f.lock;
  f.raise = !!(f.micOff || f.queueOff || f.restricted);
  renderStageButtons(code);
}

// 2. Talking marks and pod speaking.

export function setTalking(code, who, on) {
  const set = local.talking[code] || (local.talking[code] = new Set());
  if (on) set.add(who);
  else set.delete(who);
  applyTalkingMarks(code);
}

function applyTalkingMarks(code) {
  const list = roomEl(code, 'room-float-voice-users');
  if (!list) return;
  const talking = local.talking[code] || new Set();
  const pod = local.podSpeaking[code] || new Set();
  const me = S.user ? Number(S.user.id) : null;
  const names = [];
  for (const row of list.querySelectorAll('.voice-user-item')) {
    const id = Number(row.dataset.userId);
    const on = talking.has(id) || (id === me && talking.has('self')) || pod.has(id);
    row.classList.toggle('talking', on);
    if (on) names.push(row.querySelector('.voice-name') ? row.querySelector('.voice-name').textContent : '');
  }
  const label = list.querySelector('.pod-speaking');
  if (label) {
    label.textContent = R.podSpeakingLabel(names);
    label.dataset.n = String(names.length);
  }
}

export function applyPodSpeaking(p) {
  if (!p || typeof p.channelCode !== 'string') return;
  const code = p.channelCode;
  const id = R.toId(p.userId);
  if (id === null || (S.user && id === Number(S.user.id))) return;
  const set = local.podSpeaking[code] || (local.podSpeaking[code] = new Set());
  const timers = local.podTimers[code] || (local.podTimers[code] = new Map());
  clearTimeout(timers.get(id));
  if (p.speaking) {
    set.add(id);
    timers.set(id, setTimeout(() => {
      set.delete(id);
      applyTalkingMarks(code);
    }, 4500));
  } else set.delete(id);
  applyTalkingMarks(code);
}

// 3. The meter.

let meterTimer = null;
let meterTick = 0;
const meterShown = {};
const recovery = {};

export function roomMicLevel(v) {
  const ids = [v.micOwnerId, ...v.getCoMicIds()].filter((id) => id !== null);
  let best = 0;
  for (const id of new Set(ids)) {
    const lv = id === v.localId ? (v.isMuted ? 0 : v.getMicLevel()) : v.getUserAudioLevel(id);
    best = Math.max(best, lv || 0);
  }
  return best;
}

export function voiceMeterLoop() {
  if (meterTimer) return;
  meterTimer = setInterval(() => {
    const codes = Object.keys(S.roomVoices).filter((c) => engineOf(c));
    if (!codes.length) {
      clearInterval(meterTimer);
      meterTimer = null;
      return;
    }
    meterTick++;
    const anyOwner = codes.some((c) => S.roomVoices[c].micOwnerId !== null);
    if (!anyOwner && meterTick % 4) return;
    for (const code of codes) {
      const v = S.roomVoices[code];
      const st = S.roomModalStates[code];
      if (!st || !st.visible || document.hidden) continue;
      if (v.micOwnerId !== null && v.micOwnerId !== v.localId) visualRecovery(code, v);
      drawMeter(code, roomMicLevel(v));
    }
  }, 60);
}

function visualRecovery(code, v) {
  const rec = recovery[code] || (recovery[code] = { n: 0, owner: null, running: false });
  const level = v.analysers.has(v.micOwnerId) ? v.getUserAudioLevel(v.micOwnerId) : 0;
  if (level > 0) {
    rec.n = 0;
    return;
  }
  rec.n++;
  const ownerChanged = rec.owner !== v.micOwnerId;
  rec.owner = v.micOwnerId;
  if (rec.running || !(ownerChanged || rec.n % 16 === 0)) return;
  rec.running = true;
  let tries = 0;
  const t = setInterval(() => {
    tries++;
    if (!v.inVoice || v.getUserAudioLevel(v.micOwnerId) > 0 || tries >= 50) {
      clearInterval(t);
      rec.running = false;
      return;
    }
    v.ensureAudioPlayback();
  }, 300);
}

function drawMeter(code, level) {
  const rounded = Math.round(level);
  if (meterShown[code] === rounded) return;
  meterShown[code] = rounded;
  const bars = roomEl(code, 'room-float-sb-audio-bars');
  const { lit, height } = R.meterBars(level);
  if (bars) {
    for (const b of bars.children) {
      const on = Number(b.dataset.index) < lit;
      b.style.height = on ? height + 'px' : '0px';
      b.classList.toggle('active', on);
    }
  }
  const vis = roomEl(code, 'room-float-sb-mic-visualizer');
  const fill = vis && vis.querySelector('.mic-level-fill');
  if (fill) fill.style.width = Math.max(0, Math.min(100, level)) + '%';
}

// 4. Volume.

function volumeOf(code) {
  const uid = uidOf();
  return R.storedVolume(localGet(R.volumeKey(uid, code)), localGet(R.lastVolumeKey(uid)));
}

function renderVolume(code) {
  const vol = volumeOf(code);
  const slider = roomEl(code, 'room-float-sb-vol-slider');
  if (slider) slider.value = String(vol);
  showVolume(code, vol);
  const v = engineOf(code);
  if (v && Math.abs(v._masterVolume - vol / 100) > 0.001) v.setMasterVolume(vol / 100);
  const mute = roomEl(code, 'room-float-sb-mute-btn');
  if (mute) {
    mute.classList.toggle('muted', !!local.muted[code]);
    mute.title = local.muted[code] ? 'Unmute current speaker' : 'Mute current speaker';
  }
}

function showVolume(code, vol) {
  const label = roomEl(code, 'room-float-sb-vol-value');
  if (label) label.textContent = vol + '%';
  const t = roomEl(code, 'room-float-sb-vol-toggle');
  const icon = t && t.querySelector('.room-volume-icon');
  if (icon) icon.textContent = R.volumeIcon(vol);
}

function setVolume(code, vol) {
  const uid = uidOf();
  localSet(R.volumeKey(uid, code), String(vol));
  if (vol > 0) localSet(R.lastVolumeKey(uid), String(vol));
  const slider = roomEl(code, 'room-float-sb-vol-slider');
  if (slider) slider.value = String(vol);
  showVolume(code, vol);
  const v = S.roomVoices[code];
  if (v) v.setMasterVolume(vol / 100);
}

export function toggleSpeakerMute(code) {
  if (local.muted[code]) {
    const back = local.savedVolume[code] || 100;
    setVolume(code, back);
  } else {
    const cur = volumeOf(code);
    local.savedVolume[code] = cur === 0 ? 100 : cur;
    const uid = uidOf();
    localSet(R.volumeKey(uid, code), '0');
    const slider = roomEl(code, 'room-float-sb-vol-slider');
    if (slider) slider.value = '0';
    showVolume(code, 0);
    const v = S.roomVoices[code];
    if (v) v.setMasterVolume(0);
  }
  local.muted[code] = !local.muted[code];
  const b = roomEl(code, 'room-float-sb-mute-btn');
  if (b) {
    b.classList.toggle('muted', local.muted[code]);
    b.title = local.muted[code] ? 'Unmute current speaker' : 'Mute current speaker';
  }
}

export function resetRoomSpeakerMute(code) {
  delete local.muted[code];
  delete local.savedVolume[code];
}

// 5. Wiring, once per room.

export function bindVoiceToolbar(code, actions) {
  if (local.wired.has(code) || !ensureVoiceDom(code)) return;
  local.wired.add(code);
  const on = (id, fn) => {
    const b = roomEl(code, id);
    if (b) b.addEventListener('click', (e) => fn(e, b));
  };
  on('room-float-voice-join', () => actions.join(code));
  on('room-float-sb-lock', () => actions.toggleMicLock(code));
  on('room-float-sb-selfmute', () => actions.toggleSelfMute(code));
  on('room-float-sb-raise', () => actions.toggleRaiseHand(code));
  on('room-float-sb-jump', () => actions.toggleSnatch(code));
  on('room-float-sb-leave', () => actions.refresh(code));
  on('room-float-sb-mute-btn', () => toggleSpeakerMute(code));
  on('room-float-voice-tab', (e, b) => {
    const sidebar = roomEl(code, 'room-float-sidebar');
    if (!sidebar) return;
    const show = sidebar.style.display === 'none';
    sidebar.style.display = show ? '' : 'none';
    b.setAttribute('aria-pressed', show ? 'true' : 'false');
    b.classList.toggle('active', show);
  });
  const settings = roomEl(code, 'room-float-sb-settings');
  settings.addEventListener('click', (e) => {
    e.stopImmediatePropagation();
    if (typeof window.__openAvSettingsWindow === 'function') window.__openAvSettingsWindow();
  }, true);
  const box = roomEl(code, 'room-float-sb-vol-container');
  const toggle = roomEl(code, 'room-float-sb-vol-toggle');
  toggle.addEventListener('click', (e) => {
    e.stopPropagation();
    const open = !box.classList.contains('visible');
    box.classList.toggle('visible', open);
    toggle.classList.toggle('active', open);
  });
  const st = S.roomModalStates[code];
  const outside = (e) => {
    if (!box.classList.contains('visible') || box.contains(e.target) || toggle.contains(e.target)) return;
    box.classList.remove('visible');
    toggle.classList.remove('active');
  };
  document.addEventListener('click', outside);
  if (st) st.voiceVolDocClick = outside;
  const slider = roomEl(code, 'room-float-sb-vol-slider');
  slider.addEventListener('input', () => {
    const vol = Math.max(0, Math.min(100, parseInt(slider.value, 10) || 0));
    setVolume(code, vol);
  });
  const list = roomEl(code, 'room-float-voice-users');
  list.addEventListener('click', (e) => {
    const row = e.target.closest('.voice-user-item');
    if (!row) return;
    if (e.target.closest('.co-mic-leave-btn')) {
      const v = engineOf(code);
      if (v) v.leaveCoMic();
    } else if (e.target.closest('.mic-gift-btn')) callHook('openMicGift', code, Number(row.dataset.userId));
  });
  list.addEventListener('contextmenu', (e) => {
    const row = e.target.closest('.voice-user-item');
    if (!row) return;
    e.preventDefault();
    callHook('openUserMenu', e, Number(row.dataset.userId), code);
  });
  list.addEventListener('dblclick', (e) => {
    const row = e.target.closest('.voice-user-item');
    if (!row || e.target.closest('button')) return;
    const id = Number(row.dataset.userId);
    if (!S.user || id !== Number(S.user.id)) callHook('openDmWithUser', id);
  });
}

export function forgetPanel(code) {
  local.wired.delete(code);
  delete local.lastMarkup[code];
  delete local.talking[code];
  delete local.podSpeaking[code];
  delete local.stageDisabled[code];
  delete meterShown[code];
  delete recovery[code];
  const timers = local.podTimers[code];
  if (timers) for (const t of timers.values()) clearTimeout(t);
  delete local.podTimers[code];
}

// Enter closes every open room volume pop-up.
export function installEnterCloser() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    let closed = false;
    for (const box of document.querySelectorAll('.room-float-sb-vol-container.visible')) {
      box.classList.remove('visible');
      closed = true;
    }
    if (closed) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
}

// 6. The FX button beside every room settings button, while the sound card is there.
// The sound card (its own script) publishes window.SoundCard: {hidden(), active(), locked(),
// wake(), onChange(fn)}; without it there is no button.

const soundCard = () => {
  const c = typeof window !== 'undefined' ? window.SoundCard : null;
  return c && typeof c.hidden === 'function' && !c.hidden() ? c : null;
};

function fxState(btn, card) {
  const locked = !!card.locked();
  const on = !locked && !!card.active();
  btn.classList.toggle('sc-locked', locked);
  btn.classList.toggle('sc-on', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
  btn.textContent = locked ? '🔒 FX' : '🎚️ FX';
  btn.title = locked ? 'Sound FX needs a plan — get it in Services' : 'Sound card — reverb & vocal effects';
}

export function syncFxButtons() {
  const card = soundCard();
  if (!card) {
    for (const b of document.querySelectorAll('.sc-fx-btn')) b.remove();
    return;
  }
  // The FX button carries the settings button's classes: it is never a settings button itself.
  for (const settings of document.querySelectorAll('.room-float-sb-settings:not(.sc-fx-btn)')) {
    let btn = settings.nextElementSibling;
    if (!btn || !btn.classList.contains('sc-fx-btn')) {
      btn = document.createElement('button');
      btn.type = 'button';
      btn.className = Array.from(settings.classList).filter((c) => c !== 'active').concat('sc-fx-btn').join(' ');
      btn.setAttribute('aria-label', 'Sound card: reverb and vocal effects');
      const code = settings.id.replace(/^room-float-sb-settings-/, '');
      btn.addEventListener('click', () => {
        const c = soundCard();
        if (!c) return;
        if (c.locked()) openServicesWindow(code, 'soundfx');
        else {
          c.wake();
          if (typeof window.__openSoundCardWindow === 'function') window.__openSoundCardWindow();
        }
      });
      settings.after(btn);
    }
    fxState(btn, card);
  }
}

// New settings buttons get their FX button soon; other changes re-check at most every 2 s.
export function installFxButtons() {
  let soon = null;
  let lastSlow = 0;
  const run = () => {
    soon = null;
    syncFxButtons();
  };
  new MutationObserver((recs) => {
    const added = recs.some((r) => Array.from(r.addedNodes).some((n) => n.nodeType === 1 && !n.classList.contains('sc-fx-btn') &&
      (n.classList.contains('room-float-sb-settings') || !!(n.querySelector && n.querySelector('.room-float-sb-settings:not(.sc-fx-btn)')))));
    if (added) {
      clearTimeout(soon);
      soon = setTimeout(run, 150);
    } else if (!soon && Date.now() - lastSlow >= 2000) {
      lastSlow = Date.now();
      soon = setTimeout(run, 150);
    }
  }).observe(document.body, { childList: true, subtree: true });
  const hook = () => {
    const c = window.SoundCard;
    if (c && typeof c.onChange === 'function' && !c.__zcFxHooked) {
      c.__zcFxHooked = true;
      c.onChange(syncFxButtons);
    }
  };
  hook();
  window.addEventListener('zc-soundcard-ready', () => {
    hook();
    syncFxButtons();
  });
  syncFxButtons();
}
