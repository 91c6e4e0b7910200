// The voice engine of one room: the session, the signalling through the room's socket view,
// one peer connection per other participant, and the mic stage the server rules. The audio
// side (capture, gate, playback, levels) lives in audio.js and is mixed into the class.
import { S, localGet, getToken } from '../state.js';
import { api } from '../http.js';
import * as R from './rules.js';
import { audioMethods } from './audio.js';
import { videoMethods } from './video.js';

const ICE_CACHE_MS = 600000;
// No public STUN server by default: the server's list (with its own fall-back setting) is used.
const FALLBACK_ICE = [];
const BATCH = 6;
const BATCH_PAUSE_MS = 100;
const DISCONNECT_RESTART_MS = 8000;
const RESUME_WAIT_MS = 5000;
const REBALANCE_MS = 1200;
const SIGNAL_STEP_MS = 10000;

const log = (...a) => console.log('[RoomVoice]', ...a);
const warn = (...a) => console.warn('[RoomVoice]', ...a);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The window's ICE list: one fetch at a time, cached for ten minutes.
const ice = { list: null, at: 0, inFlight: null };

export function fetchIceServers() {
  if (ice.inFlight) return ice.inFlight;
  ice.inFlight = (async () => {
    for (let attempt = 1; attempt <= 3; attempt++) {
      if (!getToken()) return ice.list;
      const res = await api('/api/ice-servers');
      if (res.ok) {
        // An empty list is an answer too: the fall-back stays and nothing is retried.
        if (Array.isArray(res.body.iceServers) && res.body.iceServers.length) ice.list = res.body.iceServers;
        ice.at = Date.now();
        return ice.list;
      }
      if (attempt < 3) await sleep(500 * attempt);
    }
    return ice.list;
  })().finally(() => { ice.inFlight = null; });
  return ice.inFlight;
}

export const iceCache = ice;

export class RoomVoice {
  constructor(proxy, { localUserId } = {}) {
    this.socket = proxy;
    this.currentChannel = null;
    this.code = proxy._channelCode;
    this.inVoice = false;
    this.localUserId = localUserId ?? null;
    this.rawStream = null;
    this.localStream = null;
    this.isMuted = false;
    this.isMicActive = false;
    this.isSpeaking = false;
    this.currentMicLevel = 0;
    this.voiceUsers = new Map();
    this.peers = new Map();
    this.micOwnerId = null;
    this._micConfirmed = false;
    this.raisedHandQueue = [];
    this.raisedHands = new Set();
    this.isHandRaised = false;
    this.jumpUsers = new Set();
    this.coMic = null; // {code, ownerId, ids}
    this.pendingInvite = null; // {ownerId, el, timer}
    this.speakingState = new Map();
    this.analysers = new Map();
    this._masterVolume = 1;
    this.audioBitrate = 0;
    this.webcamUsers = new Set();
    this.screenSharers = new Set();
    this.screenSharersMeta = new Map();
    this.rtcConfig = { iceServers: ice.list || FALLBACK_ICE };
    this.failures = new Map();
    this._sigChains = new Map();
    this.pendingReconnect = false;
    this._resume = null;
    this._signalStart = 0;
    this.onMicOwnerChanged = null;
    this.onCoMicChange = null;
    this.onTalkingChange = null;
    this.onWebcamStream = null;
    this.onScreenStream = null;
    this.onInvite = null;
    this.onNotice = null;
    this.audioInit();
    this.videoInit();
    this.bindEvents();
  }

  get localId() {
    return R.toId(this.localUserId);
  }

  isMicOwner() {
    return this.micOwnerId !== null && this.micOwnerId === this.localId;
  }

  getMicOwnerId() {
    return this.micOwnerId;
  }

