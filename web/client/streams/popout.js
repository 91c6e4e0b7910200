// The camera and screen pop-outs: the view, and the window's own connection to the stream:
// another user's camera first from this machine's room window over the host's event bus (the
// camera relay), else, and always for screens and one's own streams, from the sharer's room
// window through the server ("stream-window" signalling).
import { S, localGet, localSet } from '../state.js';
import { api } from '../http.js';
import { hostEvents, currentHostWindow } from '../host.js';
import { injectStyle } from '../helpers.js';
import { validHexColor } from '../checks.js';
import { setupPinButton, openViewersWindow } from '../windows/index.js';
import * as R from './rules.js';

const ICE_WAIT_MS = 3000;
const RELAY_WAIT_MS = 1500;
const DIRECT_WAIT_MS = 8000;
const VIDEO_WAIT_RELAY_MS = 8000;
const VIDEO_WAIT_DIRECT_MS = 12000;
const RETRIES = 3;
// No public STUN server is reachable from here by default: without the server's list the
// connection relies on host candidates.
const FALLBACK_ICE = [];
const VOLUMES_KEY = 'lumet_stream_volumes';

const quiet = (p) => Promise.resolve(p).catch(() => undefined);
const log = (...a) => console.log('[StreamPopout]', ...a);

function busEmit(event, payload) {
  const bus = hostEvents();
  if (bus) quiet(bus.emit(event, payload));
}

function busOn(event, fn) {
  const bus = hostEvents();
  if (!bus || typeof bus.listen !== 'function') return;
  quiet(bus.listen(event, (e) => {
    const p = e && e.payload;
    if (p && typeof p === 'object') fn(p);
  }));
}

let current = null;

export const streamWindowEvents = Object.fromEntries(['stream-window-offer', 'stream-window-ice', 'stream-window-closed', 'stream-window-unavailable']
  .map((event) => [event, (p) => { if (current) current.onServer(event, p); }]));

export const relayRequestId = () => 'r' + Date.now().toString(36) + Math.random().toString(36).slice(2, 8).padEnd(6, '0');

function styles() {
  injectStyle('stream-popout-styles', `
body.stream-popout-page{margin:0;background:#000;overflow:hidden}
.stream-popout{position:fixed;inset:0;display:flex;flex-direction:column;background:#000;color:#fff;font:13px system-ui,sans-serif}
.stream-popout-head{display:flex;align-items:center;gap:6px;padding:4px 8px;background:rgba(20,20,24,.92);-webkit-app-region:drag}
.stream-popout-head button{-webkit-app-region:no-drag;background:none;border:0;color:inherit;cursor:pointer;padding:2px 6px;border-radius:4px}
.stream-popout-head button:hover{background:rgba(255,255,255,.12)}
.stream-popout-head button.is-pinned{background:rgba(255,255,255,.2)}
#stream-popout-title{flex:1;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;font-weight:600}
#stream-popout-live{font-size:10px;font-weight:700;background:#e03131;border-radius:3px;padding:0 4px}
.stream-popout-stage{position:relative;flex:1;min-height:0}
#stream-popout-video{width:100%;height:100%;object-fit:contain;background:#000}
#stream-popout-status{position:absolute;left:50%;top:50%;transform:translate(-50%,-50%);background:rgba(0,0,0,.6);padding:6px 12px;border-radius:6px}
#stream-popout-vol-panel{position:absolute;right:8px;top:34px;display:none;align-items:center;gap:6px;background:rgba(20,20,24,.95);padding:6px 8px;border-radius:6px;z-index:5}
#stream-popout-vol-panel.open{display:flex}`);
}

function button(id, text, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  b.textContent = text;
  if (title) b.title = title;
  return b;
}

function storedVolume(uid) {
  const v = R.parseVolumes(localGet(VOLUMES_KEY)).get(String(uid));
  return v === undefined ? 100 : v;
}

