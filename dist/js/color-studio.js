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

  function selectorsFor(hex) {
    var rgb = rgbOf(hex);
    var forms = ['color:' + hex, 'color: ' + hex];
    var out = [];
    forms.forEach(function (f) {
      out.push('[style^="' + f + '" i]', '[style*=";' + f + '" i]', '[style*=" ' + f + '" i]');
    });
    out.push('[style*="color: rgb(' + rgb.join(', ') + ')"]', '[style*="color:rgb(' + rgb.join(',') + ')"]');
    return out.join(',');
  }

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
      css += selectorsFor(c) + '{background-image:linear-gradient(90deg,' + bg.join(',') + ');-webkit-background-clip:text;' +
        'background-clip:text;-webkit-text-fill-color:transparent;color:transparent' +
        (animated ? ';background-size:200% 100%;animation:zc-rainbow-name 6s linear infinite' : '') + '}';
      if (animated) {
        css += '@media (prefers-reduced-motion:no-preference){.perf-mode ' + selectorsFor(c).split(',').join(',.perf-mode ') +
          '{animation:zc-rainbow-name 6s linear infinite!important}}' +
          '.zc-idle ' + selectorsFor(c).split(',').join(',.zc-idle ') + '{animation-play-state:paused}' +
          '@media (prefers-reduced-motion:reduce){' + selectorsFor(c) + '{animation:none}}';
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
    var recents = (Array.isArray(state.recent) ? state.recent : []).filter(function (c) { return HEX.test(c) && (free || palette.indexOf(up(c)) >= 0); });
    var saved = state.color || null;
    var choice = saved;
    var tierName = (catalogList(h, 'namecolor').find(function (t) { return t.id === state.tier; }) || {}).name || 'Custom Name Color';
    var name = (h.user && (h.user.displayName || h.user.username)) || '';

    var overlay = document.createElement('div');
    overlay.id = 'color-studio-overlay';
    overlay.className = 'color-studio-overlay';
    overlay.style.zIndex = String(h._getMaxFloatModalZ() + 1000);
    var box = document.createElement('div');
    box.className = 'color-studio';
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-label', 'Color Studio');
    overlay.appendChild(box);
    var node = function (tag, cls, text) {
      var e = document.createElement(tag);
      if (cls) e.className = cls;
      if (text !== undefined) e.textContent = text;
      return e;
    };
    var head = node('div', 'cs-head');
    head.append(node('span', 'cs-title', 'Color Studio'),
      node('span', 'cs-sub', tierName + ' · ' + (free ? 'any color' : 'curated palette') + ' · change any time'));
    var x = node('button', 'cs-close', '×');
    x.type = 'button';
    x.addEventListener('click', closeStudio);
    head.appendChild(x);
    var previews = node('div', 'cs-previews');
    var labels = [];
    BACKGROUNDS.forEach(function (bg) {
      var p = node('div', 'cs-preview');
      p.style.background = bg[1];
      var n = node('span', 'cs-preview-name', name);
      var l = node('span', 'cs-preview-label');
      p.append(node('span', 'cs-preview-bg', bg[0]), n, node('span', 'cs-preview-msg', 'Loving my new color ✨'), l);
      labels.push([bg, n, l]);
      previews.appendChild(p);
    });
    var hex = node('input', 'cs-hex');
    hex.maxLength = 7;
    hex.placeholder = '#RRGGBB';
    var warn = node('div', 'cs-warn');
    var status = node('div', 'cs-status');
    var saveBtn = node('button', 'cs-save', 'Save color');
    saveBtn.type = 'button';
    var reset = node('button', 'cs-reset', 'Reset');
    reset.type = 'button';
    reset.title = h._mySubscription ? 'Go back to your tier color' : 'Go back to the default color';
    var cancel = node('button', 'cs-cancel', 'Cancel');
    cancel.type = 'button';
    cancel.addEventListener('click', closeStudio);

    function swatchRow(title, list) {
      var row = node('div', 'cs-row');
      row.appendChild(node('div', 'cs-row-title', title));
      var wrap = node('div', 'cs-swatches');
      list.forEach(function (c) {
        var b = node('button', 'cs-swatch');
        b.type = 'button';
        b.dataset.color = c;
        b.title = c;
        b.style.background = c;
        b.addEventListener('click', function () { pick(c); });
        wrap.appendChild(b);
      });
      row.appendChild(wrap);
      return row;
    }

    function pick(value) {
      if (HEX.test(value) && !free && palette.indexOf(up(value)) < 0) return;
      choice = HEX.test(value) ? up(value) : value;
      update();
    }

    function update() {
      var stops = gradientStops(choice);
      var plain = HEX.test(choice) ? choice : null;
      labels.forEach(function (e) {
        var bg = e[0], n = e[1], l = e[2];
        n.className = 'cs-preview-name';
        n.style.removeProperty('color');
        n.style.removeProperty('background-image');
        if (choice === 'RAINBOW' || choice === 'RAINBOW_CLASSIC' || stops) {
          var g = choice === 'RAINBOW' ? VIVID : choice === 'RAINBOW_CLASSIC' ? CLASSIC : stops;
          n.style.backgroundImage = 'linear-gradient(90deg,' + g.join(',') + ')';
          n.classList.add('cs-gradient-text');
          l.textContent = choice === 'RAINBOW' ? '🌈 Rainbow' : choice === 'RAINBOW_CLASSIC' ? '🌈 Classic' : '✨ Custom';
        } else if (plain) {
          n.style.color = plain;
          var r = contrast(plain, bg[1]);
          l.textContent = r.toFixed(1) + ':1 ' + (free && r < 3 ? 'Light' : r < 4.5 ? 'Good' : 'Great');
          l.classList.toggle('low', r < 3);
        } else {
          l.textContent = '';
        }
      });
      if (plain) hex.value = plain;
      warn.textContent = stops ? '✓ Gradient — your 7 colors' : choice === 'RAINBOW_CLASSIC' ? '✓ Classic rainbow'
        : choice === 'RAINBOW' ? '✓ Vivid rainbow' : plain ? (readable(plain) ? '✓ Readable on the chat background'
          : 'Light color — may be hard to read on the chat background (you can still save it).') : '';
      saveBtn.disabled = (choice || null) === (saved || null);
      reset.disabled = !saved;
    }

    function save(value) {
      if (!h.socket) return;
      saveBtn.disabled = true;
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
          status.textContent = (a && a.error) || 'Could not save your color.';
          saveBtn.disabled = false;
          return;
        }
        if (h.user) h.user.subColor = a.effective || null;
        var cur = document.getElementById('current-user');
        if (cur) cur.style.color = a.effective || h._getUserColor(null, h.user && h.user.id, h.user);
        var st = gradientStops(value);
        if (st && h.user) ZCNameGradients.set(signatureColor(h.user.id, false), st);
        h._ncOnMyColorChanged();
        saved = value || null;
        status.textContent = !value ? '✓ Reset to your default color.' : value === 'RAINBOW' || value === 'RAINBOW_CLASSIC'
          ? '✓ Saved — your name is a rainbow now 🌈' : st ? '✓ Saved — your 7 colors are live ✨' : '✓ Saved — everyone sees your new color now.';
        setTimeout(closeStudio, 900);
      });
    }

    var picker = node('div', 'cs-picker');
    if (free) {
      var sliderRow = node('div', 'cs-row');
      var colorInput = node('input', 'cs-color');
      colorInput.type = 'color';
      colorInput.addEventListener('input', function () { pick(colorInput.value); });
      var surprise = node('button', 'cs-surprise', 'Surprise me');
      surprise.type = 'button';
      surprise.addEventListener('click', function () {
        var c;
        for (var i = 0; i < 50; i++) {
          c = '#' + [0, 0, 0].map(function () { return hex2(Math.floor(Math.random() * 200)); }).join('');
          if (readable(c)) break;
        }
        pick(c);
      });
      sliderRow.append(colorInput, hex, surprise);
      picker.appendChild(sliderRow);
      picker.appendChild(node('div', 'cs-hint', 'Shaded area = light colors that may be hard to read on the chat background (still allowed).'));
      var grad = node('div', 'cs-row cs-gradients');
      grad.appendChild(node('div', 'cs-row-title', state.animate ? 'Animated gradient' : 'Gradient'));
      [['Classic', 'RAINBOW_CLASSIC'], ['Vivid', 'RAINBOW'], ['✏️ Custom', 'GRADIENT:' + (gradientStops(saved) || CLASSIC).join(',')]].forEach(function (g) {
        var b = node('button', 'cs-grad', g[0]);
        b.type = 'button';
        b.dataset.value = g[1].indexOf('GRADIENT:') === 0 ? 'custom' : g[1];
        b.addEventListener('click', function () { pick(g[1]); });
        grad.appendChild(b);
      });
      picker.appendChild(grad);
    } else {
      picker.appendChild(hex);
    }
    hex.addEventListener('input', function () {
      var v = hex.value.trim();
      if (v[0] !== '#') v = '#' + v;
      if (/^#[0-9a-f]{3}$/i.test(v)) v = '#' + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
      if (HEX.test(v)) pick(v);
    });
    hex.addEventListener('keydown', function (e) { if (e.key === 'Enter' && !saveBtn.disabled) save(choice); });
    saveBtn.addEventListener('click', function () { save(choice); });
    reset.addEventListener('click', function () { save(null); });
    var foot = node('div', 'cs-foot');
    foot.append(reset, cancel, saveBtn);
    box.append(head, previews, picker, swatchRow(free ? 'Quick picks' : 'Your palette', palette.length ? palette : VIVID),
      swatchRow('Recent', recents), warn, status, foot);
    overlay.addEventListener('mousedown', function (e) { if (e.target === overlay) closeStudio(); });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    var pickFrom = HEX.test(saved) ? saved : saved;
    choice = pickFrom;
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
      '.nc-swatch{display:inline-block;width:12px;height:12px;border-radius:50%;margin:1px}.nc-rainbow{background:conic-gradient(' + VIVID.join(',') + ')}' +
      '.nc-panel{margin:10px 0;padding:10px;border-radius:10px;border:1px solid rgba(126,34,206,.5)}.nc-panel-name{font-weight:700;font-size:16px}';
    document.head.appendChild(st);
    rebuild();
  }

  window.ZCNameGradients = ZCNameGradients;
  window.ZCColorStudio = ZCColorStudio;
})();
