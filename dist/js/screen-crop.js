// Screen area sharing: the user draws a box on a live preview of the chosen screen or window, and
// only that area is published. The area can be changed while sharing.
//
// How the camera and screen code calls it:
//   const published = await ScreenCrop.choose(displayStream, { title, confirmLabel });
//     - answers `displayStream` itself for the whole picture, or a new stream holding the cropped
//       video track plus the display stream's own audio tracks;
//     - a cancelled chooser stops every track of `displayStream` and rejects with an AbortError.
//   const r = await ScreenCrop.reselect(publishedStream);
//     - true: the area of the cropped track changed in place (nothing to replace);
//     - a MediaStream: publish this new cropped stream instead (the old one is left running);
//     - null: nothing changed.
//   ScreenCrop.isCropped(stream)
// A cropped track behaves as its source: stop() stops the source, applyConstraints() goes to
// the source, getSettings() reports the cropped size, and it ends when the source ends.
(function () {
  'use strict';
  if (window.ScreenCrop) return;

  // ---- geometry (pure) -----------------------------------------------------------------------

  var WHOLE = { x: 0, y: 0, w: 1, h: 1 };
  var DEFAULT_SOURCE = { width: 1920, height: 1080 };
  var MIN_SIDE_PX = 64;
  var MIN_SIDE_UNKNOWN = 0.05;

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }
  function even(v) {
    return Math.round(v / 2) * 2;
  }
  function isWhole(a) {
    return !a || (Math.abs(a.x) <= 0.001 && Math.abs(a.y) <= 0.001 && Math.abs(a.w - 1) <= 0.001 &&
      Math.abs(a.h - 1) <= 0.001);
  }

  // One axis of the pixel rectangle: an even size of at least 2, an even origin pulled back so
  // that the box fits inside the picture.
  function axis(pos, size, full) {
    var most = Math.max(2, full - (full % 2));
    var s = clamp(Math.max(2, even(size * full)), 2, most);
    var p = Math.max(0, even(pos * full));
    if (p + s > full) p = Math.max(0, full - s);
    if (p % 2) p -= 1;
    return [Math.max(0, p), s];
  }
  // The area in source pixels, as frames and canvases need it.
  function pixelRect(area, width, height) {
    var a = area || WHOLE;
    var h = axis(a.x, a.w, width);
    var v = axis(a.y, a.h, height);
    return { x: h[0], y: v[0], width: h[1], height: v[1] };
  }
  // The smallest box side, as fractions of the picture.
  function minSize(width, height, known) {
    if (!known || !width || !height) return { w: MIN_SIDE_UNKNOWN, h: MIN_SIDE_UNKNOWN };
    return { w: Math.min(1, MIN_SIDE_PX / width), h: Math.min(1, MIN_SIDE_PX / height) };
  }
  function boxFromPoints(a, b) {
    var x0 = clamp(Math.min(a.x, b.x), 0, 1), x1 = clamp(Math.max(a.x, b.x), 0, 1);
    var y0 = clamp(Math.min(a.y, b.y), 0, 1), y1 = clamp(Math.max(a.y, b.y), 0, 1);
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }
  function moveBox(box, dx, dy) {
    return { x: clamp(box.x + dx, 0, 1 - box.w), y: clamp(box.y + dy, 0, 1 - box.h), w: box.w, h: box.h };
  }
  // Moves the sides a handle holds ("nw", "e", ...), never below the minimum nor out of the picture.
  function resizeBox(box, handle, dx, dy, min) {
    var left = box.x, top = box.y, right = box.x + box.w, bottom = box.y + box.h;
    if (handle.indexOf('w') >= 0) left = clamp(left + dx, 0, right - min.w);
    if (handle.indexOf('e') >= 0) right = clamp(right + dx, left + min.w, 1);
    if (handle.indexOf('n') >= 0) top = clamp(top + dy, 0, bottom - min.h);
    if (handle.indexOf('s') >= 0) bottom = clamp(bottom + dy, top + min.h, 1);
    return { x: left, y: top, w: right - left, h: bottom - top };
  }
  // A drawn box below the minimum grows around its centre, kept inside the picture.
  function enlargeToMin(box, min) {
    var w = Math.max(box.w, min.w), h = Math.max(box.h, min.h);
    var x = clamp(box.x - (w - box.w) / 2, 0, 1 - w), y = clamp(box.y - (h - box.h) / 2, 0, 1 - h);
    return { x: x, y: y, w: w, h: h };
  }
  // The picture fitted into the stage with its aspect kept.
  function fitRect(srcW, srcH, stageW, stageH) {
    var scale = Math.min(stageW / srcW, stageH / srcH);
    var width = srcW * scale, height = srcH * scale;
    return { left: (stageW - width) / 2, top: (stageH - height) / 2, width: width, height: height };
  }
  function canvasFps(fps) {
    var f = Number(fps);
    return clamp(Math.round(f > 0 && isFinite(f) ? f : 30), 5, 60);
  }
  function timerInterval(fps) {
    return Math.max(16, Math.round(1000 / canvasFps(fps)));
  }
  function surfaceLabel(surface) {
    if (surface === 'window') return 'Whole Window';
    if (surface === 'browser') return 'Whole Tab';
    return 'Full Screen';
  }

  // ---- styles -----------------------------------------------------------------------------------

  var CSS =
    '.zc-crop{position:fixed;inset:0;margin:0;border:0;padding:0;width:100vw;height:100vh;max-width:none;' +
    'max-height:none;z-index:2147483000;background:rgba(8,10,16,.92);color:#eef;display:flex;flex-direction:column;' +
    'font:14px system-ui,sans-serif;box-sizing:border-box}' +
    '.zc-crop-head{padding:14px 18px 6px}.zc-crop-title{margin:0;font-size:17px;font-weight:600}' +
    '.zc-crop-hint{margin:4px 0 0;opacity:.75;font-size:13px}' +
    '.zc-crop-stage{position:relative;flex:1;margin:8px 18px;min-height:120px;overflow:hidden}' +
    '.zc-crop-frame{position:absolute;cursor:crosshair;touch-action:none;user-select:none}' +
    '.zc-crop-frame video{width:100%;height:100%;display:block;pointer-events:none;background:#000}' +
    '.zc-crop-box{position:absolute;box-sizing:border-box;border:2px solid #4da3ff;cursor:move;' +
    'box-shadow:0 0 0 9999px rgba(0,0,0,.55)}' +
    '.zc-crop-box[hidden]{display:none}' +
    '.zc-crop-grid{position:absolute;inset:0;pointer-events:none;background:' +
    'linear-gradient(to right,transparent 33.2%,rgba(255,255,255,.35) 33.3%,rgba(255,255,255,.35) 33.5%,transparent 33.6%,' +
    'transparent 66.5%,rgba(255,255,255,.35) 66.6%,rgba(255,255,255,.35) 66.8%,transparent 66.9%),' +
    'linear-gradient(to bottom,transparent 33.2%,rgba(255,255,255,.35) 33.3%,rgba(255,255,255,.35) 33.5%,transparent 33.6%,' +
    'transparent 66.5%,rgba(255,255,255,.35) 66.6%,rgba(255,255,255,.35) 66.8%,transparent 66.9%)}' +
    '.zc-crop-h{position:absolute;width:12px;height:12px;margin:-7px 0 0 -7px;background:#fff;border:2px solid #4da3ff;' +
    'border-radius:3px}' +
    '.zc-crop-h[data-h=nw]{left:0;top:0;cursor:nwse-resize}.zc-crop-h[data-h=n]{left:50%;top:0;cursor:ns-resize}' +
    '.zc-crop-h[data-h=ne]{left:100%;top:0;cursor:nesw-resize}.zc-crop-h[data-h=e]{left:100%;top:50%;cursor:ew-resize}' +
    '.zc-crop-h[data-h=se]{left:100%;top:100%;cursor:nwse-resize}.zc-crop-h[data-h=s]{left:50%;top:100%;cursor:ns-resize}' +
    '.zc-crop-h[data-h=sw]{left:0;top:100%;cursor:nesw-resize}.zc-crop-h[data-h=w]{left:0;top:50%;cursor:ew-resize}' +
    '.zc-crop-size{position:absolute;left:0;bottom:100%;margin-bottom:4px;padding:2px 6px;border-radius:4px;' +
    'background:#4da3ff;color:#fff;font-size:12px;white-space:nowrap;pointer-events:none}' +
    '.zc-crop-size.inside{bottom:auto;top:4px;left:4px;margin:0}' +
    '.zc-crop-foot{display:flex;align-items:center;gap:10px;padding:10px 18px 16px}' +
    '.zc-crop-keys{flex:1;opacity:.7;font-size:12px}' +
    '.zc-crop-foot button{font:inherit;padding:7px 14px;border-radius:7px;border:1px solid rgba(255,255,255,.25);' +
    'background:rgba(255,255,255,.08);color:inherit;cursor:pointer}' +
    '.zc-crop-foot button.zc-crop-primary{background:#2f7cf6;border-color:#2f7cf6;color:#fff}' +
    '.zc-crop-foot button:disabled{opacity:.45;cursor:default}';

  function injectStyle() {
    if (document.getElementById('zc-crop-style')) return;
    var st = document.createElement('style');
    st.id = 'zc-crop-style';
    st.textContent = CSS;
    (document.head || document.documentElement).appendChild(st);
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // ---- the chooser ------------------------------------------------------------------------------

  // Answers the chosen area ({x, y, w, h} as fractions; WHOLE for the whole picture), or null
  // when the user cancelled or the source ended.
  function openChooser(track, opts) {
    injectStyle();
    return new Promise(function (resolve) {
      var settings = (track.getSettings && track.getSettings()) || {};
      var overlay = el('div', 'zc-crop');
      overlay.setAttribute('role', 'dialog');
      overlay.setAttribute('aria-modal', 'true');
      overlay.setAttribute('aria-label', 'Choose the area to share');
      overlay.tabIndex = -1;
      var head = el('div', 'zc-crop-head');
      head.appendChild(el('h2', 'zc-crop-title', opts.title || 'Select the area to share'));
      head.appendChild(el('p', 'zc-crop-hint',
        'Drag on the preview to draw a box around what you want to show. Drag the box or its handles to adjust.'));
      var stage = el('div', 'zc-crop-stage');
      var frame = el('div', 'zc-crop-frame');
      var video = el('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.srcObject = new MediaStream([track]);
      var box = el('div', 'zc-crop-box');
      box.hidden = true;
      box.appendChild(el('div', 'zc-crop-grid'));
      var size = el('span', 'zc-crop-size');
      box.appendChild(size);
      ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'].forEach(function (h) {
        var d = el('div', 'zc-crop-h');
        d.setAttribute('data-h', h);
        box.appendChild(d);
      });
      frame.appendChild(video);
      frame.appendChild(box);
      stage.appendChild(frame);
      var foot = el('div', 'zc-crop-foot');
      foot.appendChild(el('span', 'zc-crop-keys', 'Enter to share · Esc to cancel'));
      var cancelBtn = el('button', 'zc-crop-cancel', 'Cancel');
      var wholeBtn = el('button', 'zc-crop-whole', 'Share ' + surfaceLabel(settings.displaySurface));
      var okBtn = el('button', 'zc-crop-primary', opts.confirmLabel || 'Share Selected Area');
      [cancelBtn, wholeBtn, okBtn].forEach(function (b) {
        b.type = 'button';
        foot.appendChild(b);
      });
      overlay.appendChild(head);
      overlay.appendChild(stage);
      overlay.appendChild(foot);

      var area = opts.area && !isWhole(opts.area) ? { x: opts.area.x, y: opts.area.y, w: opts.area.w, h: opts.area.h } : null;
      var fit = { left: 0, top: 0, width: 1, height: 1 };
      var done = false;

      function source() {
        if (video.videoWidth && video.videoHeight) return { width: video.videoWidth, height: video.videoHeight, known: true };
        if (settings.width && settings.height) return { width: settings.width, height: settings.height, known: true };
        return { width: DEFAULT_SOURCE.width, height: DEFAULT_SOURCE.height, known: false };
      }
      function layout() {
        var s = source();
        fit = fitRect(s.width, s.height, stage.clientWidth || 1, stage.clientHeight || 1);
        frame.style.left = fit.left + 'px';
        frame.style.top = fit.top + 'px';
        frame.style.width = fit.width + 'px';
        frame.style.height = fit.height + 'px';
        draw();
      }
      function draw() {
        okBtn.disabled = !area;
        if (!area) {
          box.hidden = true;
          return;
        }
        box.hidden = false;
        box.style.left = area.x * fit.width + 'px';
        box.style.top = area.y * fit.height + 'px';
        box.style.width = area.w * fit.width + 'px';
        box.style.height = area.h * fit.height + 'px';
        var s = source();
        size.textContent = Math.round(area.w * s.width) + '×' + Math.round(area.h * s.height);
        size.classList.toggle('inside', area.y * fit.height < 30);
      }
      function finish(result) {
        if (done) return;
        done = true;
        document.removeEventListener('keydown', onKey, true);
        window.removeEventListener('resize', layout);
        track.removeEventListener('ended', onEnded);
        try {
          if (overlay.hidePopover && overlay.matches(':popover-open')) overlay.hidePopover();
        } catch (e) { /* not a pop-over */ }
        overlay.remove();
        video.srcObject = null;
        resolve(result);
      }
      function onKey(e) {
        if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(null);
        } else if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          if (area) finish(area);
        }
      }
      function onEnded() {
        finish(null);
      }
      function point(e) {
        var r = frame.getBoundingClientRect();
        return { x: clamp((e.clientX - r.left) / (r.width || 1), 0, 1), y: clamp((e.clientY - r.top) / (r.height || 1), 0, 1) };
      }

      // One gesture at a time: drawing a new box, moving the box or pulling one handle.
      var drag = null;
      frame.addEventListener('pointerdown', function (e) {
        if (e.button !== 0) return;
        e.preventDefault();
        var p = point(e);
        var handle = e.target && e.target.getAttribute && e.target.getAttribute('data-h');
        var s = source();
        var min = minSize(s.width, s.height, s.known);
        if (handle && area) drag = { mode: 'resize', handle: handle, start: p, box: area, min: min };
        else if (area && box.contains(e.target)) drag = { mode: 'move', start: p, box: area, min: min };
        else drag = { mode: 'draw', start: p, px: e.clientX, py: e.clientY, moved: false, min: min };
        try {
          frame.setPointerCapture(e.pointerId);
        } catch (err) { /* synthetic pointer */ }
      });
      frame.addEventListener('pointermove', function (e) {
        if (!drag) return;
        var p = point(e);
        if (drag.mode === 'draw') {
          if (!drag.moved && Math.hypot(e.clientX - drag.px, e.clientY - drag.py) < 4) return;
          drag.moved = true;
          area = boxFromPoints(drag.start, p);
        } else if (drag.mode === 'move') {
          area = moveBox(drag.box, p.x - drag.start.x, p.y - drag.start.y);
        } else {
          area = resizeBox(drag.box, drag.handle, p.x - drag.start.x, p.y - drag.start.y, drag.min);
        }
        draw();
      });
      function release() {
        if (!drag) return;
        if (drag.mode === 'draw') {
          // A press that never moved removes the box; a small one grows to the minimum.
          area = drag.moved ? enlargeToMin(area, drag.min) : null;
        }
        drag = null;
        draw();
      }
      frame.addEventListener('pointerup', release);
      frame.addEventListener('pointercancel', release);
      box.addEventListener('dblclick', function (e) {
        e.preventDefault();
        if (area) finish(area);
      });
      cancelBtn.addEventListener('click', function () { finish(null); });
      wholeBtn.addEventListener('click', function () { finish(WHOLE); });
      okBtn.addEventListener('click', function () { if (area) finish(area); });
      video.addEventListener('loadedmetadata', layout);
      window.addEventListener('resize', layout);
      document.addEventListener('keydown', onKey, true);
      track.addEventListener('ended', onEnded);

      var parent = document.fullscreenElement || document.body || document.documentElement;
      parent.appendChild(overlay);
      if (typeof overlay.showPopover === 'function') {
        try {
          overlay.setAttribute('popover', 'manual');
          overlay.showPopover();
        } catch (e) { /* shown as a plain overlay */ }
      }
      video.play().catch(function () {});
      layout();
      overlay.focus();
      if (track.readyState === 'ended') finish(null);
    });
  }

  // ---- cropped tracks ---------------------------------------------------------------------------

  var crops = new WeakMap();

  function trackGenerator() {
    if (typeof window.MediaStreamTrackProcessor !== 'function' || typeof window.MediaStreamTrackGenerator !== 'function') return null;
    try {
      return new window.MediaStreamTrackGenerator({ kind: 'video' });
    } catch (e) {
      return null;
    }
  }

  // Every source frame becomes a frame of the area only.
  function processorCrop(source, state) {
    var generator = trackGenerator();
    if (!generator) return null;
    var processor;
    try {
      processor = new window.MediaStreamTrackProcessor({ track: source });
    } catch (e) {
      return null;
    }
    var transform = new TransformStream({
      transform: function (frame, controller) {
        if (isWhole(state.area)) {
          controller.enqueue(frame);
          return;
        }
        var vr = frame.visibleRect || { x: 0, y: 0, width: frame.codedWidth, height: frame.codedHeight };
        var r = pixelRect(state.area, vr.width, vr.height);
        state.size = { width: r.width, height: r.height };
        var out;
        try {
          out = new VideoFrame(frame, {
            visibleRect: { x: vr.x + r.x, y: vr.y + r.y, width: r.width, height: r.height },
            displayWidth: r.width, displayHeight: r.height,
          });
        } catch (e) {
          out = null;
        }
        frame.close();
        if (out) controller.enqueue(out);
      },
    });
    processor.readable.pipeThrough(transform).pipeTo(generator.writable).catch(function () {});
    state.path = 'processor';
    state.fps = (source.getSettings().frameRate) || 30;
    return generator;
  }

  // A timer that keeps ticking while the window is hidden: a worker, else a plain interval.
  function ticker(ms, fn) {
    var worker = null;
    try {
      var url = URL.createObjectURL(new Blob(['setInterval(function(){postMessage(0)},' + ms + ');'], { type: 'text/javascript' }));
      worker = new Worker(url);
      URL.revokeObjectURL(url);
      worker.onmessage = fn;
      return function () { worker.terminate(); };
    } catch (e) {
      var id = setInterval(fn, ms);
      return function () { clearInterval(id); };
    }
  }

  // A hidden video plays the source; a canvas of the area's size is redrawn and captured.
  function canvasCrop(source, state) {
    var video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.srcObject = new MediaStream([source]);
    video.play().catch(function () {});
    var canvas = document.createElement('canvas');
    var g = canvas.getContext('2d');
    var fps = canvasFps(source.getSettings().frameRate);
    function srcSize() {
      var s = source.getSettings();
      return { width: video.videoWidth || s.width || DEFAULT_SOURCE.width, height: video.videoHeight || s.height || DEFAULT_SOURCE.height };
    }
    function paint() {
      var s = srcSize();
      var r = pixelRect(state.area, s.width, s.height);
      if (canvas.width !== r.width) canvas.width = r.width;
      if (canvas.height !== r.height) canvas.height = r.height;
      state.size = { width: r.width, height: r.height };
      if (video.readyState >= 2) g.drawImage(video, r.x, r.y, r.width, r.height, 0, 0, r.width, r.height);
    }
    paint();
    var track = canvas.captureStream(fps).getVideoTracks()[0];
    state.stopTimer = ticker(timerInterval(fps), paint);
    state.video = video;
    state.path = 'canvas';
    state.fps = fps;
    return track;
  }

  function makeCropped(source, area) {
    var state = { source: source, area: area, size: null, path: '', fps: 30, stopTimer: null, video: null };
    var track = processorCrop(source, state) || canvasCrop(source, state);
    if (!state.size) {
      var s = source.getSettings();
      state.size = pixelRect(area, s.width || DEFAULT_SOURCE.width, s.height || DEFAULT_SOURCE.height);
    }
    try {
      track.contentHint = source.contentHint || 'detail';
    } catch (e) { /* read-only here */ }
    var ownStop = track.stop.bind(track);
    var ended = false;
    function cleanUp() {
      if (state.stopTimer) state.stopTimer();
      state.stopTimer = null;
      if (state.video) state.video.srcObject = null;
    }
    track.stop = function () {
      cleanUp();
      ownStop();
      source.stop();
    };
    track.applyConstraints = function (c) { return source.applyConstraints(c); };
    track.getSettings = function () {
      var s = Object.assign({}, source.getSettings());
      s.width = state.size.width;
      s.height = state.size.height;
      s.frameRate = state.fps;
      return s;
    };
    source.addEventListener('ended', function () {
      if (ended) return;
      ended = true;
      cleanUp();
      ownStop();
      track.dispatchEvent(new Event('ended'));
    });
    state.setArea = function (a) {
      state.area = isWhole(a) ? WHOLE : a;
      var s = source.getSettings();
      state.size = pixelRect(state.area, s.width || state.size.width, s.height || state.size.height);
    };
    crops.set(track, state);
    return track;
  }

  // ---- the published object ---------------------------------------------------------------------

  function liveVideo(stream) {
    var t = stream && typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks()[0] : null;
    return t && t.readyState === 'live' ? t : null;
  }

  function choose(stream, options) {
    var opts = options || {};
    var track = liveVideo(stream);
    if (!track) return Promise.resolve(stream);
    return openChooser(track, { title: opts.title, confirmLabel: opts.confirmLabel }).then(function (area) {
      if (!area) {
        stream.getTracks().forEach(function (t) { t.stop(); });
        throw new DOMException('Screen area selection cancelled', 'AbortError');
      }
      if (isWhole(area)) return stream;
      return new MediaStream([makeCropped(track, area)].concat(stream.getAudioTracks()));
    });
  }

  function reselect(stream, options) {
    var opts = options || {};
    var track = stream && typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks()[0] : null;
    if (!track) return Promise.resolve(null);
    var title = opts.title || 'Change the shared area';
    var confirmLabel = opts.confirmLabel || 'Use This Area';
    var state = crops.get(track);
    if (state) {
      if (state.source.readyState !== 'live') return Promise.resolve(null);
      return openChooser(state.source, { title: title, confirmLabel: confirmLabel, area: state.area }).then(function (area) {
        if (!area) return null;
        state.setArea(area);
        return true;
      });
    }
    if (track.readyState !== 'live') return Promise.resolve(null);
    return openChooser(track, { title: title, confirmLabel: confirmLabel }).then(function (area) {
      if (!area || isWhole(area) || track.readyState !== 'live') return null;
      var audio = stream.getAudioTracks().filter(function (t) { return t.readyState === 'live'; })
        .map(function (t) { return t.clone(); });
      return new MediaStream([makeCropped(track.clone(), area)].concat(audio));
    });
  }

  function isCropped(stream) {
    var t = stream && typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks()[0] : null;
    return !!(t && crops.has(t));
  }

  // How a cropped track is made ("processor" or "canvas") and its current area, for diagnostics.
  function describe(stream) {
    var t = stream && typeof stream.getVideoTracks === 'function' ? stream.getVideoTracks()[0] : null;
    var s = t && crops.get(t);
    return s ? { path: s.path, area: s.area, width: s.size.width, height: s.size.height, fps: s.fps } : null;
  }

  window.ScreenCrop = {
    choose: choose,
    reselect: reselect,
    isCropped: isCropped,
    describe: describe,
    geometry: {
      WHOLE: WHOLE, isWhole: isWhole, pixelRect: pixelRect, minSize: minSize, boxFromPoints: boxFromPoints,
      moveBox: moveBox, resizeBox: resizeBox, enlargeToMin: enlargeToMin, fitRect: fitRect,
      canvasFps: canvasFps, timerInterval: timerInterval, surfaceLabel: surfaceLabel,
    },
  };
})();