  // Server events of this room, registered once per engine.
  bindEvents() {
    const on = (ev, fn) => this.socket.on(ev, (p, ...rest) => {
      try {
        fn.call(this, p || {}, ...rest);
      } catch (err) {
        warn(ev + ' failed:', err);
      }
    });
    on('voice-existing-users', this.onExistingUsers);
    on('voice-user-joined', (p) => {
      const u = p.user;
      if (!u || R.toId(u.id) === null || R.toId(u.id) === this.localId) return;
      this.voiceUsers.set(R.toId(u.id), u);
      this.scheduleAudioCheck();
    });
    on('voice-user-left', this.onUserLeft);
    on('voice-offer', this.onOffer);
    on('voice-answer', this.onAnswer);
    on('voice-ice-candidate', this.onCandidate);
    on('voice-bitrate-updated', (p) => {
      if (p.code !== this.currentChannel) return;
      this.audioBitrate = Number(p.bitrate) || 0;
      for (const peer of this.peers.values()) this.applyAudioBitrate(peer);
    });
    on('renegotiate-audio', (p) => {
      const uid = R.toId(p.targetUserId);
      const peer = uid === null ? null : this.peers.get(uid);
      if (!peer || !(this.isMicOwner() || this.isCoMic())) return;
      this.ensureMicSender(peer, true);
    });
    on('mic-owner-change', this.onMicOwnerChange);
    on('mic-owner-changed', this.onMicOwnerChanged_);
    on('mic-ownership-released', () => {
      this.scheduleAudioCheck();
      this.micOwnerId = null;
      if (this.isMicActive) this.deactivateMic();
      this.applyGate();
      this.notifyOwner();
    });
    on('raised-hands-update', (p) => {
      if (!Array.isArray(p.queue)) return;
      this.raisedHandQueue = p.queue;
      this.raisedHands = new Set(p.queue.map((e) => R.toId(e && e.userId)).filter((x) => x !== null));
    });
    on('hand-raised', (p) => {
      if (R.toId(p.userId) === this.localId) this.isHandRaised = true;
    });
    on('hand-lowered', (p) => {
      if (R.toId(p.userId) !== this.localId) return;
      this.isHandRaised = false;
      this.raisedHands.delete(this.localId);
    });
    on('jump-state-updated', (p) => {
      const mine = this.jumpUsers.has(this.localId);
      this.jumpUsers = new Set((Array.isArray(p.jumpUsers) ? p.jumpUsers : []).map(Number).filter((id) => id !== this.localId));
      if (mine) this.jumpUsers.add(this.localId);
    });
    on('co-mic-update', (p) => {
      const owner = R.toId(p.ownerId);
      const ids = (Array.isArray(p.userIds) ? p.userIds : []).map(Number).filter((n) => Number.isFinite(n));
      this.coMic = owner !== null && ids.length ? { code: this.code, ownerId: owner, ids } : null;
      this.applyCoMicChange();
    });
    on('co-mic-invite', (p) => {
      if (!this.inVoice || !this.onInvite) return;
      this.onInvite(p);
    });
    on('co-mic-declined', (p) => {
      if (this.isMicOwner() && this.onNotice) this.onNotice((p.username || 'They') + ' declined to join the mic', 'info');
    });
    on('mic-removed', (p) => {
      if (this.onNotice) this.onNotice((p.byName || 'A room moderator') + ' removed you from the mic', 'info');
    });
    on('voice-speaking-update', (p) => {
      const uid = R.toId(p.userId);
      if (uid !== null) this.speakingState.set(uid, !!p.speaking);
    });
    on('voice-speaking-states', (p) => {
      this.speakingState = new Map(Object.entries(p.states || {}).map(([k, v]) => [Number(k), !!v]));
    });
    on('error-msg', (p) => {
      const text = typeof p === 'string' ? p : String((p && (p.message || p.error)) || '');
      if (!/Mic is already in use|not in voice/i.test(text)) return;
      this.setMicOwnerId(this.micOwnerId);
      if (!this.isMicOwner() && this.isMicActive) this.deactivateMic();
    });
    this.bindVideoEvents({ on });
  }

  // 1. Joining.

  async join(code) {
    const uid = this.localId;
    if (localGet(R.muteKey(uid, code)) === '1') this.isMuted = true;
    this.pendingReconnect = false;
    if (this.inVoice) this.leave({ silent: false });
    if (ice.at) {
      if (ice.list) this.rtcConfig = { iceServers: ice.list };
      if (Date.now() - ice.at >= ICE_CACHE_MS) fetchIceServers().then((l) => { if (l) this.rtcConfig = { iceServers: l }; });
    } else {
      const l = await fetchIceServers();
      if (l) this.rtcConfig = { iceServers: l };
    }
    const ok = await this.prepareAudio(code);
    if (!ok) return false;
    this.watchRawTrack();
    this.currentChannel = code;
    this.inVoice = true;
    this.isMicActive = false;
    this.isSpeaking = false;
    this.micOwnerId = null;
    this._micConfirmed = false;
    this.voiceUsers.clear();
    this.applyGate();
    this.adoptKeptCamera(code);
    this._signalStart = performance.now();
    this.socket.emit('voice-join', { code });
    if (this.isMuted) this.socket.emit('voice-mute', { code, muted: true });
    this.startLocalTalkDetection();
    this.startPerformanceCollection();
    this.installResumeListeners();
    return true;
  }

