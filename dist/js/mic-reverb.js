// The sound card: reverb, echo, tone and a vocal-polish compressor on the microphone, and an ear
// monitor that plays only the effect. Every page loads it; settings live in local storage so
// that a change in the Sound Card window reaches every room window at once.
//
// How a page calls it:
//   const chain = MicReverb.attach(audioContext, inputNode, destinationNode, tag);
//     inserts the effect between input and destination (one chain per context and tag; a room's
//     voice engine passes itself as the tag and gets `_onSoundCardChange()` after every change).
//     A chain that cannot be built connects input to destination and leaves the mic dry.
//   MicReverb.detach(chain); MicReverb.muteMonitor(chain, muted);
//   MicReverb.active() / locked() / hidden(); MicReverb.onChange(fn) answers a remover.
(function () {
  'use strict';
  if (window.MicReverb) return;

  var KEY = 'lumet_sc';
  var LAST_KEY = 'lumet_sc_last';
  var PRESETS_KEY = 'lumet_sc_presets';
  var ACCESS_KEY = 'lumet_sc_access';
  var LIVE_KEY = 'lumet_sc_live';
  var MON_KEY = 'lumet_mic_monitor';
  var MON_VOL_KEY = 'lumet_mic_monitor_vol';

  var LIMITS = {
    rvMix: [0, 100], rvDecay: [25, 250], rvPre: [0, 300], rvDamp: [0, 100], rvEarly: [0, 200],
    echo: [0, 100], echoMs: [60, 800], echoRep: [0, 100], bass: [-12, 12], mid: [-12, 12], treble: [-12, 12], polish: [0, 100],
  };
  var DEFAULTS = {
    scene: 'natural', rv: 'off', rvMix: 30, rvDecay: 100, rvPre: 100, rvDamp: 50, rvEarly: 100,
    echo: 0, echoMs: 280, echoRep: 30, bass: 0, mid: 0, treble: 0, polish: 0,
  };
  var FIELDS = Object.keys(DEFAULTS).filter(function (k) { return k !== 'scene'; });

  // id, name, description, decay s, pre-delay s, brightness, attack ms, early reflections ms, tone Hz, gain
  var ROOMS = [
    ['living', 'Living Room', 'Soft & close', 0.5, 0.003, 0.3, 2, [2, 5, 9, 14], 6000, 0.95],
    ['room', 'Room', 'Small & warm', 0.8, 0.008, 0.6, 4, [3, 7, 11, 17, 23], 9000, 0.9],
    ['bathroom', 'Bathroom', 'Tiled & bright', 1.4, 0.004, 0.95, 2, [2, 5, 7, 10, 13, 16, 19], 12000, 0.85],
    ['ktv', 'KTV', 'Karaoke bar', 1.5, 0.018, 0.65, 10, [9, 15, 23, 33], 9000, 0.9],
    ['hallway', 'Hallway', 'Narrow & ringing', 1.5, 0.007, 0.65, 4, [7, 14, 21, 28, 35, 42], 9000, 0.88],
    ['studio', 'Studio', 'Vocal plate', 1.9, 0.012, 0.9, 2, [], 11000, 0.85],
    ['stone', 'Stone Room', 'Hard walls', 2.3, 0.012, 0.7, 6, [8, 14, 21, 29, 38], 9500, 0.85],
    ['hall', 'Concert', 'Concert hall', 2.6, 0.028, 0.55, 22, [13, 21, 32, 45, 60], 8000, 0.85],
    ['corridor', 'Stone Corridor', 'Long & echoing', 2.7, 0.013, 0.75, 6, [13, 26, 39, 52, 65], 9500, 0.85],
    ['auditorium', 'Auditorium', 'Big & smooth', 3, 0.02, 0.6, 18, [11, 19, 28, 40, 55], 8500, 0.85],
    ['cave', 'Cave', 'Wet rock', 3, 0.015, 1, 8, [15, 31, 44, 63, 80], 11000, 0.82],
    ['cathedral', 'Cathedral', 'Huge & airy', 4.2, 0.045, 0.45, 40, [25, 43, 66, 94], 7000, 0.8],
    ['arena', 'Arena', 'Stadium', 5, 0.035, 0.5, 35, [30, 52, 80, 110], 7000, 0.8],
    ['hangar', 'Hangar', 'Vast & metallic', 7, 0.05, 0.4, 45, [40, 70, 105, 150], 6500, 0.78],
    ['underwater', 'Underwater', 'Muffled', 1.5, 0.007, 0.2, 5, [], 1500, 0.9],
  ].map(function (r) {
    return { id: r[0], name: r[1], desc: r[2], dur: r[3], pre: r[4], bright: r[5], attack: r[6], early: r[7], tone: r[8], gain: r[9] };
  });
  var ROOM_BY_ID = {};
  ROOMS.forEach(function (r) { ROOM_BY_ID[r.id] = r; });

  // id, name, description, rv, rvMix, echo, echoMs, echoRep, bass, mid, treble, polish
  var SCENES = [
    ['natural', 'Natural', 'No effects', 'off', 30, 0, 280, 30, 0, 0, 0, 0],
    ['karaoke', 'Karaoke', 'KTV echo', 'ktv', 30, 22, 280, 35, 2, 1, 3, 40],
    ['pop', 'Pop', 'Bright & tight', 'studio', 25, 10, 180, 20, 1, 2, 3, 55],
    ['ballad', 'Ballad', 'Warm & long', 'hall', 35, 15, 360, 35, 2, 0, 2, 35],
    ['stage', 'Live Stage', 'Concert echo', 'hall', 30, 28, 300, 45, 2, 1, 3, 50],
    ['church', 'Church', 'Choir space', 'hall', 30, 0, 280, 30, 0, -1, 1, 20],
    ['radio', 'Radio DJ', 'Deep & punchy', 'off', 30, 0, 280, 30, 4, 2, 2, 75],
  ].map(function (s) {
    var values = {};
    FIELDS.forEach(function (f) { values[f] = DEFAULTS[f]; });
    values.rv = s[3];
    values.rvMix = s[4];
    values.echo = s[5];
    values.echoMs = s[6];
    values.echoRep = s[7];
    values.bass = s[8];
    values.mid = s[9];
    values.treble = s[10];
    values.polish = s[11];
    return { id: s[0], name: s[1], desc: s[2], values: values };
  });
  var SCENE_BY_ID = Object.create(null);
  SCENES.forEach(function (s) { SCENE_BY_ID[s.id] = s; });

  // ---- values (pure) ----------------------------------------------------------------------------

  function own(o, k) {
    return Object.prototype.hasOwnProperty.call(o, k);
  }
  function clampField(f, v) {
    if (f === 'rv') return typeof v === 'string' && (v === 'off' || own(ROOM_BY_ID, v)) ? v : undefined;
    var n = Number(v);
    if (typeof v === 'boolean' || v === null || v === '' || !isFinite(n)) return undefined;
    return Math.min(LIMITS[f][1], Math.max(LIMITS[f][0], n));
  }
  // A state from anything: known fields clamped into their limits, the rest the defaults.
  function sanitize(raw) {
    var out = {};
    var src = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
    out.scene = typeof src.scene === 'string' && src.scene.length <= 40 ? src.scene : DEFAULTS.scene;
    FIELDS.forEach(function (f) {
      var v = own(src, f) ? clampField(f, src[f]) : undefined;
      out[f] = v === undefined ? DEFAULTS[f] : v;
    });
    return out;
  }
  function parse(text) {
    if (typeof text !== 'string' || !text) return null;
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }
  // Saved scene values keyed by scene id: only real scenes count, so that no key ("__proto__"
  // among them) reaches anything but a fresh object without a prototype.
  function parsePresets(text) {
    var raw = parse(text);
    var out = Object.create(null);
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out;
    Object.keys(raw).forEach(function (id) {
      if (id === 'natural' || !SCENE_BY_ID[id] || !raw[id] || typeof raw[id] !== 'object') return;
      var v = sanitize(raw[id]);
      delete v.scene;
      out[id] = v;
    });
    return out;
  }
  function chosen(s) {
    return (s.rv !== 'off' && s.rvMix > 0) || s.echo > 0 || s.bass !== 0 || s.mid !== 0 || s.treble !== 0 || s.polish > 0;
  }
  function sameValues(a, b) {
    return FIELDS.every(function (f) { return a[f] === b[f]; });
  }
  function roomParams(s) {
    var room = ROOM_BY_ID[s.rv];
    if (!room) return null;
    var t = (50 - s.rvDamp) / 50;
    return {
      room: room,
      decay: Math.min(8, room.dur * s.rvDecay / 100),
      pre: Math.min(0.45, room.pre * s.rvPre / 100),
      bright: Math.min(1.2, Math.max(0, room.bright + 0.5 * t)),
      tone: Math.min(16000, Math.max(800, room.tone * Math.pow(2, t))),
      early: s.rvEarly / 100,
      wet: s.rvMix / 100 * 0.9 * room.gain,
    };
  }
  function polishParams(polish) {
    var p = polish / 100;
    var threshold = -10 - 22 * p, ratio = 2 + 6 * p;
    var s = 0.6 * -threshold * (1 - 1 / ratio);
    return { threshold: threshold, ratio: ratio, makeupDb: -s + 9 * p + 5.6 * p * p };
  }

  // ---- the impulse response (pure) ---------------------------------------------------------------

  var BANDS = [[125, 0.45, 1.1], [250, 0.75, 1.05], [500, 1, 1], [1000, 1, 1], [2000, 0.95, 0.85], [4000, 0.8, 0.65], [8000, 0.55, 0.45]];

  function xorshift(seed) {
    var x = seed >>> 0 || 1;
    return function () {
      x ^= x << 13;
      x >>>= 0;
      x ^= x >>> 17;
      x ^= x << 5;
      x >>>= 0;
      return x / 4294967296 * 2 - 1;
    };
  }
  // The room's stereo impulse as two Float32Arrays, the same every time for the same input.
  function impulse(roomId, sr, decay, bright, early) {
    var room = ROOM_BY_ID[roomId];
    var len = Math.ceil(sr * decay * 1.15);
    var attack = Math.max(1, Math.round(room.attack / 1000 * sr));
    var fades = new Float32Array(attack);
    for (var f = 0; f < attack; f++) fades[f] = 0.5 - 0.5 * Math.cos(Math.PI * f / attack);
    var channels = [];
    for (var ch = 0; ch < 2; ch++) {
      var rnd = xorshift(2654435761 + ch * 7919 + roomId.length * 131);
      var noise = new Float32Array(len);
      for (var i = 0; i < len; i++) noise[i] = rnd();
      var sum = new Float32Array(len);
      // Each band: the noise through a band-pass biquad (constant peak gain, Q 1.2) under an
      // envelope that falls 60 dB over its decay, summed in one pass.
      BANDS.forEach(function (b) {
        if (b[0] >= sr / 2.2) return;
        var w = 2 * Math.PI * b[0] / sr, alpha = Math.sin(w) / (2 * 1.2), a0 = 1 + alpha;
        var b0 = alpha / a0, a1 = -2 * Math.cos(w) / a0, a2 = (1 - alpha) / a0;
        var t60 = decay * b[2] * (b[0] >= 2000 ? 0.6 + 0.5 * bright : 1);
        var env = b[1] * (b[0] >= 4000 ? 0.6 + 0.5 * bright : 1);
        var fall = Math.exp(-6.907755 / (t60 * sr));
        var x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (var j = 0; j < len; j++) {
          var x = noise[j];
          var y = b0 * (x - x2) - a1 * y1 - a2 * y2;
          x2 = x1;
          x1 = x;
          y2 = y1;
          y1 = y;
          sum[j] += y * (j < attack ? env * fades[j] : env);
          env *= fall;
        }
      });
      // Early reflections: short bursts of smoothed noise, as loud as the tail's start.
      var from = Math.min(len, attack), to = Math.min(len, attack + Math.round(0.05 * sr));
      var e2 = 0;
      for (var m = from; m < to; m++) e2 += sum[m] * sum[m];
      var startRms = to > from ? Math.sqrt(e2 / (to - from)) : 0;
      var burst = Math.max(2, Math.round(0.0015 * sr));
      room.early.forEach(function (ms, idx) {
        var at = Math.round((ms + (ch === 0 ? -0.9 : 1.3)) / 1000 * sr);
        var amp = startRms * 1.6 * early * Math.pow(0.8, idx) * (idx % 2 ? -1 : 1);
        var smooth = 0;
        for (var n = 0; n < burst; n++) {
          var p = at + n;
          smooth = smooth * 0.6 + rnd() * 0.4;
          if (p >= 0 && p < len) sum[p] += amp * Math.sin(Math.PI * n / burst) * smooth;
        }
      });
      channels.push(sum);
    }
    var total = 0;
    channels.forEach(function (c) { for (var i = 0; i < c.length; i++) total += c[i] * c[i]; });
    var rms = Math.sqrt(total / (len * 2)) || 1;
    channels.forEach(function (c) { for (var i = 0; i < c.length; i++) c[i] /= rms; });
    return channels;
  }

  var cache = new Map();
  function cachedImpulse(ctx, p) {
    var key = [p.room.id, p.decay, p.bright, p.early, ctx.sampleRate].join('|');
    var hit = cache.get(key);
    if (hit) return hit;
    if (cache.size >= 16) cache.clear();
    var data = impulse(p.room.id, ctx.sampleRate, p.decay, p.bright, p.early);
    var buf = ctx.createBuffer(2, data[0].length, ctx.sampleRate);
    buf.getChannelData(0).set(data[0]);
    buf.getChannelData(1).set(data[1]);
    cache.set(key, buf);
    return buf;
  }

  // ---- storage and state -----------------------------------------------------------------------

  function get(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  function put(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) { /* this window only */ }
  }
  function drop(key) {
    try {
      localStorage.removeItem(key);
    } catch (e) { /* storage unavailable */ }
  }
  ['lumet_soundcard', 'lumet_mic_reverb', 'lumet_mic_reverb_mix'].forEach(drop);

  var state = sanitize(parse(get(KEY)));
  var presets = parsePresets(get(PRESETS_KEY));
  var chains = [];
  var listeners = [];

  function access() {
    var a = get(ACCESS_KEY);
    return a === '0' || a === 'hidden' ? a : '1';
  }
  function monitorOn() {
    return get(MON_KEY) !== '0';
  }
  function monitorVol() {
    var n = Number(get(MON_VOL_KEY));
    return get(MON_VOL_KEY) === null || !isFinite(n) ? 30 : Math.min(100, Math.max(0, n));
  }
  function isLocked() {
    return access() !== '1';
  }
  function isActive() {
    return !isLocked() && chosen(state);
  }
  function sceneValues(id) {
    if (presets[id]) return presets[id];
    return SCENE_BY_ID[id] ? SCENE_BY_ID[id].values : null;
  }
  function store() {
    put(KEY, JSON.stringify(state));
  }
  function storePresets() {
    var plain = {};
    Object.keys(presets).forEach(function (k) { plain[k] = presets[k]; });
    put(PRESETS_KEY, JSON.stringify(plain));
  }

  // ---- the chain --------------------------------------------------------------------------------

  function biquad(ctx, type, f, q, gain) {
    var b = ctx.createBiquadFilter();
    b.type = type;
    b.frequency.value = f;
    if (q !== undefined) b.Q.value = q;
    if (gain !== undefined) b.gain.value = gain;
    return b;
  }
  function gainNode(ctx, v) {
    var g = ctx.createGain();
    g.gain.value = v;
    return g;
  }
  function glide(param, value, ctx, tc) {
    try {
      param.setTargetAtTime(value, ctx.currentTime, tc);
    } catch (e) {
      param.value = value;
    }
  }

  function build(ctx, input, dest, tag) {
    var n = {};
    n.bypass = gainNode(ctx, 1);
    n.effIn = gainNode(ctx, 0);
    n.hp = biquad(ctx, 'highpass', 70, 0.7);
    n.bass = biquad(ctx, 'lowshelf', 180, undefined, 0);
    n.mid = biquad(ctx, 'peaking', 2800, 0.8, 0);
    n.treble = biquad(ctx, 'highshelf', 7000, undefined, 0);
    n.direct = gainNode(ctx, 1);
    n.comp = ctx.createDynamicsCompressor();
    n.comp.knee.value = 10;
    n.comp.attack.value = 0.005;
    n.comp.release.value = 0.15;
    n.makeup = gainNode(ctx, 0);
    n.voice = gainNode(ctx, 1);
    n.sum = gainNode(ctx, 1);
    n.wet = gainNode(ctx, 1);
    n.pre = ctx.createDelay(0.5);
    n.conv = ctx.createConvolver();
    n.conv.normalize = false;
    n.rvHp = biquad(ctx, 'highpass', 160);
    n.rvLp = biquad(ctx, 'lowpass', 8000, 0.5);
    n.rvWet = gainNode(ctx, 0);
    n.echoSend = gainNode(ctx, 0);
    n.delay = ctx.createDelay(1);
    n.echoLp = biquad(ctx, 'lowpass', 4500, 0.5);
    n.echoHp = biquad(ctx, 'highpass', 220);
    n.echoWet = gainNode(ctx, 0);
    n.fb = gainNode(ctx, 0);
    n.limiter = ctx.createDynamicsCompressor();
    n.limiter.threshold.value = -2;
    n.limiter.knee.value = 0;
    n.limiter.ratio.value = 20;
    n.limiter.attack.value = 0.002;
    n.limiter.release.value = 0.1;
    n.effOut = gainNode(ctx, 1);
    n.monitor = gainNode(ctx, 0);

    input.connect(n.bypass);
    n.bypass.connect(dest);
    input.connect(n.effIn);
    n.effIn.connect(n.hp);
    n.hp.connect(n.bass);
    n.bass.connect(n.mid);
    n.mid.connect(n.treble);
    n.treble.connect(n.direct);
    n.direct.connect(n.voice);
    n.treble.connect(n.comp);
    n.comp.connect(n.makeup);
    n.makeup.connect(n.voice);
    n.voice.connect(n.sum);
    n.pre.connect(n.conv);
    n.conv.connect(n.rvHp);
    n.rvHp.connect(n.rvLp);
    n.rvLp.connect(n.rvWet);
    n.rvWet.connect(n.wet);
    n.voice.connect(n.echoSend);
    n.echoSend.connect(n.delay);
    n.delay.connect(n.echoLp);
    n.echoLp.connect(n.echoHp);
    n.echoHp.connect(n.echoWet);
    n.echoHp.connect(n.fb);
    n.fb.connect(n.delay);
    n.echoWet.connect(n.wet);
    n.wet.connect(n.sum);
    n.sum.connect(n.limiter);
    n.limiter.connect(n.effOut);
    n.effOut.connect(dest);
    try {
      n.wet.connect(n.monitor);
      n.monitor.connect(ctx.destination);
    } catch (e) {
      console.warn('[SoundCard] ear monitor unavailable:', e);
    }
    return { ctx: ctx, input: input, dest: dest, tag: tag, nodes: n, monMuted: false, rvConnected: false, rvKey: '', rvRoom: '',
      rvOffTimer: null, swapTimer: null, built: true };
  }

  function setImpulse(chain, p, delay, fadeTc) {
    var n = chain.nodes, ctx = chain.ctx;
    clearTimeout(chain.swapTimer);
    var swap = function () {
      chain.swapTimer = null;
      try {
        n.conv.buffer = cachedImpulse(ctx, p);
      } catch (e) {
        console.warn('[SoundCard] impulse failed:', e);
        return;
      }
      glide(n.rvWet.gain, isActive() ? p.wet : 0, ctx, 0.05);
    };
    if (delay <= 0) return swap();
    glide(n.rvWet.gain, 0, ctx, fadeTc);
    chain.swapTimer = setTimeout(swap, delay);
  }

  function apply(chain, first) {
    if (!chain.built) return;
    var n = chain.nodes, ctx = chain.ctx, s = state;
    var tc = first ? 0.001 : 0.04;
    var on = isActive();
    glide(n.bypass.gain, on ? 0 : 1, ctx, tc);
    glide(n.effIn.gain, on ? 1 : 0, ctx, tc);
    glide(n.bass.gain, s.bass, ctx, tc);
    glide(n.mid.gain, s.mid, ctx, tc);
    glide(n.treble.gain, s.treble, ctx, tc);
    var pol = polishParams(s.polish);
    glide(n.comp.threshold, pol.threshold, ctx, tc);
    glide(n.comp.ratio, pol.ratio, ctx, tc);
    glide(n.direct.gain, s.polish > 0 ? 0 : 1, ctx, tc);
    glide(n.makeup.gain, s.polish > 0 ? Math.pow(10, pol.makeupDb / 20) : 0, ctx, tc);
    glide(n.echoSend.gain, s.echo > 0 ? 1 : 0, ctx, tc);
    glide(n.delay.delayTime, s.echoMs / 1000, ctx, first ? 0.001 : 0.06);
    glide(n.echoWet.gain, s.echo / 100 * 0.75, ctx, tc);
    glide(n.fb.gain, s.echoRep / 100 * 0.72, ctx, tc);
    var monitorGain = on && monitorOn() && !chain.monMuted ? monitorVol() / 100 * 1.4 : 0;
    glide(n.monitor.gain, monitorGain, ctx, tc);

    var p = roomParams(s);
    if (p && s.rvMix > 0) {
      clearTimeout(chain.rvOffTimer);
      chain.rvOffTimer = null;
      if (!chain.rvConnected) {
        n.voice.connect(n.pre);
        chain.rvConnected = true;
      }
      glide(n.pre.delayTime, p.pre, ctx, tc);
      glide(n.rvLp.frequency, p.tone, ctx, tc);
      var key = [p.room.id, p.decay, p.bright, p.early].join('|');
      if (key !== chain.rvKey) {
        var firstRoom = !chain.rvRoom;
        var sameRoom = chain.rvRoom === p.room.id;
        chain.rvKey = key;
        chain.rvRoom = p.room.id;
        if (firstRoom || first) setImpulse(chain, p, 0, 0);
        else if (sameRoom) setImpulse(chain, p, 50, 0.015);
        else setImpulse(chain, p, 90, 0.02);
      } else if (!chain.swapTimer) {
        glide(n.rvWet.gain, on ? p.wet : 0, ctx, tc);
      }
    } else {
      glide(n.rvWet.gain, 0, ctx, tc);
      if (chain.rvConnected && !chain.rvOffTimer) {
        chain.rvOffTimer = setTimeout(function () {
          chain.rvOffTimer = null;
          var still = roomParams(state);
          if (still && state.rvMix > 0) return;
          try {
            n.voice.disconnect(n.pre);
          } catch (e) { /* not connected */ }
          chain.rvConnected = false;
        }, 250);
      }
    }
  }

  function attach(ctx, input, dest, tag) {
    chains.filter(function (c) { return c.ctx === ctx && c.tag === tag; }).forEach(detach);
    var chain;
    try {
      chain = build(ctx, input, dest, tag);
      apply(chain, true);
    } catch (e) {
      console.warn('[SoundCard] attach failed, mic stays dry:', e);
      if (chain) teardown(chain);
      try {
        input.connect(dest);
      } catch (err) { /* nothing more to do */ }
      chain = { ctx: ctx, input: input, dest: dest, tag: tag, built: false, dry: true };
    }
    chains.push(chain);
    return chain;
  }
  function teardown(chain) {
    if (!chain.nodes) return;
    clearTimeout(chain.swapTimer);
    clearTimeout(chain.rvOffTimer);
    try {
      chain.input.disconnect(chain.nodes.bypass);
      chain.input.disconnect(chain.nodes.effIn);
    } catch (e) { /* already apart */ }
    Object.keys(chain.nodes).forEach(function (k) {
      try {
        chain.nodes[k].disconnect();
      } catch (e) { /* already apart */ }
    });
  }
  function detach(chain) {
    var i = chains.indexOf(chain);
    if (i >= 0) chains.splice(i, 1);
    if (!chain) return;
    if (chain.built) teardown(chain);
    else if (chain.dry) {
      try {
        chain.input.disconnect(chain.dest);
      } catch (e) { /* already apart */ }
    }
  }
  function muteMonitor(chain, muted) {
    if (!chain) return;
    chain.monMuted = !!muted;
    apply(chain, false);
  }

  // ---- changes ----------------------------------------------------------------------------------

  function refresh() {
    chains.forEach(function (c) {
      try {
        apply(c, false);
      } catch (e) {
        console.warn('[SoundCard] apply failed:', e);
      }
    });
    chains.forEach(function (c) {
      if (c.tag && typeof c.tag._onSoundCardChange === 'function') {
        try {
          c.tag._onSoundCardChange();
        } catch (e) {
          console.warn('[SoundCard] engine update failed:', e);
        }
      }
    });
    listeners.slice().forEach(function (fn) {
      try {
        fn(api.get());
      } catch (e) {
        console.warn('[SoundCard] listener failed:', e);
      }
    });
  }
  function commit() {
    store();
    refresh();
  }

  function set(values) {
    var v = values && typeof values === 'object' ? values : {};
    FIELDS.forEach(function (f) {
      if (!own(v, f)) return;
      var c = clampField(f, v[f]);
      if (c !== undefined) state[f] = c;
    });
    if (typeof v.scene === 'string' && v.scene.length <= 40) state.scene = v.scene;
    else if (!(SCENE_BY_ID[state.scene] && state.scene !== 'natural')) state.scene = 'custom';
    commit();
  }
  function scene(id) {
    var values = sceneValues(id);
    if (!values) return;
    FIELDS.forEach(function (f) { state[f] = values[f]; });
    state.scene = id;
    commit();
  }
  function modified() {
    if (state.scene === 'natural') return false;
    var values = sceneValues(state.scene);
    return !!values && !sameValues(state, values);
  }
  function savePreset() {
    var id = state.scene;
    if (id === 'natural' || !SCENE_BY_ID[id]) return false;
    var v = {};
    FIELDS.forEach(function (f) { v[f] = state[f]; });
    presets[id] = v;
    storePresets();
    refresh();
    return true;
  }
  function restorePreset(id) {
    var which = id || state.scene;
    if (!presets[which]) return;
    delete presets[which];
    storePresets();
    if (state.scene === which) scene(which);
    else refresh();
  }
  function off() {
    if (chosen(state)) put(LAST_KEY, JSON.stringify(state));
    scene('natural');
  }
  function on() {
    var last = parse(get(LAST_KEY));
    if (last && typeof last === 'object') {
      var s = sanitize(last);
      if (chosen(s)) {
        state = s;
        return commit();
      }
    }
    scene('church');
  }
  function setMonitor(onOff, vol) {
    if (onOff === true || onOff === false) put(MON_KEY, onOff ? '1' : '0');
    if (vol !== undefined && vol !== null && isFinite(Number(vol))) put(MON_VOL_KEY, String(Math.round(Math.min(100, Math.max(0, Number(vol))))));
    refresh();
  }
  function setAccess(allowed, hidden) {
    put(ACCESS_KEY, hidden ? 'hidden' : allowed ? '1' : '0');
    refresh();
  }

  // A chain on a voice engine whose microphone gate is open means the effect is live in a room.
  function live() {
    return chains.some(function (c) { return c.tag && typeof c.tag === 'object' && c.tag.gateIsOpen === true && isActive(); });
  }
  function liveAnywhere() {
    var t = Number(get(LIVE_KEY));
    return live() || (isFinite(t) && Date.now() - t < 5000);
  }
  setInterval(function () {
    if (live()) put(LIVE_KEY, String(Date.now()));
  }, 2000);

  window.addEventListener('storage', function (e) {
    if (e.key === KEY) state = sanitize(parse(get(KEY)));
    else if (e.key === PRESETS_KEY) presets = parsePresets(get(PRESETS_KEY));
    else if (e.key !== ACCESS_KEY && e.key !== MON_KEY && e.key !== MON_VOL_KEY && e.key !== null) return;
    if (e.key === null) {
      state = sanitize(parse(get(KEY)));
      presets = parsePresets(get(PRESETS_KEY));
    }
    refresh();
  });

  var api = {
    KEY: KEY, MON_KEY: MON_KEY, MON_VOL_KEY: MON_VOL_KEY,
    LIMITS: LIMITS,
    rooms: ROOMS.map(function (r) { return { id: r.id, name: r.name, desc: r.desc, dur: r.dur, pre: r.pre }; }),
    scenes: SCENES.map(function (s) { return { id: s.id, name: s.name, desc: s.desc }; }),
    get: function () { var c = {}; Object.keys(state).forEach(function (k) { c[k] = state[k]; }); return c; },
    active: isActive,
    chosen: function () { return chosen(state); },
    locked: isLocked,
    hidden: function () { return access() === 'hidden'; },
    setAccess: setAccess,
    monitorOn: monitorOn,
    monitorVol: monitorVol,
    monitoring: function () { return isActive() && monitorOn(); },
    muteMonitor: muteMonitor,
    set: set,
    scene: scene,
    modified: modified,
    savePreset: savePreset,
    restorePreset: restorePreset,
    hasSaved: function (id) { return !!presets[id]; },
    reset: function () { scene('natural'); },
    setMonitor: setMonitor,
    off: off,
    on: on,
    attach: attach,
    detach: detach,
    refresh: refresh,
    live: live,
    liveAnywhere: liveAnywhere,
    wake: function () {
      chains.forEach(function (c) {
        if (c.ctx && c.ctx.state === 'suspended' && typeof c.ctx.resume === 'function') c.ctx.resume().catch(function () {});
      });
    },
    onChange: function (fn) {
      if (typeof fn !== 'function') return function () {};
      listeners.push(fn);
      return function () {
        var i = listeners.indexOf(fn);
        if (i >= 0) listeners.splice(i, 1);
      };
    },
    // The pieces Node tests and the benchmark read.
    rules: {
      sanitize: sanitize, parsePresets: parsePresets, chosen: chosen, roomParams: roomParams, polishParams: polishParams,
      impulse: impulse, sceneValues: function (id) { return SCENE_BY_ID[id] ? SCENE_BY_ID[id].values : null; },
    },
  };
  window.MicReverb = api;
  window.SoundCard = api;
  try {
    window.dispatchEvent(new Event('zc-soundcard-ready'));
  } catch (e) { /* no events here */ }
})();
