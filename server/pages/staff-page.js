// Shared by the pages for the signed-in user: the single-use ticket from the fragment is traded
// for this page's own session (kept for this tab only, so that a reload still works and the
// address bar no longer shows the ticket), JSON calls with it, and a status line.
(function () {
  'use strict';
  var KEY = 'zc_staff_token';
  var ticket = new URLSearchParams(location.hash.slice(1)).get('ticket');
  if (ticket) history.replaceState(null, '', location.pathname);
  var stored = (function () { try { return sessionStorage.getItem(KEY) || ''; } catch (e) { return ''; } })();
  var token = '';

  function refusal(res, answer) {
    var err = new Error(answer.error || 'The server answered ' + res.status + '.');
    err.status = res.status;
    return err;
  }

  var ready = !ticket ? Promise.resolve(stored) : fetch('/api/page-ticket/redeem', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, cache: 'no-store',
    body: JSON.stringify({ ticket: ticket }),
  }).then(function (res) {
    return res.json().catch(function () { return {}; }).then(function (answer) {
      if (!res.ok || !answer.token) {
        var err = refusal(res, answer);
        err.ticket = true;
        throw err;
      }
      try { sessionStorage.setItem(KEY, answer.token); } catch (e) { /* storage off: the session lives in memory */ }
      return answer.token;
    });
  });
  ready = ready.then(function (t) { token = t; return t; });

  function api(method, path, body) {
    return ready.then(function () { return call(method, path, body); });
  }

  function call(method, path, body) {
    var headers = { Authorization: 'Bearer ' + token };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(path, { method: method, headers: headers, cache: 'no-store', body: body === undefined ? undefined : JSON.stringify(body) })
      .then(function (res) {
        return res.json().catch(function () { return {}; }).then(function (answer) {
          if (!res.ok || answer.error) throw refusal(res, answer);
          return answer;
        });
      });
  }

  // A call with this page's session whose answer the caller reads itself (uploads, media).
  function send(path, init) {
    return ready.then(function () {
      var o = init || {};
      o.headers = Object.assign({ Authorization: 'Bearer ' + token }, o.headers || {});
      o.cache = 'no-store';
      return fetch(path, o);
    });
  }

  function say(el, text, kind) {
    el.textContent = text;
    el.className = 'status' + (kind ? ' ' + kind : '');
  }

  // A refused or missing sign-in hides the page's tools and says why.
  function refused(err, tools, status) {
    if (err && (err.status === 401 || err.status === 403)) {
      tools.hidden = true;
      say(status, err.ticket ? err.message : err.status === 401 ? 'Your sign-in has ended. Open this page again from ZorvChat.'
        : 'Only administrators can use this page.', 'error');
      return true;
    }
    return false;
  }

  function el(tag, props, children) {
    var e = document.createElement(tag);
    for (var k in props || {}) {
      if (k === 'text') e.textContent = props[k];
      else if (k === 'class') e.className = props[k];
      else if (k.slice(0, 2) === 'on') e.addEventListener(k.slice(2), props[k]);
      else e.setAttribute(k, props[k]);
    }
    (children || []).forEach(function (c) { if (c) e.appendChild(c); });
    return e;
  }

  // The list beside a page's form: loading it, showing refusals, and deleting one entry.
  // o: { tools, status, listPath, listKey, deletePath, render(items), onRemoved(item) }.
  function listPage(o) {
    var page = {
      items: [],
      load: function () {
        return api('GET', o.listPath).then(function (a) {
          page.items = Array.isArray(a[o.listKey]) ? a[o.listKey] : [];
          o.tools.hidden = false;
          o.render(page.items);
        });
      },
      failed: function (err) {
        if (!refused(err, o.tools, o.status)) say(o.status, err.message || 'Could not reach the server.', 'error');
      },
      remove: function (item, question, doneText) {
        if (!window.confirm(question)) return;
        api('POST', o.deletePath, { id: item.id })
          .then(function () {
            if (o.onRemoved) o.onRemoved(item);
            say(o.status, doneText, 'done');
            return page.load();
          })
          .catch(page.failed);
      },
    };
    return page;
  }

  window.StaffPage = { hasToken: !!(ticket || stored), api: api, send: send, say: say, refused: refused, el: el, listPage: listPage };
})();
