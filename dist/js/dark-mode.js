// Contrast guard of the dark theme: inline text colours chosen for a light background (chat
// colours, pasted rich text) would vanish on the dark palette, so they are lightened while
// the dark theme is on and put back when it is left.
(function () {
  'use strict';
  var root = document.documentElement;
  var ATTR = 'data-dm-color';
  var pending = new Set();
  var scheduled = false;

  function parseColor(text) {
    var m = /rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:[,\s/]+([\d.]+%?))?\s*\)/i.exec(String(text || ''));
    if (!m) return null;
    var a = m[4] === undefined ? 1 : (m[4].slice(-1) === '%' ? parseFloat(m[4]) / 100 : parseFloat(m[4]));
    return { r: +m[1], g: +m[2], b: +m[3], a: a };
  }

  function channel(v) {
    v /= 255;
    return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
  }
  function luminance(c) {
    return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  }

  function rgbToHsl(c) {
    var r = c.r / 255, g = c.g / 255, b = c.b / 255;
    var max = Math.max(r, g, b), min = Math.min(r, g, b);
    var l = (max + min) / 2, h = 0, s = 0;
    if (max !== min) {
      var d = max - min;
      s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
      if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
      else if (max === g) h = (b - r) / d + 2;
      else h = (r - g) / d + 4;
      h /= 6;
    }
    return { h: h, s: s, l: l };
  }
  function hue(p, q, t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  }
  function hslToRgb(h, s, l) {
    if (s === 0) {
      var v = Math.round(l * 255);
      return { r: v, g: v, b: v };
    }
    var q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    var p = 2 * l - q;
    return {
      r: Math.round(hue(p, q, h + 1 / 3) * 255),
      g: Math.round(hue(p, q, h) * 255),
      b: Math.round(hue(p, q, h - 1 / 3) * 255),
    };
  }

  // Purple name colours are the service's own and stay as they are.
  function exempt(c) {
    if (c.r === 139 && c.g === 0 && (c.b === 249 || c.b === 250)) return true;
    return c.r >= 112 && c.r <= 127 && c.g <= 127 && c.b >= 192;
  }

  function gradientLuminance(image) {
    var found = String(image).match(/rgba?\([^)]*\)/gi) || [];
    var sum = 0, n = 0;
    found.forEach(function (t) {
      var c = parseColor(t);
      if (c && c.a >= 0.6) {
        sum += luminance(c);
        n++;
      }
    });
    return n ? sum / n : null;
  }

  // The luminance of what the text stands on, or null when it stands on a picture.
  function backgroundLuminance(el) {
    for (var node = el; node && node !== document.body && node.nodeType === 1; node = node.parentElement) {
      var cs = getComputedStyle(node);
      var image = cs.backgroundImage;
      if (image && image !== 'none') {
        if (/url\(/i.test(image)) return null;
        var g = gradientLuminance(image);
        if (g !== null) return g;
      }
      var bg = parseColor(cs.backgroundColor);
      if (bg && bg.a >= 0.6) return luminance(bg);
    }
    var body = document.body ? parseColor(getComputedStyle(document.body).backgroundColor) : null;
    return luminance(body && body.a >= 0.6 ? body : { r: 20, g: 24, b: 48 });
  }

  function lighten(c) {
    var hsl = rgbToHsl(c);
    var s = Math.min(hsl.s, 0.75);
    var l = hsl.l;
    var out = hslToRgb(hsl.h, s, l);
    while (luminance(out) < 0.2 && l < 1) {
      l = Math.min(1, l + 0.02);
      out = hslToRgb(hsl.h, s, l);
    }
    return out;
  }

  function check(el) {
    if (!el.isConnected || root.getAttribute('data-theme') !== 'nord') return;
    var inline = el.style.getPropertyValue('color');
    if (!inline) return;
    var remembered = el.getAttribute(ATTR);
    if (remembered && remembered.split('|')[1] === inline) return;
    var cs = getComputedStyle(el);
    var fill = cs.webkitTextFillColor;
    if (fill && /transparent|rgba\([^)]*,\s*0\)/.test(fill)) return;
    var c = parseColor(cs.color);
    if (!c || c.a < 0.4 || luminance(c) >= 0.2 || exempt(c)) return;
    var bg = backgroundLuminance(el);
    if (bg === null || bg > 0.18) return;
    var n = lighten(c);
    var next = 'rgb(' + n.r + ', ' + n.g + ', ' + n.b + ')';
    el.style.setProperty('color', next, el.style.getPropertyPriority('color'));
    el.setAttribute(ATTR, inline + '|' + el.style.getPropertyValue('color'));
  }

  function restoreAll() {
    document.querySelectorAll('[' + ATTR + ']').forEach(function (el) {
      var parts = el.getAttribute(ATTR).split('|');
      if (el.style.getPropertyValue('color') === parts[1]) {
        el.style.setProperty('color', parts[0], el.style.getPropertyPriority('color'));
      }
      el.removeAttribute(ATTR);
    });
  }

  function flush() {
    scheduled = false;
    var list = Array.from(pending);
    pending.clear();
    list.forEach(check);
  }
  function schedule(el) {
    pending.add(el);
    if (scheduled) return;
    scheduled = true;
    if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(flush, { timeout: 200 });
    else setTimeout(flush, 200);
  }
  function scan(node) {
    if (!node || node.nodeType !== 1) return;
    if (node.hasAttribute('style')) schedule(node);
    node.querySelectorAll('[style]').forEach(schedule);
  }

  var lastTheme = root.getAttribute('data-theme');
  function onThemeChange() {
    var theme = root.getAttribute('data-theme');
    if (theme === lastTheme) return;
    lastTheme = theme;
    if (theme === 'nord') scan(document.body);
    else restoreAll();
  }

  new MutationObserver(function (records) {
    if (root.getAttribute('data-theme') !== 'nord') return;
    records.forEach(function (r) {
      if (r.type === 'attributes') schedule(r.target);
      else r.addedNodes.forEach(scan);
    });
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['style'] });
  new MutationObserver(onThemeChange).observe(root, { attributes: true, attributeFilter: ['data-theme'] });

  if (root.getAttribute('data-theme') === 'nord') scan(document.body);
  window.zcDarkModeGuard = { scan: function () { scan(document.body); }, restore: restoreAll };
})();
