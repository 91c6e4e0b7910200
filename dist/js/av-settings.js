// The Audio & Video Settings window: device lists, previews, tests and quality choices. It changes
// nothing in the rooms itself: every choice goes to local storage, and each room window applies
// it on the storage event.
(function () {
  'use strict';

  // ---- rules (pure) ---------------------------------------------------------------------------

  var TABS = ['voice', 'video', 'screen', 'devices'];
  var DEVICE_KEYS = { mic: 'lumet_input_device', spk: 'lumet_output_device', cam: 'lumet_cam_device' };
  var SETTING_DEFAULTS = { lumet_audio_processing: 'music', lumet_cam_res: '480', lumet_screen_res: '720', lumet_screen_fps: '30' };
  var SETTING_VALUES = {
    lumet_audio_processing: ['music', 'voice'], lumet_cam_res: ['480', '720'], lumet_screen_res: ['720', '1080'],
    lumet_screen_fps: ['15', '30', '60'],
  };
  var SAVE_LABELS = {
    lumet_input_device: 'Microphone changed', lumet_output_device: 'Speaker changed', lumet_cam_device: 'Camera changed',
    lumet_cam_res: 'Camera quality', lumet_screen_res: 'Screen resolution', lumet_screen_fps: 'Screen frame rate',
    lumet_audio_processing: 'Sound mode',
  };
  var KIND_NAMES = { audioinput: 'Microphone', audiooutput: 'Speaker', videoinput: 'Camera' };
  var DEFAULT_NAMES = { audioinput: 'microphone', audiooutput: 'speaker', videoinput: 'camera' };
  var VIRTUAL = /obs|manycam|virtual|snap ?camera|xsplit|streamlabs|vb-?audio|voicemeeter|cable input|cable output|elgato|nvidia broadcast|mmhmm|camo|iriun|droidcam|epoccam/i;
  var ESTIMATES = { '720': { '15': 1.2, '30': 2, '60': 3.2 }, '1080': { '15': 2, '30': 3.5, '60': 6 } };

  // A device label without a leading "Default -" and without a trailing USB id "(abcd:1234)".
  function cleanLabel(label) {
    return String(label || '').replace(/^\s*default\s*-\s*/i, '').replace(/\s*\([0-9a-f]{4}:[0-9a-f]{4}\)\s*$/i, '').trim();
  }
  function isVirtual(name) {
    return VIRTUAL.test(String(name || ''));
  }
  // The entries of one device list: the system default first, then every real device.
  function deviceOptions(devices, kind) {
    var list = (devices || []).filter(function (d) { return d.kind === kind; });
    var def = list.filter(function (d) { return d.deviceId === 'default'; })[0];
    var defName = def ? cleanLabel(def.label) : '';
    var out = [{ value: '', text: defName ? 'System default — ' + defName : 'System default ' + DEFAULT_NAMES[kind] }];
    var n = 0;
    list.forEach(function (d) {
      if (d.deviceId === 'default' || d.deviceId === 'communications') return;
      n += 1;
      out.push({ value: d.deviceId, text: cleanLabel(d.label) || KIND_NAMES[kind] + ' ' + n });
    });
    return out;
  }
  // The stored device when listed, else the system default.
  function selectedValue(options, stored) {
    return options.some(function (o) { return o.value === stored && stored !== ''; }) ? stored : '';
  }
  function screenEstimate(res, fps) {
    var row = ESTIMATES[String(res)];
    var mbps = row && row[String(fps)] !== undefined ? row[String(fps)] : 2;
    var hint = mbps >= 5 ? 'Needs a fast, stable upload. If viewers see stutter, drop to 30 fps or 720p.'
      : mbps >= 3 ? 'Good for most home connections. Per viewer, peak usage is higher during fast motion.'
        : 'Light on bandwidth — works well even on mobile data.';
    return { mbps: mbps, text: '≈ ' + mbps.toFixed(1) + ' Mbps', bar: Math.min(100, mbps / 6.5 * 100), hint: hint };
  }
  function aspectText(w, h) {
    if (!w || !h) return '';
    var r = w / h;
    var known = [['16:9', 16 / 9], ['4:3', 4 / 3], ['1:1', 1]];
    for (var i = 0; i < known.length; i++) if (Math.abs(r - known[i][1]) <= 0.03) return known[i][0];
    return r.toFixed(2) + ':1';
  }
  function rmsDb(samples) {
    var sum = 0;
    for (var i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
    var rms = Math.sqrt(sum / (samples.length || 1));
    var db = rms > 0 ? 20 * Math.log10(rms) : -60;
    return Math.max(-60, Math.min(0, db));
  }
  // The shown level rises at once and falls by at most 1.2 dB a frame.
  function meterStep(shown, level) {
    return level >= shown ? level : Math.max(level, shown - 1.2);
  }
  function dbText(level) {
    return level <= -59.5 ? '–∞' : String(Math.round(level));
  }
  function firstTab(hash, stored) {
    var h = String(hash || '').replace(/^#/, '');
    if (h) return TABS.indexOf(h) >= 0 ? h : 'voice';
    return TABS.indexOf(stored) >= 0 ? stored : 'voice';
  }
  // The legacy mirror key becomes the camera-effect key once: "0" stays "0", anything else "1".
  function migratedMirror(legacy, current) {
    if (legacy === null || legacy === undefined || (current !== null && current !== undefined)) return null;
    return legacy === '0' ? '0' : '1';
  }
  function permissionText(state) {
    return { granted: 'Allowed', denied: 'Blocked', prompt: 'Will ask' }[state] || 'Unknown';
  }
  function rescanText(mics, spks, cams) {
    return 'Found ' + mics + ' mics · ' + spks + ' speakers · ' + cams + ' cameras';
  }
  function micConstraints(mode, deviceId) {
    var voice = mode === 'voice';
    var c = { echoCancellation: voice, noiseSuppression: voice, autoGainControl: voice, channelCount: voice ? 1 : 2 };
    if (deviceId) c.deviceId = { exact: deviceId };
    return c;
  }
  function camConstraints(res, deviceId) {
    var hd = String(res) === '720';
    var c = { width: { ideal: hd ? 1280 : 640 }, height: { ideal: hd ? 720 : 480 }, frameRate: { ideal: 30 } };
    if (deviceId) c.deviceId = { exact: deviceId };
    return c;
  }

  var rules = {
    cleanLabel: cleanLabel, isVirtual: isVirtual, deviceOptions: deviceOptions, selectedValue: selectedValue,
    screenEstimate: screenEstimate, aspectText: aspectText, rmsDb: rmsDb, meterStep: meterStep, dbText: dbText,
    firstTab: firstTab, migratedMirror: migratedMirror, permissionText: permissionText, rescanText: rescanText,
    micConstraints: micConstraints, camConstraints: camConstraints,
  };
  window.ZorvAvSettings = { rules: rules };
  if (typeof document === 'undefined' || !document.getElementById('avs-root')) return;

  // ---- storage ----------------------------------------------------------------------------------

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
    } catch (e) { /* not kept */ }
  }
  function setting(key) {
    var v = get(key);
    return SETTING_VALUES[key].indexOf(v) >= 0 ? v : SETTING_DEFAULTS[key];
  }

  var $ = function (id) { return document.getElementById(id); };
  var toastTimer = null;
  function toast(text) {
    var t = $('avs-toast');
    t.textContent = text;
    t.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { t.classList.remove('show'); }, 1600);
  }
  // A choice is written only when it differs from what is stored.
  function save(key, value) {
    if ((get(key) || '') === String(value)) return false;
    put(key, String(value));
    toast((SAVE_LABELS[key] || 'Saved') + ' — applied to your rooms');
    return true;
  }
  var DEVICE_KEYS_BY_KEY = {};
  Object.keys(DEVICE_KEYS).forEach(function (k) { DEVICE_KEYS_BY_KEY[DEVICE_KEYS[k]] = k; });

  (function migrate() {
    var m = migratedMirror(get('zc_avs_mirror'), get('lumet_cam_mirror'));
    if (m !== null) put('lumet_cam_mirror', m);
    try {
      localStorage.removeItem('zc_avs_mirror');
    } catch (e) { /* storage unavailable */ }
  })();

  function hostWindow() {
    try {
      return window.HostWindow && window.HostWindow.getCurrent ? window.HostWindow.getCurrent() : null;
    } catch (e) {
      return null;
    }
  }

  // ---- tabs -------------------------------------------------------------------------------------

  var tab = firstTab(location.hash, get('zc_avs_tab'));
  function showTab(name, store) {
    tab = name;
    if (store) put('zc_avs_tab', name);
    document.querySelectorAll('.avs-tab').forEach(function (b) {
      var on = b.getAttribute('data-tab') === name;
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      b.classList.toggle('active', on);
      b.tabIndex = on ? 0 : -1;
    });
    document.querySelectorAll('.avs-page').forEach(function (p) { p.hidden = p.getAttribute('data-page') !== name; });
    if (name === 'devices') renderDiagnostics();
    syncPreviews();
  }
  document.querySelectorAll('.avs-tab').forEach(function (b) {
    b.addEventListener('click', function () { showTab(b.getAttribute('data-tab'), true); });
    b.addEventListener('keydown', function (e) {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      var i = (TABS.indexOf(tab) + (e.key === 'ArrowDown' ? 1 : TABS.length - 1)) % TABS.length;
      showTab(TABS[i], true);
      document.querySelector('.avs-tab[data-tab="' + TABS[i] + '"]').focus();
    });
  });

  // ---- devices ----------------------------------------------------------------------------------

  var devices = [];
  var revealed = false;
  var canPickOutput = typeof HTMLMediaElement !== 'undefined' && 'setSinkId' in HTMLMediaElement.prototype;

  function grant() {
    var hb = window.hostBridge;
    if (!hb || typeof hb.invoke !== 'function') return Promise.resolve();
    return hb.invoke('grant_media_permissions', { origin: location.origin }).catch(function () {});
  }
  function list() {
    if (!navigator.mediaDevices || !navigator.mediaDevices.enumerateDevices) return Promise.resolve([]);
    return navigator.mediaDevices.enumerateDevices().catch(function () { return []; });
  }
  function named(kind) {
    return devices.some(function (d) { return d.kind === kind && d.label; });
  }
  // Names stay hidden until the page captured once: capture briefly, list again, release.
  function reveal() {
    var audio = !named('audioinput') && devices.some(function (d) { return d.kind === 'audioinput'; });
    var video = !named('videoinput') && devices.some(function (d) { return d.kind === 'videoinput'; });
    if (revealed || (!audio && !video) || !navigator.mediaDevices.getUserMedia) return Promise.resolve(false);
    revealed = true;
    return navigator.mediaDevices.getUserMedia({ audio: audio, video: video }).then(function (s) {
      return list().then(function (d) {
        devices = d;
        s.getTracks().forEach(function (t) { t.stop(); });
        return true;
      });
    }, function () { return false; });
  }
  function fill(id, kind) {
    var sel = $(id);
    var opts = deviceOptions(devices, kind);
    var stored = get(DEVICE_KEYS[id.replace('avs-', '')]) || '';
    sel.textContent = '';
    opts.forEach(function (o) {
      var op = document.createElement('option');
      op.value = o.value;
      op.textContent = o.text;
      sel.appendChild(op);
    });
    sel.value = selectedValue(opts, stored);
  }
  function fillAll() {
    fill('avs-mic', 'audioinput');
    fill('avs-spk', 'audiooutput');
    fill('avs-cam', 'videoinput');
    $('avs-spk').disabled = !canPickOutput;
    var spkState = $('avs-spk-state');
    spkState.hidden = canPickOutput;
    spkState.textContent = canPickOutput ? '' : 'Uses system output';
    renderDiagnostics();
  }
  function scan(again) {
    if (again) revealed = false;
    return grant().then(list).then(function (d) {
      devices = d;
      return reveal();
    }).then(fillAll);
  }
  function count(kind) {
    return devices.filter(function (d) { return d.kind === kind && d.deviceId !== 'default' && d.deviceId !== 'communications'; }).length;
  }

  $('avs-rescan').addEventListener('click', function () {
    var b = $('avs-rescan');
    b.classList.add('spinning');
    b.disabled = true;
    scan(true).then(function () {
      b.classList.remove('spinning');
      b.disabled = false;
      toast(rescanText(count('audioinput'), count('audiooutput'), count('videoinput')));
      restart('mic');
      restart('cam');
    });
  });
  var changeTimer = null;
  if (navigator.mediaDevices && navigator.mediaDevices.addEventListener) {
    navigator.mediaDevices.addEventListener('devicechange', function () {
      clearTimeout(changeTimer);
      changeTimer = setTimeout(function () { scan(false); }, 250);
    });
  }
  [['avs-mic', 'mic'], ['avs-spk', 'spk'], ['avs-cam', 'cam']].forEach(function (p) {
    $(p[0]).addEventListener('change', function () {
      if (save(DEVICE_KEYS[p[1]], $(p[0]).value)) restart(p[1]);
    });
  });

  // ---- the microphone preview -------------------------------------------------------------------

  var mic = null; // {stream, ctx, analyser, monitor, chain, raf, sink}
  var monitorOn = false;
  var micRun = 0;

  function micState(text, bad) {
    var b = $('avs-mic-state');
    b.textContent = text;
    b.classList.toggle('is-bad', !!bad);
  }
  // Captures with the stored device; a device that is gone falls back to the default without
  // forgetting the stored choice.
  function capture(constraints, exact) {
    return navigator.mediaDevices.getUserMedia(constraints(exact)).catch(function (err) {
      if (exact && err && (err.name === 'OverconstrainedError' || err.name === 'NotFoundError')) {
        return navigator.mediaDevices.getUserMedia(constraints(''));
      }
      throw err;
    });
  }
  function routeToSpeaker(ctx, node) {
    var spk = get('lumet_output_device') || '';
    if (typeof ctx.setSinkId === 'function') {
      if (spk) ctx.setSinkId(spk).catch(function () {});
      node.connect(ctx.destination);
      return null;
    }
    if (spk && canPickOutput) {
      var dest = ctx.createMediaStreamDestination();
      node.connect(dest);
      var el = new Audio();
      el.srcObject = dest.stream;
      el.setSinkId(spk).catch(function () {}).then(function () { el.play().catch(function () {}); });
      return el;
    }
    node.connect(ctx.destination);
    return null;
  }
  function startMic() {
    if (mic) return;
    var run = ++micRun;
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      micState('Not supported', true);
      return;
    }
    micState('Starting…');
    var mode = setting('lumet_audio_processing');
    grant().then(function () {
      return capture(function (id) { return { audio: micConstraints(mode, id) }; }, get('lumet_input_device') || '');
    }).then(function (stream) {
      if (run !== micRun) {
        stream.getTracks().forEach(function (t) { t.stop(); });
        return;
      }
      var Ctx = window.AudioContext || window.webkitAudioContext;
      var ctx = new Ctx();
      var src = ctx.createMediaStreamSource(stream);
      var analyser = ctx.createAnalyser();
      analyser.fftSize = 2048;
      analyser.smoothingTimeConstant = 0;
      src.connect(analyser);
      var monitor = ctx.createGain();
      monitor.gain.value = monitorOn ? 1 : 0;
      var chain = null;
      var card = window.MicReverb;
      if (card && typeof card.attach === 'function') {
        try {
          chain = card.attach(ctx, src, monitor, 'avsettings');
          if (chain && typeof card.muteMonitor === 'function') card.muteMonitor(chain, !monitorOn);
        } catch (e) {
          chain = null;
        }
      }
      if (!chain) src.connect(monitor);
      var sinkEl = routeToSpeaker(ctx, monitor);
      mic = { stream: stream, ctx: ctx, analyser: analyser, monitor: monitor, chain: chain, sinkEl: sinkEl, raf: 0, shown: -60, peak: -60, peakAt: 0, lastText: 0 };
      micState('Listening');
      specs(stream);
      stream.getAudioTracks().forEach(function (t) {
        t.addEventListener('ended', function () { if (mic && mic.stream === stream) { stopMic(); micState('Unavailable', true); } });
      });
      meter();
    }).catch(function (err) {
      if (run !== micRun) return;
      micState(err && err.name === 'NotAllowedError' ? 'Access blocked' : 'Unavailable', true);
    });
  }
  function specs(stream) {
    var t = stream.getAudioTracks()[0];
    var s = (t && t.getSettings && t.getSettings()) || {};
    var parts = [];
    var rate = s.sampleRate || (mic && mic.ctx.sampleRate);
    if (rate) parts.push(Math.round(rate / 100) / 10 + ' kHz');
    parts.push((s.channelCount || 1) >= 2 ? 'Stereo' : 'Mono');
    parts.push(s.noiseSuppression ? 'Noise cut on' : 'Noise cut off');
    parts.push(s.echoCancellation ? 'Echo cancel on' : 'Echo cancel off');
    $('avs-mic-specs').textContent = parts.join(' · ');
  }
  function meter() {
    if (!mic) return;
    var buf = new Float32Array(mic.analyser.fftSize);
    mic.analyser.getFloatTimeDomainData(buf);
    var level = rmsDb(buf);
    mic.shown = meterStep(mic.shown, level);
    var now = performance.now();
    if (mic.shown > mic.peak || now - mic.peakAt > 1400) {
      mic.peak = mic.shown;
      mic.peakAt = now;
    }
    $('avs-meter-fill').style.width = ((mic.shown + 60) / 60 * 100).toFixed(1) + '%';
    var pk = $('avs-meter-peak');
    pk.style.left = ((mic.peak + 60) / 60 * 100).toFixed(1) + '%';
    pk.classList.toggle('lit', mic.peak > -58);
    if (now - mic.lastText >= 120) {
      mic.lastText = now;
      $('avs-db').textContent = dbText(mic.shown);
      micState(mic.shown > -42 ? 'Picking up sound' : 'Listening');
    }
    mic.raf = requestAnimationFrame(meter);
  }
  function stopMic() {
    micRun += 1;
    if (!mic) return;
    cancelAnimationFrame(mic.raf);
    if (mic.chain && window.MicReverb && window.MicReverb.detach) {
      try {
        window.MicReverb.detach(mic.chain);
      } catch (e) { /* already gone */ }
    }
    mic.stream.getTracks().forEach(function (t) { t.stop(); });
    if (mic.sinkEl) mic.sinkEl.srcObject = null;
    mic.ctx.close().catch(function () {});
    mic = null;
  }
  $('avs-monitor').addEventListener('change', function () {
    monitorOn = $('avs-monitor').checked;
    if (!mic) return;
    mic.monitor.gain.setTargetAtTime(monitorOn ? 1 : 0, mic.ctx.currentTime, 0.03);
    if (mic.chain && window.MicReverb && window.MicReverb.muteMonitor) window.MicReverb.muteMonitor(mic.chain, !monitorOn);
  });

  // ---- speaker tests ----------------------------------------------------------------------------

  var testing = false;
  document.querySelectorAll('.avs-test').forEach(function (b) {
    b.addEventListener('click', function () {
      if (testing) return;
      testing = true;
      document.querySelectorAll('.avs-test').forEach(function (x) { x.disabled = true; });
      var done = function () {
        testing = false;
        document.querySelectorAll('.avs-test').forEach(function (x) { x.disabled = false; });
      };
      try {
        playTest(Number(b.getAttribute('data-pan')), done);
      } catch (e) {
        console.warn('[AVSettings] Speaker test failed:', e);
        done();
      }
    });
  });
  function playTest(pan, done) {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    var ctx = new Ctx({ latencyHint: 'interactive' });
    var out = ctx.createGain();
    var sinkEl = routeToSpeaker(ctx, out);
    var t0 = ctx.currentTime + 0.05;
    [523.25, 659.25, 783.99].forEach(function (f, i) {
      var at = t0 + i * 0.16;
      var osc = ctx.createOscillator();
      osc.type = 'sine';
      osc.frequency.value = f;
      var g = ctx.createGain();
      g.gain.setValueAtTime(0.0001, at);
      g.gain.linearRampToValueAtTime(0.22, at + 0.02);
      g.gain.exponentialRampToValueAtTime(0.0001, at + 0.5);
      var p = ctx.createStereoPanner();
      p.pan.value = pan;
      osc.connect(g).connect(p).connect(out);
      osc.start(at);
      osc.stop(at + 0.52);
    });
    window.__avsLastTest = { pan: pan, notes: 3 };
    setTimeout(function () {
      if (sinkEl) sinkEl.srcObject = null;
      ctx.close().catch(function () {});
      done();
    }, 950);
  }

  // ---- the camera preview -----------------------------------------------------------------------

  var cam = null; // {stream, rvfc, frames, timer}
  var camRun = 0;
  var paused = false;
  var CAM_ERRORS = {
    NotAllowedError: 'Camera access is blocked. Allow it in your browser / system privacy settings.',
    NotReadableError: 'This camera is busy in another app (close it there, or start its virtual camera).',
    NotFoundError: 'No camera found. Plug one in or start a virtual camera, then press Rescan.',
  };
  function camMsg(text) {
    var m = $('avs-cam-msg');
    m.textContent = text || '';
    m.hidden = !text;
  }
  function camName() {
    var stored = get('lumet_cam_device') || '';
    var cams = devices.filter(function (d) { return d.kind === 'videoinput'; });
    var d = cams.filter(function (x) { return x.deviceId === stored && stored; })[0] || cams[0];
    var live = cam && cam.stream.getVideoTracks()[0];
    var name = (live && live.label) || (d && cleanLabel(d.label)) || '';
    $('avs-cam-name').textContent = name;
    $('avs-cam-type').textContent = name ? (isVirtual(name) ? 'Virtual' : 'Physical') : '';
  }
  function startCam() {
    if (cam || paused) return;
    var run = ++camRun;
    camMsg('Starting camera…');
    var res = setting('lumet_cam_res');
    grant().then(function () {
      return capture(function (id) { return { video: camConstraints(res, id) }; }, get('lumet_cam_device') || '');
    }).then(function (stream) {
      if (run !== camRun) {
        stream.getTracks().forEach(function (t) { t.stop(); });
        return;
      }
      if (window.CamFx) stream = window.CamFx.wrap(stream);
      var v = $('avs-cam-preview');
      v.srcObject = stream;
      v.play().catch(function () {});
      cam = { stream: stream, frames: 0, timer: 0 };
      camMsg('');
      camName();
      var track = stream.getVideoTracks()[0];
      track.addEventListener('ended', function () {
        if (!cam || cam.stream !== stream) return;
        stopCam();
        camMsg('The camera stopped (unplugged or taken by another app).');
      });
      var count = function () {
        if (!cam || cam.stream !== stream) return;
        cam.frames += 1;
        v.requestVideoFrameCallback(count);
      };
      if (typeof v.requestVideoFrameCallback === 'function') v.requestVideoFrameCallback(count);
      cam.timer = setInterval(function () { camStats(v, track); }, 1000);
    }).catch(function (err) {
      if (run !== camRun) return;
      camMsg(CAM_ERRORS[err && err.name] || 'Could not start this camera.');
    });
  }
  function camStats(v, track) {
    if (!cam) return;
    var s = track.getSettings ? track.getSettings() : {};
    var w = v.videoWidth || s.width || 0, h = v.videoHeight || s.height || 0;
    var fps = cam.frames || Math.round(s.frameRate || 0);
    cam.frames = 0;
    $('avs-cam-res').textContent = w && h ? w + '×' + h : '';
    $('avs-cam-fps').textContent = fps + ' fps';
    $('avs-cam-aspect').textContent = aspectText(w, h);
    $('avs-cam-top').textContent = h ? h + 'p · ' + fps + ' fps' : '';
  }
  function stopCam() {
    camRun += 1;
    if (!cam) return;
    clearInterval(cam.timer);
    cam.stream.getTracks().forEach(function (t) { t.stop(); });
    $('avs-cam-preview').srcObject = null;
    cam = null;
  }
  function mirrorOn() {
    return window.CamFx ? window.CamFx.mirrorOn() : get('lumet_cam_mirror') !== '0';
  }
  function drawMirror() {
    var on = mirrorOn();
    $('avs-mirror-fx').checked = on;
    $('avs-mirror').classList.toggle('active', on);
    $('avs-mirror').setAttribute('aria-pressed', on ? 'true' : 'false');
  }
  function setMirror(on) {
    if (window.CamFx) window.CamFx.set('mirror', on);
    else put('lumet_cam_mirror', on ? '1' : '0');
    drawMirror();
    toast(on ? 'Mirrored self view' : 'Self view not mirrored');
  }
  $('avs-mirror').addEventListener('click', function () { setMirror(!mirrorOn()); });
  $('avs-mirror-fx').addEventListener('change', function () { setMirror($('avs-mirror-fx').checked); });
  if (window.CamFx) window.CamFx.onChange(drawMirror);
  $('avs-pause').addEventListener('click', function () {
    paused = !paused;
    var b = $('avs-pause');
    b.title = paused ? 'Resume preview' : 'Pause preview';
    b.textContent = paused ? '▶' : '⏸';
    if (paused) {
      stopCam();
      camMsg('Preview paused');
    } else syncPreviews();
  });

  // ---- previews follow the visible tab ----------------------------------------------------------

  function syncPreviews() {
    var visible = document.visibilityState !== 'hidden';
    if (visible && tab === 'voice') startMic();
    else stopMic();
    if (visible && tab === 'video') startCam();
    else stopCam();
  }
  function restart(which) {
    if (which === 'mic') {
      stopMic();
      syncPreviews();
    } else if (which === 'cam') {
      stopCam();
      syncPreviews();
    } else if (which === 'spk' && mic) {
      stopMic();
      syncPreviews();
    }
  }
  document.addEventListener('visibilitychange', syncPreviews);
  window.addEventListener('pagehide', function () {
    stopMic();
    stopCam();
  });

  // ---- segments and modes -----------------------------------------------------------------------

  function drawSegments() {
    document.querySelectorAll('.avs-seg, .avs-mode').forEach(function (b) {
      var on = setting(b.getAttribute('data-key')) === b.getAttribute('data-value');
      b.classList.toggle('active', on);
      b.setAttribute('aria-checked', on ? 'true' : 'false');
    });
    var est = screenEstimate(setting('lumet_screen_res'), setting('lumet_screen_fps'));
    $('avs-est').textContent = est.text;
    $('avs-est-bar').style.width = est.bar.toFixed(1) + '%';
    $('avs-est-hint').textContent = est.hint;
  }
  document.querySelectorAll('.avs-seg, .avs-mode').forEach(function (b) {
    b.addEventListener('click', function () {
      var key = b.getAttribute('data-key');
      var value = b.getAttribute('data-value');
      // The choice in force (stored, or the default) writes nothing.
      if (setting(key) === value) return;
      put(key, value);
      toast(SAVE_LABELS[key] + ' — applied to your rooms');
      drawSegments();
      if (key === 'lumet_audio_processing') restart('mic');
      if (key === 'lumet_cam_res') restart('cam');
    });
  });

  // ---- the sound card card ----------------------------------------------------------------------

  function card() {
    var c = window.MicReverb;
    return c && c.scenes && c.scenes.length && !c.hidden() ? c : null;
  }
  function drawCard() {
    var c = card();
    $('avs-sc-card').hidden = !c;
    if (!c) return;
    var s = c.get();
    var scene = c.scenes.filter(function (x) { return x.id === s.scene; })[0];
    $('avs-sc-state').textContent = !c.active() ? 'Off' : scene && scene.id !== 'natural' ? scene.name : 'Custom';
  }
  $('avs-sc-open').addEventListener('click', function () { openSoundCard(); });
  function openSoundCard() {
    var HW = window.HostWindow;
    if (!HW) return;
    Promise.resolve(HW.getByLabel('avsettings-soundcard')).then(function (w) {
      if (w) {
        return Promise.resolve(w.unminimize()).then(function () { return w.show(); }).then(function () { return w.setFocus(); });
      }
      var n = new HW('avsettings-soundcard', {
        url: 'sound-card.html', title: 'Sound Card', width: 440, height: 680, minWidth: 340, minHeight: 420,
        decorations: false, transparent: false, shadow: true, resizable: true, center: true, focus: true,
        theme: document.documentElement.getAttribute('data-theme') === 'dark' ? 'dark' : 'light',
      });
      return n.created;
    }).catch(function (e) { console.warn('[SoundCard] window failed to open', e); });
  }
  if (window.MicReverb && window.MicReverb.onChange) window.MicReverb.onChange(drawCard);

  // ---- diagnostics ------------------------------------------------------------------------------

  function renderDiagnostics() {
    var hidden = !named('audioinput') && !named('videoinput') && devices.length > 0;
    var real = devices.filter(function (d) { return d.deviceId !== 'default' && d.deviceId !== 'communications'; });
    $('avs-n-mic').textContent = count('audioinput');
    $('avs-n-spk').textContent = count('audiooutput');
    $('avs-n-cam').textContent = count('videoinput');
    $('avs-n-virt').textContent = real.filter(function (d) { return isVirtual(d.label); }).length;
    $('avs-names-hidden').hidden = !hidden;
    var box = $('avs-diag-list');
    box.textContent = '';
    [['audioinput', 'Microphones', 'lumet_input_device'], ['audiooutput', 'Speakers', 'lumet_output_device'],
      ['videoinput', 'Cameras', 'lumet_cam_device']].forEach(function (g) {
      var h = document.createElement('h3');
      h.textContent = g[1];
      box.appendChild(h);
      var all = devices.filter(function (d) { return d.kind === g[0]; });
      var def = all.filter(function (d) { return d.deviceId === 'default'; })[0];
      var defName = def ? cleanLabel(def.label) : '';
      var own = all.filter(function (d) { return d.deviceId !== 'default' && d.deviceId !== 'communications'; });
      if (!own.length) {
        var none = document.createElement('p');
        none.className = 'avs-none';
        none.textContent = 'None detected';
        box.appendChild(none);
        return;
      }
      var stored = get(g[2]) || '';
      var inUse = own.filter(function (d) { return stored && d.deviceId === stored; })[0] ||
        own.filter(function (d) { return defName && cleanLabel(d.label) === defName; })[0] || own[0];
      own.forEach(function (d, i) {
        var row = document.createElement('div');
        row.className = 'avs-dev';
        var name = document.createElement('span');
        name.textContent = cleanLabel(d.label) || (hidden ? 'Hidden device ' : 'Device ') + (i + 1);
        row.appendChild(name);
        var tags = [];
        if (d === inUse) tags.push('In use');
        if (defName && cleanLabel(d.label) === defName) tags.push('System default');
        if (isVirtual(d.label)) tags.push('Virtual');
        tags.forEach(function (t) {
          var tag = document.createElement('i');
          tag.className = 'avs-tag';
          tag.textContent = t;
          row.appendChild(tag);
        });
        box.appendChild(row);
      });
    });
    $('avs-perm-spk').textContent = canPickOutput ? 'Supported' : 'System output only';
    $('avs-perm-secure').textContent = window.isSecureContext ? 'Yes' : 'No — media may be blocked';
    [['microphone', 'avs-perm-mic'], ['camera', 'avs-perm-cam']].forEach(function (p) {
      if (!navigator.permissions || !navigator.permissions.query) return;
      navigator.permissions.query({ name: p[0] }).then(function (st) {
        $(p[1]).textContent = permissionText(st.state);
      }, function () { $(p[1]).textContent = 'Unknown'; });
    });
  }

  // ---- changes made in other windows ------------------------------------------------------------

  window.addEventListener('storage', function (e) {
    if (e.key && DEVICE_KEYS_BY_KEY[e.key]) {
      fillAll();
      restart(DEVICE_KEYS_BY_KEY[e.key]);
    } else if (e.key && SETTING_DEFAULTS[e.key] !== undefined) {
      drawSegments();
      if (e.key === 'lumet_audio_processing') restart('mic');
      if (e.key === 'lumet_cam_res') restart('cam');
    }
  });

  // ---- custom list boxes ------------------------------------------------------------------------

  var dd = null; // {sel, box, index}
  function closeDd() {
    if (!dd) return;
    dd.box.remove();
    dd = null;
  }
  function ddMark() {
    Array.prototype.forEach.call(dd.box.children, function (c, i) { c.classList.toggle('hi', i === dd.index); });
    var hi = dd.box.children[dd.index];
    if (hi && hi.scrollIntoView) hi.scrollIntoView({ block: 'nearest' });
  }
  function ddChoose(i) {
    var sel = dd.sel;
    closeDd();
    if (sel.selectedIndex !== i) {
      sel.selectedIndex = i;
      sel.dispatchEvent(new Event('input', { bubbles: true }));
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    }
    sel.focus();
  }
  function openDd(sel) {
    closeDd();
    if (sel.disabled) return;
    var r = sel.getBoundingClientRect();
    var box = document.createElement('div');
    box.className = 'avs-dd';
    box.setAttribute('role', 'listbox');
    Array.prototype.forEach.call(sel.options, function (o, i) {
      var it = document.createElement('div');
      it.className = 'avs-dd-item';
      it.setAttribute('role', 'option');
      it.textContent = o.textContent;
      it.addEventListener('mousedown', function (e) {
        e.preventDefault();
        ddChoose(i);
      });
      box.appendChild(it);
    });
    var below = window.innerHeight - r.bottom, above = r.top;
    var up = below < 160 && above > below;
    var h = Math.max(120, Math.min(280, up ? above - 8 : below - 8));
    box.style.cssText = 'position:fixed;left:' + r.left + 'px;width:' + r.width + 'px;max-height:' + h + 'px;' +
      (up ? 'bottom:' + (window.innerHeight - r.top + 2) + 'px' : 'top:' + (r.bottom + 2) + 'px');
    document.body.appendChild(box);
    dd = { sel: sel, box: box, index: Math.max(0, sel.selectedIndex) };
    ddMark();
  }
  document.querySelectorAll('select.avs-select').forEach(function (sel) {
    sel.addEventListener('pointerdown', function (e) {
      if (e.pointerType === 'touch' || e.pointerType === 'pen') return;
      e.preventDefault();
      sel.focus();
      if (dd && dd.sel === sel) closeDd();
      else openDd(sel);
    });
    sel.addEventListener('mousedown', function (e) { if (!e.pointerType || e.pointerType === 'mouse') e.preventDefault(); });
    sel.addEventListener('keydown', function (e) {
      var open = dd && dd.sel === sel;
      if (!open) {
        if (e.key === ' ' || e.key === 'Enter' || e.key === 'F4' || (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp'))) {
          e.preventDefault();
          openDd(sel);
        }
        return;
      }
      var n = sel.options.length;
      var moves = { ArrowDown: 1, ArrowUp: -1 };
      if (moves[e.key] !== undefined) dd.index = Math.max(0, Math.min(n - 1, dd.index + moves[e.key]));
      else if (e.key === 'Home' || e.key === 'PageUp') dd.index = 0;
      else if (e.key === 'End' || e.key === 'PageDown') dd.index = n - 1;
      else if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        return ddChoose(dd.index);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        return closeDd();
      } else if (e.key === 'Tab') return closeDd();
      else return;
      e.preventDefault();
      ddMark();
    });
  });
  document.addEventListener('pointerdown', function (e) {
    if (dd && !dd.box.contains(e.target) && e.target !== dd.sel) closeDd();
  }, true);
  window.addEventListener('resize', closeDd);
  window.addEventListener('blur', closeDd);
  document.addEventListener('scroll', function (e) { if (dd && !dd.box.contains(e.target)) closeDd(); }, true);

  // ---- window chrome ----------------------------------------------------------------------------

  function closeWindow() {
    stopMic();
    stopCam();
    var w = hostWindow();
    if (w) Promise.resolve(w.close()).catch(function () { window.close(); });
    else window.close();
  }
  $('avs-close').addEventListener('click', closeWindow);
  $('avs-min').addEventListener('click', function () {
    var w = hostWindow();
    if (w) Promise.resolve(w.minimize()).catch(function () {});
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape' && !dd && !e.defaultPrevented) closeWindow();
  });

  drawSegments();
  drawMirror();
  drawCard();
  showTab(tab, false);
  scan(false);
})();
