// The colour studio: name colour plans in the shop, the Color Studio dialog, and the gradient
// sheet that turns names painted in a signature colour into gradient text. Publishes
// ZCColorStudio (called with the client's host object) and ZCNameGradients.
(function () {
  'use strict';

  var HEX = /^#[0-9a-f]{6}$/i;
  var CLASSIC = ['#FF0000', '#FF7F00', '#FFFF00', '#00FF00', '#0000FF', '#4B0082', '#9400D3'];
  var VIVID = ['#F03E3E', '#F76707', '#F59F00', '#37B24D', '#1C7ED6', '#7048E8', '#D6336C'];
  var CLASSIC_PAINT = '#8B00FA';
  var BACKGROUNDS = [['Chat', '#D4D0CA'], ['Room window', '#E1DFDC']];

  function hex2(n) { return (n < 16 ? '0' : '') + n.toString(16).toUpperCase(); }
  function up(c) { return String(c).toUpperCase(); }
  function clamp01(x) { return Math.min(1, Math.max(0, x)); }
  function rgbOf(hex) { return [1, 3, 5].map(function (i) { return parseInt(hex.slice(i, i + 2), 16); }); }

  function signatureColor(userId, animated) {
    var s = Number(userId) & 0xffff;
    return '#' + hex2(112 + (s >> 12)) + hex2(((s >> 6) & 63) + (animated ? 64 : 0)) + hex2(192 + (s & 63));
  }
  function isAnimatedSignature(hex) {
    if (!HEX.test(hex)) return false;
    var c = rgbOf(hex);
    return c[0] >= 112 && c[0] <= 127 && c[1] >= 64 && c[1] <= 127 && c[2] >= 192;
  }

  function luminance(hex) {
    var c = rgbOf(hex).map(function (v) {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  }
  function contrast(a, b) {
    var x = luminance(a), y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }
  function readable(hex) {
    return BACKGROUNDS.every(function (bg) { return contrast(hex, bg[1]) >= 3; });
  }

  // The colours the server paints gradient and rainbow names with; nobody picks them as a plain
  // colour, so the picker steers clear of them.
  function reservedColor(hex) {
    if (!HEX.test(hex)) return false;
    if (up(hex) === '#8B00F9' || up(hex) === CLASSIC_PAINT) return true;
    var c = rgbOf(hex);
    return c[0] >= 112 && c[0] <= 127 && c[1] <= 127 && c[2] >= 192;
  }

  function hsvToHex(h, s, v) {
    h = ((h % 360) + 360) % 360;
    var c = v * s, x = c * (1 - Math.abs(((h / 60) % 2) - 1)), m = v - c;
    var rgb = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
    return '#' + rgb.map(function (n) { return hex2(Math.round((n + m) * 255)); }).join('');
  }
  function hexToHsv(hex) {
    var c = rgbOf(hex).map(function (n) { return n / 255; });
    var max = Math.max(c[0], c[1], c[2]), d = max - Math.min(c[0], c[1], c[2]);
    var h = 0;
    if (d) {
      if (max === c[0]) h = 60 * (((c[1] - c[2]) / d + 6) % 6);
      else if (max === c[1]) h = 60 * ((c[2] - c[0]) / d + 2);
      else h = 60 * ((c[0] - c[1]) / d + 4);
    }
    return { h: h, s: max ? d / max : 0, v: max };
  }

  // The highest brightness of a hue and saturation that is still readable on both backgrounds.
  function readableLimit(h, s) {
    if (readable(hsvToHex(h, s, 1))) return 1;
    var lo = 0, hi = 1;
    for (var i = 0; i < 18; i++) {
      var mid = (lo + hi) / 2;
      if (readable(hsvToHex(h, s, mid))) lo = mid;
      else hi = mid;
    }
    return lo;
  }

  // The same hue and saturation just below the readable limit. Rounding to hex can step back over
  // the limit, and the result may fall among the reserved colours: both go a little darker.
  function makeReadable(hex) {
    if (!HEX.test(hex) || (readable(hex) && !reservedColor(hex))) return HEX.test(hex) ? up(hex) : null;
    var c = hexToHsv(hex);
    var v = readableLimit(c.h, c.s) - 0.005;
    var out = hsvToHex(c.h, c.s, Math.max(0, v));
    while ((!readable(out) || reservedColor(out)) && v > 0) {
      v -= 0.005;
      out = hsvToHex(c.h, c.s, Math.max(0, v));
    }
    return out;
  }

  // A random hue, fairly saturated, a little below the readable limit; never a reserved colour.
  function surpriseColor(random) {
    random = random || Math.random;
    var out;
    for (var i = 0; i < 20; i++) {
      var h = random() * 360, s = 0.55 + random() * 0.4;
      out = hsvToHex(h, s, Math.max(0.2, readableLimit(h, s) - 0.01 - random() * 0.25));
      if (!reservedColor(out)) break;
    }
    return out;
  }

  // "GRADIENT:" and 7 hex colours (blanks allowed, case ignored), else null.
  function gradientStops(value) {
    if (typeof value !== 'string' || value.indexOf('GRADIENT:') !== 0) return null;
    var stops = value.slice(9).split(',').map(function (s) { return s.trim(); });
    if (stops.length !== 7 || !stops.every(function (s) { return HEX.test(s); })) return null;
    return stops.map(up);
  }

  // ---- the gradient sheet -------------------------------------------------------------------

  var map = {};
  map[CLASSIC_PAINT] = CLASSIC;

  // Every way an inline style can set `color` to the hex colour, as a list of selectors.
  function selectorsFor(hex) {
    var rgb = rgbOf(hex);
    var out = [];
    ['color:' + hex, 'color: ' + hex].forEach(function (f) {
      out.push('[style^="' + f + '" i]', '[style*=";' + f + '" i]', '[style*=" ' + f + '" i]');
    });
    out.push('[style*="color: rgb(' + rgb.join(', ') + ')"]', '[style*="color:rgb(' + rgb.join(',') + ')"]');
    return out;
  }
  // Under a root class, and above the page's performance mode rule that stops every animation
  // (its chain of :not() outweighs any class selector; an id inside :not() outweighs it).
  function under(cls, selectors) { return selectors.map(function (s) { return 'html' + cls + ' ' + s + ':not(#zc-none)'; }).join(','); }

  function rebuild() {
    if (typeof document === 'undefined') return;
    var el = document.getElementById('zc-name-gradients');
    if (!el) {
      el = document.createElement('style');
      el.id = 'zc-name-gradients';
      document.head.appendChild(el);
    }
    var css = '@keyframes zc-rainbow-name{to{background-position:-200% 0}}' +
      '.cs-preview-flow{background:linear-gradient(90deg,' + VIVID.join(',') + ',' + VIVID[0] + ');background-size:200% 100%;' +
      '-webkit-background-clip:text;background-clip:text;color:transparent!important;animation:zc-rainbow-name 6s linear infinite}';
    Object.keys(map).forEach(function (c) {
      var stops = map[c];
      var animated = isAnimatedSignature(c);
      var bg = animated ? stops.concat([stops[0]]) : stops;
      var sel = selectorsFor(c);
      css += sel.join(',') + '{background-image:linear-gradient(90deg,' + bg.join(',') + ');-webkit-background-clip:text;' +
        'background-clip:text;-webkit-text-fill-color:transparent;color:transparent' +
        (animated ? ';background-size:200% 100%;animation:zc-rainbow-name 6s linear infinite' : '') + '}';
      if (animated) {
        css += '@media (prefers-reduced-motion:no-preference){' + under('.perf-mode', sel) +
          '{animation:zc-rainbow-name 6s linear infinite!important}}' +
          under('.zc-idle', sel) + '{animation-play-state:paused!important}' +
          '@media (prefers-reduced-motion:reduce){' + sel.join(',') + '{animation:none}}';
      }
    });
    el.textContent = css;
  }

  function validStops(stops) {
    return Array.isArray(stops) && stops.length === 7 && stops.every(function (s) { return HEX.test(s); });
  }

  var ZCNameGradients = {
    set: function (color, stops) {
      if (!HEX.test(color) || up(color) === CLASSIC_PAINT) return;
      if (validStops(stops)) map[up(color)] = stops.map(up);
      else delete map[up(color)];
      rebuild();
    },
    setAll: function (all) {
      Object.keys(map).forEach(function (c) { if (c !== CLASSIC_PAINT) delete map[c]; });
      Object.keys(all || {}).forEach(function (c) {
        if (HEX.test(c) && up(c) !== CLASSIC_PAINT && validStops(all[c])) map[up(c)] = all[c].map(up);
      });
      rebuild();
    },
    onSubUpdated: function (p) {
      if (!p || p.userId === undefined) return;
      var plain = signatureColor(p.userId, false), animated = signatureColor(p.userId, true);
      var useAnimated = typeof p.subColor === 'string' && up(p.subColor) === animated;
      var off = useAnimated ? plain : animated, on = useAnimated ? animated : plain;
      delete map[off];
      if (validStops(p.nameGradient) && typeof p.subColor === 'string' && up(p.subColor) === on) map[on] = p.nameGradient.map(up);
      else delete map[on];
      rebuild();
    },
    get map() { return map; },
  };

  // ---- the studio ----------------------------------------------------------------------------

  var state = { tier: null, color: null, recent: [] };
  var awaitingPurchase = false;

  function catalogList(h, cat) {
    var c = h._serviceCatalog || {};
    return (Array.isArray(c[cat]) ? c[cat] : []).filter(function (t) { return t && t.active !== false && (cat !== 'user' || t.active); });
  }
  function sorted(list) {
    return list.slice().sort(function (a, b) { return (Number(a.sortOrder) || 0) - (Number(b.sortOrder) || 0); });
  }
  function active(st) {
    return !!(st && st.tier && (!st.expires_at || Date.parse(st.expires_at) > Date.now()));
  }
  function subActive(sub) {
    return !!(sub && sub.tier && (!sub.expires_at || Date.parse(sub.expires_at) > Date.now()));
  }
  function rankOf(h, cat, id) {
    var i = sorted(catalogList(h, cat)).findIndex(function (t) { return t.id === id; });
    return i < 0 ? -1 : i + (cat === 'namecolor' ? 1000 : 0);
  }
  function bestHolding(h) {
    var best = null;
    if (subActive(h._mySubscription)) best = { cat: 'user', id: h._mySubscription.tier, rank: rankOf(h, 'user', h._mySubscription.tier) };
    if (active(state)) {
      var r = rankOf(h, 'namecolor', state.tier);
      if (!best || r > best.rank) best = { cat: 'namecolor', id: state.tier, rank: r };
    }
    return best;
  }
  function nameOf(h, cat, id) {
    var t = catalogList(h, cat).find(function (x) { return x.id === id; });
    return (t && t.name) || id;
  }
  function paintColor(h, value, animate) {
    var id = h.user && h.user.id;
    if (value === 'RAINBOW') return animate ? signatureColor(id, true) : '#8B00F9';
    if (value === 'RAINBOW_CLASSIC') return animate ? signatureColor(id, true) : CLASSIC_PAINT;
    if (gradientStops(value)) return signatureColor(id, !!animate);
    return HEX.test(value) ? up(value) : null;
  }
  function esc(h, s) { return h._escapeHtml(s == null ? '' : String(s)); }
  function shortDate(iso) {
    var d = new Date(iso);
    return isNaN(d) ? '' : d.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' });
  }
  var PERKS = [['featureYtmusic', '🎵 Music'], ['featureKaraoke', '🎤 Karaoke'], ['featureScreenshare', '🖥️ Share screen'], ['featureImage', '🖼️ Send images/GIFs']];
  function perksOf(t) {
    var out = [];
    var n = Number(t.roomOwnerLimit) || 1;
    out.push(n >= 999999 ? '🏠 Join or own unlimited rooms' : '🏠 Join or own up to ' + n + ' room' + (n === 1 ? '' : 's') + ' at once');
    if (t.nicknameCharLimit) out.push('✏️ Custom nickname (up to ' + t.nicknameCharLimit + ' characters)');
    PERKS.forEach(function (p) { if (t[p[0]]) out.push(p[1]); });
    return out;
  }

  var ZCColorStudio = {
    signatureColor: signatureColor,
    contrast: contrast,
    readable: readable,
    gradientStops: gradientStops,
    reservedColor: reservedColor,
    hsvToHex: hsvToHex,
    hexToHsv: hexToHsv,
    readableLimit: readableLimit,
    makeReadable: makeReadable,
    surpriseColor: surpriseColor,

    _onMyNameColor: function (h, st) {
      var before = this._ncPerkTier(h);
      var prevTier = state.tier;
      state = st && typeof st === 'object' ? st : { tier: null, color: null, recent: [] };
      h._refreshServicesModal();
      if (this._ncPerkTier(h) !== before) h._ncOnPerksChanged();
      h._ncOnMyColorChanged();
      if (!active(state)) closeStudio();
      if (awaitingPurchase && state.tier && state.tier !== prevTier) {
        awaitingPurchase = false;
        var self = this;
        setTimeout(function () { self._openColorStudio(h); }, 250);
      }
    },
    _ncOnSubUpdated: function (h, p) {
      if (!p || p.subColor) return;
      var id = String(p.userId).replace(/["\\]/g, '');
      var els = document.querySelectorAll('.message[data-user-id="' + id + '"] .message-author, .dm-float-msg-wrap[data-user-id="' + id + '"] .dm-float-msg-name');
      for (var i = 0; i < els.length; i++) els[i].style.color = h._getUserColor(null, p.userId, h.user && String(h.user.id) === id ? h.user : null);
      if (h.user && String(h.user.id) === id) {
        var cur = document.getElementById('current-user');
        if (cur) cur.style.color = h._getUserColor(null, p.userId, h.user);
      }
    },
    _ncActive: function () { return active(state) ? state : null; },
    _ncMyPaintColor: function (h) {
      if (active(state) && state.color) return paintColor(h, state.color, state.animate);
      if (h.user && HEX.test(h.user.subColor)) return h.user.subColor;
      var sub = h._mySubscription;
      return sub && HEX.test(sub.color) ? sub.color : null;
    },
    _ncPerkTier: function (h) {
      var users = sorted(catalogList(h, 'user'));
      var idx = function (id) { return users.findIndex(function (t) { return t.id === id; }); };
      var own = subActive(h._mySubscription) ? h._mySubscription.tier : null;
      var perk = active(state) ? state.perkTier : null;
      if (!own) return perk || null;
      if (!perk) return own;
      return idx(perk) > idx(own) ? perk : own;
    },
    _ncLadder: function (h, category, id) {
      var best = bestHolding(h);
      if (!best) return { state: 'open', label: '' };
      if (best.cat === category && best.id === id) return { state: 'mine', label: '' };
      if (rankOf(h, category, id) > best.rank) return { state: 'upgrade', label: '' };
      return { state: 'locked', label: 'You have ' + nameOf(h, best.cat, best.id) };
    },
    _ncTierCardsHtml: function (h, o) {
      var self = this;
      var bal = Number(o && o.balance) || 0;
      return sorted(catalogList(h, 'namecolor')).map(function (t) {
        var cost = Number(t.cost_zc) || 0;
        var color = HEX.test(t.color) ? t.color : '#4338CA';
        var palette = (Array.isArray(t.palette) ? t.palette : []).filter(function (c) { return HEX.test(c); }).slice(0, 12);
        var free = t.freePick !== false;
        var swatches = (free ? '<span class="nc-swatch nc-rainbow"></span>' : '') + palette.map(function (c) {
          return '<span class="nc-swatch" style="background:' + c + '"></span>';
        }).join('');
        var perk = t.perkTier ? catalogList(h, 'user').find(function (u) { return u.id === t.perkTier; }) : null;
        var mine = active(state) && state.tier === t.id;
        var ladder = self._ncLadder(h, 'namecolor', t.id);
        var btn;
        var data = ' data-tier="' + esc(h, t.id) + '" data-sub-type="namecolor" data-base-cost="' + cost + '" data-months="1"';
        if (!o || !o.enabled) btn = '<button type="button" class="svc-tier-btn" disabled>Unavailable</button>';
        else if (ladder.state === 'locked') btn = '<button type="button" class="svc-tier-btn" disabled title="Only a higher tier can replace your current one">🔒 ' + esc(h, ladder.label) + '</button>';
        else if (mine) btn = '<button type="button" class="svc-tier-btn svc-tier-btn-pay nc-pay nc-outline"' + data + ' data-action-label="Extend">Extend · ' + cost + ' ZC</button>';
        else if (bal >= cost * 100) btn = '<button type="button" class="svc-tier-btn svc-tier-btn-pay nc-pay" style="background:' + color + '"' + data + ' data-action-label="' + (ladder.state === 'upgrade' ? 'Upgrade' : 'Get') + '">' + cost + ' ZC</button>';
        else btn = '<button type="button" class="svc-tier-btn" disabled>Need ' + cost + ' ZC — Balance: ' + Math.floor(bal / 100) + ' ZC</button><button type="button" class="svc-wallet-cashin-btn">🪙 Top Up</button>';
        return '<div class="svc-tier-card nc-tier-card" data-base-cost="' + cost + '" data-nc-tier="' + esc(h, t.id) + '">' +
          '<div class="nc-head" style="background:' + color + '22"><span class="nc-badge">' + (free ? '🌈' : '🎨') + '</span> <b>' + esc(h, t.name || t.id) + '</b> ' +
          '<span class="nc-count">' + (free ? 'Any color' : palette.length + ' colors') + '</span></div>' +
          '<div class="nc-swatches">' + swatches + '</div>' +
          (perk ? '<div class="nc-perk">👑 Includes all ' + esc(h, perk.name || perk.id) + ' privileges</div><ul class="nc-perks">' + perksOf(perk).map(function (x) { return '<li>' + esc(h, x) + '</li>'; }).join('') + '</ul>' : '') +
          '<div class="nc-desc">' + esc(h, t.description || '') + '</div>' +
          (mine ? '<div class="nc-active">✓ Active' + (state.expires_at ? ' — expires ' + esc(h, shortDate(state.expires_at)) : '') + '</div>' : '') +
          '<div class="nc-price">' + cost + ' ZC/mo</div><div class="nc-actions">' + btn + '</div></div>';
      }).join('');
    },
    _ncServicesPanelHtml: function (h) {
      if (!active(state) || !catalogList(h, 'namecolor').length) return '';
      var c = state.color;
      var name = (h.user && (h.user.displayName || h.user.username)) || '';
      var paint = paintColor(h, c, state.animate) || '';
      var what = c === 'RAINBOW' ? 'Your color · 🌈 Rainbow' : c === 'RAINBOW_CLASSIC' ? 'Your color · 🌈 Classic rainbow'
        : gradientStops(c) ? 'Your color · ✨ Custom 7-color gradient' : HEX.test(c) ? 'Your color · ' + up(c) : 'No color picked yet — choose one!';
      return '<div class="nc-panel"><div class="nc-panel-title">🎨 Custom Name Color</div>' +
        '<div class="nc-panel-name"' + (paint ? ' style="color:' + paint + '"' : '') + '>' + esc(h, name) + '</div>' +
        '<div class="nc-panel-what">' + esc(h, what) + (state.expires_at ? ' · active until ' + esc(h, shortDate(state.expires_at)) : '') + '</div>' +
        '<button type="button" class="nc-open-studio">🎨 ' + (c ? 'Change color' : 'Pick my color') + '</button></div>';
    },
    _ncBindServicesPanel: function (h, root) {
      if (!root) return;
      var self = this;
      var cards = root.querySelectorAll('.nc-tier-card');
      var apex = catalogList(h, 'user').find(function (t) { return t.id === 'apex'; });
      if (apex && cards.length) {
        var anchor = Array.prototype.find.call(root.querySelectorAll('.svc-tier-card'), function (c) {
          return !c.classList.contains('nc-tier-card') && (c.textContent || '').indexOf(apex.name) >= 0;
        });
        if (anchor) for (var i = cards.length - 1; i >= 0; i--) anchor.after(cards[i]);
      }
      root.querySelectorAll('.nc-open-studio').forEach(function (b) { b.addEventListener('click', function () { self._openColorStudio(h); }); });
      root.querySelectorAll('.nc-pay').forEach(function (b) { b.addEventListener('click', function () { awaitingPurchase = true; }, true); });
    },
    _openColorStudio: function (h) { openStudio(h); },
  };

  // ---- the dialog ----------------------------------------------------------------------------

  function closeStudio() {
    var o = document.getElementById('color-studio-overlay');
    if (o) o.remove();
    document.removeEventListener('keydown', onKey, true);
  }
  function onKey(e) { if (e.key === 'Escape') closeStudio(); }

  function openStudio(h) {
    if (!active(state)) {
      if (h.socket) h.socket.emit('get-my-namecolor');
      return;
    }
    closeStudio();
    var free = state.freePick !== false;
    var palette = (Array.isArray(state.palette) ? state.palette : []).filter(function (c) { return HEX.test(c); }).map(up);
    var recents = (Array.isArray(state.recent) ? state.recent : []).filter(function (c) { return HEX.test(c) && (free || palette.indexOf(up(c)) >= 0); }).map(up);
    var tier = catalogList(h, 'namecolor').find(function (t) { return t.id === state.tier; }) || {};
    var tierName = tier.name || 'Custom Name Color';
    var name = (h.user && (h.user.displayName || h.user.username)) || '';

    var saved = state.color === 'RAINBOW' || state.color === 'RAINBOW_CLASSIC' ? state.color
      : gradientStops(state.color) ? 'GRADIENT:' + gradientStops(state.color).join(',') : HEX.test(state.color) ? up(state.color) : null;
    var choice = saved;
    var working = (gradientStops(saved) || CLASSIC).slice();
    var custom = free && !!gradientStops(saved);
    var stop = 0;
    var start = HEX.test(saved) ? saved : gradientStops(saved) ? working[0] : palette[0] || (HEX.test(tier.color) ? up(tier.color) : '#4338CA');
    var hsv = hexToHsv(start);
    var shadedHue = null;

    var node = function (tag, cls, text) {
      var e = document.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    };
    var button = function (cls, text, onClick) {
      var b = node('button', cls, text);
      b.type = 'button';
      if (onClick) b.addEventListener('click', onClick);
      return b;
    };

    var overlay = node('div', 'color-studio-overlay');
    overlay.id = 'color-studio-overlay';
    overlay.style.zIndex = String(h._getMaxFloatModalZ() + 1000);
    var box = node('div', 'color-studio');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-label', 'Color Studio');
    overlay.appendChild(box);

    var head = node('div', 'cs-head');
    head.append(node('span', 'cs-title', 'Color Studio'),
      node('span', 'cs-sub', tierName + ' · ' + (free ? 'any color' : 'curated palette') + ' · change any time'),
      button('cs-close', '×', closeStudio));
    head.lastChild.setAttribute('aria-label', 'Close');

    var previews = node('div', 'cs-previews');
    var labels = [];
    BACKGROUNDS.forEach(function (bg) {
      var p = node('div', 'cs-preview');
      p.style.background = bg[1];
      var top = node('div', 'cs-preview-top');
      var n = node('span', 'cs-preview-name', name);
      top.append(node('span', 'cs-preview-avatar', (name[0] || '?').toUpperCase()), n, node('span', 'cs-preview-time', 'now'));
      var l = node('span', 'cs-preview-label');
      p.append(node('span', 'cs-preview-bg', bg[0]), top, node('span', 'cs-preview-msg', 'Loving my new color ✨'), l);
      labels.push({ bg: bg[1], name: n, label: l });
      previews.appendChild(p);
    });

    var hex = node('input', 'cs-hex');
    hex.maxLength = 7;
    hex.placeholder = '#RRGGBB';
    hex.setAttribute('aria-label', 'Hex color');
    hex.spellcheck = false;
    var warn = node('div', 'cs-warn');
    var warnText = node('span', 'cs-warn-text');
    var readableBtn = button('cs-make-readable', 'Make readable', function () {
      if (!HEX.test(choice)) return;
      var c = makeReadable(choice);
      if (c && c !== choice) pick(c);
    });
    warn.append(warnText, readableBtn);
    var status = node('div', 'cs-status');
    status.setAttribute('role', 'status');
    var saveBtn = button('cs-save', 'Save color', function () { save(choice); });
    var reset = button('cs-reset', 'Reset', function () { save(null); });
    reset.title = subActive(h._mySubscription) ? 'Go back to your tier color' : 'Go back to the default color';
    var cancel = button('cs-cancel', 'Cancel', closeStudio);

    // What the picker edits now: the selected stop of the custom gradient, else the plain colour.
    function edited() { return custom ? working[stop] : HEX.test(choice) ? choice : hsvToHex(hsv.h, hsv.s, hsv.v); }
    function gradientValue() { return 'GRADIENT:' + working.join(','); }

    // A colour from any control. `fromPicker` keeps the square's own position (no rounding drift);
    // `source` is left alone so that typing is not overwritten.
    function pick(value, fromPicker, source) {
      if (!HEX.test(value)) return;
      value = up(value);
      if (!free && palette.indexOf(value) < 0) return;
      if (custom) {
        working[stop] = value;
        choice = gradientValue();
      } else {
        choice = value;
      }
      if (!fromPicker) {
        var next = hexToHsv(value);
        if (next.s === 0 || next.v === 0) next.h = hsv.h;
        if (next.v === 0) next.s = hsv.s;
        hsv = next;
      }
      update(source);
    }
    function choose(value) {
      custom = value === 'custom';
      choice = custom ? gradientValue() : value;
      if (custom) hsv = hexToHsv(working[stop]);
      update();
    }

    function swatchRow(title, list, cls) {
      var row = node('div', 'cs-row ' + cls);
      row.appendChild(node('div', 'cs-row-title', title));
      var wrap = node('div', 'cs-swatches');
      list.forEach(function (c) {
        var b = button('cs-swatch', undefined, function () { pick(c); });
        b.dataset.color = c;
        b.title = c;
        b.setAttribute('aria-label', c);
        b.style.background = c;
        wrap.appendChild(b);
      });
      row.appendChild(wrap);
      return row;
    }

    var picker = node('div', 'cs-picker');
    var square, thumb, shade, hue, chip, gradButtons = [], stopButtons = [];
    if (free) {
      square = node('div', 'cs-sv');
      square.tabIndex = 0;
      square.setAttribute('role', 'slider');
      square.setAttribute('aria-label', 'Saturation and brightness');
      square.setAttribute('aria-valuemin', '0');
      square.setAttribute('aria-valuemax', '100');
      shade = node('canvas', 'cs-sv-shade');
      shade.width = 120;
      shade.height = 100;
      thumb = node('span', 'cs-sv-thumb');
      square.append(shade, thumb);
      var fromPointer = function (e) {
        var r = square.getBoundingClientRect();
        hsv = { h: hsv.h, s: clamp01((e.clientX - r.left) / r.width), v: clamp01(1 - (e.clientY - r.top) / r.height) };
        pick(hsvToHex(hsv.h, hsv.s, hsv.v), true);
      };
      square.addEventListener('pointerdown', function (e) {
        if (e.button !== 0) return;
        square.focus();
        if (square.setPointerCapture) square.setPointerCapture(e.pointerId);
        fromPointer(e);
        e.preventDefault();
      });
      square.addEventListener('pointermove', function (e) {
        if (square.hasPointerCapture && square.hasPointerCapture(e.pointerId)) fromPointer(e);
      });
      square.addEventListener('keydown', function (e) {
        var step = e.shiftKey ? 0.1 : 0.02;
        var d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] }[e.key];
        if (!d) return;
        e.preventDefault();
        // Rounded, so that ten small steps land where ten steps should.
        hsv = { h: hsv.h, s: clamp01(Math.round((hsv.s + d[0]) * 1000) / 1000), v: clamp01(Math.round((hsv.v + d[1]) * 1000) / 1000) };
        pick(hsvToHex(hsv.h, hsv.s, hsv.v), true);
      });
      hue = node('input', 'cs-hue');
      hue.type = 'range';
      hue.min = '0';
      hue.max = '359';
      hue.step = '1';
      hue.setAttribute('aria-label', 'Hue');
      hue.addEventListener('input', function () {
        hsv = { h: Number(hue.value), s: hsv.s, v: hsv.v };
        pick(hsvToHex(hsv.h, hsv.s, hsv.v), true);
      });
      chip = node('span', 'cs-chip');
      chip.setAttribute('aria-hidden', 'true');
      var tools = node('div', 'cs-row cs-tools');
      tools.append(chip, hex);
      if (typeof window !== 'undefined' && typeof window.EyeDropper === 'function') {
        var dropper = button('cs-eyedropper', '💧', function () {
          new window.EyeDropper().open().then(function (r) { if (r && HEX.test(r.sRGBHex)) pick(r.sRGBHex); }, function () {});
        });
        dropper.title = 'Pick a color from the screen';
        dropper.setAttribute('aria-label', 'Pick a color from the screen');
        tools.appendChild(dropper);
      }
      tools.appendChild(button('cs-surprise', 'Surprise me', function () { pick(surpriseColor()); }));
      picker.append(square, hue, tools,
        node('div', 'cs-hint', 'Shaded area = light colors that may be hard to read on the chat background (still allowed).'));

      var grad = node('div', 'cs-row cs-gradients');
      grad.appendChild(node('div', 'cs-row-title', state.animate ? 'Animated gradient' : 'Gradient'));
      [['Classic', 'RAINBOW_CLASSIC'], ['Vivid', 'RAINBOW'], ['✏️ Custom', 'custom']].forEach(function (g) {
        var b = button('cs-grad', g[0], function () {
          // Pressed again, a gradient gives way to the plain colour the picker shows.
          if ((g[1] === 'custom' && custom) || (g[1] !== 'custom' && choice === g[1])) {
            custom = false;
            choice = hsvToHex(hsv.h, hsv.s, hsv.v);
            return update();
          }
          choose(g[1]);
        });
        b.dataset.value = g[1];
        gradButtons.push(b);
        grad.appendChild(b);
      });
      var stops = node('div', 'cs-stops');
      stops.setAttribute('role', 'group');
      stops.setAttribute('aria-label', 'Gradient stops');
      working.forEach(function (_, i) {
        var b = button('cs-stop', String(i + 1), function () {
          stop = i;
          if (!custom) choose('custom');
          else {
            hsv = hexToHsv(working[i]);
            update();
          }
        });
        b.dataset.stop = String(i);
        b.setAttribute('aria-label', 'Stop ' + (i + 1));
        stopButtons.push(b);
        stops.appendChild(b);
      });
      var move = function (d) {
        var j = stop + d;
        if (j < 0 || j >= working.length) return;
        var t = working[j];
        working[j] = working[stop];
        working[stop] = t;
        stop = j;
        choose('custom');
      };
      var edit = node('div', 'cs-stop-tools');
      edit.append(
        button('cs-stop-left', '◀', function () { move(-1); }),
        button('cs-stop-right', '▶', function () { move(1); }),
        button('cs-reverse', 'Reverse', function () {
          working.reverse();
          stop = working.length - 1 - stop;
          choose('custom');
        }),
        button('cs-from-classic', 'Start from classic rainbow', function () {
          working = CLASSIC.slice();
          choose('custom');
        }));
      edit.children[0].setAttribute('aria-label', 'Move stop left');
      edit.children[1].setAttribute('aria-label', 'Move stop right');
      grad.append(stops, edit);
      picker.appendChild(grad);
    } else {
      picker.appendChild(hex);
    }
    hex.addEventListener('input', function () {
      var v = hex.value.trim();
      if (v[0] !== '#') v = '#' + v;
      if (/^#[0-9a-f]{3}$/i.test(v)) v = '#' + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
      if (HEX.test(v)) pick(v, false, hex);
    });
    hex.addEventListener('keydown', function (e) { if (e.key === 'Enter' && !saveBtn.disabled) save(choice); });

    // The readable limit across the square: above it (lighter) is shaded.
    function drawShade() {
      if (!shade || shadedHue === Math.round(hsv.h)) return;
      shadedHue = Math.round(hsv.h);
      var g = shade.getContext && shade.getContext('2d');
      if (!g) return;
      g.clearRect(0, 0, 120, 100);
      g.fillStyle = 'rgba(255,255,255,0.45)';
      for (var x = 0; x < 120; x += 2) {
        var lim = readableLimit(shadedHue, x / 119);
        var y = Math.round((1 - lim) * 100);
        if (y > 0) g.fillRect(x, 0, 2, y);
      }
    }

    function update(source) {
      var grad = choice === 'RAINBOW' ? VIVID : choice === 'RAINBOW_CLASSIC' ? CLASSIC : gradientStops(choice);
      var plain = HEX.test(choice) ? choice : null;
      var ratios = plain ? labels.map(function (e) { return contrast(plain, e.bg); }) : [];
      labels.forEach(function (e, i) {
        e.name.className = 'cs-preview-name';
        e.name.style.removeProperty('color');
        e.name.style.removeProperty('background-image');
        e.label.className = 'cs-preview-label';
        if (grad) {
          e.name.style.backgroundImage = 'linear-gradient(90deg,' + grad.join(',') + ')';
          e.name.classList.add('cs-gradient-text');
          e.label.textContent = choice === 'RAINBOW' ? '🌈 Rainbow' : choice === 'RAINBOW_CLASSIC' ? '🌈 Classic' : '✨ Custom';
        } else if (plain) {
          var r = ratios[i];
          e.name.style.color = plain;
          e.label.textContent = r.toFixed(1) + ':1 ' + (free && r < 3 ? 'Light' : r < 4.5 ? 'Good' : 'Great');
          e.label.classList.toggle('low', r < 3);
          e.label.classList.toggle('cs-lower', r === Math.min.apply(null, ratios) && ratios[0] !== ratios[1]);
        } else {
          e.label.textContent = '';
        }
      });
      var cur = edited();
      if (source !== hex) hex.value = cur;
      if (free) {
        chip.style.background = cur;
        square.style.backgroundColor = hsvToHex(hsv.h, 1, 1);
        thumb.style.left = (hsv.s * 100) + '%';
        thumb.style.top = ((1 - hsv.v) * 100) + '%';
        thumb.style.background = cur;
        square.setAttribute('aria-valuenow', String(Math.round(hsv.v * 100)));
        square.setAttribute('aria-valuetext', 'Saturation ' + Math.round(hsv.s * 100) + '%, brightness ' + Math.round(hsv.v * 100) + '%');
        hue.value = String(Math.round(hsv.h) % 360);
        drawShade();
        gradButtons.forEach(function (b) {
          b.setAttribute('aria-pressed', String(b.dataset.value === 'custom' ? custom : choice === b.dataset.value));
        });
        stopButtons.forEach(function (b, i) {
          b.style.background = working[i];
          b.style.color = readable(working[i]) ? '#fff' : '#111';
          b.setAttribute('aria-pressed', String(custom && i === stop));
          b.title = working[i];
        });
      }
      var light = plain && !readable(plain);
      warnText.textContent = gradientStops(choice) ? '✓ Gradient — your 7 colors' : choice === 'RAINBOW_CLASSIC' ? '✓ Classic rainbow'
        : choice === 'RAINBOW' ? '✓ Vivid rainbow' : plain ? (light ? 'Light color — may be hard to read on the chat background (you can still save it).'
          : '✓ Readable on the chat background') : '';
      warn.classList.toggle('cs-warn-light', !!light);
      readableBtn.hidden = !(light && free);
      saveBtn.disabled = (choice || null) === (saved || null);
      reset.disabled = !saved;
    }

    function save(value) {
      if (!h.socket) return;
      saveBtn.disabled = true;
      status.className = 'cs-status';
      status.textContent = 'Saving…';
      var answered = false;
      var timer = setTimeout(function () {
        if (answered) return;
        answered = true;
        status.textContent = 'No response — please try again.';
        saveBtn.disabled = false;
      }, 8000);
      h.socket.emit('set-namecolor', { color: value || null }, function (a) {
        if (answered) return;
        answered = true;
        clearTimeout(timer);
        if (!a || a.ok !== true) {
          status.className = 'cs-status cs-error';
          status.textContent = (a && a.error) || 'Could not save your color.';
          saveBtn.disabled = false;
          return;
        }
        if (h.user) h.user.subColor = a.effective || null;
        var me = document.getElementById('current-user');
        if (me) me.style.color = a.effective || h._getUserColor(null, h.user && h.user.id, h.user);
        var st = gradientStops(value);
        if (st && h.user) ZCNameGradients.set(signatureColor(h.user.id, false), st);
        h._ncOnMyColorChanged();
        saved = value || null;
        status.textContent = !value ? '✓ Reset to your default color.' : value === 'RAINBOW' || value === 'RAINBOW_CLASSIC'
          ? '✓ Saved — your name is a rainbow now 🌈' : st ? '✓ Saved — your 7 colors are live ✨' : '✓ Saved — everyone sees your new color now.';
        setTimeout(closeStudio, 900);
      });
    }

    var foot = node('div', 'cs-foot');
    foot.append(reset, cancel, saveBtn);
    box.append(head, previews, picker, swatchRow(free ? 'Quick picks' : 'Your palette', palette.length ? palette : VIVID, 'cs-quick'),
      swatchRow('Recent', recents, 'cs-recent'), warn, status, foot);
    overlay.addEventListener('mousedown', function (e) { if (e.target === overlay) closeStudio(); });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    update();
  }

  if (typeof document !== 'undefined' && !document.getElementById('zc-color-studio-style')) {
    var st = document.createElement('style');
    st.id = 'zc-color-studio-style';
    st.textContent = '.color-studio-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}' +
      '.color-studio{width:min(520px,96vw);max-height:94vh;overflow:auto;background:var(--bg-secondary,#1e1f24);color:var(--text-primary,#eee);border-radius:14px;padding:14px;box-sizing:border-box}' +
      '.cs-head{display:flex;gap:8px;align-items:baseline}.cs-title{font-weight:700;font-size:17px}.cs-sub{flex:1;opacity:.7;font-size:12px}.cs-close{background:none;border:0;color:inherit;font-size:18px;cursor:pointer}' +
      '.cs-previews{display:grid;grid-template-columns:1fr 1fr;gap:8px;margin:10px 0}.cs-preview{border-radius:10px;padding:8px;color:#222;display:flex;flex-direction:column;gap:2px;font-size:12px}' +
      '.cs-preview-name{font-weight:700;font-size:15px}.cs-gradient-text{-webkit-background-clip:text;background-clip:text;color:transparent}.cs-preview-label.low{color:#b00020;font-weight:700}' +
      '.cs-row{margin:8px 0;display:flex;flex-wrap:wrap;gap:6px;align-items:center}.cs-row-title{width:100%;font-size:12px;opacity:.7}.cs-swatches{display:flex;flex-wrap:wrap;gap:5px}' +
      '.cs-swatch{width:22px;height:22px;border-radius:50%;border:2px solid rgba(255,255,255,.3);cursor:pointer}.cs-hint{font-size:11px;opacity:.6}' +
      '.cs-warn,.cs-status{min-height:1.3em;font-size:12px;margin:4px 0}.cs-foot{display:flex;justify-content:flex-end;gap:8px}.cs-foot button,.cs-grad,.cs-surprise{padding:6px 12px;border-radius:8px;border:0;cursor:pointer}' +
      '.cs-save{background:#7E22CE;color:#fff;font-weight:700}.cs-save:disabled{opacity:.45}' +
      '.cs-preview-top{display:flex;align-items:center;gap:6px}.cs-preview-avatar{width:22px;height:22px;border-radius:50%;background:#8884;display:inline-flex;align-items:center;justify-content:center;font-weight:700}' +
      '.cs-preview-time{opacity:.6;font-size:11px}.cs-preview-label.cs-lower{text-decoration:underline}' +
      '.cs-sv{position:relative;width:240px;height:200px;border-radius:8px;cursor:crosshair;touch-action:none;outline-offset:2px;' +
      'background-image:linear-gradient(to top,#000,transparent),linear-gradient(to right,#fff,transparent)}' +
      '.cs-sv-shade{position:absolute;inset:0;width:100%;height:100%;border-radius:8px;pointer-events:none;image-rendering:pixelated}' +
      '.cs-sv-thumb{position:absolute;width:14px;height:14px;margin:-9px 0 0 -9px;border:2px solid #fff;border-radius:50%;box-shadow:0 0 0 1px #000a;pointer-events:none}' +
      '.cs-hue{display:block;width:240px;margin:8px 0;accent-color:#7E22CE}.cs-chip{width:26px;height:26px;border-radius:6px;border:1px solid #fff6}' +
      '.cs-hex{width:90px;font-family:monospace}.cs-eyedropper{padding:4px 8px;border-radius:8px;border:0;cursor:pointer}' +
      '.cs-grad[aria-pressed="true"],.cs-stop[aria-pressed="true"]{outline:2px solid #c084fc}.cs-stops{display:flex;gap:4px}' +
      '.cs-stop{width:26px;height:26px;border-radius:6px;border:1px solid #fff6;font-size:11px;font-weight:700;cursor:pointer}' +
      '.cs-stop-tools{display:flex;gap:4px;flex-wrap:wrap}.cs-stop-tools button{padding:4px 8px;border-radius:8px;border:0;cursor:pointer}' +
      '.cs-warn{display:flex;gap:8px;align-items:center}.cs-warn-light{color:#f59f00}.cs-make-readable{padding:3px 10px;border-radius:8px;border:0;cursor:pointer}' +
      '.cs-status.cs-error{color:#ff6b6b}' +
      '.nc-swatch{display:inline-block;width:12px;height:12px;border-radius:50%;margin:1px}.nc-rainbow{background:conic-gradient(' + VIVID.join(',') + ')}' +
      '.nc-panel{margin:10px 0;padding:10px;border-radius:10px;border:1px solid rgba(126,34,206,.5)}.nc-panel-name{font-weight:700;font-size:16px}';
    document.head.appendChild(st);
    rebuild();
  }

  window.ZCNameGradients = ZCNameGradients;
  window.ZCColorStudio = ZCColorStudio;
})();
