// The server may forbid the dark theme for everyone. Its switch is cached in local storage
// so that every window, even one without a connection, starts in an allowed theme.
(function () {
  'use strict';
  var KEY = 'lumet_dark_theme_enabled';

  function isDarkThemeDisabled() {
    try {
      return localStorage.getItem(KEY) === 'false';
    } catch (e) {
      return false;
    }
  }

  function setDarkThemeEnabledCache(value) {
    if (value !== 'true' && value !== 'false') return;
    try {
      localStorage.setItem(KEY, value);
    } catch (e) {
      /* the policy then holds for this window only */
    }
  }

  function applyDarkThemePolicyUI() {
    var off = isDarkThemeDisabled();
    var switchers = Array.prototype.slice.call(document.querySelectorAll('.status-theme-switcher'));
    var byId = document.getElementById('status-theme-switcher');
    if (byId && switchers.indexOf(byId) < 0) switchers.push(byId);
    switchers.forEach(function (el) {
      el.style.display = off ? 'none' : '';
    });
    document.querySelectorAll('.theme-btn[data-theme="nord"]').forEach(function (btn) {
      btn.classList.toggle('theme-btn-disabled', off);
      btn.title = off ? 'Disabled by admin' : '';
    });
  }

  function enforceDarkThemePolicy() {
    var root = document.documentElement;
    if (isDarkThemeDisabled() && root.getAttribute('data-theme') === 'nord') {
      if (typeof window.applyThemeFromServer === 'function') {
        window.applyThemeFromServer('daylight');
      } else {
        root.setAttribute('data-theme', 'daylight');
        try {
          localStorage.setItem('lumet_theme', 'daylight');
        } catch (e) {
          /* applied to this window only */
        }
      }
    }
    applyDarkThemePolicyUI();
  }

  window.isDarkThemeDisabled = isDarkThemeDisabled;
  window.setDarkThemeEnabledCache = setDarkThemeEnabledCache;
  window.applyDarkThemePolicyUI = applyDarkThemePolicyUI;
  window.enforceDarkThemePolicy = enforceDarkThemePolicy;
})();