function storeVolume(uid, value) {
  const all = R.parseVolumes(localGet(VOLUMES_KEY));
  all.set(String(uid), value);
  const out = Object.create(null);
  for (const [k, v] of all) out[k] = v;
  localSet(VOLUMES_KEY, JSON.stringify(out));
}

const volumeIcon = (v, muted) => (muted || v <= 0 ? '🔇' : v <= 50 ? '🔉' : '🔊');

// The pop-out's connection to its stream.
class StreamLink {
  constructor(view) {
    this.view = view;
    this.code = view.code;
    this.kind = view.kind;
    this.uid = view.uid;
    this.own = view.own;
    this.pc = null;
    this.queue = [];
    this.sharerSocket = null;
    this.reqId = null;
    this.mode = null;
    this.connected = false;
    this.shown = false;
    this.ended = false;
    this.closing = false;
    this.relayTried = false;
    this.retries = RETRIES;
    this.timer = null;
    this.iceServers = FALLBACK_ICE;
  }

  status(text) {
    this.view.setStatus(text);
  }

  async start() {
    this.status('Connecting…');
    this.listen();
    this.iceServers = await Promise.race([
      api('/api/ice-servers').then((r) => (r.ok && r.body && Array.isArray(r.body.iceServers) && r.body.iceServers.length ? r.body.iceServers : FALLBACK_ICE),
        () => FALLBACK_ICE),
      new Promise((r) => setTimeout(() => r(FALLBACK_ICE), ICE_WAIT_MS)),
    ]);
    if (this.ended || this.closing) return;
    this.status('Waiting for camera…');
    this.attempt();
  }

  socket() {
    return S.socket;
  }

  dropRelay(tell) {
    if (this.reqId && tell) busEmit('cam-relay-close', { reqId: this.reqId });
    this.reqId = null;
  }

  attempt() {
    clearTimeout(this.timer);
    this.dropRelay(true);
    if (this.kind === 'cam' && !this.own && hostEvents() && !this.relayTried) {
      this.relayTried = true;
      this.reqId = relayRequestId();
      this.mode = 'relay';
      busEmit('cam-relay-request', { reqId: this.reqId, code: this.code, uid: this.uid });
      this.timer = setTimeout(() => {
        if (!this.reqId || this.pc) return;
        this.dropRelay(true);
        this.askDirect();
      }, RELAY_WAIT_MS);
      return;
    }
    this.askDirect();
  }

  askDirect() {
    clearTimeout(this.timer);
    this.mode = 'direct';
    const s = this.socket();
    if (s) s.emit('stream-window-request', { code: this.code, targetUserId: this.uid, kind: this.kind });
    this.timer = setTimeout(() => this.fail('Camera owner did not respond'), DIRECT_WAIT_MS);
  }

