// The audio half of the room voice engine: the audio context and its keep-alive tone, capture
// with its constraints and device fall-back, the mic gate, the serial capture chain, dead-mic
// re-capture with back-off, playback elements and their health, received levels, talk
// detection and the performance report. Mixed into RoomVoice (engine.js).
import { S, localGet, localSet } from '../state.js';
import { showToast } from '../notifications.js';
import * as R from './rules.js';

const warn = (...a) => console.warn('[RoomVoice]', ...a);
const log = (...a) => console.log('[RoomVoice]', ...a);
const TICK_MS = 2000;
const LOCAL_TALK_MS = 60;
const REMOTE_TALK_MS = 100;
const TALK_HOLD_MS = 300;
const POD_RESEND_MS = 2000;
const STALL_RESLOT_MS = 6000;
// getUserMedia may never settle (a prompt nobody answers, a wedged device); past this the
// capture counts as failed, and a stream that still arrives later is stopped at once.
export const CAPTURE_TIMEOUT_MS = 15000;
export const CAPTURE_TIMEOUT_TEXT = 'Your microphone did not answer, so the room\'s voice was not joined. '
  + 'Check that ZorvChat is allowed to use it in System Settings, then press LEAVE to try again.';

class CaptureTimeout extends Error {
  constructor() {
    super('microphone capture timed out');
    this.name = 'CaptureTimeout';
  }
}

const micOnDemand = () => localGet('lumet_mic_on_demand') === '1';
const processing = () => (localGet('lumet_audio_processing') === 'voice' ? 'voice' : 'music');
const meanOf = (arr) => {
  let sum = 0;
  for (let i = 0; i < arr.length; i++) sum += arr[i];
  return { sum, mean: arr.length ? sum / arr.length : 0 };
};

let cpuMs = 0;
let cpuScheduled = false;
function scheduleCpuBenchmark() {
  if (cpuScheduled) return;
  cpuScheduled = true;
  const run = () => { cpuMs = R.cpuBenchmark(); };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 10000 });
  else setTimeout(run, 3000);
}

