// The heart button over a camera: viewers spend coins on hearts, everyone watching sees them fly.
// The server checks and debits every heart; this only batches taps and draws.
//
// How a camera view calls it:
//   const w = CamHearts.attach(containerElement, { socket, code, cameraUserId, myUserId, isOwner });
//   ... w.detach() when the view closes (a container that leaves the page detaches by itself).
(function () {
  'use strict';
  if (window.CamHearts) return;

  var COLORS = ['#ff3b6b', '#ff5c8a', '#ff2d55', '#ff7aa2', '#f43f8e'];
  var SEND_DELAY_MS = 350;
  var ACK_TIMEOUT_MS = 8000;
  var MAX_PER_SEND = 20;
  var MAX_FLYING = 60;
  var GRID_COLS = 5;
  var GRID_ROWS = 4;
  var HEART_SVG = '<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path fill="currentColor" ' +
    'd="M12 21s-7.5-4.6-9.6-9.1C.9 8.6 2.7 5 6.2 4.6c2-.2 3.9.8 5 2.5l.8 1.1.8-1.1c1.1-1.7 3-2.7 5-2.5 3.5.4 ' +
    '5.3 4 3.8 7.3C19.5 16.4 12 21 12 21z"/></svg>';

  // The count as the button shows it: 999, 1.2K, 12K, 3.4M.
  function format(n) {
    var v = Math.max(0, Math.floor(Number(n) || 0));
    if (v < 1000) return String(v);
    var unit = v < 1000000 ? 'K' : 'M';
    var scaled = v / (unit === 'K' ? 1000 : 1000000);
    if (scaled < 10) {
      var one = Math.floor(scaled * 10) / 10;
      return String(one).replace(/\.0$/, '') + unit;
    }
    return Math.floor(scaled) + unit;
  }
  function hearts(n) {
    return n + (n === 1 ? ' heart' : ' hearts');
  }

  var CSS =
    '.camh{position:absolute;inset:0;pointer-events:none;overflow:hidden;z-index:5}' +
    '.camh-btn{position:absolute;right:10px;bottom:10px;pointer-events:auto;display:flex;align-items:center;gap:5px;' +
    'padding:5px 10px;border-radius:999px;border:0;background:rgba(0,0,0,.55);color:#fff;font:600 13px system-ui,sans-serif;' +
    'cursor:pointer}' +
    '.camh-btn svg{width:18px;height:18px;color:#ff3b6b}.camh-btn.camh-own{cursor:default}' +
    '.camh-from{position:absolute;right:10px;bottom:48px;max-width:70%;padding:3px 8px;border-radius:6px;' +
    'background:rgba(0,0,0,.55);color:#fff;font:12px system-ui,sans-serif;white-space:nowrap;overflow:hidden;' +
    'text-overflow:ellipsis;opacity:0;transition:opacity .2s}' +
    '.camh-from.camh-show{opacity:1}.camh-from.camh-warn{background:rgba(180,90,0,.85)}' +
    '.camh-fly{position:absolute;pointer-events:none;animation:camh-rise var(--d) ease-out forwards}' +
    '.camh-fly svg{width:100%;height:100%;display:block;animation:camh-sway var(--p) ease-in-out infinite alternate}' +
    '@keyframes camh-rise{0%{transform:translateY(0) scale(.6);opacity:0}12%{opacity:1;transform:translateY(0) scale(1)}' +
    '100%{transform:translateY(calc(-1 * var(--rise))) scale(1);opacity:0}}' +
    '@keyframes camh-sway{from{transform:translateX(calc(-1 * var(--sway))) rotate(calc(-1 * var(--rot)))}' +
    'to{transform:translateX(var(--sway)) rotate(var(--rot))}}' +
    '.camh-pop{animation:camh-pop .25s ease-out}@keyframes camh-pop{50%{transform:scale(1.18)}}' +
    '.camh-bump{animation:camh-ring .6s ease-out}@keyframes camh-ring{0%{box-shadow:0 0 0 0 rgba(255,59,107,.7)}' +
    '100%{box-shadow:0 0 0 14px rgba(255,59,107,0)}}' +
    '.camh-shake{animation:camh-shake .4s}@keyframes camh-shake{25%{transform:translateX(-4px)}75%{transform:translateX(4px)}}' +
    '.camh-calm .camh-fly svg{animation:none}.camh-calm .camh-pop,.camh-calm .camh-bump{animation:none}';

  function injectStyle() {
    if (document.getElementById('zc-camh-style')) return;
    var st = document.createElement('style');
    st.id = 'zc-camh-style';
    st.textContent = CSS;
    (document.head || document.documentElement).appendChild(st);
  }
  function reducedMotion() {
    return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
  }
  function rand(lo, hi) {
    return lo + Math.random() * (hi - lo);
  }

  // ---- one registry per socket ------------------------------------------------------------------

  var registries = new WeakMap();

  function spendable(w) {
    if (!w || typeof w !== 'object') return null;
    var b = Number(w.balance), c = Number(w.coins);
    if (!isFinite(b) && !isFinite(c)) return null;
    return Math.floor((isFinite(b) ? b : 0) / 100) + (isFinite(c) ? c : 0);
  }

  function registryOf(socket) {
    var r = registries.get(socket);
    if (r) return r;
    r = { widgets: new Map(), coins: null };
    registries.set(socket, r);
    socket.on('cam-hearts-update', function (u) {
      if (!u || typeof u !== 'object') return;
      var set = r.widgets.get(Number(u.cameraUserId));
      if (set) set.forEach(function (w) { w.onUpdate(u); });
    });
    socket.on('wallet-balance', function (w) {
      var c = spendable(w);
      if (c !== null) r.coins = c;
    });
    socket.on('connect', function () {
      r.widgets.forEach(function (set) { set.forEach(function (w) { w.watch(); }); });
    });
    return r;
  }

  // ---- the widget -------------------------------------------------------------------------------

  function Widget(container, o) {
    this.container = container;
    this.socket = o.socket;
    this.code = String(o.code);
    this.cameraUserId = Number(o.cameraUserId);
    this.myUserId = Number(o.myUserId) || 0;
    this.isOwner = !!o.isOwner;
    this.total = 0;
    this.cost = 1;
    this.pending = 0;
    this.inflight = 0;
    this.sendTimer = null;
    this.dead = false;
    this.recent = [];
    this.flying = 0;
    this.registry = registryOf(this.socket);
    this.build();
    var set = this.registry.widgets.get(this.cameraUserId);
    if (!set) this.registry.widgets.set(this.cameraUserId, (set = new Set()));
    set.add(this);
    this.watch();
    var self = this;
    this.aliveTimer = setInterval(function () {
      if (!self.container.isConnected) self.detach();
    }, 2000);
  }

  Widget.prototype.build = function () {
    injectStyle();
    if (getComputedStyle(this.container).position === 'static') this.container.style.position = 'relative';
    var root = document.createElement('div');
    root.className = 'camh' + (reducedMotion() ? ' camh-calm' : '');
    var from = document.createElement('div');
    from.className = 'camh-from';
    var btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'camh-btn' + (this.isOwner ? ' camh-own' : '');
    btn.innerHTML = HEART_SVG;
    var count = document.createElement('span');
    count.className = 'camh-count';
    btn.appendChild(count);
    root.appendChild(from);
    root.appendChild(btn);
    this.container.appendChild(root);
    this.root = root;
    this.fromEl = from;
    this.btn = btn;
    this.countEl = count;
    var self = this;
    // Presses on the button never reach the video under it (which would pop it out or pause it).
    ['pointerdown', 'mousedown', 'touchstart'].forEach(function (t) {
      btn.addEventListener(t, function (e) { e.stopPropagation(); });
    });
    btn.addEventListener('dblclick', function (e) {
      e.preventDefault();
      e.stopPropagation();
    });
    btn.addEventListener('click', function (e) {
      e.preventDefault();
      e.stopPropagation();
      if (!self.isOwner) self.tap();
    });
    this.refresh();
  };

  Widget.prototype.shown = function () {
    return this.total + this.pending + this.inflight;
  };

  Widget.prototype.refresh = function () {
    var n = this.shown();
    this.countEl.textContent = format(n);
    var text = this.isOwner ? hearts(n) + ' on your camera'
      : 'Send a heart — ' + this.cost + ' ZC each (' + hearts(n) + ')';
    this.btn.title = text;
    this.btn.setAttribute('aria-label', text);
  };

  Widget.prototype.raise = function (total) {
    var t = Number(total);
    if (isFinite(t) && t > this.total) this.total = Math.floor(t);
  };

  Widget.prototype.watch = function () {
    if (this.dead) return;
    var self = this;
    try {
      this.socket.emit('cam-hearts-watch', { cameraUserId: this.cameraUserId }, function (ack) {
        if (self.dead || !ack || !ack.ok) return;
        self.raise(ack.total);
        if (Number(ack.costZC) > 0) self.cost = Number(ack.costZC);
        self.refresh();
      });
    } catch (e) {
      console.warn('[CamHearts] watch failed:', e);
    }
  };

  Widget.prototype.say = function (text, warn, ms) {
    var el = this.fromEl;
    el.textContent = text;
    el.classList.toggle('camh-warn', !!warn);
    el.classList.add('camh-show');
    clearTimeout(this.sayTimer);
    this.sayTimer = setTimeout(function () { el.classList.remove('camh-show', 'camh-warn'); }, ms);
  };

  Widget.prototype.noFunds = function () {
    var coins = this.registry.coins;
    this.say('Not enough ZC · ' + this.cost + ' ZC per heart' + (coins !== null ? ' (you have ' + coins + ')' : ''), true, 2600);
    this.animate('camh-shake');
  };

  Widget.prototype.animate = function (cls) {
    var btn = this.btn;
    if (this.root.classList.contains('camh-calm') && cls !== 'camh-shake') return;
    btn.classList.remove(cls);
    void btn.offsetWidth;
    btn.classList.add(cls);
  };

  Widget.prototype.tap = function () {
    if (this.dead) return;
    var coins = this.registry.coins;
    if (coins !== null && (this.pending + this.inflight + 1) * this.cost > coins) {
      this.noFunds();
      return;
    }
    this.pending += 1;
    this.refresh();
    this.burst(6, 45, 0);
    this.animate('camh-pop');
    this.schedule();
  };

  Widget.prototype.schedule = function () {
    var self = this;
    if (this.sendTimer) return;
    this.sendTimer = setTimeout(function () {
      self.sendTimer = null;
      self.flush();
    }, SEND_DELAY_MS);
  };

  Widget.prototype.flush = function () {
    if (this.pending <= 0) return;
    var n = Math.min(MAX_PER_SEND, this.pending);
    this.pending -= n;
    this.inflight += n;
    var self = this;
    var settled = false;
    var rid = 'h' + Date.now().toString(36) + Math.random().toString(36).slice(2, 10);
    function settle(ack) {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      self.inflight = Math.max(0, self.inflight - n);
      if (ack && ack.ok) self.raise(ack.total);
      if (ack && ack.wallet) {
        var c = spendable(ack.wallet);
        if (c !== null) self.registry.coins = c;
      }
      if (ack && ack.reason === 'insufficient') {
        var have = Number(ack.have);
        if (isFinite(have)) self.registry.coins = have;
        self.pending = 0;
        if (!self.dead) self.noFunds();
      }
      if (!self.dead) self.refresh();
      if (self.pending > 0) self.schedule();
    }
    var timer = setTimeout(function () { settle(null); }, ACK_TIMEOUT_MS);
    try {
      this.socket.emit('cam-heart', { code: this.code, cameraUserId: this.cameraUserId, count: n, requestId: rid }, settle);
    } catch (e) {
      settle(null);
    }
  };

  Widget.prototype.onUpdate = function (u) {
    if (this.dead) return;
    this.raise(u.total);
    if (Number(u.fromUserId) === this.myUserId) {
      this.refresh();
      return;
    }
    this.refresh();
    this.animate('camh-bump');
    var added = Math.max(0, Math.floor(Number(u.added) || 0));
    this.burst(Math.min(added * 6, 36), 55, 45);
    var name = typeof u.fromName === 'string' ? u.fromName : '';
    if (name) this.say('❤ ' + name, false, 1800);
  };

  // `n` hearts, `step` ms apart plus up to `jitter` ms.
  Widget.prototype.burst = function (n, step, jitter) {
    var self = this;
    for (var i = 0; i < n; i++) {
      setTimeout(function () { self.fly(); }, i * step + (jitter ? Math.random() * jitter : 0));
    }
  };

  // A cell of the 5 x 4 grid that none of the last ten hearts used, when one is found soon.
  Widget.prototype.cell = function () {
    var c = 0;
    for (var tries = 0; tries < 20; tries++) {
      c = Math.floor(Math.random() * GRID_COLS * GRID_ROWS);
      if (this.recent.indexOf(c) < 0) break;
    }
    this.recent.push(c);
    if (this.recent.length > 10) this.recent.shift();
    return c;
  };

  Widget.prototype.fly = function () {
    if (this.dead || this.flying >= MAX_FLYING) return;
    var w = this.container.clientWidth || 200, h = this.container.clientHeight || 150;
    var size = Math.max(20, Math.min(44, w * rand(0.08, 0.12)));
    var c = this.cell();
    var cw = w / GRID_COLS, ch = h / GRID_ROWS;
    var x = Math.max(0, Math.min(w - size, (c % GRID_COLS) * cw + Math.random() * Math.max(0, cw - size)));
    var y = Math.max(0, Math.min(h - size, Math.floor(c / GRID_COLS) * ch + Math.random() * Math.max(0, ch - size)));
    var el = document.createElement('span');
    el.className = 'camh-fly';
    el.innerHTML = HEART_SVG;
    var dur = rand(1.5, 2.3);
    el.style.cssText = 'left:' + x + 'px;top:' + y + 'px;width:' + size + 'px;height:' + size + 'px;color:' +
      COLORS[Math.floor(Math.random() * COLORS.length)] + ';--d:' + dur.toFixed(2) + 's;--rise:' +
      Math.round(h * rand(0.12, 0.24)) + 'px;--sway:' + rand(4, 11).toFixed(1) + 'px;--rot:' +
      rand(8, 20).toFixed(1) + 'deg;--p:' + rand(0.6, 1).toFixed(2) + 's';
    this.root.appendChild(el);
    this.flying += 1;
    var self = this;
    var gone = false;
    function remove() {
      if (gone) return;
      gone = true;
      el.remove();
      self.flying -= 1;
    }
    el.addEventListener('animationend', function (e) { if (e.target === el) remove(); });
    setTimeout(remove, dur * 1000 + 600);
  };

  Widget.prototype.detach = function () {
    if (this.dead) return;
    if (this.sendTimer) {
      clearTimeout(this.sendTimer);
      this.sendTimer = null;
    }
    while (this.pending > 0) this.flush();
    this.dead = true;
    clearInterval(this.aliveTimer);
    clearTimeout(this.sayTimer);
    var set = this.registry.widgets.get(this.cameraUserId);
    if (set) {
      set.delete(this);
      if (!set.size) {
        this.registry.widgets.delete(this.cameraUserId);
        try {
          this.socket.emit('cam-hearts-unwatch', { cameraUserId: this.cameraUserId });
        } catch (e) { /* the socket is gone */ }
      }
    }
    this.root.remove();
    if (this.container.__camHearts === this) delete this.container.__camHearts;
  };

  function attach(container, options) {
    var o = options || {};
    if (!container || !o.socket || !o.cameraUserId || !o.code) return null;
    var old = container.__camHearts;
    if (old && !old.dead) {
      if (old.cameraUserId === Number(o.cameraUserId) && old.socket === o.socket) return old;
      old.detach();
    }
    var w = new Widget(container, o);
    container.__camHearts = w;
    return w;
  }

  window.CamHearts = { attach: attach, format: format };
})();
