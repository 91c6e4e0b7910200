// Keeps each room window's mic panel in the sidebar level with the composer: when both are shown
// and their bottoms are within 4 px, the panel grows to reach from the composer's top.
(function () {
  'use strict';
  if (window.RoomDockAlign) return;
  var pending = new Set();
  var watched = new WeakSet();
  var ro = typeof ResizeObserver === 'function' ? new ResizeObserver(function (entries) {
    entries.forEach(function (e) {
      var win = e.target.closest && e.target.closest('.room-float-modal');
      if (win) schedule(win);
    });
  }) : null;

  function codeOf(win) {
    return win.id.slice('room-float-modal-'.length);
  }

  function align(win) {
    var code = codeOf(win);
    var composer = document.getElementById('room-float-composer-' + code);
    var panel = document.getElementById('room-float-mic-panel-' + code);
    if (!composer || !panel) return;
    panel.style.minHeight = '';
    var c = composer.getBoundingClientRect();
    var p = panel.getBoundingClientRect();
    if (!c.height || !p.height || Math.abs(c.bottom - p.bottom) > 4) return;
    var want = p.bottom - c.top;
    if (want > p.height) panel.style.minHeight = want + 'px';
  }

  function schedule(win) {
    if (pending.has(win)) return;
    pending.add(win);
    requestAnimationFrame(function () {
      pending.delete(win);
      if (win.isConnected) align(win);
    });
  }

  function watch(win) {
    if (watched.has(win) || win.id === 'room-float-modal') return;
    var code = codeOf(win);
    var composer = document.getElementById('room-float-composer-' + code);
    var panel = document.getElementById('room-float-mic-panel-' + code);
    if (!composer || !panel) return;
    watched.add(win);
    if (ro) {
      ro.observe(composer);
      ro.observe(panel);
    }
    schedule(win);
  }

  function scan() {
    document.querySelectorAll('.room-float-modal[id^="room-float-modal-"]').forEach(watch);
  }

  var scanSoon = false;
  new MutationObserver(function () {
    if (scanSoon) return;
    scanSoon = true;
    setTimeout(function () {
      scanSoon = false;
      scan();
    }, 0);
  })
    .observe(document.body || document.documentElement, { childList: true, subtree: true });
  window.addEventListener('resize', function () {
    document.querySelectorAll('.room-float-modal[id^="room-float-modal-"]').forEach(schedule);
  });
  window.RoomDockAlign = { align: scan };
})();