export const audioMethods = {
  audioInit() {
    this.audioCtx = null;
    this.gate = null;
    this.gateIsOpen = false;
    this.keepAlive = null;
    this.ctxStalled = false;
    this.lastCtxTime = null;
    this.recaptureTimes = [];
    this.lastCaptureFailure = 0;
    this.capturing = false;
    this.captureTimedOut = false;
    this.captureChain = Promise.resolve();
    this.forcedEcho = false;
    this.audioEls = new Map();
    this.statsPrev = new Map();
    this.elementState = new Map();
    this._usingRaw = false;
    this._talk = { self: false, lastLoud: 0, lastPodSend: 0, podTrue: false };
    this._remoteTalk = new Map();
  },

  // 1. Preparing at join.

  async prepareAudio() {
    try {
      if (!this.audioCtx || this.audioCtx.state === 'closed') {
        const Ctx = window.AudioContext || window.webkitAudioContext;
        this.audioCtx = new Ctx();
        this.audioCtx.onstatechange = () => {
          if (this.inVoice && this.audioCtx && this.audioCtx.state === 'suspended') this.resumeContext();
        };
        this.audioCtx.onerror = () => this.routeContext('');
      }
      if (this.audioCtx.state === 'suspended') {
        await Promise.race([this.audioCtx.resume().catch(() => {}), new Promise((r) => setTimeout(r, 500))]);
      }
      this.startKeepAlive();
    } catch (err) {
      warn('audio context failed:', err);
    }
    const out = localGet('lumet_output_device');
    if (out && this.audioCtx && typeof this.audioCtx.setSinkId === 'function') {
      try {
        await this.audioCtx.setSinkId(out);
      } catch (err) {
        warn('Failed to apply saved output device:', err);
      }
    }
    if (micOnDemand()) {
      this.buildGraph(null);
      return true;
    }
    const raw = await this.captureWithFallback();
    if (!raw) {
      this.closeAudioContext();
      return false;
    }
    this.buildGraph(raw);
    return true;
  },

  startKeepAlive() {
    if (this.keepAlive || !this.audioCtx) return;
    const osc = this.audioCtx.createOscillator();
    const g = this.audioCtx.createGain();
    osc.frequency.value = 15;
    g.gain.value = 0.001;
    osc.connect(g).connect(this.audioCtx.destination);
    osc.start();
    this.keepAlive = { osc, g };
  },

  capture(deviceId) {
    const audio = R.voiceAudioConstraints(processing(), this.forcedEcho, deviceId);
    const pending = navigator.mediaDevices.getUserMedia({ audio, video: false });
    return new Promise((resolve, reject) => {
      let expired = false;
      const timer = setTimeout(() => {
        expired = true;
        reject(new CaptureTimeout());
      }, CAPTURE_TIMEOUT_MS);
      pending.then((stream) => {
        clearTimeout(timer);
        if (!expired) resolve(stream);
        else for (const t of stream.getTracks()) t.stop();
      }, (err) => {
        clearTimeout(timer);
        reject(err);
      });
    });
  },

  // The saved device, else the default one (and the saved id is forgotten).
  // A capture that timed out is not retried: the default device would hang the same way.
  async captureWithFallback() {
    this.captureTimedOut = false;
    const saved = localGet('lumet_input_device');
    if (saved) {
      try {
        return await this.capture(saved);
      } catch (err) {
        if (err instanceof CaptureTimeout) {
          warn('Microphone access failed:', err.message);
          this.captureTimedOut = true;
          return null;
        }
        warn('Saved mic device failed, falling back to default:', err);
        try {
          localStorage.removeItem('lumet_input_device');
        } catch {
          /* storage unavailable */
        }
      }
    }
    try {
      return await this.capture(null);
    } catch (err) {
      warn('Microphone access failed:', err);
      this.captureTimedOut = err instanceof CaptureTimeout;
      return null;
    }
  },

  // Source, gate, the sound card's chain when present, and the destination that is sent.
  buildGraph(raw) {
    const ctx = this.audioCtx;
    const oldGate = this.gate;
    const oldRaw = this.rawStream;
    this.rawStream = raw;
    if (!ctx) {
      this.localStream = raw;
      return;
    }
    if (!this.destination) {
      this.destination = ctx.createMediaStreamDestination();
      this.localStream = this.destination.stream;
    }
    const gate = ctx.createGain();
    gate.gain.value = 0;
    if (raw) {
      this.micSource = ctx.createMediaStreamSource(raw);
      this.micSource.connect(gate);
      this.micAnalyser = ctx.createAnalyser();
      this.micAnalyser.fftSize = 512;
      this.micSource.connect(this.micAnalyser);
    }
    // The sound card replaces this engine's older chain of the same context; without it the
    // gate goes straight to what is sent.
    const card = window.SoundCard && typeof window.SoundCard.attach === 'function' ? window.SoundCard : null;
    if (card) {
      try {
        this.soundCardChain = card.attach(ctx, gate, this.destination, this);
      } catch {
        gate.connect(this.destination);
      }
    } else gate.connect(this.destination);
    this.gate = gate;
    this.gateIsOpen = false;
    if (oldGate) {
      try {
        oldGate.disconnect();
      } catch {
        /* already gone */
      }
    }
    if (oldRaw && oldRaw !== raw) for (const t of oldRaw.getTracks()) t.stop();
  },

  // 2. The gate.

  gateShouldOpen() {
    return R.gateOpen({ muted: this.isMuted, owner: this.isMicOwner(), active: this.isMicActive, confirmed: this._micConfirmed, coMicGuest: this.isCoMic() });
  },

  applyGate() {
    const open = this.inVoice && this.gateShouldOpen();
    if (this.gate && this.audioCtx) {
      try {
        this.gate.gain.setValueAtTime(open ? 1 : 0, this.audioCtx.currentTime);
      } catch {
        this.gate.gain.value = open ? 1 : 0;
      }
    }
    this.gateIsOpen = open;
    if (this.rawStream) for (const t of this.rawStream.getAudioTracks()) t.enabled = open;
    this.switchOutgoing();
    this.checkCaptureWanted();
    const raw = this.rawStream && this.rawStream.getAudioTracks()[0];
    if (open && (!raw || raw.readyState === 'ended' || raw.muted) && !micOnDemand()) this.recapture();
    if (!this.isMicOwner() && this.isMicActive && !this.isCoMic()) {
      this.isMicActive = false;
      this.isSpeaking = false;
      if (this.inVoice) this.socket.emit('voice-speaking', { code: this.currentChannel, speaking: false });
    }
  },

  toggleMute() {
    this.isMuted = !this.isMuted;
    this.applyGate();
    localSet(R.muteKey(this.localId, this.currentChannel || this.code), this.isMuted ? '1' : '0');
    if (this.inVoice) this.socket.emit('voice-mute', { code: this.currentChannel, muted: this.isMuted });
    return this.isMuted;
  },

  // The raw track bypasses the graph while the gate is open and the context does not render.
  outgoingTrack() {
    const raw = this.rawStream && this.rawStream.getAudioTracks()[0];
    const useRaw = this.gateIsOpen && raw && raw.readyState === 'live' && this.ctxStalled;
    this._usingRaw = !!useRaw;
    return useRaw ? raw : (this.localStream && this.localStream.getAudioTracks()[0]) || null;
  },

  switchOutgoing() {
    const before = this._usingRaw;
    const track = this.outgoingTrack();
    if (before === this._usingRaw && !this._forceSwitch) return;
    this._forceSwitch = false;
    for (const peer of this.peers.values()) {
      if (peer.micSender && peer.micSender.track !== track) peer.micSender.replaceTrack(track).catch(() => {});
    }
  },

  // Every peer carries the own microphone; a new sender means a new offer.
  ensureMicSender(peer, renegotiate) {
    const track = this.outgoingTrack();
    if (!track) return;
    if (peer.micSender) {
      if (peer.micSender.track !== track) peer.micSender.replaceTrack(track).catch(() => {});
      return;
    }
    try {
      peer.micSender = peer.connection.addTrack(track, this.localStream);
      this.applyAudioBitrate(peer);
      if (renegotiate) this.sendOffer(peer);
    } catch (err) {
      warn('adding the microphone failed:', err);
    }
  },

  // 3. Capture changes, one after another.

  serial(fn) {
    const next = this.captureChain.then(fn, fn);
    this.captureChain = next.catch(() => {});
    return next;
  },

  installCapture(raw) {
    this.buildGraph(raw);
    this.applyGate();
    this._forceSwitch = true;
    const track = this.outgoingTrack();
    for (const peer of this.peers.values()) {
      if (peer.micSender) peer.micSender.replaceTrack(track).catch(() => {});
    }
    this.startLocalTalkDetection();
    this.watchRawTrack();
  },

  switchInputDevice(deviceId) {
    return this.serial(async () => {
      const code = this.currentChannel;
      let raw;
      try {
        raw = await this.capture(deviceId || null);
      } catch (err) {
        warn('Failed to switch input device:', err);
        return false;
      }
      if (!this.inVoice || this.currentChannel !== code) {
        for (const t of raw.getTracks()) t.stop();
        return false;
      }
      this.installCapture(raw);
      localSet('lumet_input_device', deviceId || '');
      return true;
    });
  },

  refreshMic() {
    if (!this.isMicOwner() || this.capturing) return Promise.resolve(false);
    if (micOnDemand() && this.recaptureTimes.length && Date.now() - Math.max(...this.recaptureTimes) < 5000) return Promise.resolve(false);
    return this.serial(async () => {
      const code = this.currentChannel;
      this.capturing = true;
      try {
        const raw = await this.captureWithFallback();
        if (!raw) throw new Error('no microphone');
        if (!this.inVoice || this.currentChannel !== code) {
          for (const t of raw.getTracks()) t.stop();
          return false;
        }
        this.recaptureTimes.push(Date.now());
        this.installCapture(raw);
        return true;
      } catch (err) {
        warn('Mic refresh failed (keeping current capture):', err);
        return false;
      } finally {
        this.capturing = false;
      }
    });
  },

  watchRawTrack() {
    const t = this.rawStream && this.rawStream.getAudioTracks()[0];
    if (!t || t._zcWatched) return;
    t._zcWatched = true;
    const dead = (what) => {
      log('mic capture ' + what);
      if (this.gateIsOpen) setTimeout(() => this.recapture(), 250);
    };
    t.addEventListener('ended', () => dead('ended'));
    t.addEventListener('mute', () => dead('muted by the system'));
  },

  // A dead or missing capture is made again, with back-off.
  recapture() {
    if (this.capturing || !this.inVoice) return;
    const now = Date.now();
    const have = !!this.rawStream;
    if (!R.recaptureAllowed(now, { times: this.recaptureTimes, lastFailure: this.lastCaptureFailure, haveCapture: have })) return;
    const code = this.currentChannel;
    this.capturing = true;
    this.recaptureTimes = this.recaptureTimes.filter((t) => now - t < 30000).concat(now);
    this.serial(async () => {
      try {
        const raw = await this.captureWithFallback();
        if (!raw) throw new Error('no microphone');
        if (!this.inVoice || this.currentChannel !== code || (micOnDemand() && !this.captureWanted())) {
          for (const t of raw.getTracks()) t.stop();
          return;
        }
        log(have ? 'mic recaptured' : 'mic captured');
        this.installCapture(raw);
      } catch {
        const first = now - this.lastCaptureFailure >= 8000;
        this.lastCaptureFailure = now;
        if (!have && micOnDemand() && first) {
          showToast('Could not open your microphone. Check that ZorvChat is allowed to use it in System Settings.', 'error');
        }
      } finally {
        this.capturing = false;
      }
    });
  },

  captureWanted() {
    return this.inVoice && (this.isMicOwner() || this.isCoMic());
  },

  // Mic on demand: capture while holding or sharing the mic, drop it 600 ms after.
  checkCaptureWanted() {
    if (!micOnDemand()) return;
    if (this.captureWanted()) {
      clearTimeout(this._dropTimer);
      this._dropTimer = null;
      if (!this.rawStream) this.recapture();
      return;
    }
    if (!this.rawStream || this._dropTimer) return;
    this._dropTimer = setTimeout(() => {
      this._dropTimer = null;
      if (this.captureWanted() || !this.rawStream) return;
      for (const t of this.rawStream.getTracks()) t.stop();
      this.rawStream = null;
      setTimeout(() => this.reslotSpeakers(), 350);
    }, 600);
  },

  // The echo rule: echo cancellation while co-mic guests share the owner's mic.
  applyEchoRule() {
    const forced = this.inVoice && (this.isCoMic() || (this.isMicOwner() && this.getCoMicIds().some((id) => id !== this.localId)));
    if (forced === this.forcedEcho) return;
    this.forcedEcho = forced;
    if (micOnDemand() && (!this.rawStream || this.capturing)) return;
    if (!this.rawStream) return;
    const code = this.currentChannel;
    this.serial(async () => {
      const raw = await this.captureWithFallback();
      if (!raw) return;
      if (!this.inVoice || this.currentChannel !== code) {
        for (const t of raw.getTracks()) t.stop();
        return;
      }
      this.installCapture(raw);
    });
  },

  // 4. Output.

  routeContext(deviceId) {
    if (!this.audioCtx || typeof this.audioCtx.setSinkId !== 'function') return;
    this.audioCtx.setSinkId(deviceId || '').catch((err) => warn('AudioContext.setSinkId failed:', err));
  },

  switchOutputDevice(deviceId) {
    localSet('lumet_output_device', deviceId || '');
    this.resumeContext();
    this.routeContext(deviceId);
    for (const el of document.querySelectorAll('audio,video')) {
      if (typeof el.setSinkId === 'function') el.setSinkId(deviceId || '').catch(() => {});
    }
  },

  setMasterVolume(v) {
    this._masterVolume = Math.max(0, Math.min(2, Number(v) || 0));
    for (const el of this.audioEls.values()) el.volume = Math.min(1, this._masterVolume);
  },

  resumeContext() {
    const ctx = this.audioCtx;
    if (ctx && ctx.state !== 'running' && ctx.state !== 'closed') ctx.resume().catch(() => {});
  },

  // 5. Playback.

  playRemote(peer) {
    if (!peer.micStream || this.peers.get(peer.uid) !== peer) return;
    const id = 'voice-audio-' + this.code + '-' + peer.uid;
    let el = this.audioEls.get(peer.uid);
    if (!el || !el.isConnected) {
      el = document.createElement('audio');
      el.id = id;
      el.autoplay = true;
      el.setAttribute('playsinline', '');
      el.dataset.uid = String(peer.uid);
      el.style.display = 'none';
      document.body.appendChild(el);
      this.audioEls.set(peer.uid, el);
      const out = localGet('lumet_output_device');
      if (out && typeof el.setSinkId === 'function') el.setSinkId(out).catch(() => {});
    }
    el.srcObject = peer.micStream;
    el.volume = Math.min(1, this._masterVolume);
    el.muted = !this.mayHear(peer.uid);
    el.play().catch(() => {});
    this.startAnalyser(peer.uid, peer.micStream);
  },

  // Only the announced owner and co-mic guests are heard; a modified client is not.
  refreshPlaybackPermissions() {
    for (const [uid, el] of this.audioEls) el.muted = !this.mayHear(uid);
  },

  reslotSpeakers() {
    for (const uid of [this.micOwnerId, ...this.getCoMicIds()]) {
      const peer = uid === null ? null : this.peers.get(uid);
      if (peer) this.playRemote(peer);
    }
  },

  dropRemoteAudio(uid) {
    const el = this.audioEls.get(uid);
    if (el) {
      el.srcObject = null;
      el.remove();
    }
    this.audioEls.delete(uid);
    this.elementState.delete(uid);
    this.stopAnalyser(uid);
  },

  startAnalyser(uid, stream) {
    this.stopAnalyser(uid);
    if (!this.audioCtx) return;
    try {
      const src = this.audioCtx.createMediaStreamSource(stream);
      const an = this.audioCtx.createAnalyser();
      an.fftSize = 512;
      an.smoothingTimeConstant = 0.5;
      src.connect(an);
      const entry = { src, an, buf: new Uint8Array(an.frequencyBinCount), talking: false, quietAt: 0 };
      entry.timer = setInterval(() => this.remoteTalkTick(uid, entry), REMOTE_TALK_MS);
      this.analysers.set(uid, entry);
    } catch (err) {
      warn('analyser failed:', err);
    }
  },

  stopAnalyser(uid) {
    const a = this.analysers.get(uid);
    if (!a) return;
    clearInterval(a.timer);
    try {
      a.src.disconnect();
    } catch {
      /* already gone */
    }
    this.analysers.delete(uid);
    if (a.talking && this.onTalkingChange) this.onTalkingChange(uid, false);
  },

  analyserMean(uid) {
    const a = this.analysers.get(uid);
    if (!a) return null;
    a.an.getByteFrequencyData(a.buf);
    return meanOf(a.buf);
  },

  remoteTalkTick(uid, entry) {
    if (!this.mayHear(uid)) {
      if (entry.talking) {
        entry.talking = false;
        if (this.onTalkingChange) this.onTalkingChange(uid, false);
      }
      return;
    }
    const m = this.analyserMean(uid);
    const level = !this.ctxStalled && m && m.sum > 0 ? m.mean : (this.receivedLevelOf(uid) / 100) * 128;
    const now = Date.now();
    if (level > 12) {
      entry.quietAt = 0;
      if (!entry.talking) {
        entry.talking = true;
        if (this.onTalkingChange) this.onTalkingChange(uid, true);
      }
    } else if (entry.talking) {
      if (!entry.quietAt) entry.quietAt = now;
      else if (now - entry.quietAt >= TALK_HOLD_MS) {
        entry.talking = false;
        entry.quietAt = 0;
        if (this.onTalkingChange) this.onTalkingChange(uid, false);
      }
    }
  },

  // The level the network delivers for a user's microphone, whatever this window plays.
  receivedLevelOf(uid) {
    const peer = this.peers.get(Number(uid));
    const rx = peer && peer.micReceiver;
    if (!rx || typeof rx.getSynchronizationSources !== 'function') return 0;
    const src = rx.getSynchronizationSources()[0];
    return R.receivedLevel(src, Date.now(), performance.now());
  },

  getUserAudioLevel(uid) {
    const id = Number(uid);
    if (!this.mayHear(id)) return 0;
    const m = this.analyserMean(id);
    if (!this.ctxStalled && m && m.sum > 0) return Math.min(100, (m.mean / 128) * 100);
    return this.receivedLevelOf(id);
  },

  getMicLevel() {
    return this.currentMicLevel;
  },

  // 6. Local talk detection.

  startLocalTalkDetection() {
    this.stopLocalTalkDetection();
    this._localTalkTimer = setInterval(() => this.localTalkTick(), LOCAL_TALK_MS);
  },

  stopLocalTalkDetection() {
    clearInterval(this._localTalkTimer);
    this._localTalkTimer = null;
    this.setSelfTalking(false);
    this.currentMicLevel = 0;
  },

  localTalkTick() {
    if (this.isMuted || !this.gateIsOpen || !this.micAnalyser) {
      this.currentMicLevel = 0;
      this.setSelfTalking(false);
      return;
    }
    const buf = new Uint8Array(this.micAnalyser.frequencyBinCount);
    this.micAnalyser.getByteFrequencyData(buf);
    const { mean } = meanOf(buf);
    this.currentMicLevel = Math.min(100, (mean / 128) * 100);
    const now = Date.now();
    if (mean > 15) {
      this._talk.lastLoud = now;
      this.setSelfTalking(true);
    } else if (this._talk.self && now - this._talk.lastLoud >= TALK_HOLD_MS) this.setSelfTalking(false);
    if (this._talk.self && this._talk.podTrue && now - this._talk.lastPodSend >= POD_RESEND_MS) this.sendPodSpeaking(true);
  },

  setSelfTalking(on) {
    if (on === this._talk.self) return;
    this._talk.self = on;
    this.isSpeaking = on;
    if (this.onTalkingChange) this.onTalkingChange('self', on);
    if (on && this.inVoice && (this.isMicOwner() || this.isCoMic())) this.sendPodSpeaking(true);
    else if (!on && this._talk.podTrue) this.sendPodSpeaking(false);
  },

  sendPodSpeaking(on) {
    this._talk.podTrue = on;
    this._talk.lastPodSend = Date.now();
    if (this.currentChannel) this.socket.emit('pod-speaking', { code: this.currentChannel, speaking: on });
  },

  // 7. Keeping audio alive.

  scheduleAudioCheck() {
    setTimeout(() => this.inVoice && this.ensureAudioPlayback(), 250);
    setTimeout(() => this.inVoice && this.ensureAudioPlayback(), 1200);
  },

  ensureAudioPlayback() {
    this.resumeContext();
    const now = Date.now();
    for (const peer of this.peers.values()) {
      const el = this.audioEls.get(peer.uid);
      if (!el) continue;
      el.volume = Math.min(1, this._masterVolume);
      const track = peer.micStream && peer.micStream.getAudioTracks()[0];
      if (track && track.readyState === 'ended' && peer.micReceiver && peer.micReceiver.track.readyState === 'live') {
        peer.micStream = new MediaStream([peer.micReceiver.track]);
        this.playRemote(peer);
        continue;
      }
      if (el.paused) el.play().catch(() => {});
      const st = this.elementState.get(peer.uid) || { t: el.currentTime, advanced: false, reslot: 0 };
      if (el.currentTime !== st.t) st.advanced = true;
      else if (st.advanced && this.receivedLevelOf(peer.uid) > 0 && now - st.reslot >= STALL_RESLOT_MS) {
        log('playback element stalled for', peer.uid);
        st.reslot = now;
        this.playRemote(peer);
      }
      st.t = el.currentTime;
      this.elementState.set(peer.uid, st);
    }
    const owner = this.micOwnerId;
    const op = owner !== null && owner !== this.localId ? this.peers.get(owner) : null;
    if (op && this.receivedLevelOf(owner) === 0) {
      let best = null;
      let bestLevel = 0;
      for (const rx of op.connection.getReceivers()) {
        if (rx.track.kind !== 'audio' || rx.track._zcScreenAudio || rx === op.micReceiver) continue;
        const lv = R.receivedLevel((rx.getSynchronizationSources() || [])[0], Date.now(), performance.now());
        if (lv > bestLevel) [best, bestLevel] = [rx, lv];
      }
      if (best) {
        log('switching to live mic receiver for', owner);
        op.micReceiver = best;
        op.micStream = new MediaStream([best.track]);
        this.playRemote(op);
      }
    }
    if (this.isMicOwner() || this.isCoMic()) for (const peer of this.peers.values()) this.ensureMicSender(peer, true);
  },

  installResumeListeners() {
    if (this._resumeListener) return;
    this._resumeListener = () => this.inVoice && this.ensureAudioPlayback();
    this._visListener = () => document.visibilityState === 'visible' && this._resumeListener();
    for (const ev of ['click', 'keydown', 'touchstart', 'pointerdown']) document.addEventListener(ev, this._resumeListener, true);
    document.addEventListener('visibilitychange', this._visListener);
  },

  removeResumeListeners() {
    if (!this._resumeListener) return;
    for (const ev of ['click', 'keydown', 'touchstart', 'pointerdown']) document.removeEventListener(ev, this._resumeListener, true);
    document.removeEventListener('visibilitychange', this._visListener);
    this._resumeListener = null;
  },

  // The context renders when its clock moves; a stalled one is kicked and the raw mic is sent.
  checkContextHealth() {
    const ctx = this.audioCtx;
    if (!ctx) return;
    const t = ctx.currentTime;
    if (ctx.state === 'running' && this.lastCtxTime !== null && t === this.lastCtxTime) {
      if (!this.ctxStalled) log('AudioContext render stalled - using element/raw-mic fallback');
      this.ctxStalled = true;
      ctx.suspend().then(() => ctx.resume()).catch(() => {});
    } else if (t !== this.lastCtxTime) this.ctxStalled = false;
    this.lastCtxTime = t;
    this.switchOutgoing();
  },

  // 8. The performance report.

  startPerformanceCollection() {
    this.stopPerformanceCollection();
    scheduleCpuBenchmark();
    this._ping = 999;
    this.measurePing();
    this._perfTimer = setInterval(() => this.performanceTick(), TICK_MS);
  },

  stopPerformanceCollection() {
    clearInterval(this._perfTimer);
    this._perfTimer = null;
  },

  measurePing() {
    const t0 = performance.now();
    try {
      this.socket.emit('ping-check', () => { this._ping = Math.round(performance.now() - t0); });
    } catch {
      /* no socket */
    }
  },

  async performanceTick() {
    if (!this.inVoice) return;
    this.checkContextHealth();
    this.checkCaptureWanted();
    this.ensureAudioPlayback();
    this.measurePing();
    const target = this.isMicOwner() ? this.peers.values().next().value : this.peers.get(this.micOwnerId);
    let jitter = 0;
    let loss = 0;
    if (target) {
      try {
        const stats = await target.connection.getStats();
        let inbound = null;
        let remote = null;
        stats.forEach((s) => {
          if (s.type === 'inbound-rtp' && s.kind === 'audio') inbound = s;
          if (s.type === 'remote-inbound-rtp' && s.kind === 'audio') remote = s;
        });
        if (inbound) {
          jitter = Math.round((inbound.jitter || 0) * 1000);
          const cur = { lost: inbound.packetsLost || 0, received: inbound.packetsReceived || 0 };
          loss = R.packetLoss(this.statsPrev.get(target.uid), cur);
          this.statsPrev.set(target.uid, cur);
        }
        if (remote) {
          jitter = Math.round((remote.jitter || 0) * 1000);
          loss = Math.round((remote.fractionLost || 0) * 10000) / 100;
        }
      } catch {
        /* statistics are best effort */
      }
    }
    if (!this.inVoice) return;
    this.socket.emit('performance_update', {
      channelCode: this.currentChannel, userId: this.localId,
      metrics: { ping: this._ping ?? 999, jitter, packetLoss: loss, fps: 30, cpuMs, lastUpdated: Date.now() },
    });
  },

  // 9. Stopping.

  stopAudio() {
    clearTimeout(this._dropTimer);
    this._dropTimer = null;
    this.stopLocalTalkDetection();
    this.stopPerformanceCollection();
    for (const uid of [...this.analysers.keys()]) this.stopAnalyser(uid);
  },

  stopTracks() {
    for (const s of [this.rawStream, this.localStream]) if (s) for (const t of s.getTracks()) t.stop();
    this.rawStream = null;
    this.localStream = null;
    this.destination = null;
    this.gate = null;
    this.micAnalyser = null;
  },

  closeAudioContext() {
    if (this.keepAlive) {
      try {
        this.keepAlive.osc.stop();
      } catch {
        /* already stopped */
      }
      this.keepAlive = null;
    }
    if (this.soundCardChain && window.SoundCard) window.SoundCard.detach(this.soundCardChain);
    this.soundCardChain = null;
    if (this.audioCtx && this.audioCtx.state !== 'closed') this.audioCtx.close().catch(() => {});
    this.audioCtx = null;
  },

  // The sound card changed: what is sent may have to change with it.
  _onSoundCardChange() {
    if (this.inVoice) this.switchOutgoing();
  },
};

export const isMicOnDemand = micOnDemand;
export const lowEnd = () => !!S.lowEndActive;
