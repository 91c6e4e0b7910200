// Sign-in notices: refused sign-ins, suspensions and forced sign-outs explained on one card.
// In the desktop host's main window the card opens in a small window of its own and reports
// the choice back over the host's event bus; anywhere else it is an overlay in the page.
(function () {
  'use strict';
  if (window.ZorvAuthNotice) return;

  // A setting of the build.
  var SUPPORT_EMAIL = 'support@zorvchat.example';
  var EVENT = 'zc-auth-notice';
  var WIDTH = 400;

  var PATHS = {
    ban: '<circle cx="12" cy="12" r="9"/><path d="M5.7 5.7l12.6 12.6"/>',
    shield: '<path d="M12 3l8 3v6c0 4.5-3.4 8.3-8 9-4.6-.7-8-4.5-8-9V6z"/>',
    lock: '<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/>',
    clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
    user: '<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4 4-6 8-6s8 2 8 6"/>',
    key: '<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M16 7l3 3"/>',
    mail: '<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3 7l9 6 9-6"/>',
    wifi: '<path d="M2 8.5a15 15 0 0 1 20 0M5 12a10 10 0 0 1 14 0M8.5 15.5a5 5 0 0 1 7 0"/><circle cx="12" cy="19" r="1"/>',
    wrench: '<path d="M14.7 6.3a4 4 0 0 0-5.4 5.4L3 18l3 3 6.3-6.3a4 4 0 0 0 5.4-5.4l-2.6 2.6-2.4-.6-.6-2.4z"/>',
    window: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M3 9h18"/>',
    info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5M12 8h.01"/>',
    alert: '<path d="M12 3l10 18H2z"/><path d="M12 10v4M12 17h.01"/>',
    exit: '<path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4M10 17l5-5-5-5M15 12H3"/>',
  };

  function icon(name) {
    var d = PATHS[name] || PATHS.alert;
    return '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="1.8" ' +
      'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + d + '</svg>';
  }

  var esc = window.ZorvChecks.escapeHtml;

  // Escaped first, so that text from the server can never become markup; then the bold parts.
  function richText(text) {
    return esc(text).replace(/\*\*([\s\S]+?)\*\*/g, '<b>$1</b>');
  }

  function countdownText(until, now) {
    var s = Math.ceil((until - now) / 1000);
    if (s <= 0) return null;
    var m = Math.floor(s / 60);
    var ss = s % 60;
    return 'Try again in ' + m + ':' + (ss < 10 ? '0' : '') + ss;
  }

  var CSS = [
    '.zcan-overlay{position:fixed;inset:0;z-index:2147483000;display:flex;align-items:center;justify-content:center;padding:16px;background:rgba(6,8,16,.6);opacity:1;transition:opacity .2s ease}',
    '.zcan-overlay.zcan-out{opacity:0}',
    '.zcan-card{--zcan-tone:#94a3b8;position:relative;width:100%;max-width:400px;max-height:calc(100vh - 32px);overflow:auto;padding:22px 22px 16px;border-radius:16px;background:var(--card,#1c2136);color:var(--text,#e8eaf6);box-shadow:0 18px 48px rgba(0,0,0,.45);border-top:4px solid var(--zcan-tone);font-family:var(--font-ui,system-ui,sans-serif);font-size:14px;line-height:1.45}',
    '.zcan-card[data-tone=danger]{--zcan-tone:#ef4444}.zcan-card[data-tone=warning]{--zcan-tone:#f59e0b}.zcan-card[data-tone=info]{--zcan-tone:#38bdf8}',
    '.zcan-close{position:absolute;top:10px;right:12px;background:none;border:0;color:inherit;opacity:.6;font-size:18px;cursor:pointer}',
    '.zcan-badge{width:42px;height:42px;border-radius:12px;display:flex;align-items:center;justify-content:center;color:var(--zcan-tone);background:rgba(255,255,255,.06);margin-bottom:10px}',
    '.zcan-eyebrow{font-size:11px;font-weight:700;letter-spacing:.06em;text-transform:uppercase;color:var(--zcan-tone)}',
    '.zcan-title{margin:2px 0 8px;font-size:18px}',
    '.zcan-message{margin:0 0 10px;opacity:.9}',
    '.zcan-details{margin:0 0 10px;display:grid;grid-template-columns:auto 1fr;gap:4px 10px;font-size:13px}',
    '.zcan-details dt{opacity:.6}.zcan-details dd{margin:0;word-break:break-word}',
    '.zcan-note{display:flex;gap:6px;align-items:flex-start;font-size:12px;color:var(--zcan-tone);margin:0 0 12px}',
    '.zcan-note.zcan-muted{color:inherit;opacity:.65}.zcan-note svg{width:16px;height:16px;flex:none}',
    '.zcan-actions{display:flex;gap:8px;justify-content:flex-end;flex-wrap:wrap}',
    '.zcan-btn{border:0;border-radius:8px;padding:8px 14px;font:inherit;font-weight:600;cursor:pointer;background:rgba(255,255,255,.08);color:inherit}',
    '.zcan-btn.zcan-primary{background:var(--auth-accent,var(--accent,#5b6cf0));color:#fff}',
    '.zcan-link{display:block;margin:10px auto 0;background:none;border:0;color:var(--auth-accent-2,var(--accent-2,#38bdf8));font:inherit;font-size:12px;cursor:pointer}',
    'html.zcan-win,html.zcan-win body{margin:0;background:transparent;overflow:hidden}',
    'html.zcan-win .zcan-card{max-width:none;border-radius:0;max-height:none;box-shadow:none}',
  ].join('\n');

  function injectStyle() {
    if (document.getElementById('zcan-style')) return;
    var el = document.createElement('style');
    el.id = 'zcan-style';
    el.textContent = CSS;
    (document.head || document.documentElement).appendChild(el);
  }

  // Builds the card; `finish(result)` is called once with the user's choice.
  function buildCard(o, windowForm, finish) {
    var card = document.createElement('div');
    card.className = 'zcan-card';
    card.setAttribute('role', 'alertdialog');
    card.setAttribute('aria-modal', 'true');
    card.setAttribute('data-tone', o.tone || 'neutral');
    var html = '<button type="button" class="zcan-close" aria-label="Close" title="Close">×</button>' +
      '<div class="zcan-badge">' + icon(o.icon) + '</div>';
    if (o.eyebrow) html += '<div class="zcan-eyebrow">' + esc(o.eyebrow) + '</div>';
    html += '<h2 class="zcan-title">' + esc(o.title || 'Sign-in failed') + '</h2>';
    if (o.message) html += '<p class="zcan-message">' + richText(o.message) + '</p>';
    var rows = (Array.isArray(o.details) ? o.details : []).filter(function (r) {
      return Array.isArray(r) && r[1] !== undefined && r[1] !== null && r[1] !== '';
    });
    if (rows.length) {
      html += '<dl class="zcan-details">' + rows.map(function (r) {
        return '<dt>' + esc(r[0]) + '</dt><dd>' + esc(r[1]) + '</dd>';
      }).join('') + '</dl>';
    }
    if (o.countdownUntil || o.note) {
      html += '<div class="zcan-note' + (o.noteMuted ? ' zcan-muted' : '') + '">' + icon(o.countdownUntil ? 'clock' : (o.noteIcon || 'alert')) +
        '<span class="zcan-note-text">' + esc(o.note || '') + '</span></div>';
    }
    var primary = o.primary || { label: 'OK' };
    html += '<div class="zcan-actions">';
    if (o.secondary) html += '<button type="button" class="zcan-btn zcan-secondary" data-result="secondary">' + esc(o.secondary.label) + '</button>';
    html += '<button type="button" class="zcan-btn zcan-primary" data-result="primary">' + esc(primary.label || 'OK') + '</button></div>';
    if (o.link) html += '<button type="button" class="zcan-link" data-result="link">' + esc(o.link.label) + '</button>';
    card.innerHTML = html;

    var timer = null;
    if (o.countdownUntil) {
      var noteText = card.querySelector('.zcan-note-text');
      var tick = function () {
        var t = countdownText(Number(o.countdownUntil), Date.now());
        noteText.textContent = t || 'You can try signing in again now.';
        if (!t && timer) {
          clearInterval(timer);
          timer = null;
        }
      };
      tick();
      if (countdownText(Number(o.countdownUntil), Date.now())) timer = setInterval(tick, 1000);
    }
    card.addEventListener('click', function (e) {
      var b = e.target.closest && e.target.closest('button');
      if (!b || !card.contains(b)) return;
      finish(b.classList.contains('zcan-close') ? 'dismiss' : b.getAttribute('data-result'));
    });
    card.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish('dismiss');
      } else if (e.key === 'Tab') {
        var items = Array.prototype.slice.call(card.querySelectorAll('.zcan-close, .zcan-btn'));
        var i = items.indexOf(document.activeElement);
        e.preventDefault();
        var next = e.shiftKey ? (i <= 0 ? items.length - 1 : i - 1) : (i + 1) % items.length;
        items[next].focus();
      }
    });
    if (windowForm) {
      // A frameless window: dragging the card (outside its buttons) moves the window.
      card.addEventListener('pointerdown', function (e) {
        if (e.button !== 0 || (e.target.closest && e.target.closest('button'))) return;
        try {
          var w = window.HostWindow && window.HostWindow.getCurrent();
          if (w) Promise.resolve(w.startDragging()).catch(function () {});
        } catch (err) { /* not draggable */ }
      });
    }
    setTimeout(function () {
      var p = card.querySelector('.zcan-primary');
      if (p) p.focus();
    }, 40);
    return { card: card, stop: function () { if (timer) clearInterval(timer); timer = null; } };
  }

  function runAction(o, result) {
    var fn = null;
    if (result === 'primary') fn = o.primary && o.primary.action;
    else if (result === 'secondary') fn = o.secondary && o.secondary.action;
    else if (result === 'link') fn = o.link && o.link.action;
    else if (result === 'dismiss') fn = o.onDismiss;
    if (typeof fn === 'function') {
      setTimeout(function () {
        try {
          fn();
        } catch (err) {
          console.error('[auth-notice] action failed:', err);
        }
      }, 0);
    }
  }

  var overlay = null; // {finish}
  var windowed = null; // {label, finish}

  function showOverlay(o) {
    injectStyle();
    return new Promise(function (resolve) {
      var back = document.createElement('div');
      back.className = 'zcan-overlay';
      back.setAttribute('data-tone', o.tone || 'neutral');
      var before = document.activeElement;
      var done = false;
      var built;
      var finish = function (result) {
        if (done) return;
        done = true;
        if (overlay && overlay.finish === finish) overlay = null;
        built.stop();
        back.classList.add('zcan-out');
        setTimeout(function () {
          if (back.parentNode) back.parentNode.removeChild(back);
        }, 220);
        if (before && typeof before.focus === 'function') {
          try { before.focus(); } catch (err) { /* gone */ }
        }
        resolve(result);
        if (result !== 'replaced') runAction(o, result);
      };
      built = buildCard(o, false, finish);
      back.appendChild(built.card);
      back.addEventListener('mousedown', function (e) {
        if (e.target === back && !o.sticky) finish('dismiss');
      });
      document.body.appendChild(back);
      overlay = { finish: finish };
    });
  }

  function useWindow() {
    var hb = window.hostBridge;
    var he = window.hostEvents;
    var HW = window.HostWindow;
    return !!(hb && he && HW && typeof hb.invoke === 'function' && typeof he.listen === 'function' &&
      typeof he.emit === 'function' && typeof HW === 'function' && hb.label === 'main');
  }

  var listening = null;
  function ensureListener() {
    if (listening) return listening;
    listening = Promise.resolve(window.hostEvents.listen(EVENT, function (evt) {
      var p = evt && evt.payload;
      if (!p || !windowed || p.id !== windowed.label) return;
      windowed.finish(typeof p.action === 'string' && p.action ? p.action : 'dismiss');
    })).catch(function () {
      listening = null; // a later notice tries again
    });
    return listening;
  }

  function look() {
    var root = document.documentElement;
    var cs = getComputedStyle(root);
    return {
      theme: root.getAttribute('data-theme') || '',
      accent: (cs.getPropertyValue('--auth-accent') || cs.getPropertyValue('--accent')).trim(),
      accent2: cs.getPropertyValue('--auth-accent-2').trim(),
      font: document.body ? getComputedStyle(document.body).fontFamily : '',
    };
  }

  function labelsOnly(o) {
    var keep = ['tone', 'icon', 'eyebrow', 'title', 'message', 'details', 'note', 'noteIcon', 'noteMuted', 'countdownUntil'];
    var out = {};
    keep.forEach(function (k) { if (o[k] !== undefined) out[k] = o[k]; });
    out.primary = { label: (o.primary && o.primary.label) || 'OK' };
    if (o.secondary) out.secondary = { label: o.secondary.label };
    if (o.link) out.link = { label: o.link.label };
    return out;
  }

  async function mainCentre() {
    try {
      var w = window.HostWindow.getCurrent();
      var pos = await w.outerPosition();
      var size = await w.outerSize();
      var scale = (await w.scaleFactor()) || 1;
      return { x: Math.round((pos.x + size.width / 2) / scale), y: Math.round((pos.y + size.height / 2) / scale) };
    } catch (err) {
      return null;
    }
  }

  function showWindow(o) {
    return new Promise(function (resolve) {
      var label = 'authnotice-' + Date.now().toString(36);
      var done = false;
      var poll = null;
      var finish = function (result) {
        if (done) return;
        done = true;
        clearInterval(poll);
        if (windowed && windowed.label === label) windowed = null;
        resolve(result);
        if (result !== 'replaced') runAction(o, result);
      };
      windowed = { label: label, finish: finish, destroy: function () {} };
      var fallback = function () {
        if (done) return;
        done = true;
        clearInterval(poll);
        if (windowed && windowed.label === label) windowed = null;
        showOverlay(o).then(resolve);
      };
      ensureListener();
      mainCentre().then(function (c) {
        if (done) return;
        var q = 'o=' + encodeURIComponent(JSON.stringify(labelsOnly(o))) + '&s=' + encodeURIComponent(JSON.stringify(look()));
        if (c) q += '&cx=' + c.x + '&cy=' + c.y;
        var w;
        try {
          w = new window.HostWindow(label, {
            url: 'auth-notice.html?' + q, title: o.title || 'ZorvChat', width: WIDTH, height: 460, center: true,
            parent: 'main', decorations: false, resizable: false, maximizable: false, minimizable: false,
            skipTaskbar: true, focus: true, visible: false,
          });
        } catch (err) {
          return fallback();
        }
        windowed.destroy = function () {
          Promise.resolve(w.destroy()).catch(function () {});
        };
        Promise.resolve(w.created).then(function () {
          // Closed by the system, without a choice: that is a dismissal.
          poll = setInterval(function () {
            Promise.resolve(window.HostWindow.getByLabel(label)).then(function (found) {
              if (!found) finish('dismiss');
            }, function () {});
          }, 1000);
        }, fallback);
      });
    });
  }

  function closeOpen(result) {
    if (overlay) overlay.finish(result);
    if (windowed) {
      var wn = windowed;
      wn.finish(result);
      wn.destroy();
    }
  }

  function show(options) {
    var o = options || {};
    closeOpen('replaced');
    return useWindow() ? showWindow(o) : showOverlay(o);
  }

  var GENERIC_DEFAULT = 'We couldn’t sign you in right now. Please try again in a moment.';
  var TEXT_CODES = {
    'Your account has been suspended.': 'BANNED',
    'This account is disabled.': 'DISABLED',
    'Please verify your account before signing in.': 'UNVERIFIED',
    'Username is invalid.': 'INVALID_USERNAME',
    'Incorrect password.': 'INVALID_PASSWORD',
    'Invalid code': 'INVALID_CODE',
  };

  function codeOf(status, body) {
    var b = body && typeof body === 'object' ? body : {};
    if (b.code) return String(b.code);
    var err = typeof b.error === 'string' ? b.error : '';
    if (Object.prototype.hasOwnProperty.call(TEXT_CODES, err)) return TEXT_CODES[err];
    if (status === 429) return 'RATE_LIMITED';
    if (/expired challenge/i.test(err)) return 'CHALLENGE_EXPIRED';
    if (/banned/i.test(err)) return 'BANNED';
    return 'GENERIC';
  }

  function button(label, fn) {
    return typeof fn === 'function' ? { label: label, action: fn } : null;
  }

  function forBan(info, ctx) {
    var i = info || {};
    var c = ctx || {};
    var user = c.username || '';
    var onClose = typeof c.onClose === 'function' ? c.onClose : undefined;
    var base = { tone: 'danger', sticky: true, primary: { label: 'OK', action: onClose }, onDismiss: onClose };
    var reason = typeof i.reason === 'string' ? i.reason.trim() : '';
    if (i.deleted || /account has been deleted/i.test(reason)) {
      return show(Object.assign(base, {
        icon: 'exit', eyebrow: 'You’ve been signed out', title: 'This account has been removed',
        message: 'A ZorvChat administrator has deleted this account, so it can no longer be used. Contact support if you have questions.',
        secondary: button('Contact Support', c.onSupport),
      }));
    }
    if (i.network) {
      return show(Object.assign(base, {
        icon: 'shield', eyebrow: 'Access blocked', title: 'Sign-in blocked',
        message: 'Access to ZorvChat has been blocked for this account, device or network because of a suspension. ' +
          'If you believe this was a mistake, you can appeal by contacting support at ' + SUPPORT_EMAIL + '.',
        secondary: button('Contact Support', c.onSupport),
        link: button('Read the Community Guidelines', c.onGuidelines),
      }));
    }
    var when = i.bannedAt ? new Date(i.bannedAt) : null;
    var whenText = when && !isNaN(when.getTime())
      ? when.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' }) : '';
    return show(Object.assign(base, {
      icon: 'ban',
      eyebrow: i.live ? 'You’ve been signed out' : 'Account suspended',
      title: i.live ? 'Your account has been suspended' : 'This account is suspended',
      message: i.live ? 'A ZorvChat administrator has suspended your account, so you’ve been signed out on this device.'
        : (user ? '**' + user + '** has been suspended by a ZorvChat administrator and can’t be used to sign in.'
          : 'This account has been suspended by a ZorvChat administrator and can’t be used to sign in.'),
      details: [['Account', i.live ? '' : user], ['Reason', reason || 'No reason was given'], ['Suspended on', whenText]],
      note: 'If you believe this was a mistake, you can appeal by contacting support at ' + SUPPORT_EMAIL,
      noteIcon: 'info', noteMuted: true,
      secondary: button('Appeal / Contact Support', c.onSupport),
      link: button('Read the Community Guidelines', c.onGuidelines),
    }));
  }

  function forLogin(status, body, ctx) {
    var b = body && typeof body === 'object' ? body : {};
    var c = ctx || {};
    var user = c.username || '';
    var name = user ? '**' + user + '**' : 'this account';
    var code = codeOf(status, b);
    var ok = { label: 'OK' };
    switch (code) {
      case 'BANNED':
        return forBan({ reason: b.reason, bannedAt: b.bannedAt }, c);
      case 'DISABLED':
        return show({ tone: 'warning', icon: 'lock', eyebrow: 'Account unavailable', title: 'This account is disabled',
          message: 'Sign-in for ' + name + ' has been turned off. Contact support if you need help getting access back.',
          primary: ok, secondary: button('Contact Support', c.onSupport) });
      case 'UNVERIFIED':
        return show({ tone: 'info', icon: 'mail', eyebrow: 'One more step', title: 'Verify your email first',
          message: 'Please confirm your email address before signing in. Look for the verification link we emailed you when you signed up, and check your spam or junk folder too.',
          primary: { label: 'Got It' }, secondary: button('Didn’t get the email?', c.onSupport) });
      case 'RATE_LIMITED': {
        var wait = Number(b.retryAfter);
        var o = { tone: 'warning', icon: 'clock', eyebrow: 'Temporarily locked', title: 'Too many sign-in attempts',
          message: 'To protect ' + name + ', sign-in has been paused after several unsuccessful attempts. Wait a few minutes, or reset your password if you’ve forgotten it.',
          primary: ok, secondary: button('Reset Password', c.onForgot) };
        if (wait > 0) o.countdownUntil = Date.now() + wait * 1000;
        else o.note = 'Please wait a few minutes before trying again.';
        return show(o);
      }
      case 'GATEKEEPER':
        return show({ tone: 'info', icon: 'wrench', eyebrow: 'Scheduled maintenance', title: 'We’ll be right back',
          message: 'ZorvChat is undergoing scheduled maintenance and sign-in is paused for now. Please try again in a little while.',
          primary: ok, secondary: button('Try Again', c.onRetry) });
      case 'INVALID_USERNAME':
        return show({ tone: 'neutral', icon: 'user', eyebrow: 'Sign-in failed', title: 'Account not found',
          message: user ? 'We couldn’t find an account named **' + user + '**. Check the spelling, or create a new account.'
            : 'We couldn’t find an account with that username. Check the spelling, or create a new account.',
          primary: button('Try Again', c.onFixUsername) || ok, secondary: button('Create an Account', c.onRegister),
          onDismiss: c.onFixUsername });
      case 'INVALID_PASSWORD': {
        var left = Number(b.attemptsLeft);
        var p = { tone: 'danger', icon: 'key', eyebrow: 'Sign-in failed', title: 'Incorrect password',
          message: 'The password you entered for ' + name + ' isn’t right. Passwords are case-sensitive, so check Caps Lock and try again.',
          primary: button('Try Again', c.onFixPassword) || ok, secondary: button('Forgot Password?', c.onForgot),
          onDismiss: c.onFixPassword };
        if (left >= 1 && left <= 3) p.note = left + (left === 1 ? ' attempt' : ' attempts') + ' left before sign-in is temporarily locked.';
        return show(p);
      }
      case 'CHALLENGE_EXPIRED':
        return show({ tone: 'warning', icon: 'clock', eyebrow: 'Two-factor authentication', title: 'Verification timed out',
          message: 'Your sign-in session expired before the code was entered. Please sign in again to get a fresh verification step.',
          primary: button('Sign In Again', c.onRestart) || ok, onDismiss: c.onRestart });
      case 'ALREADY_SIGNED_IN': {
        var who = user ? '**' + user.charAt(0).toUpperCase() + user.slice(1) + '**' : 'This account';
        return show({ tone: 'info', icon: 'window', eyebrow: 'Already open', title: 'Already signed in',
          message: who + ' is already signed in in another ZorvChat window. Close that window first, or sign in with a different account.',
          primary: ok });
      }
      case 'NETWORK':
        return show({ tone: 'warning', icon: 'wifi', eyebrow: 'Connection problem', title: 'Can’t reach ZorvChat',
          message: 'We couldn’t connect to the server. Check your internet connection and try again.',
          primary: button('Try Again', c.onRetry) || ok, secondary: c.onRetry ? { label: 'Cancel' } : null });
      default: {
        var err = typeof b.error === 'string' ? b.error : '';
        return show({ tone: 'danger', icon: 'alert', eyebrow: 'Sign-in failed', title: 'Something went wrong',
          message: err && err !== 'Server error' ? err : GENERIC_DEFAULT,
          primary: ok, secondary: button('Try Again', c.onRetry) });
      }
    }
  }

  function parseParam(params, key) {
    try {
      var v = JSON.parse(params.get(key) || '{}');
      return v && typeof v === 'object' ? v : {};
    } catch (err) {
      return {};
    }
  }

  // The notice page: draws the card, reports the choice to the main window and closes itself.
  function mountWindow() {
    var params = new URLSearchParams(location.search);
    var o = parseParam(params, 'o');
    var s = parseParam(params, 's');
    var root = document.documentElement;
    root.classList.add('zcan-win');
    if (s.theme) root.setAttribute('data-theme', String(s.theme));
    if (s.accent) root.style.setProperty('--auth-accent', String(s.accent));
    if (s.accent2) root.style.setProperty('--auth-accent-2', String(s.accent2));
    if (s.font) document.body.style.fontFamily = String(s.font);
    injectStyle();
    var HW = window.HostWindow;
    var me = null;
    try { me = HW && HW.getCurrent(); } catch (err) { me = null; }
    var label = (window.hostBridge && window.hostBridge.label) || (me && me.label) || '';
    var sent = false;
    var built = buildCard(o, true, function (result) {
      if (sent) return;
      sent = true;
      built.stop();
      var close = function () {
        if (me) Promise.resolve(me.destroy()).catch(function () {});
      };
      try {
        Promise.resolve(window.hostEvents.emit(EVENT, { id: label, action: result })).then(close, close);
      } catch (err) {
        close();
      }
    });
    document.body.appendChild(built.card);
    var cx = params.has('cx') ? Number(params.get('cx')) : NaN;
    var cy = params.has('cy') ? Number(params.get('cy')) : NaN;
    requestAnimationFrame(function () {
      requestAnimationFrame(async function () {
        var avail = window.screen && window.screen.availHeight ? window.screen.availHeight - 60 : 800;
        var height = Math.min(Math.ceil(built.card.getBoundingClientRect().height), avail);
        built.card.style.maxHeight = height + 'px';
        if (!me) return;
        var step = async function (fn) {
          try { await fn(); } catch (err) { /* each step on its own */ }
        };
        await step(function () { return me.setSize({ width: WIDTH, height: height }); });
        if (isFinite(cx) && isFinite(cy)) {
          await step(async function () {
            var scale = (await me.scaleFactor()) || 1;
            var x = Math.max(0, Math.round(cx - WIDTH / 2));
            var y = Math.max(0, Math.round(cy - height / 2));
            return me.setPosition({ x: x * scale, y: y * scale });
          });
        } else {
          await step(function () { return me.center(); });
        }
        await step(function () { return me.show(); });
        await step(function () { return me.setFocus(); });
      });
    });
  }

  window.ZorvAuthNotice = {
    show: show,
    close: function () { closeOpen('dismiss'); },
    get isOpen() { return !!(overlay || windowed); },
    codeOf: codeOf,
    forLogin: forLogin,
    forBan: forBan,
    mountWindow: mountWindow,
    supportEmail: SUPPORT_EMAIL,
  };
})();
