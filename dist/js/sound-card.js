// The Sound Card window: the control panel of the sound card engine (js/mic-reverb.js). Every
// change goes through the engine, which stores it, so the rooms follow at once.
(function () {
  'use strict';
  var $ = function (id) { return document.getElementById(id); };
  var card = window.MicReverb;
  var LOCKED_TOAST = 'Sound FX needs a plan — Services ▸ 🎚️ Sound FX';
  var RESETS = { echoMs: 280, rvMix: 30, rvDecay: 100, rvPre: 100, rvDamp: 50, rvEarly: 100 };

  var toastTimer = null;
  function toast(text) {
    var t = $('avs-toast');
    t.textContent = text;
    t.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { t.classList.remove('show'); }, 1600);
  }
  function closeWindow() {
    stopPreview();
    var w = null;
    try {
      w = window.HostWindow && window.HostWindow.getCurrent ? window.HostWindow.getCurrent() : null;
    } catch (e) { /* no host */ }
    if (w) Promise.resolve(w.close()).catch(function () { window.close(); });
    else window.close();
  }
  $('scw-close').addEventListener('click', closeWindow);
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') closeWindow();
  });

  if (!card) {
    $('scw-status').textContent = 'Effects are not available in this browser';
    $('scw-controls').hidden = true;
    $('scw-power').disabled = true;
    return;
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function room() {
    var s = card.get();
    return card.rooms.filter(function (r) { return r.id === s.rv; })[0] || null;
  }
  function sceneOf(id) {
    return card.scenes.filter(function (x) { return x.id === id; })[0] || null;
  }
  function signed(v) {
    return (v > 0 ? '+' : '') + v + ' dB';
  }

  // ---- sliders ----------------------------------------------------------------------------------

  // field, label, step, what it shows
  var SLIDERS = {
    'scw-rv-sliders': [
      ['rvMix', 'Amount', 1, function (s) { return s.rvMix + '%'; }],
      ['rvDecay', 'Decay time', 5, function (s) { var r = room(); return r ? Math.min(8, r.dur * s.rvDecay / 100).toFixed(2) + ' s' : s.rvDecay + '%'; }],
      ['rvPre', 'Pre-delay', 5, function (s) { var r = room(); return r ? Math.round(Math.min(0.45, r.pre * s.rvPre / 100) * 1000) + ' ms' : s.rvPre + '%'; }],
      ['rvDamp', 'HF damping', 1, function (s) { return s.rvDamp + '%'; }],
      ['rvEarly', 'Reflections', 5, function (s) { return s.rvEarly + '%'; }],
    ],
    'scw-echo-sliders': [
      ['echo', 'Amount', 1, function (s) { return s.echo + '%'; }],
      ['echoMs', 'Delay', 10, function (s) { return s.echoMs + ' ms'; }],
      ['echoRep', 'Repeats', 1, function (s) { return s.echoRep + '%'; }],
    ],
    'scw-tone-sliders': [
      ['bass', 'Bass', 1, function (s) { return signed(s.bass); }],
      ['mid', 'Mid', 1, function (s) { return signed(s.mid); }],
      ['treble', 'Treble', 1, function (s) { return signed(s.treble); }],
      ['polish', 'Vocal polish', 1, function (s) { return s.polish + '%'; }],
    ],
  };
  var sliders = {};
  Object.keys(SLIDERS).forEach(function (box) {
    SLIDERS[box].forEach(function (d) {
      var f = d[0];
      var row = el('label', 'scw-slider');
      row.appendChild(el('span', '', d[1]));
      var input = el('input');
      input.type = 'range';
      input.id = 'scw-' + f;
      input.min = card.LIMITS[f][0];
      input.max = card.LIMITS[f][1];
      input.step = d[2];
      var out = el('output');
      row.appendChild(input);
      row.appendChild(out);
      $(box).appendChild(row);
      sliders[f] = { input: input, out: out, show: d[3] };
      input.addEventListener('input', function () {
        var v = {};
        v[f] = Number(input.value);
        // Turning up the amount with the reverb off picks a room.
        if (f === 'rvMix' && card.get().rv === 'off') v.rv = 'hall';
        card.set(v);
      });
      input.addEventListener('dblclick', function () {
        var v = {};
        v[f] = RESETS[f] !== undefined ? RESETS[f] : 0;
        card.set(v);
      });
    });
  });
  var mon = el('label', 'scw-slider');
  mon.appendChild(el('span', '', 'Monitor volume'));
  var monInput = el('input');
  monInput.type = 'range';
  monInput.id = 'scw-monvol';
  monInput.min = 0;
  monInput.max = 100;
  var monOut = el('output');
  mon.appendChild(monInput);
  mon.appendChild(monOut);
  $('scw-mon-sliders').appendChild(mon);
  monInput.addEventListener('input', function () { card.setMonitor(null, Number(monInput.value)); });
  $('scw-monitor').addEventListener('change', function () {
    var on = $('scw-monitor').checked;
    card.setMonitor(on);
    toast(on ? 'Ear monitor on — use headphones' : 'Ear monitor off');
  });

  // ---- scenes and rooms -------------------------------------------------------------------------

  var sceneTiles = {};
  card.scenes.forEach(function (sc) {
    if (sc.id === 'natural') return;
    var b = el('button', 'scw-tile');
    b.type = 'button';
    b.setAttribute('data-scene', sc.id);
    var name = el('b', '', sc.name);
    var desc = el('small');
    b.appendChild(name);
    b.appendChild(desc);
    b.addEventListener('click', function () {
      card.scene(sc.id);
      toast('Scene: ' + sc.name);
    });
    $('scw-scenes').appendChild(b);
    sceneTiles[sc.id] = { button: b, desc: desc, base: sc.desc };
  });
  var roomTiles = {};
  [{ id: 'off', name: 'Off', desc: 'No reverb' }].concat(card.rooms).forEach(function (r) {
    var b = el('button', 'scw-tile');
    b.type = 'button';
    b.setAttribute('data-room', r.id);
    b.appendChild(el('b', '', r.name));
    b.appendChild(el('small', '', r.desc));
    b.addEventListener('click', function () { card.set({ rv: r.id }); });
    $('scw-rooms').appendChild(b);
    roomTiles[r.id] = b;
  });
  $('scw-reset').addEventListener('click', function () {
    card.reset();
    toast('Effects off');
  });
  $('scw-power').addEventListener('click', function () {
    if (card.locked()) return toast(LOCKED_TOAST);
    if (card.active()) {
      card.off();
      toast('Effects off');
    } else {
      card.on();
      toast('Effects on — applied to your mic');
    }
  });

  function sceneNote() {
    var note = $('scw-scene-note');
    note.textContent = '';
    var s = card.get();
    var sc = sceneOf(s.scene);
    if (!sc || sc.id === 'natural') {
      note.hidden = true;
      return;
    }
    var add = function (text, fn) {
      var b = el('button', 'avs-btn', text);
      b.type = 'button';
      b.addEventListener('click', fn);
      note.appendChild(b);
    };
    if (card.modified()) {
      note.appendChild(el('span', '', 'You changed ' + sc.name));
      add('Undo', function () { card.scene(sc.id); });
      add('Save to ' + sc.name, function () {
        card.savePreset();
        toast('Saved to ' + sc.name + ' — it loads every time you pick it');
      });
      note.hidden = false;
    } else if (card.hasSaved(sc.id)) {
      note.appendChild(el('span', '', '★ ' + sc.name + ' uses your saved settings'));
      add('Restore default', function () {
        card.restorePreset(sc.id);
        toast(sc.name + ' is back to its default');
      });
      note.hidden = false;
    } else note.hidden = true;
  }

  // ---- the preview ------------------------------------------------------------------------------

  var preview = null; // {stream, ctx, chain, analyser, raf}
  var previewError = '';
  var opening = false;

  function wantPreview() {
    return card.active() && card.monitorOn() && !card.liveAnywhere();
  }
  function stopPreview() {
    if (!preview) return;
    cancelAnimationFrame(preview.raf);
    card.detach(preview.chain);
    preview.stream.getTracks().forEach(function (t) { t.stop(); });
    preview.ctx.close().catch(function () {});
    preview = null;
    $('scw-meter').style.width = '0%';
  }
  function get(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  function startPreview() {
    if (preview || opening) return;
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      previewError = 'Your browser cannot open the mic here';
      return draw();
    }
    opening = true;
    draw();
    var c = function (id) {
      var a = { echoCancellation: false, noiseSuppression: true, autoGainControl: true };
      if (id) a.deviceId = { exact: id };
      return { audio: a };
    };
    var dev = get('lumet_input_device') || '';
    var hb = window.hostBridge;
    var grant = hb && hb.invoke ? hb.invoke('grant_media_permissions', { origin: location.origin }).catch(function () {}) : Promise.resolve();
    grant.then(function () {
      return navigator.mediaDevices.getUserMedia(c(dev)).catch(function (err) {
        if (dev && err && (err.name === 'OverconstrainedError' || err.name === 'NotFoundError')) return navigator.mediaDevices.getUserMedia(c(''));
        throw err;
      });
    }).then(function (stream) {
      opening = false;
      previewError = '';
      if (!wantPreview()) {
        stream.getTracks().forEach(function (t) { t.stop(); });
        return draw();
      }
      var Ctx = window.AudioContext || window.webkitAudioContext;
      var ctx = new Ctx({ latencyHint: 'interactive' });
      var spk = get('lumet_output_device') || '';
      if (spk && typeof ctx.setSinkId === 'function') ctx.setSinkId(spk).catch(function () {});
      var src = ctx.createMediaStreamSource(stream);
      var silent = ctx.createGain();
      silent.gain.value = 0;
      silent.connect(ctx.destination);
      var analyser = ctx.createAnalyser();
      analyser.fftSize = 1024;
      src.connect(analyser);
      var chain = card.attach(ctx, src, silent, 'soundcard-window');
      preview = { stream: stream, ctx: ctx, chain: chain, analyser: analyser, raf: 0 };
      meter();
      draw();
    }, function (err) {
      opening = false;
      previewError = err && err.name === 'NotAllowedError' ? 'Allow the microphone to hear the effect' : 'Your browser cannot open the mic here';
      draw();
    });
  }
  function meter() {
    if (!preview) return;
    var buf = new Float32Array(preview.analyser.fftSize);
    preview.analyser.getFloatTimeDomainData(buf);
    var peak = 0;
    for (var i = 0; i < buf.length; i++) peak = Math.max(peak, Math.abs(buf[i]));
    var db = peak > 0 ? Math.max(-60, Math.min(0, 20 * Math.log10(peak))) : -60;
    $('scw-meter').style.width = ((db + 60) / 60 * 100).toFixed(1) + '%';
    preview.raf = requestAnimationFrame(meter);
  }
  function checkPreview() {
    if (wantPreview()) startPreview();
    else stopPreview();
  }
  setInterval(function () {
    checkPreview();
    draw();
  }, 1000);

  // ---- drawing ----------------------------------------------------------------------------------

  function status() {
    if (card.locked()) return '🔒 Sound FX needs a plan — get it in Services ▸ 🎚️ Sound FX';
    if (!card.active()) return 'Off — turn it on and pick a scene';
    if (card.live() || card.liveAnywhere()) {
      return card.monitorOn() ? '🎙️ Live on your mic — sing to hear it' : '🎙️ Live on your mic — the room hears the effect';
    }
    if (!card.monitorOn()) return 'Ear monitor is off — turn it on to hear the effect';
    if (previewError) return previewError;
    return preview ? '🎧 Mic preview — sing to hear it (use headphones)' : 'Opening your mic…';
  }
  function draw() {
    if (card.hidden()) return closeWindow();
    var s = card.get();
    var locked = card.locked();
    var active = card.active();
    var power = $('scw-power');
    power.setAttribute('aria-checked', active ? 'true' : 'false');
    var sc = sceneOf(s.scene);
    $('avs-sc-state').textContent = !active ? 'Off' : sc && sc.id !== 'natural' ? sc.name + (card.modified() ? ' · edited' : '') : 'Custom';
    $('scw-status').textContent = status();
    sceneNote();
    $('scw-controls').querySelectorAll('button, input').forEach(function (x) { x.disabled = locked; });
    Object.keys(sceneTiles).forEach(function (id) {
      var t = sceneTiles[id];
      t.button.classList.toggle('active', s.scene === id);
      t.desc.textContent = card.hasSaved(id) ? '★ My setting' : t.base;
    });
    Object.keys(roomTiles).forEach(function (id) { roomTiles[id].classList.toggle('active', s.rv === id); });
    Object.keys(sliders).forEach(function (f) {
      var sl = sliders[f];
      if (document.activeElement !== sl.input) sl.input.value = s[f];
      sl.out.textContent = sl.show(s);
    });
    if (!locked) {
      ['rvDecay', 'rvPre', 'rvDamp', 'rvEarly'].forEach(function (f) { sliders[f].input.disabled = s.rv === 'off'; });
      ['echoMs', 'echoRep'].forEach(function (f) { sliders[f].input.disabled = s.echo === 0; });
    }
    $('scw-monitor').checked = card.monitorOn();
    monInput.value = card.monitorVol();
    monOut.textContent = card.monitorVol() + '%';
    if (!locked) monInput.disabled = !card.monitorOn();
  }

  card.onChange(function () {
    draw();
    checkPreview();
  });
  window.addEventListener('pagehide', stopPreview);
  draw();
  checkPreview();
})();
