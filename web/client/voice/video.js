// The video half mixed into `RoomVoice`: the own camera and screen, published on the voice
// peers and on the stream-window connections of pop-outs that asked the server for one; the
// camera kept across a voice re-join; and the cameras and screens of others, shown only for
// users the server announced.
import { S, localGet, localSet } from '../state.js';
import * as R from './rules.js';

const log = (...a) => console.log('[RoomVoice]', ...a);
const warn = (...a) => console.warn('[RoomVoice]', ...a);

function storageRemove(key) {
  try {
    localStorage.removeItem(key);
  } catch {
    /* storage unavailable */
  }
}

const stopAll = (stream) => {
  if (stream) for (const t of stream.getTracks()) t.stop();
};
const live = (t) => !!t && t.readyState === 'live';

// The camera kept alive across a voice re-join: one per window.
const kept = () => (typeof window === 'undefined' ? null : window.__lumetKeptCam || null);
function setKept(v) {
  if (typeof window !== 'undefined') window.__lumetKeptCam = v;
}

// The screen-area chooser and the camera effect are feature scripts of their own; without them
// a stream passes through unchanged.
const camFx = () => (typeof window !== 'undefined' && window.CamFx && typeof window.CamFx.wrap === 'function' ? window.CamFx : null);
const screenCrop = () => (typeof window !== 'undefined' && window.ScreenCrop && typeof window.ScreenCrop.choose === 'function' ? window.ScreenCrop : null);

