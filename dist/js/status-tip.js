// Links in messages and status texts: linking, the link check before leaving, and the status tooltip.
(function () {
  'use strict';

  var OFFICIAL = 'zorvchat.com';
  var MAKER = 'zorvapps.com';
  var SHORTENERS = ['bit.ly', 'tinyurl.com', 't.co', 'goo.gl', 'ow.ly', 'is.gd', 'buff.ly', 'rebrand.ly', 'cutt.ly',
    'shorturl.at', 'tiny.cc', 'rb.gy', 'bl.ink', 'short.io', 'v.gd', 'lnkd.in', 's.id', 't.ly', 'shorte.st', 'adf.ly'];
  var TLDS = 'com|net|org|ph|io|co|gg|me|app|dev|tv|xyz|info|biz|edu|gov|mil|int|top|site|online|store|shop|link|live|ly|be|to|us|uk|ca|au|nz|asia|ai|so|fm|club|page|blog|news|tech|games|social|chat|art|vip|pro|cc|ws|eu|de|fr|es|it|nl|jp|kr|cn|hk|tw|sg|my|id|in|th|vn|cloud|space|website|fun|world|lol|fyi|wiki|mobi|name|gl|gd|sh|ms|im|ac|tk|ml|ga|cf|gq|ink|one|zone|team|work|email|media|video|music|stream|events|today|global|digital|network|studio|design';
  var LABEL = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?';
  var BARE = '(?:' + LABEL + '\\.)+(?:' + TLDS + ')(?:\\.[a-z]{2})?(?![a-z0-9-])(?::\\d{2,5})?(?:[/?#][^\\s<>"\\[\\]]*)?';
  var TOKEN_SRC = 'https?:\\/\\/[^\\s<>"\\[\\]]+|www\\.[^\\s<>"\\[\\]]+|' + BARE;
  var DOWNLOAD = /\.(exe|msi|bat|cmd|scr|apk|dmg|pkg|js|vbs|jar|zip|rar|7z)$/i;
  var TRUST_KEY = 'zc-ext-link-trust';

  var esc = window.ZorvChecks.escapeHtml;
  function isDesktop() { return !!(window.hostBridge && typeof window.hostBridge.invoke === 'function'); }
  function normHost(h) { return String(h || '').toLowerCase().replace(/\.$/, ''); }
  function noWww(h) { return h.replace(/^www\./, ''); }
  function isOfficial(h) { h = normHost(h); return h === OFFICIAL || h.slice(-OFFICIAL.length - 1) === '.' + OFFICIAL; }
  function under(h, d) { return h === d || h.slice(-d.length - 1) === '.' + d; }

  function parse(url) {
    try {
      var u = new URL(url);
      return u.protocol === 'http:' || u.protocol === 'https:' ? u : null;
    } catch (e) { return null; }
  }

  // Cuts trailing punctuation; a ")" stays when the token opened one.
  function trimToken(tok) {
    var m = /[.,!?;:'")\]}>]+$/.exec(tok);
    if (!m) return { url: tok, rest: '' };
    var cut = m[0];
    var url = tok.slice(0, tok.length - cut.length);
    if (url.indexOf('(') >= 0 && cut[0] === ')') { url += ')'; cut = cut.slice(1); }
    return { url: url, rest: cut };
  }
  function withScheme(t) { return /^https?:\/\//i.test(t) ? t : 'https://' + t; }

  // Plain text to HTML with its URLs as status links.
  function html(text) {
    var s = String(text == null ? '' : text);
    var re = new RegExp(TOKEN_SRC, 'gi');
    var out = '';
    var last = 0;
    var m;
    while ((m = re.exec(s))) {
      var start = m.index;
      var tok = m[0];
      var bare = !/^(https?:\/\/|www\.)/i.test(tok);
      if (s[start - 1] === '@' || (bare && s[start + tok.length] === '@') || (bare && /[\w.\/-]/.test(s[start - 1] || ''))) continue;
      var t = trimToken(tok);
      var href = parse(withScheme(t.url));
      if (!href || !t.url) continue;
      out += esc(s.slice(last, start)) + '<a class="status-link" href="' + esc(href.href) + '" title="' + esc(href.href) +
        '" target="_blank" rel="noopener noreferrer nofollow">' + esc(t.url) + '</a>';
      last = start + t.url.length;
      re.lastIndex = last;
    }
    return out + esc(s.slice(last));
  }

  // Links bare domains and www. addresses in message HTML, leaving tags, links and code alone.
  function linkifyMessageHtml(markup) {
    var parts = String(markup == null ? '' : markup).split(/(<[^>]*>)/);
    var depth = 0;
    var re = new RegExp('www\\.[^\\s<>"\\[\\]]+|' + BARE, 'gi');
    for (var i = 0; i < parts.length; i++) {
      var p = parts[i];
      if (p[0] === '<') {
        if (/^<(a|code|pre)\b/i.test(p)) depth++;
        else if (/^<\/(a|code|pre)>/i.test(p)) depth = Math.max(0, depth - 1);
        continue;
      }
      if (depth || !p) continue;
      var segs = p.split(/(`[^`]*`)/);
      for (var j = 0; j < segs.length; j += 2) {
        segs[j] = segs[j].replace(re, function (tok, at, whole) {
          var before = whole[at - 1] || '';
          var bare = !/^www\./i.test(tok);
          if (/[@\/.\0\w]/.test(before) || (bare && whole[at + tok.length] === '@')) return tok;
          var plain = tok.replace(/&quot;|&#39;|&gt;|&lt;/g, function (e) { return e === '&gt;' ? '>' : e === '&lt;' ? '<' : e === '&quot;' ? '"' : "'"; });
          var t = trimToken(plain);
          var keep = tok.slice(0, t.url.length);
          if (keep !== t.url) return tok;
          var href = parse('https://' + t.url.replace(/&amp;/g, '&'));
          if (!href) return tok;
          return '<a class="msg-link" href="' + esc(href.href) + '" target="_blank" rel="noopener noreferrer nofollow">' + keep + '</a>' + tok.slice(keep.length);
        });
      }
      parts[i] = segs.join('');
    }
    return parts.join('');
  }

  // ---- trust for this run ----

  function bootId() { try { return localStorage.getItem('zc-app-boot-id') || ''; } catch (e) { return ''; } }
  function trusted() {
    try {
      if (isDesktop()) {
        var v = JSON.parse(localStorage.getItem(TRUST_KEY) || 'null');
        return v && v.boot === bootId() && Array.isArray(v.hosts) ? v.hosts : [];
      }
      var l = JSON.parse(sessionStorage.getItem(TRUST_KEY) || '[]');
      return Array.isArray(l) ? l : [];
    } catch (e) { return []; }
  }
  function trust(host) {
    var h = normHost(host);
    var list = trusted();
    if (list.indexOf(h) >= 0) return;
    list.push(h);
    try {
      if (isDesktop()) localStorage.setItem(TRUST_KEY, JSON.stringify({ boot: bootId(), hosts: list }));
      else sessionStorage.setItem(TRUST_KEY, JSON.stringify(list));
    } catch (e) { /* storage off: no trust kept */ }
  }

  // ---- warnings ----

  function warnings(u, shown) {
    var host = normHost(u.hostname);
    var list = [];
    var add = function (sev, title, text) { list.push({ severity: sev, title: title, text: text }); };
    var tm = new RegExp(TOKEN_SRC, 'i').exec(String(shown || ''));
    var shownUrl = tm ? parse(withScheme(trimToken(tm[0]).url)) : null;
    if (shownUrl && noWww(normHost(shownUrl.hostname)) !== noWww(host)) {
      add('danger', 'Text doesn’t match the destination', 'It says ' + normHost(shownUrl.hostname) + ' but opens ' + host + '.');
    }
    if (u.username || u.password) {
      add('danger', 'Hidden sign-in details', 'Text before the “@” disguises the real site: ' + host + '. A common phishing trick.');
    }
    if (/^\d{1,3}(\.\d{1,3}){3}$/.test(host) || /^\[.*\]$/.test(host)) {
      add('danger', 'IP address, not a website name', 'You can’t tell who runs this server.');
    }
    if (host.split('.').some(function (l) { return l.indexOf('xn--') === 0; }) || (tm && /[^\x00-\x7f]/.test(tm[0]))) {
      add('danger', 'Look-alike characters', 'The name may imitate a well-known site. Check the spelling.');
    }
    if (u.protocol === 'http:') add('warn', 'Not secure (HTTP)', 'Anything you send can be read by others.');
    if (SHORTENERS.indexOf(noWww(host)) >= 0) add('warn', 'Shortened link', 'The real destination is hidden until it opens.');
    if (u.port && u.port !== '80' && u.port !== '443') add('warn', 'Unusual port (' + u.port + ')', 'Normal websites rarely use this.');
    var name = OFFICIAL.split('.')[0];
    if ((/zorv.?chat/i.test(host) || host.indexOf(name) >= 0 || host.indexOf(name.replace(/-/g, '')) >= 0) &&
        !isOfficial(host) && !under(host, MAKER)) {
      add('danger', 'Not an official ZorvChat site', 'Only ' + OFFICIAL + ' is ours. Don’t sign in here.');
    }
    if (DOWNLOAD.test(u.pathname)) add('warn', 'Downloads a file', 'Only open it if you trust the sender.');
    return list;
  }

  function openInBrowser(url) {
    var b = window.hostBridge;
    if (b && typeof b.openUrl === 'function') {
      try { return Promise.resolve(b.openUrl(url)).catch(function () {}); } catch (e) { return Promise.resolve(); }
    }
    window.open(url, '_blank', 'noopener');
    return Promise.resolve();
  }

  // ---- the check dialog (overlay or window page) ----

  function dialogHtml(u, source, list) {
    var danger = list.some(function (w) { return w.severity === 'danger'; });
    var host = normHost(u.hostname);
    var https = u.protocol === 'https:';
    var rest = u.href.slice((u.protocol + '//' + u.host).length);
    var h = '<div class="ext-link-dialog" role="dialog" aria-modal="true" aria-labelledby="ext-link-title">' +
      '<div class="ext-link-head" data-drag-region><span class="ext-link-shield">🛡️</span> <h2 id="ext-link-title">' +
      (danger ? 'Be careful with this link' : 'You’re leaving ZorvChat') + '</h2></div>' +
      '<p>This site is <b>not owned or verified by ZorvChat</b>, and we aren’t responsible for its content or safety.</p>' +
      '<div class="ext-link-dest"><div class="ext-link-label">Destination</div><div class="ext-link-host">' + esc(host) +
      ' <span class="ext-link-scheme">' + (https ? '🔒 HTTPS' : '🔓 HTTP') + '</span></div>' +
      '<div class="ext-link-url">' + esc(u.protocol + '//') + '<b>' + esc(u.host) + '</b>' + esc(rest) + '</div></div>' +
      '<p class="ext-link-src">From ' + esc(source) + '. Links aren’t reviewed.</p>';
    if (list.length) {
      h += '<ul class="ext-link-warnings">' + list.map(function (w) {
        return '<li class="ext-link-warn ' + w.severity + '"><b>' + esc(w.title) + '</b> ' + esc(w.text) + '</li>';
      }).join('') + '</ul>';
    }
    h += '<div class="ext-link-tips"><b>Stay safe</b><ul><li>Check the site name is exactly what you expect.</li>' +
      '<li>Never enter your password, OTP, or GCash/bank details. ZorvChat staff never ask.</li>' +
      '<li>Don’t download files from people you don’t trust.</li><li>Suspicious? Go back and report the user.</li></ul></div>';
    if (!danger) {
      h += '<label class="ext-link-trust"><input type="checkbox" class="ext-link-trust-box"> Don’t ask again for <b>' + esc(host) + '</b> this session</label>';
    }
    h += '<div class="ext-link-actions"><button type="button" class="ext-link-copy">Copy link</button>' +
      '<button type="button" class="ext-link-back">Go back</button>' +
      '<button type="button" class="ext-link-open">' + (danger ? 'Open anyway' : 'Open link') + '</button></div></div>';
    return { html: h, danger: danger };
  }

  // Wires a rendered dialog; `close` ends the check, `go` opens the address.
  function wireDialog(root, u, close, go) {
    var q = function (s) { return root.querySelector(s); };
    var back = q('.ext-link-back');
    back.addEventListener('click', close);
    q('.ext-link-open').addEventListener('click', function () {
      var box = q('.ext-link-trust-box');
      if (box && box.checked) trust(u.hostname);
      go();
    });
    var copy = q('.ext-link-copy');
    copy.addEventListener('click', function () {
      var done = function (t) { copy.textContent = t; setTimeout(function () { copy.textContent = 'Copy link'; }, 1600); };
      try {
        navigator.clipboard.writeText(u.href).then(function () { done('Copied'); }, function () { done('Copy failed'); });
      } catch (e) { done('Copy failed'); }
    });
    root.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { e.preventDefault(); close(); return; }
      if (e.key !== 'Tab') return;
      var f = Array.prototype.filter.call(root.querySelectorAll('button, input[type="checkbox"]'), function (n) { return n.offsetParent !== null; });
      if (!f.length) return;
      var i = f.indexOf(document.activeElement);
      e.preventDefault();
      f[(i + (e.shiftKey ? f.length - 1 : 1) + f.length) % f.length].focus();
    });
    back.focus();
  }

  var overlayReturn = null;
  function closeOverlay() {
    var o = document.getElementById('ext-link-overlay');
    if (!o) return;
    o.classList.remove('is-open');
    o.id = '';
    setTimeout(function () { o.remove(); }, 180);
    if (overlayReturn && overlayReturn.focus) try { overlayReturn.focus(); } catch (e) { /* gone */ }
    overlayReturn = null;
  }
  function showOverlay(u, source, shown) {
    var old = document.getElementById('ext-link-overlay');
    if (old) old.remove();
    else overlayReturn = document.activeElement;
    injectStyle();
    var d = dialogHtml(u, source, warnings(u, shown));
    var o = document.createElement('div');
    o.id = 'ext-link-overlay';
    o.className = 'ext-link-overlay' + (d.danger ? ' is-danger' : '');
    o.innerHTML = d.html;
    document.body.appendChild(o);
    o.addEventListener('click', function (e) { if (e.target === o) closeOverlay(); });
    wireDialog(o, u, closeOverlay, function () { closeOverlay(); openInBrowser(u.href); });
    requestAnimationFrame(function () { o.classList.add('is-open'); });
  }

  function showWindow(u, source, shown) {
    var HW = window.HostWindow;
    var params = '?url=' + encodeURIComponent(u.href) + '&src=' + encodeURIComponent(source) +
      (shown !== null && shown !== undefined ? '&shown=' + encodeURIComponent(shown) : '');
    var cs = getComputedStyle(document.documentElement);
    var acc = cs.getPropertyValue('--accent').trim();
    var rgb = cs.getPropertyValue('--accent-rgb').trim();
    if (acc) params += '&accent=' + encodeURIComponent(acc);
    if (rgb) params += '&accent-rgb=' + encodeURIComponent(rgb);
    var fallback = function () { showOverlay(u, source, shown); };
    Promise.resolve(typeof HW.getAll === 'function' ? HW.getAll() : []).catch(function () { return []; }).then(function (all) {
      (all || []).forEach(function (w) {
        if (w && String(w.label || '').indexOf('extlink-') === 0) try { Promise.resolve(w.close()).catch(function () {}); } catch (e) { /* gone */ }
      });
      var win;
      try {
        win = new HW('extlink-' + Date.now(), { url: 'extlink.html' + params, title: 'Leaving ZorvChat', width: 460, height: 560,
          center: true, decorations: false, resizable: false, alwaysOnTop: true, focus: true, visible: false });
      } catch (e) { return fallback(); }
      if (win && typeof win.once === 'function') win.once('tauri://error', fallback);
      if (win && win.created && win.created.catch) win.created.catch(fallback);
    });
  }

  function sourceOf(el) {
    if (!el || !el.closest) return 'a chat message';
    if (el.closest('.msg-link, .link-preview-card, .message, .dm-float-msg-content')) return 'a chat message';
    if (el.closest('#user-bar-custom-status, #home-custom-status')) return 'your own custom status';
    var item = el.closest('[data-username], [data-name]');
    var owner = item && (item.getAttribute('data-username') || item.getAttribute('data-name'));
    return owner ? owner + '’s custom status' : 'a user’s custom status';
  }

  function open(url, el) {
    var u = parse(url);
    if (!u) return;
    if (isOfficial(u.hostname) || trusted().indexOf(normHost(u.hostname)) >= 0) {
      openInBrowser(u.href);
      return;
    }
    var shown = el ? (el.nodeType === 1 ? (el.classList.contains('link-preview-card') ? '' : el.textContent) : el.text || el.textContent || '') : null;
    var source = el && el.nodeType === 1 ? sourceOf(el) : 'a chat message';
    if (isDesktop() && typeof window.HostWindow === 'function') showWindow(u, source, shown);
    else showOverlay(u, source, shown);
  }

  // The link-check page: reads its parameters, draws the check and sizes its window.
  function mountWindow() {
    var p = new URLSearchParams(location.search);
    var HW = window.HostWindow;
    var me = HW && (HW.getCurrent ? HW.getCurrent() : HW.current);
    var closeMe = function () { try { Promise.resolve(me && me.close()).catch(function () {}); } catch (e) { /* gone */ } if (!me) window.close(); };
    var u = parse(p.get('url') || '');
    if (!u) return closeMe();
    var root = document.documentElement;
    if (p.get('accent')) root.style.setProperty('--accent', p.get('accent'));
    if (p.get('accent-rgb')) root.style.setProperty('--accent-rgb', p.get('accent-rgb'));
    injectStyle();
    var d = dialogHtml(u, p.get('src') || 'a chat message', warnings(u, p.get('shown')));
    root.classList.toggle('is-danger', d.danger);
    document.body.innerHTML = d.html;
    wireDialog(document.body, u, closeMe, function () { openInBrowser(u.href).then(closeMe, closeMe); });
    // The window is hidden until it is sized, and a hidden window gets no animation frames:
    // the dialog is measured at once (its style sheets are in, so the layout is final).
    (function fitAndShow() {
      var dialog = document.querySelector('.ext-link-dialog');
      var avail = (window.screen && screen.availHeight) ? screen.availHeight - 60 : 800;
      var h = Math.min(Math.ceil(dialog.getBoundingClientRect().height), avail);
      var step = function (f) { try { return Promise.resolve(f()).catch(function () {}); } catch (e) { return Promise.resolve(); } };
      if (!me) return;
      step(function () { return me.setSize && me.setSize({ type: 'Logical', width: 460, height: h }); })
        .then(function () { return step(function () { return me.center && me.center(); }); })
        .then(function () { return step(function () { return me.show && me.show(); }); })
        .then(function () { return step(function () { return me.setFocus && me.setFocus(); }); })
        .then(function () { var b = document.querySelector('.ext-link-back'); if (b) b.focus(); });
    })();
  }

  function injectStyle() {
    if (document.getElementById('ext-link-style')) return;
    var st = document.createElement('style');
    st.id = 'ext-link-style';
    st.textContent =
      '.ext-link-overlay{position:fixed;inset:0;z-index:2147483200;background:rgba(0,0,0,.55);display:flex;align-items:center;justify-content:center;opacity:0;transition:opacity .18s}' +
      '.ext-link-overlay.is-open{opacity:1}' +
      '.ext-link-dialog{background:var(--bg-secondary,#1e1f22);color:var(--text-primary,#eee);border-top:3px solid var(--accent,#3b82f6);border-radius:10px;padding:14px 18px;width:min(440px,calc(100vw - 24px));box-sizing:border-box}' +
      '.is-danger .ext-link-dialog,.ext-link-overlay.is-danger .ext-link-dialog{border-top-color:#e53935}' +
      'html.is-danger body{margin:0}.ext-link-head{display:flex;align-items:center;gap:8px}.ext-link-head h2{font-size:17px;margin:0}' +
      '.ext-link-dest{background:rgba(127,127,127,.12);border-radius:8px;padding:8px 10px}.ext-link-url{word-break:break-all;font-size:12px}' +
      '.ext-link-warn.danger{color:#ff6b6b}.ext-link-warn.warn{color:#f0b429}.ext-link-actions{display:flex;gap:8px;justify-content:flex-end;margin-top:10px}';
    (document.head || document.documentElement).appendChild(st);
  }

  // Run id: a new one when the main window starts a run; a reload keeps it.
  try {
    var label = window.HostWindow && window.HostWindow.getCurrent && window.HostWindow.getCurrent();
    if (isDesktop() && label && label.label === 'main' && !sessionStorage.getItem('zc-boot-set')) {
      localStorage.setItem('zc-app-boot-id', Date.now().toString(36) + Math.random().toString(36).slice(2));
      sessionStorage.setItem('zc-boot-set', '1');
    }
  } catch (e) { /* storage off */ }

  var LINKS = 'a.status-link, a.msg-link, a.link-preview-card';
  function onLinkClick(e) {
    var a = e.target.closest && e.target.closest(LINKS);
    if (!a) return;
    if (e.type === 'auxclick' && e.button !== 1) return;
    e.preventDefault();
    e.stopPropagation();
    hideTip();
    open(a.getAttribute('href'), a);
  }
  document.addEventListener('click', onLinkClick, true);
  document.addEventListener('auxclick', onLinkClick, true);
  document.addEventListener('dragstart', function (e) { if (e.target.closest && e.target.closest(LINKS)) e.preventDefault(); }, true);
  document.addEventListener('contextmenu', function (e) {
    var a = e.target.closest && e.target.closest(LINKS);
    if (!a) return;
    e.preventDefault();
    e.stopPropagation();
    if (a.classList.contains('status-link')) open(a.getAttribute('href'), a);
  }, true);

  // ---- the status tooltip: the full text of a cut-off custom status ----

  var STATUS = '#user-bar-custom-status, #home-custom-status, .friend-status-text';
  var tipFor = null;
  var showTimer = null;
  var hideTimer = null;

  function hideTip() {
    clearTimeout(showTimer);
    clearTimeout(hideTimer);
    tipFor = null;
    var t = document.getElementById('status-tip');
    if (t) t.remove();
  }
  function tipLabel(el) {
    if (el.matches('#user-bar-custom-status, #home-custom-status')) return 'Your status';
    var item = el.closest('[data-username], [data-name], .friend-item, .user-item');
    var nameEl = item && item.querySelector('.friend-name, .user-name, .member-name');
    var name = (item && (item.getAttribute('data-username') || item.getAttribute('data-name'))) || (nameEl && nameEl.textContent.trim());
    return name ? name + '’s status' : 'Status';
  }
  function showTip(el) {
    if (el.scrollWidth - el.clientWidth <= 1) return;
    var t = document.createElement('div');
    t.id = 'status-tip';
    t.className = 'status-tip';
    t.setAttribute('role', 'tooltip');
    t.style.cssText = 'position:fixed;z-index:2147483300;max-width:280px;padding:8px 10px;border-radius:8px;background:#111;color:#eee;font-size:12px;box-shadow:0 4px 14px rgba(0,0,0,.4);word-break:break-word';
    t.innerHTML = '<div class="status-tip-head">💬 ' + esc(tipLabel(el)) + '</div><div class="status-tip-text">' + html(el.textContent) + '</div>';
    document.body.appendChild(t);
    var r = el.getBoundingClientRect();
    var top = r.bottom + 6;
    if (top + t.offsetHeight > window.innerHeight - 8) top = r.top - 6 - t.offsetHeight;
    t.style.top = Math.max(8, top) + 'px';
    t.style.left = Math.max(8, Math.min(r.left, window.innerWidth - t.offsetWidth - 8)) + 'px';
    t.addEventListener('mouseenter', function () { clearTimeout(hideTimer); });
    t.addEventListener('mouseleave', function () { hideTimer = setTimeout(hideTip, 160); });
  }
  document.addEventListener('mouseover', function (e) {
    var el = e.target.closest && e.target.closest(STATUS);
    if (!el) return;
    clearTimeout(hideTimer);
    if (tipFor === el) return;
    hideTip();
    tipFor = el;
    showTimer = setTimeout(function () { if (tipFor === el) showTip(el); }, 280);
  });
  document.addEventListener('mouseout', function (e) {
    var el = e.target.closest && e.target.closest(STATUS);
    if (!el || (e.relatedTarget && el.contains(e.relatedTarget))) return;
    clearTimeout(showTimer);
    if (!document.getElementById('status-tip')) { tipFor = null; return; }
    hideTimer = setTimeout(hideTip, 160);
  });
  ['scroll', 'wheel', 'keydown'].forEach(function (ev) { document.addEventListener(ev, function () { if (tipFor) hideTip(); }, true); });
  window.addEventListener('blur', hideTip);

  window.StatusLinks = { html: html, linkifyMessageHtml: linkifyMessageHtml, open: open, mountWindow: mountWindow,
    warnings: function (url, shown) { var u = parse(url); return u ? warnings(u, shown) : []; } };
})();
