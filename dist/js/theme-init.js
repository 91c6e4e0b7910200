// Theme start script: runs in the head of every page, before the body draws, so that a
// window never flashes the wrong theme. Storage failures give the defaults.
//
// Being the first script of every page, it also publishes the checks that every page script
// shares (window.ZorvChecks): text before it reaches HTML, addresses before src or href,
// colours before CSS. They match the client core's own (web/client/checks.js).
(function () {
  'use strict';
  var ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  function escapeHtml(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"']/g, function (c) { return ENTITIES[c]; });
  }
  function safeHttpUrl(text) {
    if (typeof text !== 'string' || !text.trim()) return null;
    var u;
    try {
      u = new URL(text.trim());
    } catch (e) {
      return null;
    }
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  }
  function isServerPath(text) {
    return typeof text === 'string' && /^\/(?![/\\])/.test(text.trim());
  }
  function validHexColor(value) {
    return typeof value === 'string' && /^#[0-9a-fA-F]{3,8}$/.test(value) ? value : null;
  }
  function hex6Color(value) {
    return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
  }
  window.ZorvChecks = Object.freeze({
    escapeHtml: escapeHtml, safeHttpUrl: safeHttpUrl, isServerPath: isServerPath,
    validHexColor: validHexColor, hex6Color: hex6Color,
  });
})();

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
  // The later theme scripts of the page share these two.
  window.lumetStore = { get: get, set: set };

  // The theme tokens of both themes. The base style sheet's own names follow them, so that
  // every page that loads this script changes with the theme.
  function addThemeTokens() {
    if (document.getElementById('zc-theme-tokens')) return;
    var light = {
      'bg-primary': '#D4D0CA', 'bg-secondary': '#E2DED8', 'bg-tertiary': '#C8C3BC', 'bg-hover': 'rgba(42,41,37,.07)',
      'bg-active': 'rgba(42,41,37,.12)', 'bg-input': '#F1EEE9', 'bg-card': '#EBE8E3', accent: '#1E8A9E',
      'accent-rgb': '30,138,158', 'accent-hover': '#40a0b1', 'accent-dim': '#197182', 'accent-glow': 'rgba(30, 138, 158, 0.14)',
      'text-primary': '#2A2925', 'text-secondary': '#4A4740', 'text-muted': '#7A766D', 'text-link': '#40a0b1',
      border: 'rgba(42,41,37,.14)', 'border-light': 'rgba(42,41,37,.08)', success: '#2E8B57', danger: '#C0392B',
      warning: '#B7791F', 'led-on': '#2E8B57', 'led-off': '#A8A39B', 'led-glow': 'rgba(46,139,87,.35)',
      'radius-sm': '6px', 'radius-md': '10px', 'radius-lg': '14px',
    };
    var dark = {
      'bg-primary': '#5c5e60', 'bg-secondary': '#4d4f51', 'bg-tertiary': '#424446', 'bg-hover': 'rgba(255,255,255,.06)',
      'bg-active': 'rgba(255,255,255,.1)', 'bg-input': '#3a3c3e', 'bg-card': '#505254', accent: '#3ECFAC',
      'accent-rgb': '62,207,172', 'accent-hover': '#5dd7b9', 'accent-dim': '#33aa8d', 'accent-glow': 'rgba(62, 207, 172, 0.22)',
      'text-primary': '#edeff2', 'text-secondary': '#c9ccd1', 'text-muted': '#a3a7ad', 'text-link': '#5dd7b9',
      border: 'rgba(255,255,255,.12)', 'border-light': 'rgba(255,255,255,.06)', success: '#3ECF8E', danger: '#F06A6A',
      warning: '#F5B84C', 'led-on': '#3ECF8E', 'led-off': '#6b6e72', 'led-glow': 'rgba(62,207,142,.4)',
      'radius-sm': '6px', 'radius-md': '10px', 'radius-lg': '14px',
    };
    var alias = '--bg:var(--bg-primary);--bg-elevated:var(--bg-secondary);--card:var(--bg-card);--text:var(--text-primary);'
      + '--accent-2:var(--accent-hover);--border-color:var(--border);';
    function block(sel, t, scheme) {
      var out = sel + '{';
      for (var k in t) out += '--' + k + ':' + t[k] + ';';
      return out + alias + 'color-scheme:' + scheme + '}';
    }
    var style = document.createElement('style');
    style.id = 'zc-theme-tokens';
    style.textContent = block('html:root', light, 'light') + block('html[data-theme="daylight"]', light, 'light')
      + block('html[data-theme="nord"]', dark, 'dark');
    (document.head || root).appendChild(style);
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
  addThemeTokens();

  window.addEventListener('storage', function (e) {
    if (e.key === null || e.key === 'lumet-fontsize') applyFontSize();
    if (e.key === null || e.key === 'zc_room_btn_shape' || e.key === 'zc_room_design') applyRoomLook();
  });
})();