  async onExistingUsers(p) {
    log('signaling round trip (voice-join → voice-existing-users): ' + Math.round(performance.now() - this._signalStart) + 'ms');
    const code = this.currentChannel;
    this.audioBitrate = Number(p.voiceBitrate) || 0;
    this.setMicOwnerId(R.toId(p.micOwnerId));
    this.voiceUsers.clear();
    const users = (Array.isArray(p.users) ? p.users : []).filter((u) => u && R.toId(u.id) !== null && R.toId(u.id) !== this.localId);
    for (const u of users) this.voiceUsers.set(R.toId(u.id), u);
    const still = () => this.inVoice && this.currentChannel === code;
    const owner = this.micOwnerId;
    const ownerUser = owner !== null && owner !== this.localId ? users.find((u) => R.toId(u.id) === owner) : null;
    if (ownerUser) {
      this.createPeer(owner, true);
      this.socket.emit('voice-peer-ready', { code, targetUserId: owner });
      this.scheduleAudioCheck();
      const rest = users.filter((u) => R.toId(u.id) !== owner);
      for (let i = 0; i < rest.length; i += BATCH) {
        if (i) await sleep(BATCH_PAUSE_MS);
        if (!still()) return;
        for (const u of rest.slice(i, i + BATCH)) this.createPeer(R.toId(u.id), true);
      }
    } else {
      for (const u of users) this.createPeer(R.toId(u.id), true);
    }
    if (!still()) return;
    if (this.isMicOwner()) {
      if (this.isMicActive) for (const peer of this.peers.values()) this.ensureMicSender(peer, true);
      this.confirmMic();
    }
    this.scheduleAudioCheck();
  }

  // 2. Peers.

  createPeer(uid, offerer) {
    this.removePeer(uid, { keepStats: true });
    let pc;
    try {
      pc = new RTCPeerConnection(this.rtcConfig);
    } catch (err) {
      warn('peer connection refused:', err);
      return null;
    }
    const peer = {
      uid, connection: pc, micStream: null, micStreamId: null, micReceiver: null, screenStreamIds: new Set(),
      webcamSender: null, screenSenders: [], pendingIceCandidates: [], remoteSess: null, micSender: null,
      restartTimer: null, loggedPath: false, needsOffer: false,
    };
    this.peers.set(uid, peer);
    if (this.localStream) {
      for (const t of this.localStream.getAudioTracks()) {
        peer.micSender = pc.addTrack(this.outgoingTrack() || t, this.localStream);
      }
      this.applyAudioBitrate(peer);
    }
    this.addVideoTo(peer);
    pc.ontrack = (e) => this.onTrack(peer, e);
    pc.onicecandidate = (e) => {
      if (e.candidate) this.socket.emit('voice-ice-candidate', { code: this.currentChannel, targetUserId: uid, candidate: e.candidate.toJSON ? e.candidate.toJSON() : e.candidate });
    };
    pc.onconnectionstatechange = () => this.onConnectionState(peer);
    if (offerer) this.sendOffer(peer);
    return peer;
  }

  // In the peer's signalling order, so that an offer is never made halfway through applying the
  // other side's offer or answer.
  sendOffer(peer, opts = {}) {
    return this.inOrder(peer.uid, () => this.makeOffer(peer, opts));
  }

  async makeOffer(peer, { iceRestart = false } = {}) {
    if (this.peers.get(peer.uid) !== peer) return;
    const pc = peer.connection;
    try {
      const offer = await pc.createOffer(iceRestart ? { iceRestart: true } : {});
      if (this.peers.get(peer.uid) !== peer) return;
      await pc.setLocalDescription(offer);
      this.socket.emit('voice-offer', { code: this.currentChannel, targetUserId: peer.uid, offer: pc.localDescription });
    } catch (err) {
      warn('Renegotiation failed:', err);
    }
  }

