// The administrators' GIF settings dialog (window.GifSettings).
(function () {
  'use strict';

  var LANGS = [['en', 'English'], ['tl', 'Filipino / Tagalog'], ['es', 'Spanish'], ['pt', 'Portuguese'], ['fr', 'French'],
    ['de', 'German'], ['it', 'Italian'], ['nl', 'Dutch'], ['ru', 'Russian'], ['uk', 'Ukrainian'], ['pl', 'Polish'],
    ['tr', 'Turkish'], ['ar', 'Arabic'], ['he', 'Hebrew'], ['fa', 'Persian'], ['hi', 'Hindi'], ['bn', 'Bengali'],
    ['id', 'Indonesian'], ['ms', 'Malay'], ['th', 'Thai'], ['vi', 'Vietnamese'], ['ja', 'Japanese'], ['ko', 'Korean'],
    ['sv', 'Swedish'], ['da', 'Danish'], ['no', 'Norwegian'], ['fi', 'Finnish'], ['cs', 'Czech'], ['hu', 'Hungarian'],
    ['ro', 'Romanian']];
  var RATINGS = { g: ['G', 'All ages. Safest choice.'], pg: ['PG', 'Mild — may need parental guidance.'],
    'pg-13': ['PG-13', 'Some mature themes, mild language.'],
    r: ['R', 'Adult themes, strong language. (Most permissive — GIPHY never returns unrated / explicit content.)'] };
  var MODES = [['free', 'Free for everyone', 'Every member can search and send GIFs.'],
    ['subscription', 'Subscription', 'Only members with a GIF Picker plan (Services ▸ 🎞️ GIF). Admins always.'],
    ['hidden', 'Hidden', 'No GIF button for anyone, admins included. /gif is refused.']];
  var FIELDS = ['rating', 'lang', 'results', 'rateLimit', 'analytics', 'mode'];

  var dlg = null; // { el, data, original, busy, returnFocus }

  function host() { return window.__gifHost || null; }
  var esc = window.ZorvChecks.escapeHtml;
  function toast(text, type) { var h = host(); if (h && h.showToast) h.showToast(text, type); }
  function ask(message) {
    var h = host();
    if (h && h.showDialog && document.getElementById('native-dialog')) {
      // The page's dialog sits above the page's layers, not above this one: step down while it asks.
      var el = dlg && dlg.el;
      if (el) el.style.zIndex = '1000';
      return Promise.resolve(h.showDialog({ title: 'GIF settings', text: message, okLabel: 'Yes' })).then(function (r) {
        if (el) el.style.zIndex = '';
        return r === true;
      });
    }
    return Promise.resolve(window.confirm(message));
  }

  function request(method, path, body) {
    var h = host();
    var headers = { Authorization: 'Bearer ' + (h ? h.token() : '') };
    if (body) headers['Content-Type'] = 'application/json';
    return fetch(h.api(path), { method: method, headers: headers, body: body ? JSON.stringify(body) : undefined, cache: 'no-store' })
      .then(function (res) {
        return res.json().catch(function () { return null; }).then(function (data) {
          if (!res.ok || !data || data.error) throw new Error((data && data.error) || 'Request failed (' + res.status + ')');
          return data;
        });
      });
  }

  function ago(ms) {
    var d = Date.now() - Number(ms || 0);
    if (d < 60000) return 'just now';
    if (d < 3600000) return Math.floor(d / 60000) + ' minutes ago';
    if (d < 86400000) return Math.floor(d / 3600000) + ' hours ago';
    return Math.floor(d / 86400000) + ' days ago';
  }
  function plural(n, word) { return n + ' ' + word + (n === 1 ? '' : 's'); }

  function current() {
    var el = dlg.el;
    var v = function (sel) { var n = el.querySelector(sel); return n ? n : null; };
    var out = {};
    var r = v('input[name="gif-rating"]:checked');
    out.rating = r ? r.value : dlg.original.rating;
    out.lang = v('.gif-set-lang') ? v('.gif-set-lang').value : dlg.original.lang;
    out.results = v('.gif-set-results') ? Number(v('.gif-set-results').value) : dlg.original.results;
    out.rateLimit = v('.gif-set-rate') ? Number(v('.gif-set-rate').value) : dlg.original.rateLimit;
    out.analytics = v('.gif-set-analytics') ? v('.gif-set-analytics').checked : dlg.original.analytics;
    var m = v('input[name="gif-mode"]:checked');
    out.mode = m ? m.value : dlg.original.mode;
    return out;
  }
  function changes() {
    if (!dlg || !dlg.original) return {};
    var now = current();
    var out = {};
    FIELDS.forEach(function (f) { if (now[f] !== dlg.original[f]) out[f] = now[f]; });
    return out;
  }
  function setStatus(text) { if (dlg) dlg.el.querySelector('.gif-set-status').textContent = text || ''; }
  function updateSave() {
    if (!dlg) return;
    var b = dlg.el.querySelector('.gif-set-save');
    b.disabled = dlg.busy || !Object.keys(changes()).length;
  }

  function render(data) {
    dlg.data = data;
    var s = data.settings || {};
    dlg.original = { rating: s.rating, lang: s.lang, results: s.results, rateLimit: s.rateLimit, analytics: !!s.analytics, mode: data.mode };
    var key = data.key || {};
    var usage = data.usage || {};
    var recentError = usage.lastErrorAt && Date.now() - usage.lastErrorAt < 3600000;
    var modeLabel = (MODES.filter(function (m) { return m[0] === data.mode; })[0] || ['', data.mode])[1];
    var source = key.source === 'database' ? 'Saved here' : key.source === 'env' ? 'Server .env file' : '—';
    var ratings = Array.isArray(data.ratings) && data.ratings.length ? data.ratings : ['g', 'pg', 'pg-13', 'r'];
    var html = '';
    html += '<section><h3>Status</h3><div>GIF search: <b class="gif-set-state">' +
      (!key.set ? 'Not configured' : recentError ? 'Errors in the last hour' : 'Ready') + '</b></div>' +
      '<div>Who can use it: <b>' + esc(modeLabel) + '</b></div><div>Key source: <b>' + esc(source) + '</b></div></section>';
    html += '<section><h3>GIPHY API key</h3>' +
      (key.envFallback ? '<p class="gif-set-note">A fallback key is set on the server.</p>' : '') +
      (key.set ? '<div class="gif-set-masked">' + esc(key.masked) + ' <span>(' + esc(source) + ')</span></div>' : '<div>No key — GIF search is off</div>');
    if (data.canEditKey) {
      html += '<div class="gif-set-keyrow"><input type="password" class="gif-set-key" maxlength="100" autocomplete="off" placeholder="' +
        (key.set ? 'Paste a new key to replace it' : 'Paste your GIPHY API key') + '">' +
        '<button type="button" class="gif-set-show">Show</button></div>' +
        '<div class="gif-set-keybtns"><button type="button" class="gif-set-test">Test</button>' +
        '<button type="button" class="gif-set-savekey">Save key</button>' +
        (key.source === 'database' ? '<button type="button" class="gif-set-clearkey">Remove saved key</button>' : '') + '</div>' +
        '<p class="gif-set-note">Create an app on <a href="https://developers.giphy.com/dashboard/" class="gif-set-dash">GIPHY\u2019s developer dashboard</a> and paste its API key here.</p>';
    } else {
      html += '<p>Only admins can view or change the key.</p><button type="button" class="gif-set-test">Test current key</button>';
    }
    html += '</section><section><h3>Content</h3>';
    ratings.forEach(function (r) {
      var info = RATINGS[r] || [r.toUpperCase(), ''];
      html += '<label class="gif-set-choice"><input type="radio" name="gif-rating" value="' + esc(r) + '"' + (r === s.rating ? ' checked' : '') +
        '> <b>' + esc(info[0]) + '</b> ' + esc(info[1]) + '</label>';
    });
    html += '<label>Search language <select class="gif-set-lang">' + LANGS.map(function (l) {
      return '<option value="' + l[0] + '"' + (l[0] === s.lang ? ' selected' : '') + '>' + esc(l[1]) + ' (' + l[0] + ')</option>';
    }).join('') + '</select></label></section>';
    html += '<section><h3>Picker</h3><label>GIFs per load <input type="number" class="gif-set-results" min="8" max="50" value="' + esc(s.results) + '"></label>' +
      '<label>Rate limit <input type="range" class="gif-set-rate" min="5" max="300" step="5" value="' + esc(s.rateLimit) + '"> <span class="gif-set-rate-val">' +
      esc(s.rateLimit) + '/min</span></label></section>';
    html += '<section><h3>GIPHY Analytics</h3><label><input type="checkbox" class="gif-set-analytics"' + (s.analytics ? ' checked' : '') + '> On</label></section>';
    html += '<section><h3>Access</h3>';
    MODES.forEach(function (m) {
      html += '<label class="gif-set-choice"><input type="radio" name="gif-mode" value="' + m[0] + '"' + (m[0] === data.mode ? ' checked' : '') +
        '> <b>' + esc(m[1]) + '</b> ' + esc(m[2]) + '</label>';
    });
    var subs = Number(data.subscribers) || 0;
    var plans = Number(data.activePlans) || 0;
    html += '<div class="gif-set-counts">' + esc(plural(subs, 'active subscriber') + ' · ' + plural(plans, 'active plan') +
      (data.mode === 'subscription' && !plans ? ' · ⚠️ no active plan — nobody can buy it yet' : '')) +
      '</div><a href="#" class="gif-set-plans">Edit plans ↗</a></section>';
    html += '<section><h3>Usage</h3><div>Since ' + esc(ago(usage.since)) + ': ' + esc(usage.searches || 0) + ' searches, ' +
      esc(usage.trending || 0) + ' trending loads, ' + esc(usage.errors || 0) + ' errors</div>' +
      (usage.lastError ? '<div>Last error: ' + esc(usage.lastError) + ' (' + esc(ago(usage.lastErrorAt)) + ')</div>' : '') + '</section>';
    dlg.el.querySelector('.gif-set-body').innerHTML = html;
    updateSave();
  }

  function load() {
    dlg.el.querySelector('.gif-set-body').innerHTML = '<p>Loading…</p>';
    return request('GET', '/api/admin/gif-settings').then(function (d) { if (dlg) render(d); }).catch(function (e) {
      if (dlg) dlg.el.querySelector('.gif-set-body').innerHTML = '<p class="gif-set-error">' + esc(e.message) + '</p>';
    });
  }

  function run(work) {
    if (!dlg || dlg.busy) return Promise.resolve();
    dlg.busy = true;
    updateSave();
    return work().catch(function (e) { setStatus(e.message); }).then(function () {
      if (dlg) { dlg.busy = false; updateSave(); }
    });
  }
  function changed(data) {
    if (dlg) render(data);
    if (window.__gifAccessRefresh) window.__gifAccessRefresh();
  }
  function keyField() { return dlg.el.querySelector('.gif-set-key'); }

  function onClick(e) {
    var t = e.target;
    if (t === dlg.el) return close();
    if (t.classList.contains('gif-set-x') || t.classList.contains('gif-set-close')) return close();
    if (t.classList.contains('gif-set-show')) {
      var f = keyField();
      f.type = f.type === 'password' ? 'text' : 'password';
      t.textContent = f.type === 'password' ? 'Show' : 'Hide';
    } else if (t.classList.contains('gif-set-test')) {
      var typed = keyField() && keyField().value.trim();
      run(function () {
        return request('POST', '/api/admin/gif-settings/test', typed ? { apiKey: typed } : {}).then(function (r) {
          setStatus((r.tested === 'typed' ? 'Typed key: ' : 'Saved key: ') + (r.message || ''));
        });
      });
    } else if (t.classList.contains('gif-set-savekey')) {
      var k = keyField().value.trim();
      if (!k) return setStatus('Paste a key first.');
      run(function () {
        var worked = false;
        return request('POST', '/api/admin/gif-settings/test', { apiKey: k }).then(function (r) {
          worked = !!r.ok;
          if (r.ok) return true;
          return ask('GIPHY did not accept this key (' + (r.message || '') + ').\n\nSave it anyway?');
        }).then(function (go) {
          if (!go) return null;
          return request('POST', '/api/admin/gif-settings', { apiKey: k }).then(function (d) {
            if (keyField()) keyField().value = '';
            changed(d);
            setStatus('Key saved' + (worked ? ' and working.' : '.'));
            toast('GIPHY API key saved.', 'success');
          });
        });
      });
    } else if (t.classList.contains('gif-set-clearkey')) {
      var fallback = dlg.data && dlg.data.key && dlg.data.key.envFallback;
      run(function () {
        return ask(fallback ? 'Remove the saved key? GIF search will fall back to the key in the server .env file.'
          : 'Remove the saved key? GIF search will stop working until a new key is added.').then(function (yes) {
          if (!yes) return null;
          return request('POST', '/api/admin/gif-settings', { clearKey: true }).then(function (d) {
            changed(d);
            setStatus('Saved key removed.');
            toast('GIPHY API key removed.', 'success');
          });
        });
      });
    } else if (t.classList.contains('gif-set-save')) {
      var body = changes();
      if (!Object.keys(body).length) return;
      run(function () {
        return request('POST', '/api/admin/gif-settings', body).then(function (d) {
          changed(d);
          setStatus('GIF settings saved.');
          toast('GIF settings saved.', 'success');
        });
      });
    } else if (t.classList.contains('gif-set-plans') || t.classList.contains('gif-set-dash')) {
      e.preventDefault();
      var h = host();
      if (!h) return;
      if (t.classList.contains('gif-set-dash')) h.openExternal('https://developers.giphy.com/dashboard/');
      else h.openServerPage('/manage-services.html');
    }
  }

  function open() {
    if (dlg) return close();
    var el = document.createElement('div');
    el.className = 'gif-settings';
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-modal', 'true');
    el.setAttribute('aria-label', 'GIF settings');
    el.innerHTML = '<div class="gif-set-card"><div class="gif-set-head"><span>🎞️</span> <b>GIF settings</b>' +
      '<button type="button" class="gif-set-x" title="Close">×</button></div><div class="gif-set-body"></div>' +
      '<div class="gif-set-foot"><span class="gif-set-status"></span><button type="button" class="gif-set-close">Close</button>' +
      '<button type="button" class="gif-set-save" disabled>Save changes</button></div></div>';
    if (!document.getElementById('gif-settings-style')) {
      var st = document.createElement('style');
      st.id = 'gif-settings-style';
      st.textContent = '.gif-settings{position:fixed;inset:0;z-index:2147483100;background:rgba(0,0,0,.55);display:flex;align-items:center;justify-content:center}' +
        '.gif-set-card{background:#1e1f22;color:#eee;border-radius:10px;width:min(520px,calc(100vw - 24px));max-height:calc(100vh - 24px);display:flex;flex-direction:column}' +
        '.gif-set-head,.gif-set-foot{display:flex;align-items:center;gap:8px;padding:10px 14px}.gif-set-head b{flex:1}' +
        '.gif-set-body{overflow-y:auto;padding:0 14px}.gif-set-body section{margin:10px 0}.gif-set-body h3{font-size:13px;margin:0 0 6px}' +
        '.gif-set-choice{display:block;margin:3px 0}.gif-set-status{flex:1;font-size:12px}';
      document.head.appendChild(st);
    }
    document.body.appendChild(el);
    dlg = { el: el, data: null, original: null, busy: false, returnFocus: document.activeElement };
    el.addEventListener('click', onClick);
    el.addEventListener('input', function (e) {
      if (e.target.classList.contains('gif-set-rate')) el.querySelector('.gif-set-rate-val').textContent = e.target.value + '/min';
      updateSave();
    });
    el.addEventListener('change', updateSave);
    el.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        close();
      }
    });
    load();
    el.querySelector('.gif-set-x').focus();
  }

  function close() {
    if (!dlg) return Promise.resolve();
    var d = dlg;
    var go = Object.keys(changes()).length ? ask('Discard unsaved GIF settings?') : Promise.resolve(true);
    return go.then(function (yes) {
      if (!yes || dlg !== d) return;
      dlg = null;
      d.el.remove();
      if (d.returnFocus && d.returnFocus.focus) try { d.returnFocus.focus(); } catch (e) { /* gone */ }
    });
  }

  window.GifSettings = { open: open, close: close };
})();