  listen() {
    busOn('cam-relay-offer', (p) => {
      if (p.reqId && p.reqId === this.reqId && p.offer) this.answer(p.offer, 'relay');
    });
    busOn('cam-relay-ice', (p) => {
      if (p.reqId && p.reqId === this.reqId && p.from === 'room' && p.candidate) this.addCandidate(p.candidate);
    });
    busOn('cam-relay-none', (p) => {
      if (!p.reqId || p.reqId !== this.reqId) return;
      this.reqId = null;
      this.askDirect();
    });
    busOn('cam-relay-closed', (p) => {
      if (p.reqId && p.reqId === this.reqId) this.end('Camera ended', 1500);
    });
    busOn('cam-relay-lost', (p) => {
      if (!p.reqId || p.reqId !== this.reqId) return;
      this.reqId = null;
      this.closePc();
      this.connected = false;
      this.status('Reconnecting…');
      clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.relayTried = false;
        this.attempt();
      }, 2000);
    });
  }

  // The server's stream-window events, handed over by the dispatcher.
  onServer(event, p) {
    if (!p || p.code !== this.code || this.closing) return;
    if (event === 'stream-window-offer') {
      if (!p.offer || typeof p.fromSocketId !== 'string' || this.ended) return;
      this.dropRelay(true);
      this.sharerSocket = p.fromSocketId;
      this.answer(p.offer, 'direct');
    } else if (event === 'stream-window-ice') {
      if (p.fromSocketId === this.sharerSocket && p.candidate) this.addCandidate(p.candidate);
    } else if (event === 'stream-window-closed') {
      if (p.fromSocketId === this.sharerSocket) this.end((this.kind === 'screen' ? 'Screen share' : 'Camera') + ' ended', 1500);
    } else if (event === 'stream-window-unavailable') {
      if (!this.connected && this.mode === 'direct') this.end('No longer available', 1800);
    }
  }

  addCandidate(c) {
    if (!this.pc || !this.pc.remoteDescription) {
      this.queue.push(c);
      return;
    }
    this.pc.addIceCandidate(c).catch(() => {});
  }

  closePc() {
    const pc = this.pc;
    this.pc = null;
    if (!pc) return;
    pc.ontrack = pc.onicecandidate = pc.onconnectionstatechange = null;
    try {
      pc.close();
    } catch {
      /* closed */
    }
  }

  async answer(offer, mode) {
    clearTimeout(this.timer);
    this.closePc();
    this.mode = mode;
    if (!this.connected) this.status('Connecting video…');
    let pc;
    try {
      pc = new RTCPeerConnection({ iceServers: this.iceServers });
    } catch (err) {
      log('ICE server list rejected, using STUN only:', err);
      pc = new RTCPeerConnection({ iceServers: FALLBACK_ICE });
    }
    this.pc = pc;
    const early = this.queue.splice(0);
    this.timer = setTimeout(() => this.fail('No video received'), mode === 'relay' ? VIDEO_WAIT_RELAY_MS : VIDEO_WAIT_DIRECT_MS);
    const reqId = this.reqId;
    const to = this.sharerSocket;
    pc.ontrack = (e) => this.view.show(e.streams && e.streams[0] ? e.streams[0] : new MediaStream([e.track]));
    pc.onicecandidate = (e) => {
      if (!e.candidate) return;
      const candidate = e.candidate.toJSON ? e.candidate.toJSON() : e.candidate;
      if (mode === 'relay') busEmit('cam-relay-ice', { reqId, from: 'popout', candidate });
      else if (this.socket()) this.socket().emit('stream-window-ice', { code: this.code, toSocketId: to, candidate });
    };
    pc.onconnectionstatechange = () => {
      if (this.pc !== pc) return;
      if (pc.connectionState === 'failed') {
        if (this.shown && mode === 'direct') {
          this.ended = true;
          this.status('Connection lost');
        } else {
          this.connected = false;
          this.fail('Connection lost');
        }
      } else if (pc.connectionState === 'closed') this.status('Connection lost');
    };
    try {
      await pc.setRemoteDescription(offer);
      for (const c of early) await pc.addIceCandidate(c).catch(() => {});
      for (const c of this.queue.splice(0)) await pc.addIceCandidate(c).catch(() => {});
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      const out = { type: pc.localDescription.type, sdp: pc.localDescription.sdp };
      if (mode === 'relay') busEmit('cam-relay-answer', { reqId, answer: out });
      else if (this.socket()) this.socket().emit('stream-window-answer', { code: this.code, toSocketId: to, answer: out });
    } catch (err) {
      console.error('[StreamPopout] Failed to answer offer:', err);
      if (mode === 'relay') this.fail('Relay failed');
      else {
        clearTimeout(this.timer);
        this.status('Could not connect (' + ((err && err.name) || 'error') + ')');
      }
    }
  }

  // The video plays with a size: connected.
  onVideoSize(width) {
    if (!(width > 0) || this.connected) return;
    this.connected = true;
    this.shown = true;
    clearTimeout(this.timer);
    this.view.setStatus(null);
  }

  fail(reason) {
    if (this.connected || this.ended || this.closing) return;
    const left = this.retries > 0;
    log(reason + (left ? ' — retrying' : ''));
    const wasRelay = this.mode === 'relay';
    this.dropRelay(true);
    clearTimeout(this.timer);
    if (!left) {
      this.status(reason);
      return;
    }
    this.retries--;
    this.closePc();
    this.status('Reconnecting…');
    this.relayTried = wasRelay;
    this.attempt();
  }

  end(text, closeAfter) {
    if (this.ended) return;
    this.ended = true;
    clearTimeout(this.timer);
    this.status(text);
    this.closePc();
    setTimeout(() => this.view.close(), closeAfter);
  }

  stop() {
    clearTimeout(this.timer);
    this.dropRelay(true);
    this.closePc();
  }
}