export const videoMethods = {
  videoInit() {
    this.webcamStream = null;
    this.isWebcamActive = false;
    this.lastCamError = null;
    this.screenStream = null;
    this.isScreenSharing = false;
    this.screenHasAudio = false;
    this.captureController = null;
    this.camResolution = R.readCamRes(localGet('lumet_cam_res'));
    this.screenResolution = R.readScreenRes(localGet('lumet_screen_res'));
    this.screenFrameRate = R.readScreenFps(localGet('lumet_screen_fps'));
    // Received video by user id; shown only once the server announced the user's stream.
    this.remoteCams = new Map();
    this.remoteScreens = new Map();
    this.pendingVideo = new Map();
    // The pop-outs' own connections, by the viewer window's socket id.
    this.streamWindows = new Map();
    this.onStreamRefused = null;
    this.onSharersChange = null;
  },

  // `room` registers a handler for this room's events (the engine's guarded socket view).
  bindVideoEvents(room) {
    room.on('webcam-started', (p) => {
      const uid = R.toId(p.userId);
      if (uid === null) return;
      this.webcamUsers.add(uid);
      if (uid !== this.localId) this.showPending(uid);
    });
    room.on('webcam-stopped', (p) => {
      const uid = R.toId(p.userId);
      if (uid === null) return;
      this.webcamUsers.delete(uid);
      // The server withdrew our own camera (a restriction): it goes off here too.
      if (uid === this.localId) {
        if (this.isWebcamActive) this.stopWebcam({ announce: false });
        return;
      }
      this.remoteVideoGone(uid, 'cam');
    });
    room.on('active-webcam-users', (p) => {
      for (const u of Array.isArray(p.users) ? p.users : []) {
        const uid = R.toId(u && u.id);
        if (uid === null) continue;
        this.webcamUsers.add(uid);
        if (uid !== this.localId) this.showPending(uid);
      }
    });
    room.on('screen-share-started', (p) => {
      const uid = R.toId(p.userId);
      if (uid === null) return;
      this.screenSharers.add(uid);
      this.screenSharersMeta.set(uid, typeof p.username === 'string' && p.username ? p.username : 'Someone');
      if (uid !== this.localId) this.showPending(uid);
      this.sharersChanged();
    });
    room.on('screen-share-stopped', (p) => {
      const uid = R.toId(p.userId);
      if (uid === null) return;
      this.screenSharers.delete(uid);
      this.screenSharersMeta.delete(uid);
      if (uid === this.localId) {
        if (this.isScreenSharing) this.stopScreenShare({ announce: false });
      } else this.remoteVideoGone(uid, 'screen');
      this.sharersChanged();
    });
    room.on('active-screen-sharers', (p) => {
      for (const s of Array.isArray(p.sharers) ? p.sharers : []) {
        const uid = R.toId(s && s.id);
        if (uid === null) continue;
        this.screenSharers.add(uid);
        this.screenSharersMeta.set(uid, (s && s.username) || 'Someone');
        if (uid !== this.localId) this.showPending(uid);
      }
      this.sharersChanged();
    });
    room.on('renegotiate-webcam', (p) => {
      const peer = this.peers.get(R.toId(p.targetUserId));
      if (peer && this.isWebcamActive) this.addCameraTo(peer, true);
    });
    room.on('renegotiate-screen', (p) => {
      const peer = this.peers.get(R.toId(p.targetUserId));
      if (peer && this.isScreenSharing) this.addScreenTo(peer, true);
    });
    room.on('stream-window-request', (p) => this.onStreamWindowRequest(p));
    room.on('stream-window-answer', (p) => {
      const w = this.streamWindows.get(p.fromSocketId);
      if (w && p.answer) w.pc.setRemoteDescription(p.answer).then(() => this.flushWindowIce(w)).catch((err) => warn('stream-window answer failed:', err));
    });
    room.on('stream-window-ice', (p) => {
      const w = this.streamWindows.get(p.fromSocketId);
      if (!w || !p.candidate) return;
      if (!w.pc.remoteDescription) w.queue.push(p.candidate);
      else w.pc.addIceCandidate(p.candidate).catch(() => {});
    });
  },

  sharersChanged() {
    if (this.onSharersChange) this.onSharersChange();
  },

  // 1. Received video.

  // A video track from a peer: kept until the server announced that user's camera or screen.
  receiveVideo(peer, track, stream) {
    const settings = track.getSettings ? track.getSettings() : {};
    const kind = settings.displaySurface || this.screenSharers.has(peer.uid) ? 'screen' : 'cam';
    if (kind === 'screen' && stream) peer.screenStreamIds.add(stream.id);
    const s = stream || new MediaStream([track]);
    const pend = this.pendingVideo.get(peer.uid) || {};
    pend[kind] = s;
    this.pendingVideo.set(peer.uid, pend);
    track.addEventListener('ended', () => {
      const p = this.pendingVideo.get(peer.uid);
      if (p && p[kind] === s) delete p[kind];
      this.remoteVideoGone(peer.uid, kind, s);
    });
    this.showPending(peer.uid);
  },

  showPending(uid) {
    const pend = this.pendingVideo.get(uid);
    if (!pend) return;
    if (pend.cam && this.webcamUsers.has(uid) && this.remoteCams.get(uid) !== pend.cam) {
      this.remoteCams.set(uid, pend.cam);
      if (this.onWebcamStream) this.onWebcamStream(uid, pend.cam);
    }
    if (pend.screen && this.screenSharers.has(uid) && this.remoteScreens.get(uid) !== pend.screen) {
      this.remoteScreens.set(uid, pend.screen);
      if (this.onScreenStream) this.onScreenStream(uid, pend.screen);
    }
  },

  remoteVideoGone(uid, kind, stream = null) {
    const map = kind === 'screen' ? this.remoteScreens : this.remoteCams;
    if (!map.has(uid) || (stream && map.get(uid) !== stream)) return;
    map.delete(uid);
    const cb = kind === 'screen' ? this.onScreenStream : this.onWebcamStream;
    if (cb) cb(uid, null);
  },

  forgetPeerVideo(uid) {
    this.pendingVideo.delete(uid);
    this.remoteVideoGone(uid, 'cam');
    this.remoteVideoGone(uid, 'screen');
  },

  // 2. Senders on the voice peers.

  videoConnections() {
    return this.peers.size + this.streamWindows.size;
  },

  orderVideoCodecs(pc, sender) {
    try {
      const t = pc.getTransceivers().find((x) => x.sender === sender);
      if (!t || typeof t.setCodecPreferences !== 'function' || !RTCRtpSender.getCapabilities) return;
      const caps = RTCRtpSender.getCapabilities('video');
      if (caps && caps.codecs) t.setCodecPreferences(R.orderCodecs(caps.codecs));
    } catch {
      /* the browser keeps its own order */
    }
  },

  addCameraTo(peer, renegotiate) {
    const track = this.webcamStream && this.webcamStream.getVideoTracks()[0];
    if (!live(track)) return;
    const pc = peer.connection;
    if (peer.webcamSender && pc.getSenders().includes(peer.webcamSender)) {
      if (peer.webcamSender.track === track) {
        if (renegotiate) this.sendOffer(peer);
        return;
      }
      try {
        pc.removeTrack(peer.webcamSender);
      } catch {
        /* closed */
      }
    }
    try {
      peer.webcamSender = pc.addTrack(track, this.webcamStream);
    } catch (err) {
      warn('camera sender failed:', err);
      return;
    }
    this.applyVideoParams(peer.webcamSender, 'camera', this.videoConnections());
    this.orderVideoCodecs(pc, peer.webcamSender);
    if (renegotiate) this.sendOffer(peer);
  },

  addScreenTo(peer, renegotiate) {
    if (!this.screenStream) return;
    const pc = peer.connection;
    const have = new Set(peer.screenSenders.map((s) => s.track));
    let added = false;
    for (const t of this.screenStream.getTracks()) {
      if (!live(t) || have.has(t)) continue;
      try {
        const s = pc.addTrack(t, this.screenStream);
        peer.screenSenders.push(s);
        if (t.kind === 'video') {
          this.applyVideoParams(s, 'screen', this.videoConnections());
          this.orderVideoCodecs(pc, s);
        }
        added = true;
      } catch (err) {
        warn('screen sender failed:', err);
      }
    }
    if (renegotiate && (added || peer.screenSenders.length)) this.sendOffer(peer);
  },

  videoNeedsOffer(peer) {
    const mine = new Set([peer.webcamSender, ...peer.screenSenders].filter(Boolean));
    if (!mine.size) return false;
    return peer.connection.getTransceivers().some((t) => mine.has(t.sender) && t.sender.track &&
      !(t.currentDirection === 'sendrecv' || t.currentDirection === 'sendonly'));
  },

  // Called for every new peer: it carries what we show.
  addVideoTo(peer) {
    if (this.isWebcamActive) this.addCameraTo(peer, false);
    if (this.isScreenSharing) this.addScreenTo(peer, false);
  },

  removeSenders(peer, senders) {
    const pc = peer.connection;
    let removed = false;
    for (const s of senders) {
      if (!s) continue;
      try {
        if (pc.getSenders().includes(s)) {
          pc.removeTrack(s);
          removed = true;
        }
      } catch {
        /* closed */
      }
    }
    return removed;
  },

  // 3. The camera.

  async captureCamera(deviceId) {
    return navigator.mediaDevices.getUserMedia({ video: R.camConstraints(this.camResolution, !!S.lowEndActive, deviceId), audio: false });
  },

  async startWebcam() {
    if (!this.inVoice || this.isWebcamActive || this._camStarting) return false;
    const code = this.currentChannel;
    this._camStarting = true;
    let raw = null;
    try {
      const saved = localGet('lumet_cam_device') || '';
      try {
        raw = await this.captureCamera(saved);
      } catch (err) {
        if (!saved) throw err;
        log('Saved camera device failed, falling back to default:', err && err.name);
        storageRemove('lumet_cam_device');
        raw = await this.captureCamera('');
      }
      if (!this.inVoice || this.currentChannel !== code) {
        stopAll(raw);
        return false;
      }
      const stream = camFx() ? (camFx().wrap(raw) || raw) : raw;
      this.useCameraStream(stream);
      await Promise.all([...this.peers.values()].map((peer) => {
        this.addCameraTo(peer, false);
        return this.sendOffer(peer);
      }));
      this.scheduleRebalance();
      if (this.onWebcamStream) this.onWebcamStream('self', stream);
      this.announceCamera(code);
      return true;
    } catch (err) {
      log('Webcam access failed:', err);
      this.lastCamError = err;
      stopAll(raw);
      this.webcamStream = null;
      this.isWebcamActive = false;
      return false;
    } finally {
      this._camStarting = false;
    }
  },

  useCameraStream(stream) {
    this.webcamStream = stream;
    this.isWebcamActive = true;
    const track = stream.getVideoTracks()[0];
    if (track) {
      try {
        track.contentHint = 'motion';
      } catch {
        /* read-only in some browsers */
      }
      track.addEventListener('ended', () => {
        if (this.webcamStream === stream) this.stopWebcam();
      });
    }
  },

  // The server may refuse the camera (the room's switch, a restriction): it goes off again.
  announceCamera(code) {
    this.socket.emit('webcam-started', { code }, (ack) => {
      if (ack && ack.success === false && this.isWebcamActive && this.currentChannel === code) {
        this.stopWebcam({ announce: false });
        if (this.onStreamRefused) this.onStreamRefused('cam', ack.error);
      }
    });
  },

  stopWebcam({ announce = true } = {}) {
    const stream = this.webcamStream;
    if (!stream) {
      this.isWebcamActive = false;
      return;
    }
    this.closeStreamWindows('cam');
    for (const peer of this.peers.values()) {
      if (this.removeSenders(peer, [peer.webcamSender])) this.sendOffer(peer);
      peer.webcamSender = null;
    }
    stopAll(stream);
    this.webcamStream = null;
    this.isWebcamActive = false;
    this.webcamUsers.delete(this.localId);
    if (this.onWebcamStream) this.onWebcamStream('self', null);
    if (announce && this.currentChannel) this.socket.emit('webcam-stopped', { code: this.currentChannel });
  },

  switchCamDevice(deviceId) {
    localSet('lumet_cam_device', deviceId || '');
    if (!this.inVoice || !this.isWebcamActive) return Promise.resolve(false);
    return this.swapWebcam(deviceId || '').then((ok) => {
      if (!ok) log('Could not switch to that camera; kept the current one');
      return ok;
    });
  },

  async swapWebcam(deviceId) {
    const old = this.webcamStream;
    const code = this.currentChannel;
    const oldTrack = old && old.getVideoTracks()[0];
    const oldDevice = oldTrack && oldTrack.getSettings ? oldTrack.getSettings().deviceId || '' : '';
    let raw = null;
    let asked = true;
    try {
      raw = await this.captureCamera(deviceId);
    } catch {
      // A camera that cannot be opened twice: let go of the old one and try again.
      if (oldTrack) oldTrack.stop();
      try {
        raw = await this.captureCamera(deviceId);
      } catch {
        asked = false;
        try {
          raw = await this.captureCamera(oldDevice);
        } catch {
          raw = null;
        }
      }
    }
    if (!raw) {
      this.stopWebcam();
      return false;
    }
    if (this.webcamStream !== old || this.currentChannel !== code || !this.isWebcamActive) {
      stopAll(raw);
      return false;
    }
    const stream = camFx() ? (camFx().wrap(raw) || raw) : raw;
    const track = stream.getVideoTracks()[0];
    this.webcamStream = stream;
    track.addEventListener('ended', () => {
      if (this.webcamStream === stream) this.stopWebcam();
    });
    stopAll(old);
    for (const peer of this.peers.values()) {
      const pc = peer.connection;
      const sender = peer.webcamSender && pc.getSenders().includes(peer.webcamSender) ? peer.webcamSender
        : pc.getSenders().find((s) => s.track && s.track.kind === 'video' && (s.track === oldTrack || s.track.readyState === 'ended'));
      let replaced = false;
      if (sender) {
        try {
          await sender.replaceTrack(track);
          peer.webcamSender = sender;
          this.applyVideoParams(sender, 'camera', this.videoConnections());
          replaced = true;
        } catch {
          this.removeSenders(peer, [sender]);
        }
      }
      if (!replaced) {
        peer.webcamSender = null;
        this.addCameraTo(peer, true);
      }
    }
    for (const w of this.streamWindows.values()) {
      if (w.kind !== 'cam') continue;
      for (const s of w.pc.getSenders()) if (s.track && s.track.kind === 'video') s.replaceTrack(track).catch(() => {});
    }
    if (this.onWebcamStream) this.onWebcamStream('self', stream);
    return asked;
  },

  setCamResolution(res) {
    this.camResolution = R.camResOf(res);
    localSet('lumet_cam_res', String(this.camResolution));
    const track = this.webcamStream && this.webcamStream.getVideoTracks()[0];
    if (!this.isWebcamActive || !live(track)) return Promise.resolve();
    const c = R.camConstraints(this.camResolution, !!S.lowEndActive, '');
    return track.applyConstraints(c).catch((err) => warn('camera constraints refused:', err && err.name)).then(() => {
      for (const peer of this.peers.values()) if (peer.webcamSender) this.applyVideoParams(peer.webcamSender, 'camera', this.videoConnections());
    });
  },

  // 4. The camera kept across a re-join.

  stashCamera() {
    const prev = kept();
    if (prev) this.dropKept(prev);
    const peers = [];
    for (const [sid, w] of this.streamWindows) {
      if (w.kind !== 'cam') continue;
      peers.push({ socketId: sid, ...w });
      this.streamWindows.delete(sid);
    }
    const stash = { code: this.currentChannel, stream: this.webcamStream, peers, timer: null };
    stash.timer = setTimeout(() => {
      if (kept() !== stash) return;
      setKept(null);
      this.dropKept(stash);
      this.socket.emit('webcam-stopped', { code: stash.code });
    }, R.KEPT_CAMERA_MS);
    setKept(stash);
    // Forgotten here without being stopped: the next join of this room takes it back.
    this.webcamStream = null;
    this.isWebcamActive = false;
    return true;
  },

  dropKept(stash) {
    clearTimeout(stash.timer);
    stopAll(stash.stream);
    for (const w of stash.peers) {
      try {
        w.pc.close();
      } catch {
        /* closed */
      }
      this.socket.emit('stream-window-closed', { code: stash.code, toSocketId: w.socketId });
    }
  },

  // Before `voice-join`: a camera kept from this room's last session is ours again.
  adoptKeptCamera(code) {
    const stash = kept();
    if (!stash || stash.code !== code) return false;
    setKept(null);
    clearTimeout(stash.timer);
    const track = stash.stream && stash.stream.getVideoTracks()[0];
    if (!live(track)) {
      stash.timer = null;
      this.dropKept(stash);
      return false;
    }
    this.useCameraStream(stash.stream);
    for (const w of stash.peers) this.streamWindows.set(w.socketId, { pc: w.pc, kind: 'cam', queue: [] });
    return true;
  },

  // 5. The screen.

  async pickScreen() {
    const opts = R.screenConstraints(this.screenResolution, this.screenFrameRate);
    let controller = null;
    if (typeof window !== 'undefined' && typeof window.CaptureController === 'function') {
      try {
        controller = new window.CaptureController();
        opts.controller = controller;
      } catch {
        controller = null;
      }
    }
    const stream = await this.withPickerBackground(() => navigator.mediaDevices.getDisplayMedia(opts));
    const crop = screenCrop();
    const chosen = crop ? await crop.choose(stream, {}) : stream;
    return { stream: chosen || stream, controller };
  },

  // While the system picker is open the window is painted in the page's background colour.
  async withPickerBackground(fn) {
    const host = typeof window !== 'undefined' && window.__zcWindows && window.__zcWindows.withWindowBackground;
    if (typeof host !== 'function') return fn();
    return host(fn);
  },

  async shareScreen() {
    if (!this.inVoice || this.isScreenSharing || this._screenStarting) return false;
    const code = this.currentChannel;
    this._screenStarting = true;
    try {
      const { stream, controller } = await this.pickScreen();
      if (!this.inVoice || this.currentChannel !== code) {
        stopAll(stream);
        return false;
      }
      this.useScreenStream(stream);
      this.captureController = controller;
      await Promise.all([...this.peers.values()].map((peer) => {
        this.addScreenTo(peer, false);
        return this.sendOffer(peer);
      }));
      this.scheduleRebalance();
      if (this.onScreenStream) this.onScreenStream('self', stream);
      this.socket.emit('screen-share-started', { code, hasAudio: this.screenHasAudio }, (ack) => {
        if (ack && ack.success === false && this.isScreenSharing && this.currentChannel === code) {
          this.stopScreenShare({ announce: false });
          if (this.onStreamRefused) this.onStreamRefused('screen', ack.error);
        }
      });
      return true;
    } catch (err) {
      log('Screen share failed:', err);
      this.lastScreenError = err;
      return false;
    } finally {
      this._screenStarting = false;
    }
  },

  useScreenStream(stream) {
    this.screenStream = stream;
    this.isScreenSharing = true;
    this.screenHasAudio = stream.getAudioTracks().length > 0;
    this.watchScreenTracks(stream);
  },

  watchScreenTracks(stream) {
    const v = stream.getVideoTracks()[0];
    if (v) {
      try {
        v.contentHint = this.screenFrameRate < 50 ? 'detail' : 'motion';
      } catch {
        /* read-only in some browsers */
      }
      v.addEventListener('ended', () => {
        if (this.screenStream === stream && stream.getVideoTracks()[0] === v) this.stopScreenShare();
      });
    }
    for (const a of stream.getAudioTracks()) {
      a.addEventListener('ended', () => {
        if (this.screenStream === stream) this.screenHasAudio = stream.getAudioTracks().some(live);
      });
    }
  },

  stopScreenShare({ announce = true } = {}) {
    const stream = this.screenStream;
    this.closeStreamWindows('screen');
    for (const peer of this.peers.values()) {
      if (this.removeSenders(peer, peer.screenSenders)) this.sendOffer(peer);
      peer.screenSenders = [];
    }
    stopAll(stream);
    this.screenStream = null;
    this.isScreenSharing = false;
    this.screenHasAudio = false;
    this.captureController = null;
    this.screenSharers.delete(this.localId);
    if (stream && this.onScreenStream) this.onScreenStream('self', null);
    if (stream && announce && this.currentChannel) this.socket.emit('screen-share-stopped', { code: this.currentChannel });
    this.sharersChanged();
  },

  // A new source, given or picked: the same stream object carries the new tracks.
  async changeScreenSource(given) {
    const next = given || (await this.pickScreen()).stream;
    const video = next && next.getVideoTracks()[0];
    if (!video || !this.isScreenSharing || !this.screenStream) {
      stopAll(next);
      return false;
    }
    const stream = this.screenStream;
    const old = stream.getTracks();
    for (const t of old) stream.removeTrack(t);
    for (const t of next.getTracks()) stream.addTrack(t);
    for (const peer of this.peers.values()) {
      const used = new Set();
      let changed = false;
      const keep = [];
      for (const s of peer.screenSenders) {
        const kind = s.track ? s.track.kind : (old.find((t) => t === s.track) || {}).kind;
        const t = stream.getTracks().find((x) => x.kind === (kind || 'video') && !used.has(x));
        if (t) {
          used.add(t);
          try {
            await s.replaceTrack(t);
            keep.push(s);
            continue;
          } catch {
            /* removed below */
          }
        }
        changed = this.removeSenders(peer, [s]) || changed;
      }
      peer.screenSenders = keep;
      for (const t of stream.getTracks()) {
        if (used.has(t)) continue;
        try {
          peer.screenSenders.push(peer.connection.addTrack(t, stream));
          changed = true;
        } catch {
          /* closed */
        }
      }
      for (const s of peer.screenSenders) if (s.track && s.track.kind === 'video') this.applyVideoParams(s, 'screen', this.videoConnections());
      if (changed) this.sendOffer(peer);
    }
    for (const [sid, w] of this.streamWindows) {
      if (w.kind !== 'screen') continue;
      const senders = w.pc.getSenders().filter((s) => s.track);
      const same = senders.length === stream.getTracks().length &&
        senders.every((s) => stream.getTracks().some((t) => t.kind === s.track.kind));
      if (same) for (const s of senders) s.replaceTrack(stream.getTracks().find((t) => t.kind === s.track.kind)).catch(() => {});
      else this.offerStreamWindow(sid, 'screen');
    }
    stopAll({ getTracks: () => old });
    this.watchScreenTracks(stream);
    this.screenHasAudio = stream.getAudioTracks().length > 0;
    return true;
  },

  async changeScreenArea() {
    const crop = screenCrop();
    if (!this.isScreenSharing || !crop || typeof crop.reselect !== 'function') return false;
    const r = await crop.reselect(this.screenStream, {});
    if (r === true) return true;
    if (r && typeof r.getVideoTracks === 'function') return this.changeScreenSource(r);
    return false;
  },

  applyScreenQuality() {
    const track = this.screenStream && this.screenStream.getVideoTracks()[0];
    if (!this.isScreenSharing || !live(track)) return Promise.resolve();
    return track.applyConstraints(R.screenVideoConstraints(this.screenResolution, this.screenFrameRate))
      .catch((err) => warn('screen constraints refused:', err && err.name))
      .then(() => {
        for (const peer of this.peers.values()) {
          for (const s of peer.screenSenders) if (s.track && s.track.kind === 'video') this.applyVideoParams(s, 'screen', this.videoConnections());
        }
      });
  },

  setScreenResolution(res) {
    const n = Number(res);
    this.screenResolution = n === 720 || n === 1080 ? n : 0;
    localSet('lumet_screen_res', this.screenResolution ? String(this.screenResolution) : 'source');
    return this.applyScreenQuality();
  },

  setScreenFrameRate(fps) {
    this.screenFrameRate = R.readScreenFps(fps);
    localSet('lumet_screen_fps', String(this.screenFrameRate));
    return this.applyScreenQuality();
  },

  // 6. Stream-window connections (the sharer's side of a pop-out's own connection).

  onStreamWindowRequest(p) {
    const sid = typeof p.fromSocketId === 'string' ? p.fromSocketId : '';
    if (!sid || (p.kind !== 'cam' && p.kind !== 'screen')) return;
    if (p.kind === 'cam' ? !this.isWebcamActive : !this.isScreenSharing) return;
    this.offerStreamWindow(sid, p.kind);
  },

  async offerStreamWindow(sid, kind) {
    this.closeStreamWindow(sid, false);
    const stream = kind === 'cam' ? this.webcamStream : this.screenStream;
    if (!stream) return;
    let pc;
    try {
      pc = new RTCPeerConnection(this.rtcConfig);
    } catch (err) {
      warn('stream-window offer failed:', err);
      return;
    }
    const w = { pc, kind, queue: [] };
    this.streamWindows.set(sid, w);
    const code = this.currentChannel;
    for (const t of stream.getTracks()) {
      const s = pc.addTrack(t, stream);
      if (t.kind === 'video') {
        this.applyVideoParams(s, kind === 'cam' ? 'camera' : 'screen', this.videoConnections());
        this.orderVideoCodecs(pc, s);
      }
    }
    pc.onicecandidate = (e) => {
      if (e.candidate) this.socket.emit('stream-window-ice', { code, toSocketId: sid, candidate: e.candidate.toJSON ? e.candidate.toJSON() : e.candidate });
    };
    pc.onconnectionstatechange = () => {
      if (['failed', 'closed'].includes(pc.connectionState) && this.streamWindows.get(sid) === w) this.streamWindows.delete(sid);
    };
    this.scheduleRebalance();
    try {
      const offer = await pc.createOffer();
      await pc.setLocalDescription(offer);
      this.socket.emit('stream-window-offer', { code, toSocketId: sid, offer: { type: pc.localDescription.type, sdp: pc.localDescription.sdp } });
    } catch (err) {
      warn('stream-window offer failed:', err);
      if (this.streamWindows.get(sid) === w) this.streamWindows.delete(sid);
    }
  },

  async flushWindowIce(w) {
    for (const c of w.queue.splice(0)) await w.pc.addIceCandidate(c).catch(() => {});
  },

  closeStreamWindow(sid, tell) {
    const w = this.streamWindows.get(sid);
    if (!w) return;
    this.streamWindows.delete(sid);
    try {
      w.pc.close();
    } catch {
      /* closed */
    }
    if (tell && this.currentChannel) this.socket.emit('stream-window-closed', { code: this.currentChannel, toSocketId: sid });
  },

  closeStreamWindows(kind) {
    for (const [sid, w] of [...this.streamWindows]) if (!kind || w.kind === kind) this.closeStreamWindow(sid, true);
  },

  // 7. Leaving: the camera is kept when asked, everything else stops.

  leaveVideo(keepCamera) {
    const stashed = !!(keepCamera && this.isWebcamActive && this.webcamStream && this.stashCamera());
    this.closeStreamWindows();
    if (!stashed) stopAll(this.webcamStream);
    stopAll(this.screenStream);
    this.webcamStream = null;
    this.isWebcamActive = false;
    this.screenStream = null;
    this.isScreenSharing = false;
    this.screenHasAudio = false;
    this.captureController = null;
    for (const uid of [...this.remoteCams.keys()]) this.remoteVideoGone(uid, 'cam');
    for (const uid of [...this.remoteScreens.keys()]) this.remoteVideoGone(uid, 'screen');
    this.pendingVideo.clear();
    this.screenSharersMeta.clear();
    return stashed;
  },
};
