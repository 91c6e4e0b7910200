// The studio page: signed in by the ticket of its address, it records clips from the microphone
// up to the plan's length, uploads them, and lists and plays one's own and everyone's.
(function () {
  'use strict';
  var P = window.StaffPage;
  var $ = function (id) { return document.getElementById(id); };
  var status = $('status');
  var tools = $('tools');
  var recStatus = $('rec-status');
  var plan = { clipSeconds: 0, keep: 0, mine: 0 };
  var recorder = null, chunks = [], startedAt = 0, stopTimer = 0, tick = 0;
  var take = null;  // { blob, durationMs, url }
  var playing = {};  // recording id -> object URL

  function put(id, text) { $(id).textContent = text; }
  function clip(seconds) {
    var s = Number(seconds);
    if (!s) return '—';
    if (s < 60) return s + ' s';
    return Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
  }
  function clock(ms) {
    var s = Math.floor(ms / 1000);
    return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
  }

  if (!P.hasToken) {
    P.say(status, 'Open this page from ZorvChat (Studio on the home screen), so that it knows who you are.', 'error');
    return;
  }

  // The server decides who may use the studio: without access it says which plan is needed.
  function failed(err) {
    if (err && err.status === 403) {
      tools.hidden = true;
      P.say(status, err.message || 'The Studio comes with a Voice plan.', 'error');
    } else if (!P.refused(err, tools, status)) {
      P.say(status, (err && err.message) || 'Could not reach the server.', 'error');
    }
  }

  function row(r) {
    var li = P.el('li', { 'data-id': String(r.id) }, [
      P.el('span', { class: 'clip-title', text: r.title || 'Untitled' }),
      P.el('span', { class: 'clip-meta', text: (r.mine ? '' : 'by ' + (r.displayName || r.username) + ' · ') +
        clock(r.durationMs) + ' · ' + new Date(r.createdAt).toLocaleString() }),
    ]);
    var play = P.el('button', { type: 'button', class: 'play', text: '▶ Play', onclick: function () { listen(r, li, play); } });
    li.appendChild(play);
    if (r.mine) {
      li.appendChild(P.el('button', { type: 'button', class: 'delete', text: 'Delete', onclick: function () { remove(r); } }));
    }
    return li;
  }

  function render(list) {
    var mine = $('mine'), others = $('others');
    mine.textContent = '';
    others.textContent = '';
    list.forEach(function (r) { (r.mine ? mine : others).appendChild(row(r)); });
    if (!mine.children.length) mine.appendChild(P.el('li', { class: 'muted', text: 'Nothing recorded yet.' }));
    if (!others.children.length) others.appendChild(P.el('li', { class: 'muted', text: 'No performances from other members yet.' }));
  }

  function load() {
    return P.api('GET', '/api/studio/recordings').then(function (a) {
      plan = { clipSeconds: a.clipSeconds, keep: a.keep, mine: a.mine };
      put('plan-clip', clip(a.clipSeconds));
      put('plan-max', a.mine + ' of ' + a.keep);
      render(Array.isArray(a.recordings) ? a.recordings : []);
      tools.hidden = false;
    });
  }

  // Clips are fetched with this page's session, so that only members with access hear them.
  function listen(r, li, button) {
    if (playing[r.id]) return;
    button.disabled = true;
    P.send('/api/studio/recordings/' + r.id + '/file').then(function (res) {
      if (!res.ok) return res.json().catch(function () { return {}; }).then(function (a) { throw new Error(a.error || 'Could not load the recording.'); });
      return res.blob();
    }).then(function (blob) {
      playing[r.id] = URL.createObjectURL(blob);
      var audio = P.el('audio', { controls: '', src: playing[r.id] });
      li.replaceChild(audio, button);
      return audio.play().catch(function () { /* the controls stay for a second try */ });
    }).catch(function (err) {
      button.disabled = false;
      P.say(status, err.message, 'error');
    });
  }

  function remove(r) {
    if (!window.confirm('Delete "' + (r.title || 'Untitled') + '"? This cannot be undone.')) return;
    P.api('DELETE', '/api/studio/recordings/' + r.id).then(function () {
      P.say(status, 'Recording deleted.', 'done');
      return load();
    }).catch(failed);
  }

  function mimeType() {
    var kinds = ['audio/webm;codecs=opus', 'audio/webm', 'audio/ogg;codecs=opus', 'audio/mp4'];
    for (var i = 0; i < kinds.length; i++) if (window.MediaRecorder.isTypeSupported(kinds[i])) return kinds[i];
    return '';
  }

  // The voice as recorded: straight from the microphone, or through an echo or a hall.
  function withEffect(stream, effect) {
    var Ctx = window.AudioContext || window.webkitAudioContext;
    if (effect === 'none' || !Ctx) return { stream: stream, close: function () {} };
    var ctx = new Ctx();
    var src = ctx.createMediaStreamSource(stream);
    var out = ctx.createMediaStreamDestination();
    var wet = ctx.createGain();
    src.connect(out);
    if (effect === 'echo') {
      var delay = ctx.createDelay(1);
      var feedback = ctx.createGain();
      delay.delayTime.value = 0.28;
      feedback.gain.value = 0.35;
      wet.gain.value = 0.5;
      src.connect(delay);
      delay.connect(feedback);
      feedback.connect(delay);
      delay.connect(wet);
    } else {
      var hall = ctx.createConvolver();
      var seconds = 2.5, n = Math.floor(ctx.sampleRate * seconds);
      var impulse = ctx.createBuffer(2, n, ctx.sampleRate);
      for (var ch = 0; ch < 2; ch++) {
        var d = impulse.getChannelData(ch);
        for (var i = 0; i < n; i++) d[i] = (Math.random() * 2 - 1) * Math.pow(1 - i / n, 3);
      }
      hall.buffer = impulse;
      wet.gain.value = 0.45;
      src.connect(hall);
      hall.connect(wet);
    }
    wet.connect(out);
    return { stream: out.stream, close: function () { ctx.close().catch(function () {}); } };
  }

  function setTake(next) {
    if (take && take.url) URL.revokeObjectURL(take.url);
    take = next;
    $('take').hidden = !take;
    $('take-audio').src = take ? take.url : '';
  }

  function startRecording() {
    if (!window.MediaRecorder || !navigator.mediaDevices) {
      P.say(recStatus, 'This browser cannot record. Try an up-to-date Chrome, Edge or Firefox.', 'error');
      return;
    }
    if (plan.mine >= plan.keep) {
      P.say(recStatus, 'You can keep up to ' + plan.keep + ' recordings. Delete one to record another.', 'error');
      return;
    }
    setTake(null);
    $('record').disabled = true;
    navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false } }).then(function (stream) {
      var type = mimeType();
      var voice = withEffect(stream, $('effect').value);
      recorder = new MediaRecorder(voice.stream, type ? { mimeType: type, audioBitsPerSecond: 128000 } : { audioBitsPerSecond: 128000 });
      chunks = [];
      recorder.ondataavailable = function (e) { if (e.data && e.data.size) chunks.push(e.data); };
      recorder.onstop = function () {
        var durationMs = Math.min(Math.round(performance.now() - startedAt), plan.clipSeconds * 1000);
        stream.getTracks().forEach(function (t) { t.stop(); });
        voice.close();
        clearTimeout(stopTimer);
        clearInterval(tick);
        put('timer', clock(durationMs) + ' / ' + clock(plan.clipSeconds * 1000));
        var blob = new Blob(chunks, { type: recorder.mimeType || type || 'audio/webm' });
        recorder = null;
        $('record').disabled = false;
        $('stop').disabled = true;
        $('effect').disabled = false;
        setTake({ blob: blob, durationMs: Math.max(1, durationMs), url: URL.createObjectURL(blob) });
        P.say(recStatus, 'Listen back, then upload it or record again.');
      };
      startedAt = performance.now();
      recorder.start(1000);
      $('stop').disabled = false;
      $('effect').disabled = true;
      P.say(recStatus, 'Recording… it stops by itself at ' + clip(plan.clipSeconds) + '.');
      // The plan's length is the longest a clip may be.
      stopTimer = setTimeout(stopRecording, plan.clipSeconds * 1000);
      tick = setInterval(function () {
        put('timer', clock(performance.now() - startedAt) + ' / ' + clock(plan.clipSeconds * 1000));
      }, 250);
    }).catch(function (err) {
      $('record').disabled = false;
      P.say(recStatus, 'The microphone could not be opened: ' + (err && err.message ? err.message : 'permission denied') + '.', 'error');
    });
  }

  function stopRecording() {
    if (recorder && recorder.state !== 'inactive') recorder.stop();
  }

  function upload() {
    if (!take) return;
    var form = new FormData();
    form.append('clip', take.blob, 'clip');
    form.append('durationMs', String(take.durationMs));
    form.append('title', $('title').value.trim());
    $('upload').disabled = true;
    P.say(recStatus, 'Uploading…');
    P.send('/api/studio/recordings', { method: 'POST', body: form }).then(function (res) {
      return res.json().catch(function () { return {}; }).then(function (a) {
        if (!res.ok || !a.success) {
          var err = new Error(a.error || 'The upload failed (' + res.status + ').');
          err.status = res.status;
          throw err;
        }
      });
    }).then(function () {
      setTake(null);
      $('title').value = '';
      P.say(recStatus, '✓ Uploaded — everyone with the Studio can hear it now.', 'done');
      return load();
    }).catch(function (err) {
      if (err.status === 403) return failed(err);
      P.say(recStatus, err.message, 'error');
    }).then(function () { $('upload').disabled = false; });
  }

  $('record').addEventListener('click', startRecording);
  $('stop').addEventListener('click', stopRecording);
  $('upload').addEventListener('click', upload);
  $('discard').addEventListener('click', function () { setTake(null); P.say(recStatus, ''); });

  P.say(status, 'Loading…');
  P.api('GET', '/api/studio/me').then(function (a) {
    var p = a.plan;
    if (!a.access) {
      P.say(status, 'The Studio comes with a Voice plan. Get one in Services ▸ Voice.', 'error');
      return null;
    }
    put('plan-tier', p ? p.tier : 'Staff access');
    put('plan-until', p && p.expires_at ? new Date(p.expires_at).toLocaleDateString() : '—');
    return load().then(function () { P.say(status, ''); });
  }).catch(failed);
})();