// The view of a stream pop-out (kinds "cam" and "screen").
export function renderStreamPopout() {
  const q = S.windowParams || {};
  const kind = q.popout === 'screen' ? 'screen' : 'cam';
  const code = String(q.code || '');
  const uid = Number(q.targetUserId);
  const own = !!S.user && Number(S.user.id) === uid;
  const fallback = kind === 'screen' ? 'Screen share' : 'Camera';
  const shownTitle = typeof q.title === 'string' && q.title ? q.title.slice(0, 120) : fallback;
  styles();
  document.body.classList.add('stream-popout-page');
  document.title = shownTitle;
  const win = currentHostWindow();
  if (win && typeof win.setTitle === 'function') quiet(win.setTitle(shownTitle));

  const root = document.createElement('div');
  root.className = 'stream-popout stream-popout-' + kind;
  root.id = 'stream-popout';
  const head = document.createElement('div');
  head.className = 'stream-popout-head';
  const icon = document.createElement('span');
  icon.id = 'stream-popout-kind-icon';
  icon.textContent = kind === 'screen' ? '🖥️' : '📷';
  const title = document.createElement('span');
  title.id = 'stream-popout-title';
  const name = typeof q.name === 'string' ? q.name.slice(0, 64) : '';
  const colour = validHexColor(q.color);
  if (name && colour) {
    const n = document.createElement('span');
    n.textContent = name;
    n.style.color = colour;
    title.append(n, kind === 'screen' ? "'s screen" : "'s Camera");
  } else title.textContent = shownTitle;
  head.append(icon, title);

  const stage = document.createElement('div');
  stage.className = 'stream-popout-stage';
  const video = document.createElement('video');
  video.id = 'stream-popout-video';
  video.autoplay = true;
  video.playsInline = true;
  if (own) video.muted = true;
  const status = document.createElement('div');
  status.id = 'stream-popout-status';
  stage.append(video, status);

  const view = {
    code, kind, uid, own, video,
    setStatus(text) {
      status.style.display = text ? '' : 'none';
      if (text) status.textContent = text;
    },
    show(stream) {
      if (video.srcObject !== stream) video.srcObject = stream;
      video.play().catch(() => {});
    },
    close: () => closeOnce(true),
  };

  if (own) {
    const viewers = button('stream-popout-viewers', '👁 0', 'Viewers');
    viewers.addEventListener('click', () => openViewersWindow(code));
    head.appendChild(viewers);
    busOn('room-viewers-data', (p) => {
      if (p.code !== code) return;
      const n = (Array.isArray(p.cam) ? p.cam.length : 0) + (Array.isArray(p.screen) ? p.screen.length : 0);
      viewers.textContent = '👁 ' + n;
    });
    busEmit('room-viewers-request', { code });
    setTimeout(() => busEmit('room-viewers-request', { code }), 400);
  }
  if (own && kind === 'screen') {
    const liveTag = document.createElement('span');
    liveTag.id = 'stream-popout-live';
    liveTag.textContent = 'LIVE';
    const change = button('stream-popout-change', 'Change', 'Change the shared screen');
    change.addEventListener('click', () => busEmit('stream-popout-change-source', { code, targetUserId: uid }));
    const area = button('stream-popout-area', 'Area', 'Change the shared area');
    area.addEventListener('click', () => busEmit('stream-popout-change-source', { code, targetUserId: uid, area: true }));
    const stop = button('stream-popout-stop', 'Stop', 'Stop sharing');
    stop.addEventListener('click', () => closeOnce(false));
    head.append(liveTag, change, area, stop);
  } else {
    const volToggle = button('stream-popout-vol-toggle', '🔊', 'Volume');
    const panel = document.createElement('div');
    panel.id = 'stream-popout-vol-panel';
    const slider = document.createElement('input');
    slider.type = 'range';
    slider.id = 'stream-popout-vol-slider';
    slider.min = '0';
    slider.max = '100';
    const value = document.createElement('span');
    value.id = 'stream-popout-vol-value';
    panel.append(slider, value);
    const apply = (v) => {
      video.volume = v / 100;
      video.muted = own || v === 0;
      value.textContent = v + '%';
      volToggle.textContent = volumeIcon(v, video.muted);
    };
    const initial = storedVolume(uid);
    slider.value = String(initial);
    apply(initial);
    slider.addEventListener('input', () => {
      const v = Math.max(0, Math.min(100, Number(slider.value) || 0));
      apply(v);
      storeVolume(uid, v);
    });
    volToggle.addEventListener('click', (e) => {
      e.stopPropagation();
      panel.classList.toggle('open');
    });
    document.addEventListener('click', (e) => {
      if (!panel.contains(e.target) && e.target !== volToggle) panel.classList.remove('open');
    });
    head.appendChild(volToggle);
    stage.appendChild(panel);
  }
  const pinBtn = button('stream-popout-pin', '📌', 'Pin on top');
  const min = button('stream-popout-min', '—', 'Minimize');
  min.addEventListener('click', () => {
    const w = currentHostWindow();
    if (w && typeof w.minimize === 'function') quiet(w.minimize());
  });
  const close = button('stream-popout-close', '✕', 'Close');
  close.addEventListener('click', () => closeOnce(false));
  head.append(pinBtn, min, close);
  root.append(head, stage);
  document.body.appendChild(root);
  const pin = setupPinButton(pinBtn, { labels: { on: 'Unpin', off: 'Pin on top' } });
  if (pin) pin.setPinned(true);
  S.popoutRendered = true;

  const link = new StreamLink(view);
  current = link;
  const sized = () => link.onVideoSize(video.videoWidth);
  video.addEventListener('playing', sized);
  video.addEventListener('resize', sized);

  let closed = false;
  function closeOnce(sourceEnded) {
    if (closed) return;
    closed = true;
    link.closing = true;
    const s = S.socket;
    if (!own && s) {
      if (kind === 'screen') s.emit('stream-unwatch', { code, sharerId: uid });
      else s.emit('webcam-view-stop', { code, cameraUserId: uid });
    }
    if (!sourceEnded && !link.ended) busEmit('stream-popout-closed', { code, kind, targetUserId: uid });
    link.stop();
    const w = currentHostWindow();
    if (w && typeof w.destroy === 'function') quiet(w.destroy());
    else if (w && typeof w.close === 'function') quiet(w.close());
    else window.close();
  }
  if (win && typeof win.onCloseRequested === 'function') {
    quiet(win.onCloseRequested((e) => {
      if (e && typeof e.preventDefault === 'function') e.preventDefault();
      closeOnce(false);
    }));
  }

  // The stream starts once the window's socket is in.
  const begin = () => {
    if (!own && S.socket) {
      if (kind === 'screen') S.socket.emit('stream-watch', { code, sharerId: uid });
      else S.socket.emit('webcam-view-start', { code, cameraUserId: uid });
    }
    const hearts = window.CamHearts;
    if (kind === 'cam' && hearts && typeof hearts.attach === 'function') {
      hearts.attach(stage, { socket: S.socket, code, cameraUserId: uid, myUserId: S.user ? S.user.id : null, isOwner: own });
    }
    link.start();
  };
  const wait = setInterval(() => {
    if (!S.socket || !S.socket.connected) return;
    clearInterval(wait);
    begin();
  }, 50);
  return view;
}
