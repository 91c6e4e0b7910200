// GIF access (who may use the picker) and the room GIF picker.
(function () {
  'use strict';

  var host = function () { return window.__gifHost || null; };
  var state = { mode: 'free', allowed: true, hidden: false, isAdmin: false, canManage: false, subscription: null };
  var refreshing = null;
  var expiryTimer = null;
  var boundSocket = null;
  var picker = null; // { code, el, button, query, seq, next, hasMore, loading, debounce, tiles }
  var LOCKED_TITLE = 'GIF Picker — needs a subscription (Services ▸ 🎞️ GIF)';

  var esc = window.ZorvChecks.escapeHtml;
  function isHidden() { return !!(state.hidden || state.mode === 'hidden'); }
  function isLocked() { return !state.allowed && !isHidden(); }

  function authHeaders() {
    var h = host();
    var t = h ? h.token() : '';
    return t ? { Authorization: 'Bearer ' + t } : {};
  }

  function getJson(path) {
    var h = host();
    return fetch(h.api(path), { headers: authHeaders(), cache: 'no-store' }).then(function (res) {
      return res.json().catch(function () { return { error: 'Request failed (' + res.status + ')' }; });
    });
  }

  // One request at a time; a refresh asked for meanwhile runs once the current one ends,
  // so an answer that started before a change never has the last word.
  var again = false;
  function refresh() {
    var h = host();
    if (!h || !h.token()) return Promise.resolve();
    if (refreshing) {
      again = true;
      return refreshing;
    }
    refreshing = getJson('/api/gif/me').then(function (a) {
      if (a && !a.error && typeof a === 'object') {
        for (var k in state) if (Object.prototype.hasOwnProperty.call(a, k)) state[k] = a[k];
        applyState();
      }
    }).catch(function () {}).then(function () {
      refreshing = null;
      if (again) {
        again = false;
        return refresh();
      }
    });
    return refreshing;
  }

  function expiryMs(sub) {
    if (!sub || sub.expires_at == null) return NaN;
    var v = sub.expires_at;
    return typeof v === 'number' ? v : Date.parse(v);
  }

  function applyState() {
    var root = document.documentElement;
    root.classList.toggle('gif-hidden', isHidden());
    root.classList.toggle('gif-locked', isLocked());
    var buttons = document.querySelectorAll('.room-float-gif');
    for (var i = 0; i < buttons.length; i++) {
      var b = buttons[i];
      if (isLocked()) {
        if (b.dataset.gifTitle === undefined) b.dataset.gifTitle = b.title || '';
        b.title = LOCKED_TITLE;
      } else if (b.dataset.gifTitle !== undefined) {
        b.title = b.dataset.gifTitle;
        delete b.dataset.gifTitle;
      }
    }
    if ((isHidden() || isLocked()) && picker) closePicker();
    if (expiryTimer) clearTimeout(expiryTimer);
    expiryTimer = null;
    if (state.mode === 'subscription' && !state.isAdmin) {
      var left = expiryMs(state.subscription) - Date.now();
      if (left > 0 && left < 2147483647) expiryTimer = setTimeout(refresh, left + 1000);
    }
  }

  function onAccessChanged(p) {
    var mode = p && p.mode;
    if (mode === 'free' || mode === 'subscription' || mode === 'hidden') {
      state.mode = mode;
      state.hidden = mode === 'hidden';
      if (mode === 'free') state.allowed = true;
      applyState();
    }
    refresh();
  }
  function onSubscription(sub) {
    state.subscription = sub || null;
    refresh();
  }
  function onConnect() { refresh(); }

  function watchSocket() {
    var h = host();
    var s = h ? h.socket() : null;
    if (s === boundSocket) return;
    if (boundSocket && boundSocket.off) {
      boundSocket.off('my-gif-subscription', onSubscription);
      boundSocket.off('gif-access-changed', onAccessChanged);
      boundSocket.off('connect', onConnect);
    }
    boundSocket = s;
    if (s && s.on) {
      s.on('my-gif-subscription', onSubscription);
      s.on('gif-access-changed', onAccessChanged);
      s.on('connect', onConnect);
      // Events sent before the listeners moved here are lost: catch up.
      refresh();
    }
  }

  // ---- the GIF button in each room composer ----

  function addButtons() {
    var tools = document.querySelectorAll('.room-float-modal .room-float-composer-tools');
    for (var i = 0; i < tools.length; i++) {
      var modal = tools[i].closest('.room-float-modal');
      var code = modal && (modal.dataset.code || modal.dataset.roomCode || (modal.id || '').replace(/^room-float-modal-/, ''));
      if (!code || document.getElementById('room-float-gif-btn-' + code)) continue;
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'room-float-btn room-float-gif';
      b.id = 'room-float-gif-btn-' + code;
      b.dataset.code = code;
      b.title = 'GIFs';
      b.innerHTML = '<span class="gif-chip">GIF</span>';
      tools[i].appendChild(b);
    }
    applyState();
  }

  // ---- the picker ----

  function analytics(url) {
    if (!url || !/^https:\/\//i.test(url)) return;
    var u = url + (url.indexOf('?') >= 0 ? '&' : '?') + 'ts=' + Date.now();
    try {
      fetch(u, { mode: 'no-cors', credentials: 'omit', cache: 'no-store', keepalive: true }).catch(function () {});
    } catch (e) {
      new Image().src = u;
    }
  }

  var seen = typeof IntersectionObserver === 'function' ? new IntersectionObserver(function (entries) {
    entries.forEach(function (en) {
      if (en.intersectionRatio >= 0.5) {
        seen.unobserve(en.target);
        if (!en.target.dataset.onloadSent) {
          en.target.dataset.onloadSent = '1';
          analytics(en.target.dataset.onload);
        }
      }
    });
  }, { threshold: 0.5 }) : null;

  // Results name pictures by full address, or by a path on the chat server (its own
  // catalogue), which the page must not read against its own origin.
  function pictureUrl(u) {
    u = String(u || '');
    if (/^https?:\/\//i.test(u)) return u;
    var h = host();
    return h && u.charAt(0) === '/' && u.charAt(1) !== '/' ? h.api(u) : '';
  }

  function tileFor(r) {
    var img = document.createElement('img');
    img.className = 'gif-tile';
    img.loading = 'lazy';
    img.tabIndex = 0;
    img.src = pictureUrl(r.tiny);
    img.dataset.full = r.full || r.tiny;
    img.alt = r.title || 'GIF';
    img.title = r.title || '';
    var a = r.analytics || {};
    var pick = function (x) { return x && (x.url || (typeof x === 'string' ? x : '')) || ''; };
    img.dataset.onload = pick(a.onload);
    img.dataset.onclick = pick(a.onclick);
    img.dataset.onsent = pick(a.onsent);
    if (seen) seen.observe(img);
    else if (img.dataset.onload) { img.dataset.onloadSent = '1'; analytics(img.dataset.onload); }
    return img;
  }

  function sendTile(img) {
    if (!picker) return;
    if (!img.dataset.clickSent) { img.dataset.clickSent = '1'; analytics(img.dataset.onclick); }
    if (!img.dataset.sentSent) { img.dataset.sentSent = '1'; analytics(img.dataset.onsent); }
    var code = picker.code;
    var h = host();
    if (h) h.sendRoom(code, img.dataset.full);
    closePicker();
  }

  function setNote(html) {
    var grid = picker.el.querySelector('.room-gif-grid');
    grid.innerHTML = '<div class="room-gif-note">' + html + '</div>';
  }

  function load(first) {
    if (!picker) return;
    var p = picker;
    var seq = ++p.seq;
    var q = p.query;
    var offset = first ? 0 : p.next;
    var label = p.el.querySelector('.room-gif-label');
    label.textContent = q ? 'Results for “' + q + '”' : 'Trending';
    var grid = p.el.querySelector('.room-gif-grid');
    p.loading = true;
    var more = null;
    if (first) {
      grid.innerHTML = '';
      for (var i = 0; i < 12; i++) {
        var ph = document.createElement('div');
        ph.className = 'gif-tile gif-placeholder';
        grid.appendChild(ph);
      }
    } else {
      more = document.createElement('div');
      more.className = 'room-gif-more';
      more.textContent = 'Loading more…';
      grid.appendChild(more);
    }
    var path = q ? '/api/gif/search?q=' + encodeURIComponent(q) + '&offset=' + offset : '/api/gif/trending?offset=' + offset;
    getJson(path).then(function (a) {
      if (picker !== p || seq !== p.seq) return;
      p.loading = false;
      if (more) more.remove();
      if (a && (a.code === 'gif_locked' || a.code === 'gif_hidden')) {
        var locked = a.code === 'gif_locked';
        refresh();
        closePicker();
        if (locked) window.__openGifServices();
        return;
      }
      if (a && a.error) {
        p.hasMore = false;
        if (!first) return;
        if (a.error === 'gif_not_configured') {
          if (state.canManage) {
            setNote('GIF search isn\'t set up yet — it needs a GIPHY API key.<br><button type="button" class="room-gif-setup">⚙ Open GIF settings</button>');
          } else setNote('GIF search isn\'t available yet.');
        } else setNote(esc(a.error));
        return;
      }
      var results = ((a && a.results) || []).filter(function (r) { return r && pictureUrl(r.tiny); });
      if (first) {
        grid.innerHTML = '';
        grid.scrollTop = 0;
        p.count = 0;
      }
      if (!results.length) {
        p.hasMore = false;
        if (first) setNote(q ? 'No GIFs found for “' + esc(q) + '”.' : 'No GIFs right now.');
        return;
      }
      results.forEach(function (r) { grid.appendChild(tileFor(r)); });
      p.count = (p.count || 0) + results.length;
      p.next = typeof a.next === 'number' ? a.next : p.count;
      p.hasMore = !!a.hasMore;
    }).catch(function () {
      if (picker !== p || seq !== p.seq) return;
      p.loading = false;
      p.hasMore = false;
      if (more) more.remove();
      if (first) setNote('GIF search failed — check your connection.');
    });
  }

  function place() {
    if (!picker) return;
    var el = picker.el;
    var btn = picker.button;
    var modal = btn.closest('.room-float-modal');
    var pill = (modal && modal.querySelector('#room-float-input-' + picker.code)) ||
      (modal && modal.querySelector('.room-float-composer')) || btn;
    var pr = pill.getBoundingClientRect();
    var br = btn.getBoundingClientRect();
    var w = el.offsetWidth;
    var h = el.offsetHeight;
    var left = Math.max(8, Math.min(pr.left, window.innerWidth - w - 8));
    var top = br.top - 10 - h;
    if (top < 8) top = Math.min(br.bottom + 10, window.innerHeight - h - 8);
    el.style.left = left + 'px';
    el.style.top = Math.max(8, top) + 'px';
  }

  function onOutside(e) {
    if (!picker) return;
    if (picker.el.contains(e.target) || picker.button.contains(e.target)) return;
    closePicker();
  }
  function onScrollOutside(e) {
    if (picker && !picker.el.contains(e.target)) place();
  }

  function closePicker() {
    if (!picker) return;
    var p = picker;
    picker = null;
    clearTimeout(p.debounce);
    p.el.remove();
    document.removeEventListener('pointerdown', onOutside, true);
    document.removeEventListener('touchstart', onOutside, true);
    window.removeEventListener('resize', place);
    document.removeEventListener('scroll', onScrollOutside, true);
  }

  function openPicker(code, button) {
    closePicker();
    var modal = button.closest('.room-float-modal');
    ['room-float-emoji-picker-', 'room-float-emoji-ac-', 'room-float-emoji-suggest-'].forEach(function (id) {
      var n = document.getElementById(id + code);
      if (n) n.style.display = 'none';
    });
    var el = document.createElement('div');
    el.className = 'room-gif-pop';
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-label', 'GIFs');
    el.innerHTML =
      '<div class="room-gif-head"><input type="search" class="room-gif-search" maxlength="100" placeholder="Search GIPHY">' +
      (state.canManage ? '<button type="button" class="room-gif-gear" title="GIF settings">⚙</button>' : '') +
      '<button type="button" class="room-gif-close" title="Close">×</button></div>' +
      '<div class="room-gif-label">Trending</div><div class="room-gif-grid"></div>' +
      '<div class="room-gif-foot">Powered by GIPHY</div>';
    document.body.appendChild(el);
    picker = { code: code, el: el, button: button, query: '', seq: 0, next: 0, hasMore: false, loading: false, debounce: null, count: 0 };
    var input = el.querySelector('.room-gif-search');
    input.addEventListener('input', function () {
      var p = picker;
      clearTimeout(p.debounce);
      var q = input.value.trim();
      var go = function () { p.query = q; load(true); };
      if (!q) go();
      else p.debounce = setTimeout(go, 350);
    });
    el.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        var inField = e.target === input;
        closePicker();
        if (inField) button.focus();
      } else if (e.key === 'Enter' && e.target.classList && e.target.classList.contains('gif-tile') && e.target.dataset.full) {
        e.preventDefault();
        sendTile(e.target);
      }
    });
    el.addEventListener('click', function (e) {
      var t = e.target;
      if (t.classList.contains('room-gif-close')) closePicker();
      else if (t.classList.contains('room-gif-gear') || t.classList.contains('room-gif-setup')) {
        closePicker();
        if (window.GifSettings) window.GifSettings.open();
      } else if (t.classList.contains('gif-tile') && t.dataset.full) sendTile(t);
    });
    var grid = el.querySelector('.room-gif-grid');
    grid.addEventListener('scroll', function () {
      var p = picker;
      if (!p || !p.hasMore || p.loading) return;
      if (grid.scrollHeight - grid.scrollTop - grid.clientHeight <= 160) load(false);
    });
    document.addEventListener('pointerdown', onOutside, true);
    document.addEventListener('touchstart', onOutside, true);
    window.addEventListener('resize', place);
    document.addEventListener('scroll', onScrollOutside, true);
    place();
    load(true);
    input.focus();
    if (modal) modal.dispatchEvent(new CustomEvent('gif-picker-open', { detail: { code: code } }));
  }

  document.addEventListener('click', function (e) {
    var b = e.target.closest && e.target.closest('.room-float-gif');
    if (!b) return;
    e.preventDefault();
    e.stopPropagation();
    if (isHidden()) return;
    if (isLocked()) {
      window.__openGifServices();
      return;
    }
    var code = b.dataset.code || (b.id || '').replace(/^room-float-gif-btn-/, '');
    if (picker && picker.code === code) closePicker();
    else openPicker(code, b);
  }, true);

  var style = document.createElement('style');
  style.id = 'gif-access-style';
  style.textContent =
    'html.gif-hidden .room-float-gif{display:none!important}' +
    'html.gif-locked .room-float-gif{opacity:.8}' +
    'html.gif-locked .room-float-gif .gif-chip::before{content:"🔒"}' +
    '.room-float-composer:has(.rt-editor-disabled) .room-float-gif{display:none}' +
    '.gif-chip{font-size:10px;font-weight:700;border:1px solid currentColor;border-radius:4px;padding:0 3px}' +
    '.room-gif-pop{position:fixed;z-index:2147483000;width:360px;max-width:calc(100vw - 16px);height:400px;max-height:60vh;display:flex;flex-direction:column;background:#1e1f22;color:#eee;border-radius:8px;box-shadow:0 6px 24px rgba(0,0,0,.5);padding:8px;gap:6px}' +
    '.room-gif-head{display:flex;gap:4px}.room-gif-search{flex:1;min-width:0}' +
    '.room-gif-grid{flex:1;overflow-y:auto;display:grid;grid-template-columns:repeat(3,1fr);gap:4px;align-content:start}' +
    '.gif-tile{width:100%;height:80px;object-fit:cover;border-radius:4px;cursor:pointer;background:rgba(255,255,255,.06)}' +
    '.room-gif-note,.room-gif-more{grid-column:1/-1;padding:12px;text-align:center;opacity:.85}' +
    '.room-gif-foot{font-size:10px;opacity:.6;text-align:right}';
  (document.head || document.documentElement).appendChild(style);

  window.__openGifServices = function () {
    var h = host();
    try { return !!(h && h.openServices && h.openServices() !== false); } catch (e) { return false; }
  };
  window.__gifAccessRefresh = function () {
    return refresh().then(function () { if (picker) load(true); });
  };

  function start() {
    watchSocket();
    addButtons();
    refresh();
    new MutationObserver(function () { addButtons(); }).observe(document.body, { childList: true, subtree: true });
  }
  setInterval(watchSocket, 1000);
  setInterval(refresh, 30000);
  window.addEventListener('focus', refresh);
  document.addEventListener('visibilitychange', function () { if (!document.hidden) refresh(); });
  if (document.body) start();
  else document.addEventListener('DOMContentLoaded', start);
})();