  onTrack(peer, e) {
    const track = e.track;
    const stream = e.streams && e.streams[0];
    if (track.kind === 'video') {
      this.receiveVideo(peer, track, stream);
      return;
    }
    const isScreenAudio = stream && (peer.screenStreamIds.has(stream.id) || stream.getVideoTracks().length > 0 ||
      (this.screenSharers.has(peer.uid) && peer.micStreamId && stream.id !== peer.micStreamId));
    if (isScreenAudio) {
      track._zcScreenAudio = true;
      return;
    }
    peer.micStreamId = stream ? stream.id : null;
    peer.micStream = new MediaStream([track]);
    peer.micReceiver = e.receiver;
    this.playRemote(peer);
    track.addEventListener('unmute', () => setTimeout(() => this.playRemote(peer), 150));
  }

  onConnectionState(peer) {
    const pc = peer.connection;
    const st = pc.connectionState;
    if (this.peers.get(peer.uid) !== peer) return;
    if (st === 'failed') this.restartIce(peer);
    else if (st === 'disconnected') {
      clearTimeout(peer.restartTimer);
      peer.restartTimer = setTimeout(() => {
        if (this.peers.get(peer.uid) === peer && ['disconnected', 'failed'].includes(pc.connectionState)) this.restartIce(peer);
      }, DISCONNECT_RESTART_MS);
    } else if (st === 'connected') {
      clearTimeout(peer.restartTimer);
      this.failures.delete(peer.uid);
      if (!peer.loggedPath) {
        peer.loggedPath = true;
        this.logPath(peer);
      }
    }
  }

