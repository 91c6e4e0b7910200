// Shared by the staff pages: the session token from the fragment (kept for this tab only, so a
// reload still works and the address bar no longer shows it), JSON calls with it, and a status line.
(function () {
  'use strict';
  var KEY = 'zc_staff_token';
  var fromLink = new URLSearchParams(location.hash.slice(1)).get('token');
  if (fromLink) {
    try { sessionStorage.setItem(KEY, fromLink); } catch (e) { /* storage off: the token lives in memory */ }
    history.replaceState(null, '', location.pathname);
  }
  var token = fromLink || (function () { try { return sessionStorage.getItem(KEY) || ''; } catch (e) { return ''; } })();

  function api(method, path, body) {
    var headers = { Authorization: 'Bearer ' + token };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return fetch(path, { method: method, headers: headers, cache: 'no-store', body: body === undefined ? undefined : JSON.stringify(body) })
      .then(function (res) {
        return res.json().catch(function () { return {}; }).then(function (answer) {
          if (!res.ok || answer.error) {
            var err = new Error(answer.error || 'The server answered ' + res.status + '.');
            err.status = res.status;
            throw err;
          }
          return answer;
        });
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
      say(status, err.status === 401 ? 'Your sign-in has ended. Open this page again from ZorvChat.'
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

  window.StaffPage = { hasToken: !!token, api: api, say: say, refused: refused, el: el, listPage: listPage };
})();
