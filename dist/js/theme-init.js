// Theme start script: runs in the head of every page, before the body draws, so that a
// window never flashes the wrong theme. Storage failures give the defaults.
(function () {
  'use strict';
  var root = document.documentElement;

  function get(key) {
    try {
      return localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }
  function set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch (e) {
      /* the theme still applies to this window */
    }
  }

  var theme = get('lumet_theme');
  if (theme !== 'nord' && theme !== 'daylight') {
    theme = 'daylight';
    set('lumet_theme', theme);
  }
  // A forbidden dark theme loads light without losing the user's own choice.
  if (theme === 'nord' && get('lumet_dark_theme_enabled') === 'false') theme = 'daylight';
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-fx-custom', '');

  function applyFontSize() {
    root.setAttribute('data-fontsize', get('lumet-fontsize') || 'normal');
  }
  function applyRoomLook() {
    root.setAttribute('data-room-btn', get('zc_room_btn_shape') === 'rectangular' ? 'rectangular' : 'rounded');
    root.setAttribute('data-room-design', get('zc_room_design') === 'studio' ? 'studio' : 'stage');
  }
  applyFontSize();
  applyRoomLook();

  window.addEventListener('storage', function (e) {
    if (e.key === null || e.key === 'lumet-fontsize') applyFontSize();
    if (e.key === null || e.key === 'zc_room_btn_shape' || e.key === 'zc_room_design') applyRoomLook();
  });
})();