  async logPath(peer) {
    try {
      const stats = await peer.connection.getStats();
      let pair = null;
      stats.forEach((s) => { if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') pair = s; });
      if (!pair) return;
      const loc = stats.get(pair.localCandidateId) || {};
      const rem = stats.get(pair.remoteCandidateId) || {};
      const via = loc.candidateType === 'relay' ? 'turn' : (loc.candidateType === 'srflx' ? 'stun' : 'direct');
      log('path to ' + peer.uid + ': ' + loc.candidateType + '/' + rem.candidateType + ' ' + (loc.protocol || '') + ' ' + via +
        (pair.currentRoundTripTime !== undefined ? ' rtt ' + Math.round(pair.currentRoundTripTime * 1000) + 'ms' : ''));
    } catch {
      /* diagnostics only */
    }
  }

  restartIce(peer) {
    const n = (this.failures.get(peer.uid) || 0) + 1;
    this.failures.set(peer.uid, n);
    try {
      if (R.relayOnly(n, this.rtcConfig.iceServers)) {
        peer.connection.setConfiguration({ ...this.rtcConfig, iceTransportPolicy: 'relay' });
      }
      this.sendOffer(peer, { iceRestart: true });
    } catch (err) {
      warn('ICE restart failed:', err);
      this.removePeer(peer.uid);
    }
  }

  removePeer(uid, { keepStats = false } = {}) {
    const peer = this.peers.get(uid);
    if (!peer) return;
    this.peers.delete(uid);
    // The next connection's signalling does not wait for this one's.
    this._sigChains.delete(uid);
    clearTimeout(peer.restartTimer);
    const pc = peer.connection;
    pc.ontrack = pc.onicecandidate = pc.onconnectionstatechange = null;
    try {
      pc.close();
    } catch {
      /* already closed */
    }
    this.dropRemoteAudio(uid);
    this.forgetPeerVideo(uid);
    if (!keepStats) {
      this.failures.delete(uid);
      this.statsPrev.delete(uid);
    }
  }

  // 3. Signalling.

  // Offers and answers of one peer are applied one after the other: an offer that arrives while
  // the answer to our own offer is still being applied is not a crossing offer.
  // A step on a connection closed meanwhile may never settle: no step waits on another for long.
  inOrder(uid, fn) {
    const prev = this._sigChains.get(uid) || Promise.resolve();
    const bounded = () => Promise.race([fn(), sleep(SIGNAL_STEP_MS)]);
    const next = prev.then(bounded, bounded);
    this._sigChains.set(uid, next);
    next.finally(() => {
      if (this._sigChains.get(uid) === next) this._sigChains.delete(uid);
    });
    return next;
  }

  onOffer(p) {
    const uid = R.toId(p.from && p.from.id);
    if (uid === null || uid === this.localId || !p.offer) return undefined;
    return this.inOrder(uid, () => this.applyOffer(uid, p));
  }

  async applyOffer(uid, p) {
    const sess = R.sdpSessionId(p.offer.sdp);
    let peer = this.peers.get(uid);
    if (peer && peer.remoteSess && sess && peer.remoteSess !== sess) peer = this.createPeer(uid, false);
    else if (!peer) peer = this.createPeer(uid, false);
    if (!peer) return;
    peer.remoteSess = sess;
    const pc = peer.connection;
    try {
      if (pc.signalingState !== 'stable') {
        // Crossing offers: the polite side gives way, the other keeps its own offer.
        if (!R.isPolite(this.localId, uid)) return;
        await pc.setLocalDescription({ type: 'rollback' });
        peer.needsOffer = true;
      }
      await pc.setRemoteDescription(p.offer);
      await this.flushCandidates(peer);
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      this.socket.emit('voice-answer', { code: this.currentChannel, targetUserId: uid, answer: pc.localDescription });
      if (peer.needsOffer) {
        peer.needsOffer = false;
        if (this.senderNeedsOffer(peer)) this.sendOffer(peer);
      } else if (this.videoNeedsOffer(peer)) {
        // Our camera or screen was added before this offer, which had no place for it.
        this.sendOffer(peer);
      }
    } catch (err) {
      warn('answer failed:', err && err.name);
    }
  }

  // After giving way, our own media may not be negotiated yet.
  senderNeedsOffer(peer) {
    return peer.connection.getTransceivers().some((t) => t.sender && t.sender.track &&
      !(t.currentDirection === 'sendrecv' || t.currentDirection === 'sendonly'));
  }

  onAnswer(p) {
    const uid = R.toId(p.from && p.from.id);
    if (uid === null || !p.answer) return undefined;
    return this.inOrder(uid, () => this.applyAnswer(uid, p));
  }

  async applyAnswer(uid, p) {
    const peer = this.peers.get(uid);
    if (!peer) return;
    const pc = peer.connection;
    if (pc.signalingState !== 'have-local-offer') return;
    try {
      await pc.setRemoteDescription(p.answer);
      await this.flushCandidates(peer);
    } catch (err) {
      warn('answer apply failed:', err && err.name);
    }
  }

  async onCandidate(p) {
    const uid = R.toId(p.from && p.from.id);
    const peer = uid === null ? null : this.peers.get(uid);
    if (!peer || !p.candidate) return;
    if (!peer.connection.remoteDescription) {
      peer.pendingIceCandidates.push(p.candidate);
      return;
    }
    try {
      await peer.connection.addIceCandidate(p.candidate);
    } catch {
      /* a stale candidate */
    }
  }

  async flushCandidates(peer) {
    const list = peer.pendingIceCandidates.splice(0);
    for (const c of list) {
      try {
        await peer.connection.addIceCandidate(c);
      } catch {
        /* a stale candidate */
      }
    }
  }

  onUserLeft(p) {
    const uid = R.toId(p.user && p.user.id);
    if (uid === null) return;
    this.voiceUsers.delete(uid);
    if (this.screenSharers.has(uid)) {
      this.screenSharers.delete(uid);
      this.screenSharersMeta.delete(uid);
      if (this.onScreenStream) this.onScreenStream(uid, null);
    }
    if (this.micOwnerId === uid) {
      this.setMicOwnerId(null);
      if (this.isMicActive) this.deactivateMic();
    }
    this.stopAnalyser(uid);
    this.removePeer(uid);
    this.speakingState.delete(uid);
    this.scheduleRebalance();
  }

  applyAudioBitrate(peer) {
    if (!(this.audioBitrate > 0) || !peer.micSender) return;
    try {
      const params = peer.micSender.getParameters();
      if (!params.encodings || !params.encodings.length) params.encodings = [{}];
      for (const enc of params.encodings) enc.maxBitrate = this.audioBitrate * 1000;
      peer.micSender.setParameters(params).catch(() => {});
    } catch {
      /* the browser may refuse the parameters */
    }
  }

  // Video senders re-balanced after a change (cameras and screens add their senders here).
  scheduleRebalance() {
    clearTimeout(this._rebalanceTimer);
    this._rebalanceTimer = setTimeout(() => this.rebalanceVideo(), REBALANCE_MS);
  }

  rebalanceVideo() {
    const n = this.videoConnections();
    for (const peer of this.peers.values()) {
      if (peer.webcamSender) this.applyVideoParams(peer.webcamSender, 'camera', n);
      for (const s of peer.screenSenders) this.applyVideoParams(s, 'screen', n);
    }
    for (const w of this.streamWindows.values()) {
      for (const s of w.pc.getSenders()) if (s.track && s.track.kind === 'video') this.applyVideoParams(s, w.kind === 'cam' ? 'camera' : 'screen', n);
    }
  }

  applyVideoParams(sender, kind, connections) {
    const lines = kind === 'screen' ? (this.screenResolution || 0) : (this.camResolution || 480);
    const maxBitrate = R.videoBitrate(kind, lines, connections);
    const fps = kind === 'screen' ? (this.screenFrameRate || 30) : (lines === 720 && !S.lowEndActive ? 24 : 15);
    try {
      const params = sender.getParameters();
      if (!params.encodings || !params.encodings.length) params.encodings = [{}];
      for (const enc of params.encodings) Object.assign(enc, { maxBitrate, maxFramerate: fps });
      sender.setParameters(params).catch(() => {
        for (const enc of params.encodings) delete enc.maxFramerate;
        sender.setParameters(params).catch(() => {});
      });
    } catch {
      /* the browser may refuse the parameters */
    }
  }

  // 4. Resume and leave.

  resumeVoice() {
    if (!this.inVoice) return Promise.resolve(false);
    if (this._resume) return this._resume;
    const code = this.currentChannel;
    this._resume = new Promise((resolve) => {
      let done = false;
      const timer = setTimeout(() => finish(null), RESUME_WAIT_MS);
      const finish = (ack) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        resolve(ack);
      };
      try {
        this.socket.emit('voice-resume', { code }, finish);
      } catch {
        finish(null);
      }
    }).then((ack) => {
      if (!ack || !ack.ok || !this.inVoice || this.currentChannel !== code) return false;
      try {
        this.applyResume(ack);
        return true;
      } catch (err) {
        warn('resume catch-up failed:', err);
        return false;
      }
    }).finally(() => { this._resume = null; });
    return this._resume;
  }

  applyResume(ack) {
    const users = (Array.isArray(ack.users) ? ack.users : []).filter((u) => u && R.toId(u.id) !== null && R.toId(u.id) !== this.localId);
    const ids = new Set(users.map((u) => R.toId(u.id)));
    for (const uid of [...this.peers.keys()]) {
      if (ids.has(uid)) continue;
      this.screenSharers.delete(uid);
      this.removePeer(uid);
    }
    this.voiceUsers = new Map(users.map((u) => [R.toId(u.id), u]));
    this.audioBitrate = Number(ack.voiceBitrate) || 0;
    const had = this.isMicOwner();
    this.setMicOwnerId(R.toId(ack.micOwnerId));
    if (had && !this.isMicOwner()) {
      this.jumpUsers.delete(this.localId);
      if (this.isMicActive) this.deactivateMic();
    } else if (this.isMicOwner()) this.confirmMic();
    for (const uid of ids) {
      const peer = this.peers.get(uid);
      const st = peer && peer.connection.connectionState;
      if (!peer || st === 'closed') this.createPeer(uid, true);
      else if (st === 'failed' || st === 'disconnected') this.restartIce(peer);
    }
    this.scheduleAudioCheck();
  }

  leave({ keepHand = false, keepCamera = false, silent = false } = {}) {
    this.coMic = null;
    this.closeInvite();
    this.stopAudio();
    const stashed = this.leaveVideo(keepCamera);
    if (!silent && this.currentChannel) {
      this.socket.emit('voice-leave', { code: this.currentChannel, keepHand: !!keepHand, keepCamera: stashed });
    }
    for (const uid of [...this.peers.keys()]) this.removePeer(uid);
    this.stopTracks();
    this.webcamUsers.clear();
    this.screenSharers.clear();
    this.speakingState.clear();
    this.raisedHandQueue = [];
    this.raisedHands.clear();
    this.inVoice = false;
    this.audioBitrate = 0;
    this.isMicActive = false;
    this.isSpeaking = false;
    this.setMicOwnerId(null);
    this.closeAudioContext();
    this.pendingReconnect = !!silent;
    if (!this.pendingReconnect) this.removeResumeListeners();
    if (!silent) this.currentChannel = null;
  }

  // 5. The mic stage.

  setMicOwnerId(id) {
    const next = R.toId(id);
    const changed = next !== this.micOwnerId;
    this.micOwnerId = next;
    if (next !== this.localId) this._micConfirmed = false;
    if (this.coMic && this.coMic.ownerId !== next) {
      this.coMic = null;
      this.applyCoMicChange();
    }
    if (this.pendingInvite && this.pendingInvite.ownerId !== next) this.closeInvite();
    if (changed) {
      this.refreshPlaybackPermissions();
      this.notifyOwner();
    }
  }

  notifyOwner() {
    try {
      window.dispatchEvent(new CustomEvent('voice-mic-owner-changed', { detail: { code: this.code, ownerId: this.micOwnerId } }));
    } catch {
      /* no page */
    }
    if (this.onMicOwnerChanged) this.onMicOwnerChanged(this.micOwnerId);
  }

  canEnableMic() {
    return this.inVoice && (this.micOwnerId === null || this.isMicOwner());
  }

  claimMicOwnership({ refresh = false } = {}) {
    const before = this.micOwnerId;
    const code = this.currentChannel;
    this.setMicOwnerId(this.localId);
    this.isMicActive = true;
    this._micConfirmed = false;
    this.applyGate();
    this.resumeContext();
    for (const peer of this.peers.values()) this.ensureMicSender(peer, true);
    this.socket.emit('mic-claim-ownership', { code }, (ack) => {
      if (!R.claimConfirmed(ack)) {
        this.rollbackClaim(before);
        return;
      }
      this.confirmMic();
      if (refresh) this.refreshMic();
    });
    // No answer at all counts as a refusal.
    this._claimTimer = setTimeout(() => {
      if (this.isMicOwner() && !this._micConfirmed && this.currentChannel === code) this.rollbackClaim(before);
    }, 8000);
    return true;
  }

  rollbackClaim(before) {
    clearTimeout(this._claimTimer);
    if (!this.isMicOwner() || this._micConfirmed) return;
    this.isMicActive = false;
    this.isSpeaking = false;
    this.setMicOwnerId(before === this.localId ? null : before);
    this.applyGate();
  }

  confirmMic() {
    if (!this.isMicOwner()) return;
    clearTimeout(this._claimTimer);
    this._micConfirmed = true;
    this.applyGate();
  }

  releaseMicOwnership() {
    this.setMicOwnerId(null);
    this.isMicActive = false;
    this.isSpeaking = false;
    this.applyGate();
    this.socket.emit('mic-release-ownership', { code: this.currentChannel });
  }

  deactivateMic() {
    this.isMicActive = false;
    this.isSpeaking = false;
    this.applyGate();
    this.socket.emit('voice-speaking', { code: this.currentChannel, speaking: false });
  }

  onMicOwnerChange(p) {
    this.scheduleAudioCheck();
    const had = this.isMicOwner();
    this.setMicOwnerId(R.toId(p.micOwnerId));
    if (had && !this.isMicOwner() && this.isMicActive) this.deactivateMic();
    else if (!had && this.isMicOwner()) {
      this.resumeContext();
      if (this.isMicActive) this.applyGate();
      for (const peer of this.peers.values()) this.ensureMicSender(peer, true);
    }
  }

  onMicOwnerChanged_(p) {
    this.scheduleAudioCheck();
    const had = this.isMicOwner();
    const prev = this.micOwnerId;
    this.setMicOwnerId(R.toId(p.newOwner && typeof p.newOwner === 'object' ? p.newOwner.id : p.newOwner));
    if (this.isMicOwner()) {
      this.resumeContext();
      if (!this.isMicActive) {
        this.isMicActive = true;
        this.startLocalTalkDetection();
      }
      this.confirmMic();
      if (!this.isMuted) this.socket.emit('voice-speaking', { code: this.currentChannel, speaking: true });
      for (const peer of this.peers.values()) this.ensureMicSender(peer, true);
    } else if (had) {
      this.jumpUsers.delete(this.localId);
      if (this.isMicActive) this.deactivateMic();
    } else if (prev !== this.micOwnerId && this.micOwnerId !== null) {
      const peer = this.peers.get(this.micOwnerId);
      if (peer) this.playRemote(peer);
    }
  }

  raiseHand() {
    if (this.isHandRaised) return false;
    this.isHandRaised = true;
    this.raisedHands.add(this.localId);
    this.socket.emit('raise-hand', { code: this.currentChannel }, (ack) => {
      if (ack && ack.ok === false) {
        this.isHandRaised = false;
        this.raisedHands.delete(this.localId);
        if (this.onStageChange) this.onStageChange();
      }
    });
    return true;
  }

  lowerHand() {
    if (!this.isHandRaised) return false;
    this.isHandRaised = false;
    this.raisedHands.delete(this.localId);
    this.socket.emit('lower-hand', { code: this.currentChannel }, (ack) => {
      if (ack && ack.ok === false) {
        this.isHandRaised = true;
        this.raisedHands.add(this.localId);
        if (this.onStageChange) this.onStageChange();
      }
    });
    return true;
  }

  askJump(event, fail) {
    return new Promise((resolve, reject) => {
      this.socket.emit(event, { channelCode: this.currentChannel }, (ack) => {
        if (ack && ack.ok) resolve(ack);
        else reject(new Error((ack && ack.error) || fail));
      });
    });
  }

  async jumpActivate() {
    this.jumpUsers.add(this.localId);
    if (!this.inVoice) {
      this.jumpUsers.delete(this.localId);
      throw new Error('Not in voice');
    }
    try {
      return await this.askJump('jump_activate', 'Jump activation failed');
    } catch (err) {
      this.jumpUsers.delete(this.localId);
      throw err;
    }
  }

  async jumpDeactivate() {
    this.jumpUsers.delete(this.localId);
    try {
      return await this.askJump('jump_deactivate', 'Jump deactivation failed');
    } catch (err) {
      this.jumpUsers.add(this.localId);
      throw err;
    }
  }

  jumpReleaseMic() {
    this.jumpUsers.delete(this.localId);
    this.micOwnerId = null;
    this._micConfirmed = false;
    if (this.isMicActive) this.deactivateMic();
    this.notifyOwner();
    return this.askJump('jump_release_mic', 'Jump mic release failed');
  }

  isJumpActivated() {
    return this.jumpUsers.has(this.localId);
  }

  getCoMicIds() {
    const c = this.coMic;
    if (!c || !this.inVoice || c.code !== this.currentChannel || c.ownerId !== this.micOwnerId) return [];
    return c.ids.filter((id) => id === this.localId || this.voiceUsers.has(id));
  }

  isCoMic() {
    return !this.isMicOwner() && this.getCoMicIds().includes(this.localId);
  }

  isCoMicUser(id) {
    return this.getCoMicIds().includes(Number(id));
  }

  inviteToMic(uid, cb) {
    this.socket.emit('co-mic-invite', { code: this.currentChannel, targetUserId: uid }, (ack) => cb && cb(ack || { ok: false }));
  }

  removeFromMic(uid, cb) {
    this.socket.emit('co-mic-remove', { code: this.currentChannel, targetUserId: uid }, (ack) => cb && cb(ack || { ok: false }));
  }

  leaveCoMic() {
    this.socket.emit('co-mic-leave', { code: this.currentChannel });
    if (this.coMic) {
      this.coMic.ids = this.coMic.ids.filter((id) => id !== this.localId);
      if (!this.coMic.ids.length) this.coMic = null;
    }
    this.applyCoMicChange();
  }

  applyCoMicChange() {
    this.applyEchoRule();
    if (this.inVoice) this.applyGate();
    this.refreshPlaybackPermissions();
    if (this.onCoMicChange) this.onCoMicChange(this.getCoMicIds());
  }

  closeInvite() {
    const inv = this.pendingInvite;
    if (!inv) return;
    this.pendingInvite = null;
    clearTimeout(inv.timer);
    if (inv.el) inv.el.remove();
  }

  // Who this window may hear: the owner the server announced and its co-mic guests.
  mayHear(uid) {
    return uid === this.micOwnerId || this.getCoMicIds().includes(uid);
  }
}

Object.assign(RoomVoice.prototype, audioMethods, videoMethods);
