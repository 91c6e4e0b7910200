// Synthesised notification and call sounds: oscillators, FM and filtered noise on one shared
// graph (dry bus + short generated reverb -> compressor). Published as window.LumetSFX.
(function () {
  'use strict';
  if (window.LumetSFX) return;

  var N = {
    C5: 523.25, D5: 587.33, E5: 659.25, 'G#5': 830.61, F5: 698.46, G5: 783.99, A5: 880, B5: 987.77,
    C6: 1046.5, D6: 1174.66, E6: 1318.51, G6: 1567.98, A6: 1760, B6: 1975.53, C7: 2093,
    E4: 329.63, G4: 392, A4: 440, B4: 493.88,
  };

  var ctx = null;
  var graph = null;
  var noiseBuffers = {};

  function makeContext() {
    if (ctx && ctx.state !== 'closed') return ctx;
    var AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return null;
    try {
      ctx = new AC();
    } catch (e) {
      ctx = null;
      return null;
    }
    graph = null;
    buildGraph(ctx);
    return ctx;
  }

  function storedOutputDevice() {
    try {
      return localStorage.getItem('lumet_output_device') || '';
    } catch (e) {
      return '';
    }
  }

  function buildGraph(c) {
    var master = c.createGain();
    master.gain.value = 0.9;
    var comp = c.createDynamicsCompressor();
    comp.threshold.value = -14;
    comp.knee.value = 10;
    comp.ratio.value = 4;
    comp.attack.value = 0.003;
    comp.release.value = 0.18;
    master.connect(comp);
    comp.connect(c.destination);
    var dry = c.createGain();
    dry.gain.value = 1;
    dry.connect(master);
    var revBus = c.createGain();
    revBus.gain.value = 0.55;
    var conv = c.createConvolver();
    conv.buffer = impulse(c);
    revBus.connect(conv);
    conv.connect(master);
    graph = { master: master, comp: comp, dry: dry, rev: revBus, conv: conv };
    var dev = storedOutputDevice();
    if (dev && typeof c.setSinkId === 'function') {
      try {
        var p = c.setSinkId(dev);
        if (p && p.catch) p.catch(function () {});
      } catch (e) { /* the default output will do */ }
    }
  }

  function impulse(c) {
    var n = Math.max(1, Math.floor(c.sampleRate * 1.6));
    var buf = c.createBuffer(2, n, c.sampleRate);
    for (var ch = 0; ch < 2; ch++) {
      var data = buf.getChannelData(ch);
      for (var i = 0; i < n; i++) data[i] = (Math.random() * 2 - 1) * Math.pow(1 - i / n, 3.2);
    }
    return buf;
  }

  function noiseBuffer(c) {
    var rate = c.sampleRate;
    if (noiseBuffers[rate]) return noiseBuffers[rate];
    var n = Math.floor(rate * 2);
    var buf = c.createBuffer(1, n, rate);
    var data = buf.getChannelData(0);
    for (var i = 0; i < n; i++) data[i] = Math.random() * 2 - 1;
    noiseBuffers[rate] = buf;
    return buf;
  }

  function resume(c) {
    if (c && c.state === 'suspended') {
      try {
        var p = c.resume();
        if (p && p.catch) p.catch(function () {});
      } catch (e) { /* a later gesture resumes it */ }
    }
  }

  function num(v, dflt) {
    return typeof v === 'number' && isFinite(v) ? v : dflt;
  }

  // Shared envelope and effect chain; returns the gain node sources connect to.
  function envelope(c, when, loud, o, sources) {
    var a = num(o.a, 0.005);
    var d = num(o.d, 0.2);
    var hold = num(o.hold, 0);
    var begin = when + num(o.t, 0);
    var end = begin + a + d;
    var peak = Math.max(0.0002, num(o.g, 0.4) * loud);
    var g = c.createGain();
    g.gain.setValueAtTime(0.0001, begin);
    g.gain.linearRampToValueAtTime(peak, begin + a);
    if (o.hold != null) g.gain.setValueAtTime(peak, begin + a + hold);
    g.gain.exponentialRampToValueAtTime(0.0001, end + hold);
    var out = g;
    if (o.lp != null) {
      var lp = c.createBiquadFilter();
      lp.type = 'lowpass';
      lp.Q.value = num(o.lpQ, 0.8);
      lp.frequency.setValueAtTime(o.lp, begin);
      if (o.lp2 != null) lp.frequency.exponentialRampToValueAtTime(o.lp2, end);
      out.connect(lp);
      out = lp;
    }
    if (o.hp != null) {
      var hp = c.createBiquadFilter();
      hp.type = 'highpass';
      hp.frequency.value = o.hp;
      out.connect(hp);
      out = hp;
    }
    if (o.pan != null && typeof c.createStereoPanner === 'function') {
      var p = c.createStereoPanner();
      p.pan.setValueAtTime(o.pan, begin);
      if (o.pan2 != null) p.pan.linearRampToValueAtTime(o.pan2, end);
      out.connect(p);
      out = p;
    }
    out.connect(graph.dry);
    if (o.rev != null) {
      var send = c.createGain();
      send.gain.value = o.rev;
      out.connect(send);
      send.connect(graph.rev);
    }
    return { node: g, begin: begin, end: end + hold, stopAt: end + hold + 0.05 };
  }

  function tone(c, when, loud, o) {
    var env = envelope(c, when, loud, o);
    var osc = c.createOscillator();
    osc.type = o.type || 'sine';
    osc.frequency.setValueAtTime(o.f, env.begin);
    if (o.f2 != null) {
      var glideEnd = o.glide != null ? env.begin + o.glide : env.end;
      osc.frequency.exponentialRampToValueAtTime(o.f2, glideEnd);
    }
    if (o.detune != null) osc.detune.value = o.detune;
    var srcs = [osc];
    if (o.vib) {
      var lfo = c.createOscillator();
      lfo.frequency.value = o.vib[0];
      var depth = c.createGain();
      depth.gain.setValueAtTime(o.vib[1], env.begin);
      depth.gain.exponentialRampToValueAtTime(Math.max(0.01, o.vib[1] * 0.05), env.end);
      lfo.connect(depth);
      depth.connect(osc.frequency);
      srcs.push(lfo);
    }
    osc.connect(env.node);
    startStop(srcs, env);
  }

  function fm(c, when, loud, o) {
    var env = envelope(c, when, loud, o);
    var car = c.createOscillator();
    car.type = 'sine';
    car.frequency.setValueAtTime(o.f, env.begin);
    var mod = c.createOscillator();
    mod.type = 'sine';
    mod.frequency.setValueAtTime(o.f * num(o.ratio, 2), env.begin);
    var depth = c.createGain();
    var startDepth = o.f * num(o.index, 2);
    var decayEnd = o.idxDecay != null ? env.begin + o.idxDecay : env.end;
    depth.gain.setValueAtTime(startDepth, env.begin);
    depth.gain.exponentialRampToValueAtTime(Math.max(1, startDepth * 0.02), decayEnd);
    mod.connect(depth);
    depth.connect(car.frequency);
    car.connect(env.node);
    startStop([car, mod], env);
  }

  function noise(c, when, loud, o) {
    var env = envelope(c, when, loud, o);
    var src = c.createBufferSource();
    src.buffer = noiseBuffer(c);
    var into = env.node;
    if (o.bp != null) {
      var bp = c.createBiquadFilter();
      bp.type = 'bandpass';
      bp.Q.value = num(o.Q, 1);
      bp.frequency.setValueAtTime(o.bp, env.begin);
      if (o.bp2 != null) bp.frequency.exponentialRampToValueAtTime(o.bp2, env.end);
      bp.connect(env.node);
      into = bp;
    }
    src.connect(into);
    src.start(env.begin, Math.random());
    src.stop(env.stopAt);
  }

  function startStop(srcs, env) {
    for (var i = 0; i < srcs.length; i++) {
      srcs[i].start(env.begin);
      srcs[i].stop(env.stopAt);
    }
  }

  function bell(c, when, loud, f, t, o) {
    o = o || {};
    var g = o.g != null ? o.g : 0.35;
    tone(c, when, loud, { f: f, t: t, d: o.d != null ? o.d : 0.45, g: g, pan: o.pan,
      rev: o.rev != null ? o.rev : 0.3 });
    tone(c, when, loud, { f: 4 * f, t: t, d: 0.05, g: g * 0.35, pan: o.pan });
    tone(c, when, loud, { f: 10 * f, t: t, a: 0.001, d: 0.012, g: g * 0.15, pan: o.pan });
  }

  function click(c, when, loud, t, g) {
    noise(c, when, loud, { t: t, a: 0.001, d: 0.012, g: g != null ? g : 0.25, hp: 3500 });
  }

  function seq(list, fn) {
    for (var n = 0; n < list.length; n++) fn(list[n], n);
  }

  // Each sound: (context, start time, loudness).
  var SOUNDS = {
    ping: function (c, w, l) {
      fm(c, w, l, { f: N.E6, ratio: 3.5, index: 1.2, d: 0.3, g: 0.4, pan: -0.15, rev: 0.3 });
      fm(c, w, l, { f: N.B6, ratio: 3.5, index: 1, t: 0.07, d: 0.55, g: 0.38, pan: 0.15, rev: 0.4 });
    },
    chime: function (c, w, l) {
      seq([N.C6, N.E6, N.G6, N.C7], function (f, n) {
        bell(c, w, l, f, 0.06 * n, { g: 0.3, pan: -0.3 + 0.2 * n, d: 0.5 });
      });
    },
    blip: function (c, w, l) {
      tone(c, w, l, { f: 520, f2: 1500, glide: 0.07, d: 0.12, g: 0.45, rev: 0.15 });
      click(c, w, l, 0, 0.12);
    },
    bell: function (c, w, l) {
      fm(c, w, l, { f: N.A5, ratio: 1.4, index: 3, idxDecay: 0.6, d: 1.6, g: 0.38, rev: 0.5 });
      tone(c, w, l, { f: N.A5 * 2.76, d: 0.5, g: 0.12, pan: 0.2, rev: 0.4 });
      fm(c, w, l, { f: N.E6, ratio: 1.4, index: 2, t: 0.12, d: 1.2, g: 0.22, pan: -0.25, rev: 0.5 });
    },
    drop: function (c, w, l) {
      tone(c, w, l, { f: 1500, f2: 380, glide: 0.11, d: 0.16, g: 0.45, rev: 0.25 });
      tone(c, w, l, { f: 1900, f2: 650, glide: 0.08, t: 0.1, d: 0.12, g: 0.2, pan: 0.3, rev: 0.3 });
    },
    alert: function (c, w, l) {
      seq([0, 0.13], function (t) {
        tone(c, w, l, { f: N.B5, type: 'sawtooth', t: t, d: 0.1, g: 0.22, lp: 4500, lp2: 900 });
        tone(c, w, l, { f: N.B5 / 2, type: 'square', t: t, d: 0.09, g: 0.1, lp: 1500 });
      });
      fm(c, w, l, { f: N.E6, ratio: 2, index: 1.5, t: 0.27, d: 0.4, g: 0.35, rev: 0.35 });
    },
    chord: function (c, w, l) {
      seq([N.C5, N.E5, N.G5, N.B5], function (f, n) {
        tone(c, w, l, { f: f, type: 'sawtooth', detune: -8, a: 0.012, d: 0.6, g: 0.09, lp: 3200,
          lp2: 500, pan: -0.4 + 0.27 * n, rev: 0.4 });
        tone(c, w, l, { f: f, type: 'sawtooth', detune: 8, a: 0.012, d: 0.6, g: 0.09, lp: 3200,
          lp2: 500, pan: 0.4 - 0.27 * n, rev: 0.4 });
      });
      fm(c, w, l, { f: N.C7, ratio: 3, index: 0.8, t: 0.05, d: 0.6, g: 0.15, rev: 0.6 });
    },
    swoosh: function (c, w, l) {
      noise(c, w, l, { bp: 500, bp2: 4200, Q: 1.4, a: 0.07, d: 0.18, g: 0.55, pan: -0.6, pan2: 0.6,
        rev: 0.15 });
      tone(c, w, l, { f: 700, f2: 1600, t: 0.08, d: 0.12, g: 0.12, pan: 0.5, rev: 0.3 });
    },
    announcement: function (c, w, l) {
      seq([N.G4, N.C5, N.E5, N.G5], function (f, n) {
        tone(c, w, l, { f: f, type: 'triangle', t: 0.085 * n, d: 0.18, g: 0.3, rev: 0.25 });
      });
      seq([N.C5, N.E5, N.G5, N.C6], function (f, n) {
        tone(c, w, l, { f: f, type: 'sawtooth', t: 0.34, a: 0.02, hold: 0.15, d: 0.5, g: 0.07,
          lp: 2600, lp2: 700, pan: -0.3 + 0.2 * n, rev: 0.45, detune: n % 2 ? 6 : -6 });
      });
      fm(c, w, l, { f: N.C7, ratio: 3.5, index: 1, t: 0.36, d: 0.9, g: 0.22, rev: 0.6 });
    },
    pop: function (c, w, l) {
      tone(c, w, l, { f: 260, f2: 980, glide: 0.035, d: 0.08, g: 0.55 });
      click(c, w, l, 0, 0.2);
    },
    sparkle: function (c, w, l) {
      seq([N.C7, N.A6, N.G6 * 1.5, N.E6 * 1.5, N.D6 * 2, N.C7 * 1.5], function (f, n) {
        fm(c, w, l, { f: f, ratio: 3.5, index: 0.8, t: 0.045 * n, d: 0.35, g: 0.17,
          pan: n % 2 ? 0.55 : -0.55, rev: 0.7 });
      });
    },
    bubble: function (c, w, l) {
      seq([[420, 1050], [520, 1300], [680, 1700]], function (p, n) {
        tone(c, w, l, { f: p[0], f2: p[1], glide: 0.05, t: 0.07 * n, d: 0.08, g: 0.38,
          pan: -0.3 + 0.3 * n, rev: 0.25 });
      });
    },
    coin: function (c, w, l) {
      tone(c, w, l, { f: N.B5, type: 'square', d: 0.07, g: 0.14, lp: 5000 });
      tone(c, w, l, { f: N.E6, type: 'square', t: 0.07, hold: 0.06, d: 0.3, g: 0.14, lp: 5000,
        rev: 0.25 });
    },
    zap: function (c, w, l) {
      tone(c, w, l, { f: 2600, f2: 90, glide: 0.2, type: 'sawtooth', d: 0.22, g: 0.25, lp: 6000,
        lp2: 600, rev: 0.2 });
      noise(c, w, l, { a: 0.001, d: 0.05, g: 0.15, hp: 2000 });
    },
    levelup: function (c, w, l) {
      seq([N.C5, N.E5, N.G5, N.C6, N.E6, N.G6], function (f, n) {
        tone(c, w, l, { f: f, type: 'triangle', t: 0.045 * n, d: 0.12, g: 0.25, pan: -0.5 + 0.2 * n });
      });
      tone(c, w, l, { f: N.C7, type: 'triangle', t: 0.27, hold: 0.08, d: 0.45, g: 0.25, vib: [7, 14],
        rev: 0.5 });
    },
    glass: function (c, w, l) {
      tone(c, w, l, { f: N.C7, a: 0.002, d: 1.1, g: 0.3, rev: 0.6 });
      tone(c, w, l, { f: N.C7 * 2.32, a: 0.001, d: 0.4, g: 0.1, pan: 0.3, rev: 0.6 });
      tone(c, w, l, { f: N.C7 * 4.25, a: 0.001, d: 0.15, g: 0.06, pan: -0.3 });
    },
    boing: function (c, w, l) {
      tone(c, w, l, { f: 170, f2: 540, glide: 0.12, d: 0.42, g: 0.45, vib: [16, 90], rev: 0.2 });
    },
    knock: function (c, w, l) {
      seq([0, 0.13], function (t) {
        tone(c, w, l, { f: 190, f2: 85, t: t, a: 0.002, d: 0.1, g: 0.6 });
        noise(c, w, l, { t: t, a: 0.001, d: 0.03, g: 0.18, bp: 900, Q: 1.5 });
      });
    },
    dm: function (c, w, l) {
      tone(c, w, l, { f: N.A5, f2: N.D6, glide: 0.05, d: 0.12, g: 0.38, pan: -0.1, rev: 0.25 });
      fm(c, w, l, { f: N.D6 * 1.5, ratio: 2, index: 0.8, t: 0.1, d: 0.35, g: 0.3, pan: 0.15, rev: 0.4 });
    },
    notice: function (c, w, l) {
      fm(c, w, l, { f: N.G6, ratio: 3, index: 1, d: 0.3, g: 0.3, rev: 0.4 });
      fm(c, w, l, { f: N.C7, ratio: 3, index: 1, t: 0.09, d: 0.5, g: 0.28, rev: 0.5 });
    },
    mute_on: function (c, w, l) {
      click(c, w, l, 0, 0.2);
      tone(c, w, l, { f: 760, f2: 420, glide: 0.08, d: 0.1, g: 0.35, lp: 3000 });
    },
    mute_off: function (c, w, l) {
      click(c, w, l, 0, 0.2);
      tone(c, w, l, { f: 420, f2: 820, glide: 0.08, d: 0.1, g: 0.35, lp: 3500 });
    },
    deafen_on: function (c, w, l) {
      click(c, w, l, 0, 0.18);
      tone(c, w, l, { f: 660, f2: 300, type: 'triangle', glide: 0.14, d: 0.16, g: 0.32, lp: 4000,
        lp2: 400 });
      tone(c, w, l, { f: 440, f2: 200, glide: 0.14, t: 0.06, d: 0.16, g: 0.2, lp: 2000, lp2: 300 });
    },
    deafen_off: function (c, w, l) {
      click(c, w, l, 0, 0.18);
      tone(c, w, l, { f: 300, f2: 660, type: 'triangle', glide: 0.14, d: 0.16, g: 0.32, lp: 400,
        lp2: 4500 });
      tone(c, w, l, { f: 440, f2: 990, glide: 0.12, t: 0.06, d: 0.18, g: 0.18, rev: 0.3 });
    },
    voice_join: function (c, w, l) {
      noise(c, w, l, { bp: 250, bp2: 2500, Q: 0.9, a: 0.12, d: 0.15, g: 0.25, rev: 0.2 });
      seq([N.E5, N['G#5'], N.B5, N.E6], function (f, n) {
        bell(c, w, l, f, 0.06 + 0.065 * n, { g: 0.26, pan: -0.3 + 0.2 * n, rev: 0.4 });
      });
    },
    voice_leave: function (c, w, l) {
      seq([N.E6, N.B5, N['G#5'], N.E5], function (f, n) {
        bell(c, w, l, f, 0.065 * n, { g: 0.24, pan: 0.3 - 0.2 * n, rev: 0.35 });
      });
      noise(c, w, l, { bp: 2200, bp2: 220, Q: 0.9, t: 0.08, a: 0.04, d: 0.25, g: 0.2 });
    },
    stream_start: function (c, w, l) {
      tone(c, w, l, { f: 220, f2: 880, type: 'sawtooth', a: 0.02, d: 0.3, g: 0.14, lp: 400, lp2: 6000,
        rev: 0.3 });
      seq([N.C6, N.G6, N.C7], function (f, n) {
        fm(c, w, l, { f: f, ratio: 3.5, index: 0.9, t: 0.22 + 0.06 * n, d: 0.45, g: 0.2,
          pan: -0.4 + 0.4 * n, rev: 0.6 });
      });
    },
    ring: function (c, w, l) {
      seq([[N.E5, 0], [N['G#5'], 0.12], [N.B5, 0.24], [N.E6, 0.36], [N.B5, 0.6], [N.E6, 0.72]],
        function (p, n) {
          bell(c, w, l, p[0], p[1], { g: 0.32, d: 0.4, pan: n % 2 ? 0.25 : -0.25, rev: 0.35 });
        });
    },
    ringback: function (c, w, l) {
      seq([[N.C5, -0.2], [N.G5, 0.2]], function (p) {
        tone(c, w, l, { f: p[0], a: 0.15, hold: 0.55, d: 0.35, g: 0.12, pan: p[1], vib: [5, 3], rev: 0.3 });
      });
    },
  };

  var PICKABLE = [
    { value: 'ping', label: 'Ping' }, { value: 'chime', label: 'Chime' }, { value: 'blip', label: 'Blip' },
    { value: 'bell', label: 'Bell' }, { value: 'drop', label: 'Droplet' }, { value: 'alert', label: 'Alert' },
    { value: 'chord', label: 'Chord' }, { value: 'swoosh', label: 'Swoosh' }, { value: 'pop', label: 'Pop' },
    { value: 'sparkle', label: 'Sparkle' }, { value: 'bubble', label: 'Bubbles' },
    { value: 'coin', label: 'Coin' }, { value: 'zap', label: 'Zap' }, { value: 'levelup', label: 'Level Up' },
    { value: 'glass', label: 'Crystal' }, { value: 'boing', label: 'Boing' },
    { value: 'knock', label: 'Knock Knock' },
  ];

  var lastStart = {};

  function notificationsOff() {
    try {
      return localStorage.getItem('lumet_notif_enabled') === 'false';
    } catch (e) {
      return false;
    }
  }

  function play(name, volume) {
    if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(SOUNDS, name)) return false;
    if (notificationsOff()) return true;
    var vol = 0.5;
    if (volume !== undefined && volume !== null) {
      vol = Number(volume);
      if (!isFinite(vol)) vol = 0;
      vol = Math.min(1, Math.max(0, vol));
    }
    if (vol === 0) return true;
    var now = Date.now();
    if (lastStart[name] != null && now - lastStart[name] < 70) return true;
    var c = makeContext();
    if (!c) return false;
    lastStart[name] = now;
    resume(c);
    try {
      SOUNDS[name](c, c.currentTime + 0.01, vol * vol * 1.6);
    } catch (e) { /* a half-built sound is no failure of the caller's */ }
    return true;
  }

  function unlock() {
    if (ctx) resume(ctx);
  }

  function onFirstGesture() {
    if (makeContext()) resume(ctx);
  }
  ['pointerdown', 'keydown', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, onFirstGesture, { capture: true, once: true });
  });

  window.LumetSFX = {
    play: play,
    unlock: unlock,
    names: Object.keys(SOUNDS),
    pickable: PICKABLE.map(function (p) { return { value: p.value, label: p.label }; }),
  };
})();
