// DM video calls: the call engine (`DmCall`), which runs as "host" in the call window (the call,
// its media, the peer connection and the call view) and as "relay" in every other window (the
// DM windows' call button, dock and notes, the main window's call preference and ring), the
// tones, the simulated test devices and the background blur. Published as window.DmCall.
(function () {
  'use strict';
  if (window.DmCall) return;

  var VERSION = '2.3.3';
  var RING_OUT_MS = 45000;
  var RING_IN_MS = 50000;
  var IDLE_CLOSE_MS = 25000;
  var DROP_MS = 25000;
  var LOST_MS = 20000;
  var GONE_MS = 20000;
  var END_SHOW_MS = 1800;
  var INVITE_WAIT_MS = 8000;
  var RESTART_AFTER_MS = 2500;
  var MAX_RESTARTS = 4;
  var ICE_CACHE_MS = 600000;
  var REMOTE_MUTE_GRACE_MS = 4000;
  var NO_AUDIO_MS = 4000;
  var CONTROLS_FADE_MS = 3200;
  var QUALITY_POLL_MS = 2000;
  var TRACE_KEEP = 200;

  // ---- pure rules (also checked in Node through DmCall.rules) -------------------------------

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  // m:ss, or h:mm:ss from one hour.
  function durationText(ms) {
    var s = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    var sec = s % 60;
    return h > 0 ? h + ':' + pad2(m) + ':' + pad2(sec) : m + ':' + pad2(sec);
  }

  function makeCallId(now, random) {
    var r = '';
    var rnd = random || Math.random;
    for (var i = 0; i < 8; i++) r += Math.floor(rnd() * 36).toString(36);
    return r + Math.floor(now === undefined ? Date.now() : now).toString(36);
  }

  // The note of each way a call ends. `name` is the partner's; `ms` how long it was active.
  function endText(reason, name, ms) {
    var who = name || 'your contact';
    switch (reason) {
      case 'declined-by-peer': return '📹 ' + who + ' declined the call';
      case 'busy': return '📹 ' + who + ' is on another call';
      case 'missed': return '📹 Missed video call from ' + who;
      case 'no-answer': return '📹 No answer';
      case 'cancelled': return '📹 Call cancelled';
      case 'declined': return '📹 Call declined';
      case 'answered-elsewhere': return '📹 Answered on another device';
      case 'ended': return ms ? '📹 Call ended · ' + durationText(ms) : '📹 Call ended';
      case 'dropped': return ms ? '📹 Call dropped · ' + durationText(ms) : '📹 Call could not connect';
      case 'lost': return '📹 Call ended — connection lost';
      case 'disabled': return '📹 Video calls are disabled by an administrator';
      case 'not-connected': return '📹 Not connected — try again in a moment';
      case 'unsupported': return '📹 Calls are not supported here';
      default: return '📹 Call failed';
    }
  }

  // The end text as the call view shows it: without its leading emoji.
  function withoutEmoji(text) {
    return String(text || '').replace(/^[^\s\w]+\s+/u, '');
  }

  // Connection quality from the selected pair's round trip (seconds) and the loss (0..1).
  function quality(rtt, loss, shaky) {
    var level;
    if (shaky) level = 1;
    else if (!(rtt >= 0)) level = 3;
    else if (rtt < 0.3 && (loss || 0) < 0.03) level = 3;
    else if (rtt < 0.6 && (loss || 0) < 0.1) level = 2;
    else level = 1;
    var label = level === 3 ? 'Good connection' : level === 2 ? 'Fair connection' : 'Poor connection';
    var title = label;
    if (rtt >= 0) title += ' · ' + Math.round(rtt * 1000) + ' ms';
    if (loss >= 0) title += ' · ' + Math.round(loss * 1000) / 10 + '% loss';
    return { level: level, label: label, title: title };
  }

  // The status line and the timer line of the call view.
  function statusLine(v) {
    if (!v || v.state === 'idle') return 'Connecting…';
    if (v.state === 'ended') return withoutEmoji(v.endText);
    if (v.shaky && (v.state === 'connecting' || v.state === 'active')) return 'Reconnecting…';
    if (v.state === 'incoming') return 'is calling you…';
    if (v.state === 'outgoing') return 'Calling…';
    if (v.state === 'connecting') return 'Connecting…';
    var parts = [];
    if (!v.camOn) parts.push('Camera is off');
    if (!v.micOn) parts.push('Muted');
    return parts.join(' · ');
  }

  function timerLine(v, now) {
    if (!v || v.state === 'idle') return 'Video call';
    if (v.state === 'ended') return 'Call ended';
    if (v.state === 'incoming') return 'Incoming video call';
    if (v.state === 'outgoing') return 'Ringing…';
    if (v.shaky) return 'Reconnecting…';
    if (v.state === 'connecting' || !v.startedAt) return 'Connecting…';
    return durationText((now || Date.now()) - v.startedAt);
  }

  function micTitle(on) {
    return on ? 'Mute microphone (M)' : 'Unmute microphone (M)';
  }

  function camTitle(state, on, answerCam) {
    if (state === 'incoming') {
      return answerCam ? 'Camera on when you answer — click to answer with it off (V)'
        : 'Camera off when you answer — click to turn it on (V)';
    }
    return on ? 'Turn off camera (V)' : 'Turn on camera (V)';
  }

  function cameraErrorText(err) {
    var n = err && err.name;
    if (n === 'NotAllowedError' || n === 'SecurityError') return 'Camera permission was denied';
    if (n === 'NotFoundError' || n === 'OverconstrainedError') return 'No camera found';
    if (n === 'NotReadableError' || n === 'AbortError') return 'Camera is in use by another app';
    return 'Could not start camera';
  }

  function micErrorText(err) {
    var n = err && err.name;
    return n === 'NotAllowedError' || n === 'SecurityError' ? 'Microphone permission was denied' : 'Microphone unavailable';
  }

  // Whether the partner's picture is shown: a live call, their camera on, a track with a picture
  // and not muted for longer than the grace (a shaky call keeps what it shows).
  function remoteVideoShown(v, now) {
    if (!v || v.state !== 'active' || !v.remoteCam || !v.hasPicture) return false;
    if (v.shaky) return true;
    return !(v.mutedSince && (now || Date.now()) - v.mutedSince > REMOTE_MUTE_GRACE_MS);
  }

  // The person mask among a segmenter's labels.
  function personLabelIndex(labels) {
    var list = Array.isArray(labels) ? labels : [];
    for (var i = 0; i < list.length; i++) {
      if (/person|human|selfie|foreground/i.test(String(list[i]))) return i;
    }
    return list.length > 1 ? 1 : 0;
  }

  // The blur of the background for a picture of this size, in pixels of the quarter-size copy.
  function blurRadius(width, height) {
    var edge = Math.max(8, Math.round(Math.max(width || 0, height || 0) / 40));
    return Math.max(2, Math.round(edge / 4));
  }

  // The corner nearest to a self view's centre inside a stage.
  function nearestCorner(cx, cy, w, h) {
    return (cy < h / 2 ? 't' : 'b') + (cx < w / 2 ? 'l' : 'r');
  }

  // The dock of a DM window for a published snapshot: title, sub-line and state.
  function dockContent(snap, name, now) {
    if (!snap) return null;
    var who = name || snap.peerName || 'your contact';
    if (snap.state === 'incoming') return { state: 'incoming', title: 'Incoming video call', sub: who };
    if (snap.state === 'outgoing') return { state: 'outgoing', title: 'Calling ' + who + '…', sub: 'Ringing' };
    if (snap.state === 'connecting') return { state: 'connecting', title: 'Video call with ' + who, sub: snap.shaky ? 'Reconnecting…' : 'Connecting…' };
    var sub = snap.shaky ? 'Reconnecting…' : snap.startedAt ? durationText((now || Date.now()) - snap.startedAt) : 'Connecting…';
    return { state: 'active', title: 'Video call with ' + who, sub: sub };
  }

  function callButtonState(snap, lockReason, allowed) {
    if (!snap && lockReason) return { shown: true, cls: 'locked', title: lockReason + ' — add them as a friend first' };
    if (snap && snap.state === 'incoming') return { shown: true, cls: 'ringing', title: 'Incoming video call' };
    if (snap) return { shown: true, cls: 'active', title: 'Return to call' };
    return { shown: !!allowed, cls: '', title: 'Start video call' };
  }

  // A received signal this socket may act on.
  function signalForMe(m, mySocketId) {
    if (!m || typeof m !== 'object' || typeof m.channelCode !== 'string' || typeof m.kind !== 'string') return false;
    return !m.toSocketId || m.toSocketId === mySocketId;
  }

  // Codecs with H.264 first, then VP8, then the rest, each in the browser's order.
  function orderCodecs(codecs) {
    var rank = function (c) {
      var t = String((c && c.mimeType) || '').toLowerCase();
      return t === 'video/h264' ? 0 : t === 'video/vp8' ? 1 : 2;
    };
    return (codecs || []).map(function (c, i) { return [c, i]; })
      .sort(function (a, b) { return rank(a[0]) - rank(b[0]) || a[1] - b[1]; })
      .map(function (p) { return p[0]; });
  }

  var rules = {
    durationText: durationText, makeCallId: makeCallId, endText: endText, withoutEmoji: withoutEmoji,
    quality: quality, statusLine: statusLine, timerLine: timerLine, micTitle: micTitle, camTitle: camTitle,
    cameraErrorText: cameraErrorText, micErrorText: micErrorText, remoteVideoShown: remoteVideoShown,
    personLabelIndex: personLabelIndex, blurRadius: blurRadius, nearestCorner: nearestCorner,
    dockContent: dockContent, callButtonState: callButtonState, signalForMe: signalForMe, orderCodecs: orderCodecs,
  };

  // ---- small helpers ------------------------------------------------------------------------

  function lsGet(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function lsSet(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {}
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  function button(cls, title, glyph) {
    var b = el('button', cls, glyph);
    b.type = 'button';
    b.title = title;
    b.setAttribute('aria-label', title);
    return b;
  }

  function setTitle(b, title) {
    if (b.title === title) return;
    b.title = title;
    b.setAttribute('aria-label', title);
  }

  function quiet(p) {
    try {
      return Promise.resolve(p).catch(function () {});
    } catch (e) {
      return Promise.resolve();
    }
  }

  function safeColor(c) {
    return typeof c === 'string' && /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i.test(c) ? c : '';
  }

  function safeImageUrl(u) {
    if (typeof u !== 'string' || !u) return '';
    try {
      var url = new URL(u, location.href);
      return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
    } catch (e) {
      return '';
    }
  }

  function stopStream(s) {
    if (!s) return;
    s.getTracks().forEach(function (t) {
      try {
        t.stop();
      } catch (e) {}
    });
  }

  function initialOf(name) {
    var s = String(name || '?').trim();
    return (Array.from(s)[0] || '?').toUpperCase();
  }

  // ---- tones ---------------------------------------------------------------------------------

  var toneCtx = null;

  function audioCtx() {
    var AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return null;
    if (!toneCtx || toneCtx.state === 'closed') {
      try {
        toneCtx = new AC();
      } catch (e) {
        toneCtx = null;
      }
    }
    if (toneCtx && toneCtx.state === 'suspended') quiet(toneCtx.resume());
    return toneCtx;
  }

  function beep(ctx, freqs, at, len, gain) {
    var g = ctx.createGain();
    g.gain.setValueAtTime(0, ctx.currentTime + at);
    g.gain.linearRampToValueAtTime(gain, ctx.currentTime + at + 0.01);
    g.gain.setValueAtTime(gain, ctx.currentTime + at + len - 0.02);
    g.gain.linearRampToValueAtTime(0, ctx.currentTime + at + len);
    g.connect(ctx.destination);
    freqs.forEach(function (f) {
      var o = ctx.createOscillator();
      o.frequency.value = f;
      o.connect(g);
      o.start(ctx.currentTime + at);
      o.stop(ctx.currentTime + at + len + 0.02);
    });
  }

  function playTone(kind) {
    var sfx = window.LumetSFX;
    if (sfx && typeof sfx.play === 'function') {
      try {
        if (sfx.play(kind, kind === 'ring' ? 0.6 : 0.5) !== false) return;
      } catch (e) {}
    }
    var ctx = audioCtx();
    if (!ctx) return;
    if (kind === 'ring') {
      beep(ctx, [880], 0, 0.18, 0.12);
      beep(ctx, [660], 0.25, 0.18, 0.12);
      beep(ctx, [880], 0.5, 0.18, 0.12);
    } else {
      beep(ctx, [440, 480], 0, 1, 0.05);
    }
  }

  // ---- simulated devices (administrators' testing mode) ------------------------------------

  function simulatedCamera(name) {
    var canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = 360;
    var g = canvas.getContext('2d');
    var started = Date.now();
    var draw = function () {
      var t = (Date.now() - started) / 1000;
      var hue = Math.round((t * 20) % 360);
      g.fillStyle = 'hsl(' + hue + ',45%,28%)';
      g.fillRect(0, 0, 640, 360);
      g.fillStyle = 'rgba(255,255,255,0.15)';
      g.beginPath();
      g.arc(320 + Math.sin(t) * 120, 180 + Math.cos(t * 1.3) * 60, 70, 0, Math.PI * 2);
      g.fill();
      g.fillStyle = '#fff';
      g.textAlign = 'center';
      g.font = 'bold 96px sans-serif';
      g.fillText(initialOf(name), 320, 190);
      g.font = '22px sans-serif';
      g.fillText(String(name || ''), 320, 260);
      g.font = '16px sans-serif';
      g.fillText('Simulated camera · ' + new Date().toLocaleTimeString(), 320, 320);
    };
    draw();
    var timer = setInterval(draw, 1000 / 15);
    var stream = canvas.captureStream(15);
    var track = stream.getVideoTracks()[0];
    track.__simulated = true;
    var stop = track.stop.bind(track);
    track.stop = function () {
      clearInterval(timer);
      stop();
    };
    return stream;
  }

  function simulatedMic() {
    var ctx = audioCtx();
    if (!ctx) return null;
    var dest = ctx.createMediaStreamDestination();
    var carrier = ctx.createOscillator();
    carrier.type = 'sawtooth';
    carrier.frequency.value = 140;
    var vibrato = ctx.createOscillator();
    vibrato.frequency.value = 5;
    var vibratoGain = ctx.createGain();
    vibratoGain.gain.value = 12;
    vibrato.connect(vibratoGain).connect(carrier.frequency);
    var band = ctx.createBiquadFilter();
    band.type = 'bandpass';
    band.frequency.value = 900;
    band.Q.value = 1.2;
    var syllables = ctx.createOscillator();
    syllables.frequency.value = 3;
    var envelope = ctx.createGain();
    envelope.gain.value = 0.15;
    var syllableGain = ctx.createGain();
    syllableGain.gain.value = 0.15;
    syllables.connect(syllableGain).connect(envelope.gain);
    carrier.connect(band).connect(envelope).connect(dest);
    [carrier, vibrato, syllables].forEach(function (o) { o.start(); });
    var track = dest.stream.getAudioTracks()[0];
    track.__simulated = true;
    var stop = track.stop.bind(track);
    track.stop = function () {
      [carrier, vibrato, syllables].forEach(function (o) {
        try {
          o.stop();
        } catch (e) {}
      });
      stop();
    };
    return dest.stream;
  }

  // ---- background blur ----------------------------------------------------------------------

  // The segmentation library and model are served from our own files; their digests are
  // recorded beside them at build time and checked before anything runs.
  var VENDOR = 'js/vendor/mediapipe/';
  var MODEL = 'models/selfie_segmenter_float16.tflite';
  var segmenterLoader = null;
  var segmenterPromise = null;

  async function digestOf(buffer) {
    var d = await crypto.subtle.digest('SHA-256', buffer);
    var b = new Uint8Array(d);
    var s = '';
    for (var i = 0; i < b.length; i++) s += String.fromCharCode(b[i]);
    return 'sha256-' + btoa(s);
  }

  async function verified(path, digest, type) {
    var res = await fetch(new URL(path, location.href).href);
    if (!res.ok) throw new Error(path + ': ' + res.status);
    if (!digest) throw new Error('no digest recorded for ' + path);
    var buf = await res.arrayBuffer();
    if ((await digestOf(buf)) !== digest) throw new Error(path + ': digest mismatch');
    return type ? URL.createObjectURL(new Blob([buf], { type: type })) : new Uint8Array(buf);
  }

  async function loadMediapipe() {
    var res = await fetch(new URL(VENDOR + 'digests.json', location.href).href);
    if (!res.ok) throw new Error('segmentation library missing');
    var digests = await res.json();
    var lib = await import(await verified(VENDOR + 'vision_bundle.mjs', digests['vision_bundle.mjs'], 'text/javascript'));
    var fileset = {
      wasmLoaderPath: await verified(VENDOR + 'vision_wasm_internal.js', digests['vision_wasm_internal.js'], 'text/javascript'),
      wasmBinaryPath: await verified(VENDOR + 'vision_wasm_internal.wasm', digests['vision_wasm_internal.wasm'], 'application/wasm'),
    };
    var model = await verified(MODEL, digests[MODEL.split('/').pop()], null);
    var lastErr = null;
    for (var delegate of ['GPU', 'CPU']) {
      try {
        var seg = await lib.ImageSegmenter.createFromOptions(fileset, {
          baseOptions: { modelAssetBuffer: model, delegate: delegate },
          runningMode: 'VIDEO',
          outputCategoryMask: false,
          outputConfidenceMasks: true,
        });
        var labels = typeof seg.getLabels === 'function' ? seg.getLabels() : [];
        var index = personLabelIndex(labels);
        return {
          segment: function (source, ts) {
            var out = null;
            seg.segmentForVideo(source, ts, function (r) {
              var m = r && r.confidenceMasks && (r.confidenceMasks[index] || r.confidenceMasks[0]);
              if (m) out = { width: m.width, height: m.height, data: m.getAsFloat32Array().slice() };
            });
            return out;
          },
        };
      } catch (e) {
        lastErr = e;
      }
    }
    throw lastErr || new Error('segmenter failed');
  }

  // At most one load per page; a failure is tried again at the next use.
  function loadSegmenter() {
    if (!segmenterPromise) {
      segmenterPromise = Promise.resolve().then(segmenterLoader || loadMediapipe);
      segmenterPromise.catch(function () { segmenterPromise = null; });
    }
    return segmenterPromise;
  }

  // The blur pipeline of one camera track: answers {track, stop, note()} with the sent track.
  function blurPipeline(input, onNote) {
    var settings = input.getSettings ? input.getSettings() : {};
    var w = settings.width || 640;
    var h = settings.height || 360;
    var state = { status: 'waking', segmenter: null, frame: 0, lastTs: 0, mask: null, stopped: false, fullBlur: false };
    var note = function () {
      if (state.status === 'failed') return 'AI unavailable — blurring everything';
      if (state.status === 'ready') return 'On — on-device AI';
      return 'Waking up the AI…';
    };
    var out = document.createElement('canvas');
    var small = document.createElement('canvas');
    var maskCanvas = document.createElement('canvas');
    var fg = document.createElement('canvas');
    var og = out.getContext('2d');
    var sg = small.getContext('2d');
    var mg = maskCanvas.getContext('2d');
    var fgg = fg.getContext('2d');
    var size = function (sw, sh) {
      if (out.width === sw && out.height === sh) return;
      out.width = fg.width = sw;
      out.height = fg.height = sh;
      small.width = Math.max(1, Math.round(sw / 4));
      small.height = Math.max(1, Math.round(sh / 4));
    };
    size(w, h);
    loadSegmenter().then(function (s) {
      if (state.stopped) return;
      state.segmenter = s;
      state.status = 'ready';
      onNote(note());
    }, function (err) {
      if (state.stopped) return;
      console.warn('[DmCall] segmentation unavailable:', err && err.message ? err.message : err);
      state.status = 'failed';
      onNote(note());
    });

    function maskFrom(m) {
      if (!m) return;
      if (maskCanvas.width !== m.width || maskCanvas.height !== m.height) {
        maskCanvas.width = m.width;
        maskCanvas.height = m.height;
      }
      var img = mg.createImageData(m.width, m.height);
      for (var i = 0, j = 0; i < m.data.length; i++, j += 4) {
        img.data[j] = img.data[j + 1] = img.data[j + 2] = 255;
        img.data[j + 3] = Math.round(Math.max(0, Math.min(1, m.data[i])) * 255);
      }
      mg.putImageData(img, 0, 0);
      state.mask = maskCanvas;
    }

    // One frame: the background blurred at a quarter size, the person laid over it sharp.
    function compose(source, sw, sh, ts) {
      size(sw, sh);
      var radius = blurRadius(sw, sh);
      sg.filter = 'blur(' + radius + 'px)';
      sg.drawImage(source, 0, 0, small.width, small.height);
      og.drawImage(small, 0, 0, sw, sh);
      if (state.status !== 'ready' || state.fullBlur) return;
      state.frame++;
      if (state.frame % 2 === 1 || !state.mask) {
        var stamp = Math.max(state.lastTs + 1, Math.floor(ts));
        state.lastTs = stamp;
        try {
          maskFrom(state.segmenter.segment(source, stamp));
        } catch (e) {
          console.warn('[DmCall] segmentation failed; blurring everything:', e && e.message ? e.message : e);
          state.status = 'failed';
          state.fullBlur = true;
          onNote(note());
          return;
        }
      }
      if (!state.mask) return;
      fgg.globalCompositeOperation = 'copy';
      fgg.filter = 'blur(2px)';
      fgg.drawImage(state.mask, 0, 0, sw, sh);
      fgg.filter = 'none';
      fgg.globalCompositeOperation = 'source-in';
      fgg.drawImage(source, 0, 0, sw, sh);
      og.drawImage(fg, 0, 0);
    }

    var stopFns = [];
    var track;
    if (typeof window.MediaStreamTrackProcessor === 'function' && typeof window.MediaStreamTrackGenerator === 'function') {
      var processor = new window.MediaStreamTrackProcessor({ track: input });
      var generator = new window.MediaStreamTrackGenerator({ kind: 'video' });
      var transformer = new TransformStream({
        transform: function (frame, controller) {
          try {
            compose(frame, frame.displayWidth, frame.displayHeight, (frame.timestamp || 0) / 1000);
            var made = new VideoFrame(out, { timestamp: frame.timestamp });
            controller.enqueue(made);
          } catch (e) {
            console.warn('[DmCall] blur frame failed:', e && e.message ? e.message : e);
          } finally {
            frame.close();
          }
        },
      });
      var abort = new AbortController();
      processor.readable.pipeThrough(transformer).pipeTo(generator.writable, { signal: abort.signal }).catch(function () {});
      track = generator;
      stopFns.push(function () {
        abort.abort();
      });
    } else {
      var video = document.createElement('video');
      video.muted = true;
      video.playsInline = true;
      video.srcObject = new MediaStream([input]);
      quiet(video.play());
      var loop = function () {
        if (state.stopped) return;
        if (video.videoWidth) compose(video, video.videoWidth, video.videoHeight, performance.now());
        if (typeof video.requestVideoFrameCallback === 'function') video.requestVideoFrameCallback(loop);
        else setTimeout(loop, 33);
      };
      loop();
      track = out.captureStream(30).getVideoTracks()[0];
      stopFns.push(function () {
        video.srcObject = null;
      });
    }
    return {
      track: track,
      canvas: out,
      note: note,
      compose: compose,
      stop: function () {
        state.stopped = true;
        stopFns.forEach(function (f) { f(); });
        try {
          track.stop();
        } catch (e) {}
      },
    };
  }

  // ---- the engine -----------------------------------------------------------------------------

  function DmCall(opts) {
    this.o = opts || {};
    this.mode = this.o.mode === 'host' ? 'host' : 'relay';
    this.socket = null;
    this.boundSockets = new WeakSet();
    this.call = null;
    this.code = null;
    this.attached = {};
    this.remote = {};
    this.lines = [];
    this.ice = { list: null, at: 0, inFlight: null };
    this.lastSnap = undefined;
    this.view = null;
    this.ended = null;
    this.idleTimer = null;
    this.closeTimer = null;
    this.relayTick = null;
    this.callPrefEls = [];
    this.callsOff = false;
    this.blur = lsGet('lumet_dm_cam_blur') === '1';
    this.mirror = lsGet('lumet_dm_cam_mirror') !== '0';
    this.trace('engine ready');
  }

  var P = DmCall.prototype;

  P.trace = function (text) {
    this.lines.push(new Date().toISOString().slice(11, 23) + ' ' + text);
    if (this.lines.length > TRACE_KEEP) this.lines.splice(0, this.lines.length - TRACE_KEEP);
  };

  P.traceText = function () {
    return 'dm-call v' + VERSION + ' (' + this.mode + ')\n' + this.lines.join('\n');
  };

  P.opt = function (name) {
    var f = this.o[name];
    if (typeof f !== 'function') return undefined;
    try {
      return f.apply(null, Array.prototype.slice.call(arguments, 1));
    } catch (e) {
      console.warn('[DmCall] option ' + name + ' failed:', e);
      return undefined;
    }
  };

  P.connected = function () {
    return !!(this.socket && this.socket.connected);
  };

  // The simulated devices, for administrators only; read when used, since the signed-in user
  // arrives after the engine is made.
  P.testDev = function () {
    if (!(this.o.isAdmin && this.o.isAdmin())) return '';
    var v = lsGet('lumet_dm_call_testdev');
    return v === 'always' || v === 'fallback' ? v : '';
  };

  P.canCall = function () {
    return this.opt('canCall') !== false;
  };

  // ---- socket -------------------------------------------------------------------------------

  P.bindSocket = function (socket) {
    if (!socket || typeof socket.on !== 'function') return;
    this.socket = socket;
    if (!this.boundSockets.has(socket)) {
      this.boundSockets.add(socket);
      var self = this;
      socket.on('dm-call-signal', function (m) {
        if (self.socket === socket) self.onSignal(m);
      });
      socket.on('dm-call-gone', function (m) {
        if (self.socket === socket) self.onGone(m);
      });
      socket.on('connect', function () {
        if (self.socket === socket) self.onSocketUp();
      });
      socket.on('disconnect', function () {
        if (self.socket === socket) self.onSocketDown();
      });
    }
    if (socket.connected) this.onSocketUp();
  };

  P.emitSignal = function (code, kind, fields, to, callId) {
    if (!this.connected()) return;
    var c = this.call;
    var msg = { code: code, kind: kind, callId: callId || (c && c.code === code ? c.id : undefined), toSocketId: to || undefined };
    if (fields) for (var k in fields) msg[k] = fields[k];
    this.trace('send ' + kind + (to ? ' to ' + String(to).slice(0, 6) : ''));
    this.socket.emit('dm-call-signal', msg);
  };

  P.send = function (c, kind, fields, toPeer) {
    this.emitSignal(c.code, kind, fields, toPeer === false ? null : c.peerSid, c.id);
  };

  P.onSocketDown = function () {
    if (this.mode !== 'host') return;
    var c = this.call;
    this.trace('socket lost');
    if (!c) return;
    if (!c.pc || !c.peerSid || c.state === 'outgoing' || c.state === 'incoming') {
      this.end(c, endText('lost'));
      return;
    }
    c.sigLost = true;
    var self = this;
    clearTimeout(c.timers.lost);
    c.timers.lost = setTimeout(function () {
      if (self.call === c && c.sigLost) self.end(c, endText('lost'));
    }, LOST_MS);
    this.render();
  };

  P.onSocketUp = function () {
    if (this.mode !== 'host') return;
    var c = this.call;
    this.trace('socket up');
    if (c) {
      if (!c.sigLost) return;
      c.sigLost = false;
      clearTimeout(c.timers.lost);
      this.emitSignal(c.code, 'rebind', null, null, c.id);
      this.sendMedia(c);
      if (!c.iceOk) this.iceRestart(c);
      this.render();
      return;
    }
    for (var code in this.attached) {
      var a = this.attached[code];
      if (a.start) {
        a.start = false;
        this.start(code);
      } else {
        this.emitSignal(code, 'query', null, null, null);
      }
    }
  };

  // ---- signals --------------------------------------------------------------------------

  P.onSignal = function (m) {
    if (!signalForMe(m, this.socket && this.socket.id)) return;
    var code = m.channelCode;
    if (this.mode === 'relay') {
      // The main window opens the call window when somebody else rings.
      if (m.kind === 'ring' && this.o.notify && !m.fromSelf && !this.remote[code]) {
        this.trace('ring for ' + code + ' → opening the call window');
        this.opt('openCallWindow', code, { incoming: true, userId: m.fromUserId, name: m.fromUsername, avatar: m.fromAvatar });
      }
      return;
    }
    this.trace('got ' + m.kind + (m.fromSelf ? ' (self)' : ''));
    if (m.kind === 'ring') return this.onRing(m);
    var c = this.call;
    if (m.kind === 'query') {
      if (c && c.code === code && c.role === 'caller' && c.state === 'outgoing' && !m.fromSelf) {
        this.emitSignal(code, 'ring', null, m.fromSocketId, c.id);
      }
      return;
    }
    if (!c || c.code !== code) return;
    if (m.callId && m.callId !== c.id) return;
    if (m.fromSelf) {
      if (c.state === 'incoming') this.end(c, endText(m.kind === 'accept' ? 'answered-elsewhere' : 'declined'));
      return;
    }
    var fromPeer = !c.peerSid || m.fromSocketId === c.peerSid;
    if (!fromPeer && m.kind !== 'cancel' && m.kind !== 'rebind') return;
    var self = this;
    var name = c.peerName;
    switch (m.kind) {
      case 'accept':
        if (c.role !== 'caller' || c.state !== 'outgoing') return;
        c.peerSid = m.fromSocketId;
        this.takePeer(c, m);
        c.state = 'connecting';
        this.stopTone(c);
        clearTimeout(c.timers.ring);
        this.render();
        return this.step(c, function () { return self.makeOffer(c, false); });
      case 'decline':
        if (c.role === 'caller' && c.state === 'outgoing') this.end(c, endText('declined-by-peer', name));
        return;
      case 'busy':
        if (c.role === 'caller') this.end(c, endText('busy', name));
        return;
      case 'cancel':
        if (c.role === 'callee') this.end(c, endText('missed', name));
        return;
      case 'hangup':
        return this.end(c, this.endedText(c));
      case 'offer':
        if (c.role !== 'callee' || typeof m.sdp !== 'string') return;
        return this.step(c, function () { return self.onOffer(c, m.sdp); });
      case 'answer':
        if (c.role !== 'caller' || typeof m.sdp !== 'string') return;
        return this.step(c, function () { return self.onAnswer(c, m.sdp); });
      case 'restart':
        if (c.role === 'caller') return this.step(c, function () { return self.iceRestart(c); });
        return;
      case 'ice':
        return this.step(c, function () { return self.onIce(c, m.candidate); });
      case 'media':
        c.remoteMic = m.mic !== false;
        c.remoteCam = m.cam !== false;
        this.render();
        return;
      case 'rebind':
        if (Number(m.fromUserId) !== Number(c.peerId) && c.peerId !== undefined && c.peerId !== null) return;
        if (!c.peerSid || c.state === 'outgoing' || c.state === 'incoming') return;
        c.peerSid = m.fromSocketId;
        c.peerGone = false;
        clearTimeout(c.timers.gone);
        this.sendMedia(c);
        if (!c.iceOk) this.step(c, function () { return self.iceRestart(c); });
        this.render();
        return;
    }
  };

  P.takePeer = function (c, m) {
    if (!c.peerName && m.fromUsername) c.peerName = String(m.fromUsername);
    if (!c.peerAvatar && m.fromAvatar) c.peerAvatar = { url: m.fromAvatar, color: '' };
    if (m.fromUserId !== undefined) c.peerId = m.fromUserId;
  };

  P.onRing = function (m) {
    if (m.fromSelf) return;
    var code = m.channelCode;
    var c = this.call;
    if (c) {
      if (c.id === m.callId) return;
      this.emitSignal(code, 'busy', null, m.fromSocketId, m.callId);
      return;
    }
    if (code !== this.code || !this.attached[code] || typeof m.callId !== 'string') return;
    c = this.newCall(code, 'callee', 'incoming', m.callId);
    c.peerSid = m.fromSocketId;
    this.takePeer(c, m);
    var self = this;
    c.timers.ring = setTimeout(function () {
      if (self.call === c && c.state === 'incoming') self.end(c, endText('missed', c.peerName));
    }, RING_IN_MS);
    this.startTone(c, 'ring');
    this.opt('onIncoming', code);
    this.render();
  };

  P.onGone = function (m) {
    if (this.mode !== 'host' || !m) return;
    var c = this.call;
    if (!c || c.code !== m.channelCode || !c.peerSid || m.fromSocketId !== c.peerSid) return;
    this.trace('partner socket gone');
    if (c.state === 'connecting' || c.state === 'active') {
      c.peerGone = true;
      var self = this;
      clearTimeout(c.timers.gone);
      c.timers.gone = setTimeout(function () {
        if (self.call === c && c.peerGone) self.abandon(c, endText('lost'));
      }, GONE_MS);
      this.render();
      return;
    }
    this.abandon(c, c.state === 'incoming' ? endText('missed', c.peerName) : endText('lost'));
  };

  // Ends a call whose partner went away. The server is told, addressed to nobody in particular
  // since the partner's socket is gone, or it would keep the call for a partner who comes back
  // and answer the next ring with "busy".
  P.abandon = function (c, text) {
    this.send(c, 'hangup', null, false);
    this.end(c, text);
  };

  // Signalling steps of one call run one after another; those of a replaced call are skipped.
  P.step = function (c, fn) {
    var self = this;
    c.chain = c.chain.then(function () {
      if (self.call !== c) return undefined;
      return fn();
    }).catch(function (err) {
      console.warn('[DmCall] signaling step failed', err && err.message ? err.message : err);
      self.trace('signaling step failed');
      if (self.call === c && c.state !== 'active') self.fail(c);
    });
    return c.chain;
  };

  // ---- the call ---------------------------------------------------------------------------

  P.newCall = function (code, role, state, id) {
    if (this.closeTimer) {
      clearTimeout(this.closeTimer);
      this.closeTimer = null;
    }
    clearTimeout(this.idleTimer);
    this.ended = null;
    var c = {
      code: code, role: role, id: id || makeCallId(), state: state, peerSid: null, peerId: undefined,
      peerName: this.opt('getPartnerName', code) || '', peerAvatar: this.opt('getPartnerAvatar', code) || null,
      pc: null, queued: [], audioTx: null, videoTx: null, chain: Promise.resolve(),
      micStream: null, camStream: null, camOut: null, blurPipe: null, blurKind: 'none',
      micWant: true, micOn: false, camWant: true, camOn: false, answerCam: true, testPattern: false,
      camIssue: '', remoteMic: true, remoteCam: true, reconnecting: false, sigLost: false, peerGone: false,
      restarts: 0, timers: {}, startedAt: 0, quality: 3, qualityTitle: 'Good connection', iceOk: false,
      dropStarted: false, stats: { lost: 0, recv: 0, audioRecv: 0, audioAt: 0 }, tone: null,
    };
    this.call = c;
    this.trace('call ' + role + ' ' + state);
    return c;
  };

  P.endedText = function (c) {
    return endText('ended', c.peerName, c.startedAt ? Date.now() - c.startedAt : 0);
  };

  P.end = function (c, text) {
    if (!c || this.call !== c) return;
    this.trace('end: ' + withoutEmoji(text));
    for (var k in c.timers) {
      clearTimeout(c.timers[k]);
      clearInterval(c.timers[k]);
    }
    this.stopTone(c);
    if (c.pc) {
      try {
        c.pc.close();
      } catch (e) {}
    }
    this.releaseMedia(c);
    this.call = null;
    this.ended = { text: text, peerName: c.peerName, peerAvatar: c.peerAvatar };
    this.note(c.code, text);
    this.publish();
    this.render();
    this.closeSoon();
  };

  // The end stays on view a moment; then the window goes unless a new call began.
  P.closeSoon = function () {
    var self = this;
    clearTimeout(this.closeTimer);
    this.closeTimer = setTimeout(function () {
      self.closeTimer = null;
      if (!self.call) self.opt('closeWindow');
    }, END_SHOW_MS);
  };

  P.fail = function (c) {
    this.send(c, 'hangup');
    this.end(c, endText('dropped', c.peerName, c.startedAt ? Date.now() - c.startedAt : 0));
  };

  P.note = function (code, text) {
    this.opt('note', code, text);
  };

  P.inCall = function (code) {
    if (this.mode === 'host') return !!(this.call && (!code || this.call.code === code));
    if (code) return !!this.remote[code];
    return Object.keys(this.remote).length > 0;
  };

  // ---- attaching and starting ----------------------------------------------------------------

  P.attach = function (code, options) {
    if (!code) return;
    if (this.mode === 'relay') {
      this.refreshButton(code);
      this.renderDock(code);
      return;
    }
    this.code = code;
    var first = !this.attached[code];
    var start = !!(options && options.start === true);
    this.attached[code] = { start: false };
    this.fetchIce();
    if (start && this.connected() && !this.call) {
      this.start(code);
    } else if (start && !this.call) {
      this.attached[code].start = true;
    } else if (first && !this.call && this.connected()) {
      this.emitSignal(code, 'query', null, null, null);
    }
    if (!this.call) {
      this.render();
      var self = this;
      clearTimeout(this.idleTimer);
      this.idleTimer = setTimeout(function () {
        if (!self.call && !self.ended) self.opt('closeWindow');
      }, IDLE_CLOSE_MS);
    }
  };

  P.detach = function (code) {
    if (this.mode === 'host') {
      delete this.attached[code];
      return;
    }
    this.removeDock(code);
  };

  P.start = async function (code) {
    if (this.mode !== 'host') return this.toggle(code);
    code = code || this.code;
    if (this.call) return;
    if (!this.canCall()) return this.endBeforeStart(code, endText('disabled'));
    if (!this.connected()) return this.endBeforeStart(code, endText('not-connected'));
    if (typeof window.RTCPeerConnection !== 'function' || !navigator.mediaDevices) return this.endBeforeStart(code, endText('unsupported'));
    var c = this.newCall(code, 'caller', 'outgoing');
    this.render();
    this.opt('focusWindow');
    await this.acquireMedia(c);
    if (this.call !== c) return;
    var answer = await this.invite(c);
    if (this.call !== c) return;
    if (!answer || !answer.ok) {
      this.end(c, '📹 ' + ((answer && answer.error) || 'Call failed'));
      return;
    }
    if (c.state !== 'outgoing') return;
    this.startTone(c, 'ringback');
    var self = this;
    c.timers.ring = setTimeout(function () {
      if (self.call !== c || c.state !== 'outgoing') return;
      self.emitSignal(c.code, 'cancel', { reason: 'timeout' }, null, c.id);
      self.end(c, endText('no-answer'));
    }, RING_OUT_MS);
    this.publish();
  };

  P.endBeforeStart = function (code, text) {
    this.ended = { text: text, peerName: this.opt('getPartnerName', code) || '', peerAvatar: this.opt('getPartnerAvatar', code) };
    this.note(code, text);
    this.render();
    this.closeSoon();
  };

  P.invite = function (c) {
    var socket = this.socket;
    return new Promise(function (resolve) {
      var done = false;
      var timer = setTimeout(function () {
        if (done) return;
        done = true;
        resolve({ ok: false, error: 'Call timed out — try again' });
      }, INVITE_WAIT_MS);
      try {
        socket.emit('dm-call-invite', { code: c.code, callId: c.id }, function (answer) {
          if (done) return;
          done = true;
          clearTimeout(timer);
          resolve(answer);
        });
      } catch (e) {
        done = true;
        clearTimeout(timer);
        resolve({ ok: false });
      }
    });
  };

  P.accept = async function () {
    var c = this.call;
    if (!c || c.state !== 'incoming') return;
    c.state = 'connecting';
    this.stopTone(c);
    clearTimeout(c.timers.ring);
    this.render();
    await this.acquireMedia(c);
    if (this.call !== c) return;
    this.send(c, 'accept');
  };

  P.acceptNoCam = function () {
    if (this.call && this.call.state === 'incoming') this.call.answerCam = false;
    return this.accept();
  };

  P.decline = function () {
    var c = this.call;
    if (!c || c.state !== 'incoming') return;
    this.emitSignal(c.code, 'decline', null, null, c.id);
    this.end(c, endText('declined'));
  };

  P.hangup = function (code) {
    var c = this.call;
    if (this.mode === 'relay') {
      if (code && this.remote[code]) this.opt('sendCommand', code, 'hangup');
      return;
    }
    if (!c || (code && c.code !== code)) return;
    if (c.state === 'incoming') return this.decline();
    if (c.state === 'outgoing') {
      this.emitSignal(c.code, 'cancel', null, null, c.id);
      return this.end(c, endText('cancelled'));
    }
    this.send(c, 'hangup');
    this.end(c, this.endedText(c));
  };

  // The call window's close: hang up a running call, tell the relays, then go.
  P.closeFlow = function () {
    if (this.closing) return;
    this.closing = true;
    if (this.call) this.hangup();
    this.lastSnap = undefined;
    this.opt('publish', this.code, null);
    var self = this;
    setTimeout(function () { self.opt('closeWindow', true); }, 150);
  };

  P.command = function (code, cmd) {
    if (this.mode !== 'host' || (code && this.code && code !== this.code)) return;
    this.trace('command ' + cmd);
    switch (cmd) {
      case 'focus':
      case 'show': return this.opt('focusWindow');
      case 'accept': return this.accept();
      case 'accept-nocam': return this.acceptNoCam();
      case 'decline': return this.decline();
      case 'hangup':
      case 'end': return this.hangup();
      case 'mic': return this.toggleMic();
      case 'cam': return this.toggleCam();
    }
  };

  // ---- publishing to the relays ----------------------------------------------------------

  P.snapshot = function () {
    var c = this.call;
    if (!c) return null;
    return { callId: c.id, state: c.state, startedAt: c.state === 'active' ? c.startedAt : 0, shaky: this.shaky(c), peerName: c.peerName };
  };

  P.publish = function (force) {
    if (this.mode !== 'host' || !this.code) return;
    var snap = this.snapshot();
    var text = JSON.stringify(snap);
    if (!force && text === this.lastSnap) return;
    this.lastSnap = text;
    this.opt('publish', this.code, snap);
  };

  P.republish = function () {
    this.publish(true);
  };

  P.shaky = function (c) {
    return !!(c && (c.reconnecting || c.sigLost || c.peerGone));
  };

  // ---- ICE and the connection ----------------------------------------------------------

  P.fetchIce = function () {
    var ice = this.ice;
    if (ice.list && Date.now() - ice.at < ICE_CACHE_MS) return Promise.resolve(ice.list);
    if (ice.inFlight) return ice.inFlight;
    var self = this;
    ice.inFlight = Promise.resolve(self.opt('fetchIceServers')).then(function (list) {
      if (Array.isArray(list) && list.length) {
        ice.list = list;
        ice.at = Date.now();
      }
      return ice.list;
    }, function () { return ice.list; }).finally(function () { ice.inFlight = null; });
    return ice.inFlight;
  };

  P.newPeer = async function (c) {
    var list = await this.fetchIce();
    var pc = new RTCPeerConnection({ iceServers: list && list.length ? list : [] });
    c.pc = pc;
    var self = this;
    pc.onicecandidate = function (e) {
      if (e.candidate && self.call === c) self.send(c, 'ice', { candidate: e.candidate.toJSON() });
    };
    pc.ontrack = function (e) {
      if (self.call !== c) return;
      self.onRemoteTrack(c, e.track);
    };
    pc.onconnectionstatechange = function () {
      if (self.call === c) self.onConnState(c, pc.connectionState);
    };
    return pc;
  };

  P.applyCodecs = function (c) {
    var tx = c.videoTx;
    if (!tx || typeof tx.setCodecPreferences !== 'function' || !window.RTCRtpReceiver || !RTCRtpReceiver.getCapabilities) return;
    var caps = RTCRtpReceiver.getCapabilities('video');
    if (!caps || !caps.codecs) return;
    try {
      tx.setCodecPreferences(orderCodecs(caps.codecs));
    } catch (e) {}
  };

  P.applyBitrate = function (c) {
    var tx = c.videoTx;
    if (!tx || !tx.sender || typeof tx.sender.getParameters !== 'function') return;
    var params = tx.sender.getParameters();
    if (!params.encodings || !params.encodings.length) params.encodings = [{}];
    params.encodings[0].maxBitrate = lsGet('lumet_cam_res') === '720' ? 1200000 : 600000;
    params.encodings[0].maxFramerate = 24;
    quiet(tx.sender.setParameters(params));
    var t = tx.sender.track;
    if (t && !t.contentHint) {
      try {
        t.contentHint = 'motion';
      } catch (e) {}
    }
  };

  P.makeOffer = async function (c, restart) {
    if (!c.pc) {
      var pc = await this.newPeer(c);
      if (this.call !== c) return;
      var micStream = c.micStream || new MediaStream();
      var local = new MediaStream();
      var micTrack = c.micWant && c.micStream ? c.micStream.getAudioTracks()[0] : null;
      c.audioTx = pc.addTransceiver(micTrack || 'audio', { direction: 'sendrecv', streams: [micStream] });
      c.videoTx = pc.addTransceiver(c.camOut || 'video', { direction: 'sendrecv', streams: [local] });
      this.applyCodecs(c);
    }
    var offer = await c.pc.createOffer(restart ? { iceRestart: true } : undefined);
    if (this.call !== c) return;
    await c.pc.setLocalDescription(offer);
    this.send(c, 'offer', { sdp: c.pc.localDescription.sdp });
  };

  P.flushIce = async function (c) {
    var q = c.queued;
    c.queued = [];
    for (var i = 0; i < q.length; i++) {
      try {
        await c.pc.addIceCandidate(q[i]);
      } catch (e) {}
    }
  };

  P.onOffer = async function (c, sdp) {
    if (!c.pc) {
      var pc = await this.newPeer(c);
      if (this.call !== c) return;
      await pc.setRemoteDescription({ type: 'offer', sdp: sdp });
      await this.flushIce(c);
      var micTrack = c.micWant && c.micStream ? c.micStream.getAudioTracks()[0] : null;
      var self = this;
      pc.getTransceivers().forEach(function (t) {
        var kind = t.receiver && t.receiver.track && t.receiver.track.kind;
        if (kind === 'audio' && !c.audioTx) c.audioTx = t;
        else if (kind === 'video' && !c.videoTx) c.videoTx = t;
        else return;
        t.direction = 'sendrecv';
        quiet(t.sender.replaceTrack(kind === 'audio' ? micTrack : c.camOut || null));
      });
      self.applyCodecs(c);
    } else {
      await c.pc.setRemoteDescription({ type: 'offer', sdp: sdp });
      await this.flushIce(c);
    }
    var answer = await c.pc.createAnswer();
    if (this.call !== c) return;
    await c.pc.setLocalDescription(answer);
    this.send(c, 'answer', { sdp: c.pc.localDescription.sdp });
    this.applyBitrate(c);
  };

  P.onAnswer = async function (c, sdp) {
    if (!c.pc || c.pc.signalingState !== 'have-local-offer') return;
    await c.pc.setRemoteDescription({ type: 'answer', sdp: sdp });
    await this.flushIce(c);
    this.applyBitrate(c);
  };

  P.onIce = async function (c, candidate) {
    if (!candidate || typeof candidate !== 'object') return;
    if (!c.pc || !c.pc.remoteDescription) {
      c.queued.push(candidate);
      return;
    }
    try {
      await c.pc.addIceCandidate(candidate);
    } catch (e) {}
  };

  P.iceRestart = async function (c) {
    if (this.call !== c || c.sigLost || !c.pc) return;
    if (c.role === 'callee') {
      this.send(c, 'restart');
      return;
    }
    if (c.restarts >= MAX_RESTARTS) return;
    c.restarts++;
    this.trace('ice restart ' + c.restarts);
    if (c.pc.signalingState === 'have-local-offer') await c.pc.setLocalDescription({ type: 'rollback' });
    await this.makeOffer(c, true);
  };

  P.onConnState = function (c, s) {
    this.trace('connection ' + s);
    var self = this;
    if (s === 'connected') {
      c.iceOk = true;
      clearTimeout(c.timers.drop);
      clearTimeout(c.timers.restart);
      c.dropStarted = false;
      c.restarts = 0;
      c.reconnecting = false;
      if (!c.startedAt) {
        c.state = 'active';
        c.startedAt = Date.now();
        c.timers.tick = setInterval(function () { self.tick(c); }, 1000);
        c.timers.quality = setInterval(function () { self.pollQuality(c); }, QUALITY_POLL_MS);
        this.sendMedia(c);
      }
      this.applyBitrate(c);
    } else if (s === 'disconnected' || s === 'failed') {
      c.iceOk = false;
      c.reconnecting = true;
      clearTimeout(c.timers.restart);
      c.timers.restart = setTimeout(function () {
        if (self.call === c && !c.iceOk) self.step(c, function () { return self.iceRestart(c); });
      }, s === 'failed' ? 0 : RESTART_AFTER_MS);
      if (!c.dropStarted) {
        c.dropStarted = true;
        c.timers.drop = setTimeout(function () {
          if (self.call === c && !c.iceOk) self.fail(c);
        }, DROP_MS);
      }
    }
    this.render();
    this.publish();
  };

  P.tick = function (c) {
    if (this.call !== c) return;
    this.render();
    this.publish();
  };

  P.pollQuality = async function (c) {
    if (!c.pc || this.call !== c) return;
    var report;
    try {
      report = await c.pc.getStats();
    } catch (e) {
      return;
    }
    var rtt = -1;
    var lost = 0;
    var recv = 0;
    var audioRecv = 0;
    report.forEach(function (r) {
      if (r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded' && typeof r.currentRoundTripTime === 'number') rtt = r.currentRoundTripTime;
      if (r.type === 'inbound-rtp') {
        lost += r.packetsLost || 0;
        recv += r.packetsReceived || 0;
        if (r.kind === 'audio') audioRecv += r.packetsReceived || 0;
      }
    });
    var dLost = Math.max(0, lost - c.stats.lost);
    var dRecv = Math.max(0, recv - c.stats.recv);
    c.stats.lost = lost;
    c.stats.recv = recv;
    if (audioRecv > c.stats.audioRecv) c.stats.audioAt = Date.now();
    c.stats.audioRecv = audioRecv;
    var loss = dLost + dRecv > 0 ? dLost / (dLost + dRecv) : 0;
    var q = quality(rtt, loss, this.shaky(c));
    c.quality = q.level;
    c.qualityTitle = q.title;
    this.render();
  };

  // ---- media ------------------------------------------------------------------------------

  P.pref = function (kind) {
    var call = lsGet('lumet_dm_' + kind + '_device');
    var v = call !== null ? call : lsGet('lumet_' + kind + '_device');
    return v && v !== 'default' ? v : '';
  };

  P.acquireMedia = async function (c) {
    c.micWant = true;
    c.camWant = c.answerCam;
    await this.openMic(c);
    if (this.call !== c) return;
    if (c.camWant) await this.openCam(c, true);
    this.render();
  };

  P.openMic = async function (c) {
    if (c.micStream) stopStream(c.micStream);
    c.micStream = null;
    var stream = null;
    var test = this.testDev();
    if (test === 'always') {
      stream = simulatedMic();
    } else {
      var base = { echoCancellation: true, noiseSuppression: true, autoGainControl: true };
      var dev = this.pref('input');
      var err = null;
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio: Object.assign({}, base, dev ? { deviceId: { exact: dev } } : {}) });
      } catch (e) {
        err = e;
        if (dev && e && e.name !== 'NotAllowedError' && e.name !== 'SecurityError') {
          try {
            stream = await navigator.mediaDevices.getUserMedia({ audio: base });
            err = null;
          } catch (e2) {
            err = e2;
          }
        }
      }
      if (!stream && test === 'fallback' && err && err.name !== 'NotAllowedError') {
        stream = simulatedMic();
        if (stream) this.note(c.code, '🎙️ Microphone busy — using a simulated mic (testing mode)');
      }
      if (!stream) {
        this.note(c.code, '🎙️ ' + micErrorText(err) + ' — you are muted');
      }
    }
    if (this.call !== c) {
      stopStream(stream);
      return;
    }
    c.micStream = stream;
    c.micOn = !!stream;
    var track = stream && stream.getAudioTracks()[0];
    var self = this;
    if (track) {
      track.onended = function () {
        if (self.call !== c || c.micStream !== stream) return;
        setTimeout(function () {
          if (self.call === c && c.micStream === stream) self.openMic(c).then(function () { self.attachMic(c); });
        }, 300);
      };
    }
    this.attachMic(c);
  };

  P.attachMic = function (c) {
    var track = c.micWant && c.micStream ? c.micStream.getAudioTracks()[0] || null : null;
    if (c.audioTx && c.audioTx.sender) quiet(c.audioTx.sender.replaceTrack(track));
    this.render();
  };

  P.getCamera = async function (c) {
    var low = lsGet('lumet_low_end_active') === '1' || lsGet('lumet_low_end_active') === 'true';
    var hd = lsGet('lumet_cam_res') === '720';
    var video = low ? { width: { ideal: 640 }, height: { ideal: 480 }, frameRate: { ideal: 15, max: 20 } }
      : { width: { ideal: hd ? 1280 : 640 }, height: { ideal: hd ? 720 : 480 }, frameRate: { ideal: 24, max: 30 } };
    var dev = this.pref('cam');
    var tries = dev ? [Object.assign({}, video, { deviceId: { exact: dev } }), video] : [video];
    var err = null;
    for (var i = 0; i < tries.length; i++) {
      try {
        return await navigator.mediaDevices.getUserMedia({ video: tries[i] });
      } catch (e) {
        err = e;
        if (e && (e.name === 'NotAllowedError' || e.name === 'SecurityError')) break;
      }
    }
    // A camera released a moment ago may still be busy.
    if (err && err.name === 'NotReadableError' && c.camReleasedAt && Date.now() - c.camReleasedAt < 3000) {
      await new Promise(function (r) { setTimeout(r, 700); });
      try {
        return await navigator.mediaDevices.getUserMedia({ video: video });
      } catch (e) {
        err = e;
      }
    }
    throw err || new Error('no camera');
  };

  P.openCam = async function (c, atStart) {
    this.dropCam(c);
    var stream = null;
    var test = this.testDev();
    c.testPattern = false;
    if (test === 'always') {
      stream = simulatedCamera(this.opt('getSelfName'));
      c.testPattern = true;
    } else {
      try {
        stream = await this.getCamera(c);
      } catch (err) {
        var text = cameraErrorText(err);
        c.camIssue = text;
        var busy = err && err.name === 'NotReadableError';
        if (busy && test === 'fallback') {
          stream = simulatedCamera(this.opt('getSelfName'));
          c.testPattern = true;
          this.note(c.code, '📷 ' + text + ' — using a simulated camera (testing mode)');
        } else if (busy && !test && this.o.isAdmin && this.o.isAdmin()) {
          var yes = await this.opt('confirm', text + '. Send a simulated camera instead? (for testing — to always do this, pick "Testing on one PC" in the call’s ⚙ settings)');
          if (yes) {
            stream = simulatedCamera(this.opt('getSelfName'));
            c.testPattern = true;
          }
        }
        if (!stream) this.note(c.code, '📷 ' + text + (atStart ? ' — joining with camera off' : ''));
      }
    }
    if (this.call !== c || !c.camWant) {
      stopStream(stream);
      if (this.call === c) this.render();
      return;
    }
    c.camStream = stream;
    c.camOn = !!stream;
    if (stream) this.watchCam(c, stream);
    await this.buildCamOut(c);
    this.render();
  };

  // A camera track the system stopped is opened again a few times before the camera goes off.
  P.watchCam = function (c, stream) {
    var track = stream.getVideoTracks()[0];
    if (!track) return;
    var self = this;
    track.onended = function () {
      if (self.call !== c || c.camStream !== stream) return;
      c.camIssue = 'Camera was stopped by the system';
      var attempt = 0;
      var retry = function () {
        if (self.call !== c || !c.camWant) return;
        self.getCamera(c).then(function (s) {
          if (self.call !== c || !c.camWant) return stopStream(s);
          c.camStream = s;
          c.camOn = true;
          self.watchCam(c, s);
          self.buildCamOut(c).then(function () { self.render(); });
        }, function () {
          attempt++;
          if (attempt <= 3) {
            setTimeout(retry, 1200 * attempt);
            return;
          }
          c.camWant = false;
          self.dropCam(c);
          self.sendMedia(c);
          self.note(c.code, '📷 Your camera stopped' + (c.camIssue ? ' (' + c.camIssue + ')' : '') + ' — turn it back on to retry');
          self.render();
        });
      };
      setTimeout(retry, 300);
    };
  };

  // The sent camera track: as it is, blurred by the camera itself, or through the pipeline.
  P.buildCamOut = async function (c) {
    if (c.blurPipe) {
      c.blurPipe.stop();
      c.blurPipe = null;
    }
    var raw = c.camStream && c.camStream.getVideoTracks()[0];
    c.blurKind = 'none';
    c.camOut = raw || null;
    if (raw && this.blur && !c.testPattern && !raw.__simulated) {
      var caps = typeof raw.getCapabilities === 'function' ? raw.getCapabilities() : {};
      var native = caps && Array.isArray(caps.backgroundBlur) && caps.backgroundBlur.indexOf(true) >= 0;
      var nativeOk = false;
      if (native) {
        try {
          await raw.applyConstraints({ advanced: [{ backgroundBlur: true }] });
          nativeOk = true;
        } catch (e) {}
      }
      if (nativeOk) {
        c.blurKind = 'native';
      } else {
        var self = this;
        c.blurPipe = blurPipeline(raw, function () { self.render(); });
        c.blurKind = 'ai';
        c.camOut = c.blurPipe.track;
      }
    } else if (raw && !this.blur && typeof raw.getCapabilities === 'function') {
      var cp = raw.getCapabilities();
      if (cp && Array.isArray(cp.backgroundBlur) && cp.backgroundBlur.indexOf(false) >= 0) quiet(raw.applyConstraints({ advanced: [{ backgroundBlur: false }] }));
    }
    if (c.videoTx && c.videoTx.sender) await quiet(c.videoTx.sender.replaceTrack(c.camOut));
    if (c.pc && c.videoTx) this.applyBitrate(c);
    this.bindSelfView(c);
  };

  P.dropCam = function (c) {
    if (c.blurPipe) {
      c.blurPipe.stop();
      c.blurPipe = null;
    }
    if (c.camStream) {
      stopStream(c.camStream);
      c.camReleasedAt = Date.now();
    }
    c.camStream = null;
    c.camOut = null;
    c.camOn = false;
    c.blurKind = 'none';
    if (c.videoTx && c.videoTx.sender) quiet(c.videoTx.sender.replaceTrack(null));
    this.bindSelfView(c);
  };

  P.releaseMedia = function (c) {
    this.dropCam(c);
    stopStream(c.micStream);
    c.micStream = null;
    c.micOn = false;
    if (this.view) {
      this.view.remoteVideo.srcObject = null;
      this.view.remoteAudio.srcObject = null;
    }
  };

  P.sendMedia = function (c) {
    if (!c.peerSid) return;
    this.send(c, 'media', { mic: !!(c.micWant && c.micOn), cam: !!c.camOn });
  };

  P.toggleMic = function () {
    var c = this.call;
    if (!c || c.state === 'incoming') return;
    c.micWant = !c.micWant;
    if (c.micWant && !c.micStream) {
      var self = this;
      this.openMic(c).then(function () { self.sendMedia(c); });
      return;
    }
    this.attachMic(c);
    this.sendMedia(c);
    this.publish();
  };

  P.toggleCam = async function () {
    var c = this.call;
    if (!c) return;
    if (c.state === 'incoming') {
      c.answerCam = !c.answerCam;
      this.render();
      return;
    }
    c.camWant = !c.camWant;
    if (c.camWant) await this.openCam(c, false);
    else this.dropCam(c);
    this.sendMedia(c);
    this.render();
  };

  P.setDevice = async function (code, kind, id) {
    var key = kind === 'output' ? 'lumet_dm_output_device' : kind === 'cam' ? 'lumet_dm_cam_device' : 'lumet_dm_input_device';
    lsSet(key, id || 'default');
    var c = this.call;
    if (!c) return;
    try {
      if (kind === 'output') {
        if (this.view && typeof this.view.remoteAudio.setSinkId === 'function') await this.view.remoteAudio.setSinkId(id && id !== 'default' ? id : '');
      } else if (kind === 'cam') {
        if (c.camWant) await this.openCam(c, false);
      } else {
        await this.openMic(c);
      }
    } catch (e) {
      this.note(c.code, kind === 'output' ? '🔈 Could not switch to that speaker' : kind === 'cam' ? '📷 Could not switch camera' : '🎙️ Could not switch microphone');
    }
  };

  P.setTestMode = function (mode) {
    if (!(this.o.isAdmin && this.o.isAdmin())) return;
    lsSet('lumet_dm_call_testdev', mode === 'always' || mode === 'fallback' ? mode : '');
    this.render();
  };

  P.setEffect = function (name, on) {
    if (name === 'mirror') {
      this.mirror = !!on;
      lsSet('lumet_dm_cam_mirror', on ? '1' : '0');
    } else if (name === 'blur') {
      this.blur = !!on;
      lsSet('lumet_dm_cam_blur', on ? '1' : '0');
      var c = this.call;
      if (c && c.camStream) {
        var self = this;
        this.buildCamOut(c).then(function () { self.render(); });
      }
    }
    this.render();
  };

  P.blurNote = function () {
    var c = this.call;
    if (!this.blur) return 'Keeps you sharp, softens your room';
    if (c && c.blurKind === 'native') return 'On — your camera does it';
    if (c && c.blurKind === 'ai' && c.blurPipe) return c.blurPipe.note();
    return 'On — starts with your camera';
  };

  // ---- tones of a call --------------------------------------------------------------------

  P.startTone = function (c, kind) {
    this.stopTone(c);
    playTone(kind);
    c.tone = setInterval(function () { playTone(kind); }, kind === 'ring' ? 2000 : 3000);
  };

  P.stopTone = function (c) {
    if (c && c.tone) {
      clearInterval(c.tone);
      c.tone = null;
    }
  };

  // ---- the remote side ---------------------------------------------------------------------

  P.onRemoteTrack = function (c, track) {
    var v = this.ensureView();
    if (!v) return;
    var stream = v.remoteStream;
    stream.getTracks().filter(function (t) { return t.kind === track.kind; }).forEach(function (t) { stream.removeTrack(t); });
    stream.addTrack(track);
    var self = this;
    if (track.kind === 'video') {
      c.remoteVideoTrack = track;
      c.mutedSince = track.muted ? Date.now() : 0;
      track.onmute = function () {
        c.mutedSince = Date.now();
        setTimeout(function () { self.render(); }, REMOTE_MUTE_GRACE_MS + 50);
      };
      track.onunmute = function () {
        c.mutedSince = 0;
        self.render();
      };
      v.remoteVideo.srcObject = new MediaStream([track]);
      quiet(v.remoteVideo.play());
    } else {
      v.remoteAudio.srcObject = new MediaStream([track]);
      var sink = this.pref('output');
      if (sink && typeof v.remoteAudio.setSinkId === 'function') quiet(v.remoteAudio.setSinkId(sink));
      this.playRemoteAudio(c);
    }
    this.render();
  };

  P.playRemoteAudio = function (c) {
    var v = this.view;
    var self = this;
    Promise.resolve(v.remoteAudio.play()).then(function () {
      c.audioBlocked = false;
      self.render();
    }, function (e) {
      if (!e || e.name !== 'NotAllowedError') return;
      c.audioBlocked = true;
      if (!c.blockNoted) {
        c.blockNoted = true;
        self.note(c.code, '🔈 Click the call window to hear ' + (c.peerName || 'your contact'));
      }
      self.render();
    });
  };

  // ---- relays: call button, dock, notes, call preference --------------------------------

  P.setRemoteState = function (code, snap) {
    if (!code) return;
    if (snap && typeof snap === 'object' && typeof snap.state === 'string') {
      this.remote[code] = {
        callId: String(snap.callId || ''), state: snap.state, startedAt: Number(snap.startedAt) || 0,
        shaky: !!snap.shaky, peerName: typeof snap.peerName === 'string' ? snap.peerName : '',
      };
    } else {
      delete this.remote[code];
    }
    var self = this;
    if (Object.keys(this.remote).length && !this.relayTick) {
      this.relayTick = setInterval(function () {
        for (var k in self.remote) self.renderDock(k);
      }, 1000);
    } else if (!Object.keys(this.remote).length && this.relayTick) {
      clearInterval(this.relayTick);
      this.relayTick = null;
    }
    this.refreshButton(code);
    this.renderDock(code);
  };

  P.refreshButton = function (code) {
    var b = document.getElementById('dm-float-call-btn-' + code);
    if (!b) return;
    var snap = this.mode === 'host' ? this.snapshot() : this.remote[code];
    var st = callButtonState(snap, snap ? '' : this.opt('callLockReason', code) || '', this.canCall());
    b.style.display = st.shown ? '' : 'none';
    b.classList.toggle('active', st.cls === 'active');
    b.classList.toggle('ringing', st.cls === 'ringing');
    b.classList.toggle('locked', st.cls === 'locked');
    if (st.cls === 'locked') b.setAttribute('aria-disabled', 'true');
    else b.removeAttribute('aria-disabled');
    setTitle(b, st.title);
  };

  P.toggle = function (code) {
    if (!code) return;
    var snap = this.remote[code];
    if (!snap && !this.inCall()) {
      var lock = this.opt('callLockReason', code);
      if (lock) return this.relayNote(code, '🔒 ' + lock);
    }
    if (snap) return this.opt('focusCallWindow', code);
    if (this.inCall()) return this.relayNote(code, '📹 You are already in a call');
    if (!this.canCall()) return this.relayNote(code, endText('disabled'));
    this.opt('openCallWindow', code, { start: true });
  };

  // A note in this window's own DM window of that code, else through the note option.
  P.relayNote = function (code, text) {
    if (!this.appendNote(code, text)) this.opt('toast', text.replace(/^[^\s\w]+\s+/u, ''), 'info');
  };

  P.appendNote = function (code, text) {
    var list = document.getElementById('dm-float-messages-' + code);
    if (!list) return false;
    var line = el('div', 'dm-float-system-note dm-call-note', text);
    list.appendChild(line);
    list.scrollTop = list.scrollHeight;
    return true;
  };

  P.removeDock = function (code) {
    var body = document.getElementById('dm-float-body-' + code);
    var dock = body && body.querySelector('.dm-call-dock');
    if (dock) dock.remove();
  };

  P.renderDock = function (code) {
    var body = document.getElementById('dm-float-body-' + code);
    if (!body) return;
    var snap = this.remote[code];
    var d = dockContent(snap, (snap && snap.peerName) || this.opt('getPartnerName', code), Date.now());
    var dock = body.querySelector('.dm-call-dock');
    if (!d) {
      if (dock) dock.remove();
      return;
    }
    var self = this;
    if (!dock) {
      dock = el('div', 'dm-call-dock');
      dock.setAttribute('role', 'status');
      dock.appendChild(el('span', 'dm-call-dock-icon', '📹'));
      var texts = el('span', 'dm-call-dock-texts');
      texts.appendChild(el('span', 'dm-call-dock-title'));
      texts.appendChild(el('span', 'dm-call-dock-sub'));
      dock.appendChild(texts);
      var actions = el('span', 'dm-call-dock-actions');
      [['accept-nocam', 'Answer with camera off', '📷'], ['accept', 'Answer', '✆'], ['decline', 'Decline', '✕'],
        ['show', 'Return to the call window', 'Return'], ['hangup', 'End call', '✕']].forEach(function (a) {
        var b = button('dm-call-dock-btn dm-call-dock-' + a[0], a[1], a[0] === 'show' ? 'Return' : a[2]);
        b.dataset.cmd = a[0];
        actions.appendChild(b);
      });
      dock.appendChild(actions);
      dock.addEventListener('click', function (e) {
        var b = e.target && e.target.closest ? e.target.closest('[data-cmd]') : null;
        self.dockAction(code, b ? b.dataset.cmd : 'show');
      });
      body.insertBefore(dock, body.firstChild);
    }
    dock.dataset.state = d.state;
    var t = dock.querySelector('.dm-call-dock-title');
    var s = dock.querySelector('.dm-call-dock-sub');
    if (t.textContent !== d.title) t.textContent = d.title;
    if (s.textContent !== d.sub) s.textContent = d.sub;
    var show = { 'accept-nocam': d.state === 'incoming', accept: d.state === 'incoming', decline: d.state === 'incoming',
      show: d.state !== 'incoming', hangup: d.state !== 'incoming' };
    dock.querySelectorAll('[data-cmd]').forEach(function (b) { b.hidden = !show[b.dataset.cmd]; });
  };

  P.dockAction = function (code, cmd) {
    this.opt('sendCommand', code, cmd === 'end' ? 'hangup' : cmd);
    if (cmd === 'show' || cmd === 'accept' || cmd === 'accept-nocam') this.opt('focusCallWindow', code);
  };

  // A note the call window sent about a DM.
  P.onNote = function (code, text) {
    if (typeof text !== 'string' || !text) return;
    if (this.appendNote(code, text)) return;
    if (this.o.notify) this.opt('noteWithoutWindow', code, text);
  };

  P.setCallPref = function (off) {
    this.callsOff = !!off;
    this.renderCallPref();
  };

  P.mountCallPref = function (host, onChange) {
    if (!host) return;
    var self = this;
    host.textContent = '';
    var wrap = el('button', 'call-pref');
    wrap.type = 'button';
    wrap.id = 'call-pref';
    var label = el('span', 'call-pref-label', 'Video calls');
    var sub = el('span', 'call-pref-sub');
    var sw = el('span', 'call-pref-switch');
    sw.setAttribute('role', 'switch');
    sw.setAttribute('aria-label', 'Accept video calls');
    sw.appendChild(el('span', 'call-pref-knob'));
    wrap.appendChild(label);
    wrap.appendChild(sub);
    wrap.appendChild(sw);
    host.appendChild(wrap);
    wrap.addEventListener('click', function () {
      self.callsOff = !self.callsOff;
      self.renderCallPref();
      if (typeof onChange === 'function') onChange(self.callsOff);
    });
    this.callPrefEls = [wrap];
    this.renderCallPref();
  };

  P.renderCallPref = function () {
    var off = this.callsOff;
    this.callPrefEls.forEach(function (wrap) {
      wrap.classList.toggle('off', off);
      wrap.title = off ? 'Incoming video calls are auto-declined — click to accept calls' : 'You can receive video calls — click to auto-decline them';
      wrap.querySelector('.call-pref-sub').textContent = off ? 'Auto-declining' : 'Ringing allowed';
      wrap.querySelector('.call-pref-switch').setAttribute('aria-checked', off ? 'false' : 'true');
    });
  };

  // ---- the call view (host) --------------------------------------------------------------

  P.ensureView = function () {
    if (this.view) return this.view;
    var host = this.opt('hostEl') || this.o.hostEl;
    if (!host) return null;
    this.view = buildView(this, host);
    return this.view;
  };

  P.partner = function () {
    var c = this.call || this.ended;
    var code = this.code;
    return {
      name: (c && c.peerName) || this.opt('getPartnerName', code) || '',
      avatar: (c && c.peerAvatar) || this.opt('getPartnerAvatar', code) || null,
    };
  };

  P.viewState = function () {
    var c = this.call;
    if (!c) return this.ended ? { state: 'ended', endText: this.ended.text } : { state: 'idle' };
    return {
      state: c.state, shaky: this.shaky(c), micOn: !!(c.micWant && c.micOn), camOn: !!c.camOn, startedAt: c.startedAt,
      remoteCam: c.remoteCam, remoteMic: c.remoteMic, answerCam: c.answerCam,
      hasPicture: !!(c.remoteVideoTrack && c.remoteVideoTrack.readyState === 'live' && this.view && this.view.remoteVideo.videoWidth > 0),
      mutedSince: c.mutedSince || 0,
    };
  };

  P.render = function () {
    if (this.mode !== 'host') return;
    this.publish();
    var v = this.ensureView();
    if (!v) return;
    renderView(this, v);
  };

  P.bindSelfView = function (c) {
    var v = this.view;
    if (!v) return;
    var track = c && c.camOut;
    if (!track) {
      v.selfVideo.srcObject = null;
      v.self.classList.add('no-video');
      return;
    }
    v.self.classList.remove('no-video');
    var cur = v.selfVideo.srcObject && v.selfVideo.srcObject.getVideoTracks()[0];
    if (cur !== track) {
      v.selfVideo.srcObject = new MediaStream([track]);
      quiet(v.selfVideo.play());
    }
  };

  function avatarInto(box, avatar, name) {
    box.textContent = '';
    var url = avatar && safeImageUrl(avatar.url);
    if (url) {
      var img = document.createElement('img');
      img.alt = '';
      img.src = url;
      box.appendChild(img);
    } else {
      box.textContent = initialOf(name);
    }
    var colour = avatar && safeColor(avatar.color);
    box.style.background = colour || '';
  }

  function buildView(eng, host) {
    host.textContent = '';
    host.classList.add('dmcall-view');
    var v = { host: host, remoteStream: new MediaStream() };
    var head = el('div', 'dmcall-head');
    head.setAttribute('data-drag-region', '');
    v.avatar = el('span', 'dmcall-avatar');
    v.talk = el('span', 'dmcall-talk');
    v.muted = el('span', 'dmcall-muted', '🔇');
    v.muted.title = 'Muted';
    var ava = el('span', 'dmcall-avatar-wrap');
    ava.appendChild(v.avatar);
    ava.appendChild(v.talk);
    ava.appendChild(v.muted);
    head.appendChild(ava);
    var titles = el('span', 'dmcall-titles');
    v.name = el('span', 'dmcall-name');
    v.status = el('span', 'dmcall-status');
    titles.appendChild(v.name);
    titles.appendChild(v.status);
    head.appendChild(titles);
    v.bars = el('span', 'dmcall-bars');
    for (var i = 1; i <= 3; i++) v.bars.appendChild(el('i', 'bar b' + i));
    head.appendChild(v.bars);
    v.timer = el('span', 'dmcall-timer');
    head.appendChild(v.timer);
    v.miniMic = button('dmcall-mini dmcall-mini-mic', 'Mute microphone', '🎙');
    v.miniEnd = button('dmcall-mini dmcall-mini-end', 'End call', '✆');
    v.pin = button('dmcall-win dmcall-pin', 'Keep on top', '📌');
    v.min = button('dmcall-win dmcall-min', 'Minimize', '—');
    v.close = button('dmcall-win dmcall-close', 'End call and close', '✕');
    [v.miniMic, v.miniEnd, v.pin, v.min, v.close].forEach(function (b) {
      b.setAttribute('data-no-drag', '');
      head.appendChild(b);
    });
    host.appendChild(head);

    var stage = el('div', 'dmcall-stage');
    v.stage = stage;
    v.remoteVideo = el('video', 'dmcall-remote-video');
    v.remoteVideo.autoplay = true;
    v.remoteVideo.playsInline = true;
    v.remoteVideo.muted = true;
    v.remoteAudio = el('audio', 'dmcall-remote-audio');
    v.remoteAudio.autoplay = true;
    v.placeholder = el('div', 'dmcall-placeholder');
    v.phAvatar = el('span', 'dmcall-ph-avatar');
    v.phName = el('span', 'dmcall-ph-name');
    v.phStatus = el('span', 'dmcall-ph-status');
    v.placeholder.appendChild(v.phAvatar);
    v.placeholder.appendChild(v.phName);
    v.placeholder.appendChild(v.phStatus);
    v.tag = el('span', 'dmcall-tag');
    v.chip = button('dmcall-chip', 'Click to hear', '🔈');
    v.chip.hidden = true;
    v.self = el('div', 'dmcall-self no-video');
    v.self.title = 'Drag to move';
    v.selfVideo = el('video', 'dmcall-self-video');
    v.selfVideo.autoplay = true;
    v.selfVideo.muted = true;
    v.selfVideo.playsInline = true;
    v.quickBlur = button('dmcall-quick dmcall-quick-blur', 'Blur background', '◍');
    v.quickMirror = button('dmcall-quick dmcall-quick-mirror', 'Mirror my video', '⇋');
    v.self.appendChild(v.selfVideo);
    v.self.appendChild(v.quickBlur);
    v.self.appendChild(v.quickMirror);
    [v.remoteVideo, v.remoteAudio, v.placeholder, v.tag, v.chip, v.self].forEach(function (n) { stage.appendChild(n); });
    host.appendChild(stage);

    v.panel = buildPanel(eng, v);
    host.appendChild(v.panel);

    var controls = el('div', 'dmcall-controls');
    v.controls = controls;
    v.decline = button('dmcall-btn dmcall-decline', 'Decline', '✕');
    v.accept = button('dmcall-btn dmcall-accept', 'Accept', '✆');
    v.mic = button('dmcall-btn dmcall-mic', 'Mute microphone', '🎙');
    v.cam = button('dmcall-btn dmcall-cam', 'Turn off camera', '📷');
    v.settings = button('dmcall-btn dmcall-settings', 'Audio & video settings', '⚙');
    v.full = button('dmcall-btn dmcall-full', 'Full screen', '⛶');
    v.end = button('dmcall-btn dmcall-end', 'End call', '✆');
    [v.decline, v.accept, v.mic, v.cam, v.settings, v.full, v.end].forEach(function (b) { controls.appendChild(b); });
    host.appendChild(controls);

    v.decline.addEventListener('click', function () { eng.decline(); });
    v.accept.addEventListener('click', function () { eng.accept(); });
    v.mic.addEventListener('click', function () { eng.toggleMic(); });
    v.miniMic.addEventListener('click', function () { eng.toggleMic(); });
    v.cam.addEventListener('click', function () { eng.toggleCam(); });
    v.end.addEventListener('click', function () { eng.hangup(); });
    v.miniEnd.addEventListener('click', function () { eng.hangup(); });
    v.close.addEventListener('click', function () { eng.closeFlow(); });
    v.min.addEventListener('click', function () { eng.opt('minimizeWindow'); });
    v.full.addEventListener('click', function () { eng.opt('toggleFullscreen'); });
    v.settings.addEventListener('click', function () { togglePanel(v); });
    v.pinned = false;
    v.pin.addEventListener('click', function () {
      v.pinned = !v.pinned;
      eng.opt('setPinned', v.pinned);
      renderView(eng, v);
    });
    v.quickBlur.addEventListener('click', function (e) {
      e.stopPropagation();
      eng.setEffect('blur', !eng.blur);
    });
    v.quickMirror.addEventListener('click', function (e) {
      e.stopPropagation();
      eng.setEffect('mirror', !eng.mirror);
    });
    v.chip.addEventListener('click', function () {
      if (eng.call) eng.playRemoteAudio(eng.call);
    });
    host.addEventListener('click', function () {
      var c = eng.call;
      if (c && c.audioBlocked) eng.playRemoteAudio(c);
    });
    wireSelfDrag(v);
    wireKeys(eng, v);
    // Controls fade while the partner's picture is shown and the pointer rests.
    v.lastPointer = Date.now();
    host.addEventListener('pointermove', function () {
      v.lastPointer = Date.now();
      host.classList.remove('controls-idle');
    });
    v.fadeTimer = setInterval(function () {
      if (host.classList.contains('video-on') && Date.now() - v.lastPointer > CONTROLS_FADE_MS) host.classList.add('controls-idle');
    }, 500);
    v.remoteVideo.addEventListener('resize', function () { renderView(eng, v); });
    v.remoteVideo.addEventListener('loadeddata', function () { renderView(eng, v); });
    v.levelTimer = setInterval(function () { hearing(eng, v); }, 250);
    return v;
  }

  function buildPanel(eng, v) {
    var panel = el('div', 'dmcall-panel');
    panel.hidden = true;
    var head = el('div', 'dmcall-panel-head');
    head.appendChild(el('span', 'dmcall-panel-title', 'Audio & video'));
    var close = button('dmcall-panel-close', 'Close settings', '✕');
    close.addEventListener('click', function () { togglePanel(v, false); });
    head.appendChild(close);
    panel.appendChild(head);
    var row = function (label) {
      var r = el('label', 'dmcall-row');
      r.appendChild(el('span', 'dmcall-row-label', label));
      panel.appendChild(r);
      return r;
    };
    var select = function (label, kind) {
      var r = row(label);
      var s = el('select', 'dmcall-select dmcall-select-' + kind);
      s.addEventListener('change', function () { eng.setDevice(eng.code, kind, s.value); });
      r.appendChild(s);
      return s;
    };
    v.micSelect = select('Microphone', 'input');
    v.micMeter = el('meter', 'dmcall-meter dmcall-mic-meter');
    v.micMeter.max = 1;
    v.micMeter.title = 'Your microphone level';
    panel.appendChild(v.micMeter);
    var inc = row('Incoming voice');
    v.inMeter = el('meter', 'dmcall-meter dmcall-in-meter');
    v.inMeter.max = 1;
    v.inMeter.title = 'The other person’s voice as it arrives';
    inc.appendChild(v.inMeter);
    if (typeof HTMLMediaElement.prototype.setSinkId === 'function') v.outSelect = select('Speaker', 'output');
    else panel.appendChild(el('div', 'dmcall-note', 'Speaker follows your system sound output.'));
    v.camSelect = select('Camera', 'cam');
    panel.appendChild(el('div', 'dmcall-section', 'Camera effects'));
    var toggleRow = function (title, sub, get, set) {
      var r = el('label', 'dmcall-toggle');
      var box = el('input');
      box.type = 'checkbox';
      box.addEventListener('change', function () { set(box.checked); });
      var texts = el('span', 'dmcall-toggle-texts');
      texts.appendChild(el('span', 'dmcall-toggle-title', title));
      var s = el('span', 'dmcall-toggle-sub', sub);
      texts.appendChild(s);
      r.appendChild(box);
      r.appendChild(texts);
      panel.appendChild(r);
      return { box: box, sub: s, get: get };
    };
    v.blurRow = toggleRow('Blur background', 'Keeps you sharp, softens your room', function () { return eng.blur; }, function (on) { eng.setEffect('blur', on); });
    v.mirrorRow = toggleRow('Mirror my video', 'Only changes how you see yourself', function () { return eng.mirror; }, function (on) { eng.setEffect('mirror', on); });
    if (eng.o.isAdmin && eng.o.isAdmin()) {
      var t = row('Testing on one PC');
      v.testSelect = el('select', 'dmcall-select dmcall-select-test');
      [['', 'Real camera & mic'], ['fallback', 'Real — simulated if busy'], ['always', 'Simulated camera & mic']].forEach(function (o) {
        var opt = el('option', '', o[1]);
        opt.value = o[0];
        v.testSelect.appendChild(opt);
      });
      v.testSelect.addEventListener('change', function () { eng.setTestMode(v.testSelect.value); });
      t.appendChild(v.testSelect);
      panel.appendChild(el('div', 'dmcall-version', 'Call engine v' + VERSION));
      panel.appendChild(el('div', 'dmcall-note', 'Two apps on one computer usually can’t share a webcam. Use simulated devices on one of them to test calls between your own accounts.'));
    }
    return panel;
  }

  function togglePanel(v, on) {
    var open = on === undefined ? v.panel.hidden : on;
    v.panel.hidden = !open;
    if (open) fillDevices(v);
  }

  function fillDevices(v) {
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.enumerateDevices !== 'function') return;
    navigator.mediaDevices.enumerateDevices().then(function (list) {
      var fill = function (sel, kind, key, room) {
        if (!sel) return;
        var chosen = lsGet(key);
        if (chosen === null) chosen = lsGet(room);
        sel.textContent = '';
        var def = el('option', '', 'System default');
        def.value = 'default';
        sel.appendChild(def);
        list.filter(function (d) { return d.kind === kind && d.deviceId && d.deviceId !== 'default'; }).forEach(function (d, i) {
          var o = el('option', '', d.label || kind + ' ' + (i + 1));
          o.value = d.deviceId;
          sel.appendChild(o);
        });
        sel.value = chosen && Array.from(sel.options).some(function (o) { return o.value === chosen; }) ? chosen : 'default';
      };
      fill(v.micSelect, 'audioinput', 'lumet_dm_input_device', 'lumet_input_device');
      fill(v.outSelect, 'audiooutput', 'lumet_dm_output_device', 'lumet_output_device');
      fill(v.camSelect, 'videoinput', 'lumet_dm_cam_device', 'lumet_cam_device');
    }, function () {});
  }

  function wireSelfDrag(v) {
    var corner = lsGet('lumet_dm_call_pip');
    v.corner = /^(tl|tr|bl|br)$/.test(corner || '') ? corner : 'br';
    var drag = null;
    v.self.addEventListener('pointerdown', function (e) {
      if (e.target && e.target.closest && e.target.closest('button')) return;
      var r = v.self.getBoundingClientRect();
      drag = { x: e.clientX, y: e.clientY, left: r.left, top: r.top, w: r.width, h: r.height, moved: false, cx: 0, cy: 0 };
      try {
        v.self.setPointerCapture(e.pointerId);
      } catch (err) {}
    });
    v.self.addEventListener('pointermove', function (e) {
      if (!drag) return;
      var dx = e.clientX - drag.x;
      var dy = e.clientY - drag.y;
      if (!drag.moved && Math.abs(dx) + Math.abs(dy) <= 4) return;
      drag.moved = true;
      var s = v.stage.getBoundingClientRect();
      v.self.classList.add('dragging');
      var left = drag.left - s.left + dx;
      var top = drag.top - s.top + dy;
      drag.cx = left + drag.w / 2;
      drag.cy = top + drag.h / 2;
      v.self.style.left = left + 'px';
      v.self.style.top = top + 'px';
      v.self.style.right = v.self.style.bottom = 'auto';
    });
    var up = function () {
      if (!drag) return;
      var d = drag;
      drag = null;
      if (!d.moved) return;
      var s = v.stage.getBoundingClientRect();
      v.corner = nearestCorner(d.cx, d.cy, s.width, s.height);
      lsSet('lumet_dm_call_pip', v.corner);
      v.self.classList.remove('dragging');
      v.self.style.left = v.self.style.top = v.self.style.right = v.self.style.bottom = '';
      placeSelf(v);
    };
    v.self.addEventListener('pointerup', up);
    v.self.addEventListener('pointercancel', up);
    placeSelf(v);
  }

  function placeSelf(v) {
    ['tl', 'tr', 'bl', 'br'].forEach(function (k) { v.self.classList.toggle('corner-' + k, v.corner === k); });
  }

  function wireKeys(eng, v) {
    document.addEventListener('keydown', function (e) {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      var t = e.target;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      var c = eng.call;
      var k = e.key;
      if (k === 'Escape') {
        if (!v.panel.hidden) togglePanel(v, false);
        return;
      }
      if (!c) return;
      if (c.state === 'incoming') {
        if (k === 'v' || k === 'V') eng.toggleCam();
        return;
      }
      if (k === 'm' || k === 'M') eng.toggleMic();
      else if (k === 'v' || k === 'V') eng.toggleCam();
      else if ((k === 'f' || k === 'F') && c.state === 'active') eng.opt('toggleFullscreen');
    });
  }

  // The partner's level drives the talking ring; the head title tells whether they are heard.
  function hearing(eng, v) {
    var c = eng.call;
    if (!c || c.state !== 'active') {
      v.talk.classList.remove('on');
      return;
    }
    var level = 0;
    var rx = c.audioTx && c.audioTx.receiver;
    if (rx && typeof rx.getSynchronizationSources === 'function') {
      rx.getSynchronizationSources().forEach(function (s) {
        if (typeof s.audioLevel === 'number') level = Math.max(level, s.audioLevel);
      });
      if (level > 0) c.stats.audioAt = Date.now();
    }
    c.level = level;
    v.inMeter.value = level;
    v.talk.classList.toggle('on', level > 0.05);
  }

  function renderView(eng, v) {
    var c = eng.call;
    var s = eng.viewState();
    var p = eng.partner();
    var name = p.name || 'Video call';
    var host = v.host;
    host.dataset.state = s.state;
    avatarInto(v.avatar, p.avatar, p.name);
    avatarInto(v.phAvatar, p.avatar, p.name);
    if (v.name.textContent !== name) v.name.textContent = name;
    if (v.phName.textContent !== name) v.phName.textContent = name;
    if (v.tag.textContent !== (p.name || '')) v.tag.textContent = p.name || '';
    var status = statusLine(s);
    if (v.status.textContent !== status) v.status.textContent = status;
    if (v.phStatus.textContent !== status) v.phStatus.textContent = status;
    var timer = timerLine(s);
    if (v.timer.textContent !== timer) v.timer.textContent = timer;
    v.muted.hidden = !(c && c.state === 'active' && !c.remoteMic);
    var q = c ? (eng.shaky(c) ? 1 : c.quality) : 0;
    v.bars.dataset.level = String(q);
    v.bars.hidden = !c || c.state !== 'active';
    v.bars.title = c ? (eng.shaky(c) ? quality(-1, -1, true).title : c.qualityTitle) : '';
    var micOn = !!(c && c.micWant && c.micOn);
    setTitle(v.mic, micTitle(micOn));
    setTitle(v.miniMic, micOn ? 'Mute microphone' : 'Unmute microphone');
    v.mic.classList.toggle('off', !micOn);
    v.miniMic.classList.toggle('off', !micOn);
    setTitle(v.cam, camTitle(s.state, !!(c && c.camOn), !c || c.answerCam));
    v.cam.classList.toggle('off', c ? (c.state === 'incoming' ? !c.answerCam : !c.camOn) : true);
    var incoming = s.state === 'incoming';
    v.accept.hidden = !incoming;
    v.decline.hidden = !incoming;
    v.mic.hidden = incoming;
    v.end.hidden = incoming || s.state === 'ended' || s.state === 'idle';
    v.full.hidden = s.state !== 'active';
    setTitle(v.pin, v.pinned ? 'Stop keeping on top' : 'Keep on top');
    v.pin.classList.toggle('on', v.pinned);
    var shown = remoteVideoShown(s);
    host.classList.toggle('video-on', shown);
    if (!shown) host.classList.remove('controls-idle');
    v.remoteVideo.hidden = !shown;
    v.placeholder.hidden = shown;
    v.self.classList.toggle('mirrored', eng.mirror);
    v.quickBlur.classList.toggle('on', eng.blur);
    v.quickMirror.classList.toggle('on', eng.mirror);
    v.blurRow.box.checked = eng.blur;
    v.mirrorRow.box.checked = eng.mirror;
    var bn = eng.blurNote();
    if (v.blurRow.sub.textContent !== bn) v.blurRow.sub.textContent = bn;
    if (v.testSelect) v.testSelect.value = eng.testDev();
    // Hearing: a blocked element, no packets, or the partner heard.
    var title = name;
    v.chip.hidden = true;
    if (c && c.state === 'active') {
      if (c.audioBlocked) {
        v.chip.hidden = false;
        v.chip.textContent = 'Click to hear ' + (p.name || 'your contact');
        title = (p.name || 'Your contact') + '’s audio is blocked — click to hear';
      } else if (c.stats.audioAt && Date.now() - c.stats.audioAt > NO_AUDIO_MS) {
        title = 'No audio arriving from ' + (p.name || 'your contact');
      } else if (c.stats.audioAt) {
        title = 'You can hear ' + (p.name || 'your contact');
      }
    }
    v.name.title = title;
    if (c) eng.bindSelfView(c);
    else {
      v.selfVideo.srcObject = null;
      v.self.classList.add('no-video');
    }
  }

  // ---- published object ----------------------------------------------------------------------

  DmCall.VERSION = VERSION;
  DmCall.rules = rules;
  DmCall.create = function (opts) {
    var engine = new DmCall(opts);
    window.dmCallTrace = function () { return engine.traceText(); };
    return engine;
  };
  // The blur pipeline on its own (benchmarks and tests give it a stand-in segmenter).
  DmCall.blur = {
    pipeline: blurPipeline,
    setSegmenterLoader: function (fn) {
      segmenterLoader = typeof fn === 'function' ? fn : null;
      segmenterPromise = null;
    },
  };
  window.DmCall = DmCall;
})();
