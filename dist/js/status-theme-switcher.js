// Status theme switcher and accent control: the one-click theme toggle of the home screen
// and other views, and the six accent colours per theme. Both are shared by every window
// through local storage and the "zorvchat-theme-changed" event.
(function () {
  'use strict';
  var root = document.documentElement;
  var LABELS = { nord: { label: 'Dark', icon: '❄' }, daylight: { label: 'Light', icon: '☀' } };
  var ACCENTS = [
    { id: 'teal', name: 'Teal', nord: '#3ECFAC', daylight: '#1E8A9E' },
    { id: 'blue', name: 'Blue', nord: '#4C9AFF', daylight: '#2F6FDE' },
    { id: 'violet', name: 'Violet', nord: '#9B8CFA', daylight: '#7C5CFC' },
    { id: 'rose', name: 'Rose', nord: '#FB7BA2', daylight: '#E1477B' },
    { id: 'amber', name: 'Amber', nord: '#F5B84C', daylight: '#D68A1F' },
    { id: 'slate', name: 'Slate', nord: '#A6B0C3', daylight: '#5B6779' },
  ];
  var KEYS = { nord: 'nord_accent', daylight: 'cloudy_accent' };

  // Storage through the theme start script, which every page loads first.
  var get = window.lumetStore.get;
  var set = window.lumetStore.set;
  function themeOf(t) {
    return t === 'nord' ? 'nord' : 'daylight';
  }
  function currentTheme() {
    return themeOf(root.getAttribute('data-theme'));
  }

  function hexToRgb(hex) {
    var m = /^#?([0-9a-f]{6})$/i.exec(String(hex || ''));
    if (!m) return [124, 92, 252];
    var n = parseInt(m[1], 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  function hex2(v) {
    var s = Math.max(0, Math.min(255, Math.round(v))).toString(16);
    return s.length < 2 ? '0' + s : s;
  }
  function mix(hex, target, amount) {
    return '#' + hexToRgb(hex).map(function (c) {
      return hex2(c + (target - c) * amount);
    }).join('');
  }

  // The stored accent of a theme when it is one of that theme's six, else its default.
  function storedAccent(theme) {
    var v = String(get(KEYS[theme]) || '').toLowerCase();
    for (var i = 0; i < ACCENTS.length; i++) if (ACCENTS[i][theme].toLowerCase() === v) return ACCENTS[i][theme];
    return ACCENTS[0][theme];
  }

  function broadcast() {
    var bus = window.hostEvents;
    if (!bus || typeof bus.emit !== 'function') return;
    try {
      Promise.resolve(bus.emit('zorvchat-theme-changed', {
        theme: root.getAttribute('data-theme') || 'nord',
        nordAccent: get('nord_accent'),
        cloudyAccent: get('cloudy_accent'),
      })).catch(function () {});
    } catch (e) {
      /* the other windows pick the choice up at their next load */
    }
  }

  function applyAccent(theme, colour, restoring) {
    var rgb = hexToRgb(colour);
    var alpha = theme === 'nord' ? 0.22 : 0.14;
    var light = mix(colour, 255, 0.16);
    root.style.setProperty('--accent', colour);
    root.style.setProperty('--accent-hover', light);
    root.style.setProperty('--text-link', light);
    root.style.setProperty('--accent-dim', mix(colour, 0, 0.18));
    root.style.setProperty('--accent-glow', 'rgba(' + rgb.join(', ') + ', ' + alpha + ')');
    root.style.setProperty('--accent-rgb', rgb.join(','));
    set(KEYS[theme], colour);
    document.querySelectorAll('.accent-orbit').forEach(function (orbit) {
      var hub = orbit.querySelector('.accent-hub');
      if (hub) hub.style.setProperty('--hub-color', colour);
      orbit.querySelectorAll('.accent-swatch').forEach(function (sw) {
        sw.classList.toggle('active', sw.getAttribute('data-color') === colour);
      });
    });
    if (!restoring) broadcast();
  }

  function closeRing(orbit) {
    orbit.classList.remove('open');
    var hub = orbit.querySelector('.accent-hub');
    if (hub) hub.setAttribute('aria-expanded', 'false');
  }

  function buildOrbit(orbit) {
    var hub = document.createElement('button');
    hub.type = 'button';
    hub.className = 'accent-hub';
    hub.title = 'Accent color';
    hub.setAttribute('aria-label', 'Change accent color');
    hub.setAttribute('aria-expanded', 'false');
    var ring = document.createElement('div');
    ring.className = 'accent-ring';
    var n = ACCENTS.length;
    ACCENTS.forEach(function (a, i) {
      var sw = document.createElement('button');
      sw.type = 'button';
      sw.className = 'accent-swatch';
      sw.setAttribute('data-accent', a.id);
      var angle = Math.PI * (1 - i / (n - 1));
      sw.style.setProperty('--sx', Math.round(Math.cos(angle) * 27) + 'px');
      sw.style.setProperty('--sy', Math.round(-Math.sin(angle) * 27) + 'px');
      sw.style.setProperty('--i', String(i));
      sw.addEventListener('click', function (e) {
        e.stopPropagation();
        var theme = currentTheme();
        applyAccent(theme, a[theme], false);
        closeRing(orbit);
      });
      ring.appendChild(sw);
    });
    hub.addEventListener('click', function (e) {
      e.stopPropagation();
      var open = !orbit.classList.contains('open');
      orbit.classList.toggle('open', open);
      hub.setAttribute('aria-expanded', open ? 'true' : 'false');
    });
    orbit.appendChild(hub);
    orbit.appendChild(ring);
    orbit.__zcBuilt = true;
  }

  function lumetRestoreAccent(theme) {
    theme = themeOf(theme);
    document.querySelectorAll('.accent-orbit').forEach(function (orbit) {
      if (!orbit.__zcBuilt) buildOrbit(orbit);
      orbit.style.display = 'flex';
      orbit.querySelectorAll('.accent-swatch').forEach(function (sw) {
        var a = ACCENTS.filter(function (x) {
          return x.id === sw.getAttribute('data-accent');
        })[0];
        sw.setAttribute('data-color', a[theme]);
        sw.style.background = a[theme];
        sw.title = a.name;
      });
    });
    applyAccent(theme, storedAccent(theme), true);
  }

  function switchers() {
    var list = Array.prototype.slice.call(document.querySelectorAll('.status-theme-switcher'));
    var byId = document.getElementById('status-theme-switcher');
    if (byId && list.indexOf(byId) < 0) list.push(byId);
    return list;
  }

  function lumetApplyThemeLabel(theme) {
    theme = themeOf(theme);
    var other = theme === 'nord' ? 'daylight' : 'nord';
    switchers().forEach(function (el) {
      el.setAttribute('data-active-theme', theme);
      el.textContent = LABELS[theme].icon + ' ' + LABELS[theme].label;
      el.title = 'Switch to ' + LABELS[other].label;
    });
  }

  function switchTheme(theme) {
    theme = themeOf(theme);
    if (theme === 'nord' && typeof window.isDarkThemeDisabled === 'function' && window.isDarkThemeDisabled()) {
      theme = 'daylight';
    }
    root.setAttribute('data-theme', theme);
    set('lumet_theme', theme);
    if (typeof window.lumetResetCustomColors === 'function') window.lumetResetCustomColors();
    set('lumet_effects', 'none');
    document.querySelectorAll('.zc-fx-layer').forEach(function (el) {
      el.remove();
    });
    if (typeof window.lumetMarkThemeButtons === 'function') window.lumetMarkThemeButtons(theme);
    lumetApplyThemeLabel(theme);
    lumetRestoreAccent(theme);
    broadcast();
  }

  // Switchers drawn later by a view work through one listener on the document.
  document.addEventListener('click', function (e) {
    var t = e.target;
    var sw = t && t.closest ? t.closest('.status-theme-switcher, #status-theme-switcher') : null;
    if (sw) {
      switchTheme(currentTheme() === 'nord' ? 'daylight' : 'nord');
      return;
    }
    document.querySelectorAll('.accent-orbit.open').forEach(function (orbit) {
      if (!orbit.contains(t)) closeRing(orbit);
    });
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') document.querySelectorAll('.accent-orbit.open').forEach(closeRing);
  });

  function start() {
    var stored = get('lumet_theme');
    if (stored !== 'nord' && stored !== 'daylight') switchTheme('daylight');
    var theme = currentTheme();
    lumetApplyThemeLabel(theme);
    lumetRestoreAccent(theme);
    // Every start re-announces the shared choice once.
    broadcast();
    if (typeof window.applyDarkThemePolicyUI === 'function') window.applyDarkThemePolicyUI();
  }

  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start);

  window.lumetRestoreAccent = lumetRestoreAccent;
  window.lumetApplyThemeLabel = lumetApplyThemeLabel;
  window.zorvchatBroadcastTheme = broadcast;
  window.lumetSwitchTheme = switchTheme;
  window.ZC_ACCENTS = ACCENTS;
})();
