// Theme script: the two themes, the theme buttons, the room looks, and the theme and font
// size that other windows announce over the host's event bus.
(function () {
  'use strict';
  var root = document.documentElement;
  var THEMES = { nord: { label: 'Dark', icon: '❄' }, daylight: { label: 'Light', icon: '☀' } };
  // Palette properties a custom palette may have set inline; the accent control owns the
  // accent properties and restores them itself.
  var CUSTOM_VARS = ['--bg-primary', '--bg-secondary', '--bg-tertiary', '--bg-hover', '--bg-active', '--bg-input',
    '--bg-card', '--text-primary', '--text-secondary', '--text-muted', '--border', '--border-light', '--success',
    '--danger', '--warning', '--led-on', '--led-off', '--led-glow'];

  // Storage through the theme start script, which every page loads first.
  var get = window.lumetStore.get;
  var set = window.lumetStore.set;
  function darkDisabled() {
    return typeof window.isDarkThemeDisabled === 'function' && window.isDarkThemeDisabled();
  }
  function policyUI() {
    if (typeof window.applyDarkThemePolicyUI === 'function') window.applyDarkThemePolicyUI();
  }

  function markActiveThemeButtons(theme) {
    document.querySelectorAll('.theme-btn').forEach(function (btn) {
      btn.classList.toggle('active', btn.getAttribute('data-theme') === theme);
    });
  }

  function resetCustomColors() {
    CUSTOM_VARS.forEach(function (name) {
      root.style.removeProperty(name);
    });
    root.setAttribute('data-fx-custom', '');
  }

  // Neither stored mode ("auto" or "none") runs an effect layer with these two themes;
  // "none" also clears any layer left behind.
  function applyStoredEffectMode() {
    if ((get('lumet_effects') || 'auto') === 'none') {
      document.querySelectorAll('.zc-fx-layer').forEach(function (el) {
        el.remove();
      });
    }
  }

  function setHostWindowTheme(theme) {
    var HW = window.HostWindow;
    if (!HW || typeof HW.getCurrent !== 'function') return;
    try {
      var w = HW.getCurrent();
      if (w && typeof w.setTheme === 'function') {
        Promise.resolve(w.setTheme(theme === 'daylight' ? 'light' : 'dark')).catch(function () {});
      }
    } catch (e) {
      /* the window keeps its frame theme */
    }
  }

  function setTheme(theme) {
    root.setAttribute('data-theme', theme);
    set('lumet_theme', theme);
  }

  function applyThemeFromServer(theme) {
    if (theme !== 'nord' && theme !== 'daylight') return;
    if (theme === 'nord' && darkDisabled()) theme = 'daylight';
    setTheme(theme);
    markActiveThemeButtons(theme);
    resetCustomColors();
    applyStoredEffectMode();
    policyUI();
  }

  function initThemeSwitcher(containerId) {
    var box = document.getElementById(containerId);
    if (!box) return;
    if (!box.querySelector('.theme-btn')) {
      ['daylight', 'nord'].forEach(function (key) {
        var b = document.createElement('button');
        b.type = 'button';
        b.className = 'theme-btn';
        b.setAttribute('data-theme', key);
        b.setAttribute('aria-label', THEMES[key].label);
        b.textContent = THEMES[key].icon + ' ' + THEMES[key].label;
        box.appendChild(b);
      });
    }
    var stored = get('lumet_theme');
    box.querySelectorAll('.theme-btn').forEach(function (btn) {
      btn.classList.toggle('active', btn.getAttribute('data-theme') === stored);
      if (btn.__zcThemeBound) return;
      btn.__zcThemeBound = true;
      btn.addEventListener('click', function () {
        var theme = btn.getAttribute('data-theme');
        if (theme !== 'nord' && theme !== 'daylight') return;
        if (theme === 'nord' && darkDisabled()) return;
        setTheme(theme);
        markActiveThemeButtons(theme);
        resetCustomColors();
        applyStoredEffectMode();
        policyUI();
      });
    });
    policyUI();
  }

  function applyRoomButtonShape(value) {
    var v = value === 'rectangular' ? 'rectangular' : 'rounded';
    root.setAttribute('data-room-btn', v);
    set('zc_room_btn_shape', v);
  }

  function applyRoomDesign(value) {
    var v = value === 'studio' ? 'studio' : 'stage';
    root.setAttribute('data-room-design', v);
    set('zc_room_design', v);
  }

  // Another window changed the theme or an accent: follow it without announcing it again.
  function applyThemeChange(p) {
    if (!p || (p.theme !== 'nord' && p.theme !== 'daylight')) return;
    var theme = p.theme === 'nord' && darkDisabled() ? 'daylight' : p.theme;
    setTheme(theme);
    if (typeof p.nordAccent === 'string' && p.nordAccent) set('nord_accent', p.nordAccent);
    if (typeof p.cloudyAccent === 'string' && p.cloudyAccent) set('cloudy_accent', p.cloudyAccent);
    markActiveThemeButtons(theme);
    if (typeof window.lumetRestoreAccent === 'function') window.lumetRestoreAccent(theme);
    if (typeof window.lumetApplyThemeLabel === 'function') window.lumetApplyThemeLabel(theme);
    setHostWindowTheme(theme);
  }

  function applyFontSizeChange(p) {
    if (p && typeof p.fontsize === 'string' && p.fontsize) root.setAttribute('data-fontsize', p.fontsize);
  }

  var bus = window.hostEvents;
  if (bus && typeof bus.listen === 'function') {
    try {
      Promise.resolve(bus.listen('zorvchat-theme-changed', function (e) {
        applyThemeChange(e && e.payload);
      })).catch(function () {});
      Promise.resolve(bus.listen('zorvchat-fontsize-changed', function (e) {
        applyFontSizeChange(e && e.payload);
      })).catch(function () {});
    } catch (e) {
      /* a window without the bus follows the others at its next load */
    }
  }

  window.ZC_THEMES = THEMES;
  window.applyThemeFromServer = applyThemeFromServer;
  window.initThemeSwitcher = initThemeSwitcher;
  window.applyRoomButtonShape = applyRoomButtonShape;
  window.applyRoomDesign = applyRoomDesign;
  window.applyThemeChange = applyThemeChange;
  window.lumetResetCustomColors = resetCustomColors;
  window.lumetApplyEffectMode = applyStoredEffectMode;
  window.lumetMarkThemeButtons = markActiveThemeButtons;
})();
