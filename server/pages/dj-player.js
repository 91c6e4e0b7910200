// The players' page, framed by the room music player, the DJ booth and the karaoke window. It
// speaks one message protocol with the window that frames it: {type: "dj", cmd} in, and
// {type: "dj-player", event} out ("alive", "ready" with `ver`, "time", "state" with the video
// player's state numbers, "error" with its error codes). With the server's stand-in catalogue it
// runs in simulated mode: the same messages on timers, without sound.
(function () {
  'use strict';
  var VERSION = 2;
  var STATE = { unstarted: -1, ended: 0, playing: 1, paused: 2, buffering: 3, cued: 5 };
  var params = new URLSearchParams(location.search);
  var parentOrigin = null;
  var info = null;         // {mode, track}
  var ready = false;
  var track = null;        // {videoId, title, seconds}
  var playing = false;
  var position = 0;        // seconds at `since`
  var since = 0;           // Date.now() when `position` was true
  var volume = 100;
  var muted = params.get('mute') === '1';
  var tick = null;

  if (params.get('controls') === '1') document.body.classList.add('with-controls');

  function post(event, data) {
    if (!parentOrigin || window.parent === window) return;
    var msg = { type: 'dj-player', event: event };
    for (var k in data || {}) msg[k] = data[k];
    window.parent.postMessage(msg, parentOrigin);
  }

  function now() {
    var p = playing ? position + (Date.now() - since) / 1000 : position;
    return track ? Math.min(p, track.seconds) : 0;
  }

  function fmt(s) {
    s = Math.floor(s);
    var m = Math.floor(s / 60);
    var r = s % 60;
    return m + ':' + (r < 10 ? '0' : '') + r;
  }

  function draw() {
    var cur = now();
    var dur = track ? track.seconds : 0;
    document.getElementById('fill').style.width = dur > 0 ? (100 * cur / dur) + '%' : '0';
    document.getElementById('clock').textContent = fmt(cur) + ' / ' + fmt(dur);
    document.getElementById('toggle').textContent = playing ? 'Pause' : 'Play';
  }

  function setState(state) {
    post('state', { state: state });
    draw();
  }

  function stopTicking() {
    if (tick) clearInterval(tick);
    tick = null;
  }

  function onTick() {
    if (!track) return;
    var cur = now();
    post('time', { current: cur, duration: track.seconds });
    draw();
    if (playing && cur >= track.seconds) {
      position = track.seconds;
      playing = false;
      stopTicking();
      setState(STATE.ended);
    }
  }

  function play() {
    if (!track || playing) return;
    if (now() >= track.seconds) position = 0;
    since = Date.now();
    playing = true;
    if (!tick) tick = setInterval(onTick, 250);
    setState(STATE.playing);
  }

  function pause() {
    if (!track || !playing) return;
    position = now();
    playing = false;
    stopTicking();
    setState(STATE.paused);
  }

  function seek(seconds) {
    if (!track || typeof seconds !== 'number' || !isFinite(seconds)) return;
    position = Math.max(0, Math.min(seconds, track.seconds));
    since = Date.now();
    onTick();
  }

  function trackInfo(id) {
    return fetch('/api/music/player?v=' + encodeURIComponent(id || ''))
      .then(function (r) { return r.ok ? r.json() : null; })
      .catch(function () { return null; });
  }

  // Starts a video as the video player's own load does: cued, then playing; or its error.
  function start(t) {
    if (!t) return post('error', { code: 100 });
    if (t.embeddable === false) return post('error', { code: 150 });
    track = { videoId: t.videoId, title: t.title, seconds: Number(t.seconds) || 0 };
    document.getElementById('title').textContent = t.title;
    setState(STATE.cued);
    play();
    return null;
  }

  function load(id) {
    stopTicking();
    playing = false;
    position = 0;
    track = null;
    document.getElementById('title').textContent = '…';
    return trackInfo(id).then(function (answer) { start(answer && answer.track); });
  }

  var firstLoaded = false;

  // The first video starts once the window listens, so that it hears its states and errors.
  function startFirst() {
    if (!ready || !parentOrigin || firstLoaded || !params.get('v')) return;
    firstLoaded = true;
    start(info.track);
  }

  function onCommand(msg) {
    switch (msg.cmd) {
      case 'hello':
        post('alive');
        if (!ready) break;
        post('ready', { ver: VERSION });
        startFirst();
        break;
      case 'play': play(); break;
      case 'pause': pause(); break;
      case 'stop': pause(); position = 0; draw(); break;
      case 'seek': seek(Number(msg.seconds)); break;
      case 'volume': volume = Math.max(0, Math.min(100, Number(msg.volume) || 0)); break;
      case 'mute': muted = true; break;
      case 'unmute': muted = false; break;
      case 'load': if (typeof msg.videoId === 'string') load(msg.videoId); break;
      default: break;
    }
  }

  window.addEventListener('message', function (e) {
    if (e.source !== window.parent) return;
    var msg = e.data;
    if (!msg || msg.type !== 'dj' || typeof msg.cmd !== 'string') return;
    if (!parentOrigin) parentOrigin = e.origin === 'null' ? '*' : e.origin;
    onCommand(msg);
  });

  document.getElementById('toggle').addEventListener('click', function () {
    if (playing) pause();
    else play();
  });

  // Only the simulated mode is built here: a page that does not answer lets its window fall
  // back to the provider's own embed.
  trackInfo(params.get('v')).then(function (answer) {
    info = answer;
    if (!info || info.mode !== 'simulated') return;
    ready = true;
    post('ready', { ver: VERSION });
    startFirst();
  });
  // Kept for the players' volume and mute commands; the simulated mode makes no sound.
  void volume;
  void muted;
})();
