// The self-view mirror of local camera previews. Only what the user sees here is flipped; the
// video sent to others never is.
//
// How the camera code calls it: `stream = CamFx.wrap(stream)` once a local camera stream exists
// (it marks the stream's video track and answers the same stream); every <video> showing a live
// wrapped track then gets "zc-cam-mirror" or "zc-cam-plain". `CamFx.set('mirror', on)` stores the
// choice; `CamFx.onChange(fn)` answers a function that removes the listener.
(function () {
  'use strict';
  if (window.CamFx) return;

  var KEY = 'lumet_cam_mirror';
  var wrapped = new WeakSet();
  var listeners = [];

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
    } catch (e) { /* the choice lasts for this window */ }
  }
  try {
    localStorage.removeItem('lumet_cam_blur');
  } catch (e) { /* storage unavailable */ }

  var memory = null;
  function mirrorOn() {
    var v = get(KEY);
    if (v === null && memory !== null) v = memory;
    return v !== '0';
  }

  function injectStyle() {
    if (document.getElementById('zc-cam-fx-style')) return;
    var st = document.createElement('style');
    st.id = 'zc-cam-fx-style';
    st.textContent = 'video.zc-cam-mirror{transform:scaleX(-1)!important}video.zc-cam-plain{transform:none!important}';
    (document.head || document.documentElement).appendChild(st);
  }

  function liveWrappedTrack(video) {
    var s = video.srcObject;
    if (!s || typeof s.getVideoTracks !== 'function') return null;
    var tracks = s.getVideoTracks();
    for (var i = 0; i < tracks.length; i++) {
      if (wrapped.has(tracks[i]) && tracks[i].readyState === 'live') return tracks[i];
    }
    return null;
  }

  function check() {
    var on = mirrorOn();
    var videos = document.getElementsByTagName('video');
    for (var i = 0; i < videos.length; i++) {
      var v = videos[i];
      var t = liveWrappedTrack(v);
      if (!t) {
        v.classList.remove('zc-cam-mirror', 'zc-cam-plain');
        continue;
      }
      var settings = (t.getSettings && t.getSettings()) || {};
      var mirror = on && settings.facingMode !== 'environment';
      v.classList.toggle('zc-cam-mirror', mirror);
      v.classList.toggle('zc-cam-plain', !mirror);
    }
  }

  // Elements often get their stream a moment after the call: look again shortly after.
  function rescan() {
    check();
    setTimeout(check, 60);
    setTimeout(check, 900);
  }

  function notify() {
    var s = status();
    listeners.slice().forEach(function (fn) {
      try {
        fn(s);
      } catch (e) {
        console.warn('[CamFx] listener failed:', e);
      }
    });
  }

  function status() {
    return { mirror: mirrorOn() };
  }

  function wrap(stream) {
    if (stream && typeof stream.getVideoTracks === 'function') {
      stream.getVideoTracks().forEach(function (t) { wrapped.add(t); });
    }
    rescan();
    return stream;
  }

  function set(name, on) {
    if (name !== 'mirror') return;
    memory = on ? '1' : '0';
    put(KEY, memory);
    rescan();
    notify();
  }

  function onChange(fn) {
    if (typeof fn !== 'function') return function () {};
    listeners.push(fn);
    return function () {
      var i = listeners.indexOf(fn);
      if (i >= 0) listeners.splice(i, 1);
    };
  }

  injectStyle();
  ['loadedmetadata', 'playing', 'emptied'].forEach(function (type) {
    document.addEventListener(type, function (e) {
      if (e.target && e.target.tagName === 'VIDEO') check();
    }, true);
  });
  window.addEventListener('storage', function (e) {
    if (e.key !== KEY) return;
    memory = null;
    rescan();
    notify();
  });

  window.CamFx = { wrap: wrap, set: set, status: status, mirrorOn: mirrorOn, rescan: rescan, onChange: onChange };
})();
