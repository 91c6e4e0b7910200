// The What's New manager: publish, edit and delete release notes and announcements. The server
// checks every right; this page shows its answers as they come.
(function () {
  'use strict';
  var P = window.StaffPage;
  var $ = function (id) { return document.getElementById(id); };
  var status = $('status');
  var tools = $('tools');
  var editing = null;
  var TYPES = ['new', 'improved', 'fixed', 'security', 'removed'];

  function changeRow(c) {
    c = c || {};
    var type = P.el('select', { class: 'c-type', 'aria-label': 'Change type' },
      TYPES.map(function (t) { var o = P.el('option', { value: t, text: t }); if (t === (c.type || 'new')) o.selected = true; return o; }));
    var area = P.el('input', { type: 'text', class: 'c-area', placeholder: 'Area', maxlength: '60', 'aria-label': 'Area' });
    area.value = c.area || '';
    var text = P.el('input', { type: 'text', class: 'c-text', placeholder: 'What changed', maxlength: '1000', 'aria-label': 'Change' });
    text.value = c.text || '';
    var star = P.el('input', { type: 'checkbox', class: 'c-highlight', title: 'Highlight' });
    star.checked = !!c.highlight;
    var row = P.el('div', { class: 'change' }, [type, area, text, P.el('label', { class: 'inline', text: '★' }, [star]),
      P.el('button', { type: 'button', text: 'Remove', onclick: function () { row.remove(); } })]);
    $('changes').appendChild(row);
  }

  function syncKind() {
    var release = $('f-kind').value === 'release';
    $('changes-box').hidden = !release;
    $('f-version').disabled = !release;
  }

  function localTime(ms) {
    if (!ms) return '';
    var d = new Date(ms - new Date(ms).getTimezoneOffset() * 60000);
    return d.toISOString().slice(0, 16);
  }

  function fill(it) {
    editing = it ? it.id : null;
    $('form-title').textContent = it ? 'Edit "' + it.title + '"' : 'Publish an item';
    $('save').textContent = it ? 'Save changes' : 'Publish';
    $('cancel-edit').hidden = !it;
    $('f-kind').value = it ? it.kind : 'release';
    $('f-kind').disabled = !!it;
    $('f-version').value = (it && it.version) || '';
    $('f-priority').value = (it && it.priority) || 'normal';
    $('f-title').value = (it && it.title) || '';
    $('f-summary').value = (it && it.summary) || '';
    $('f-body').value = (it && it.body) || '';
    $('f-image').value = (it && it.image) || '';
    $('f-platforms').value = (it && it.platforms) || 'all';
    $('f-expires').value = localTime(it && it.expiresAt);
    $('f-pinned').checked = !!(it && it.pinned);
    $('changes').textContent = '';
    ((it && it.changes) || []).forEach(changeRow);
    syncKind();
  }

  function readForm() {
    var kind = $('f-kind').value;
    var expires = $('f-expires').value;
    var body = {
      kind: kind, title: $('f-title').value, summary: $('f-summary').value, body: $('f-body').value,
      image: $('f-image').value.trim(), priority: $('f-priority').value, pinned: $('f-pinned').checked,
      platforms: $('f-platforms').value.trim() || 'all', expiresAt: expires ? new Date(expires).getTime() : null,
    };
    if (kind === 'release') {
      body.version = $('f-version').value;
      body.changes = Array.prototype.map.call(document.querySelectorAll('#changes .change'), function (r) {
        return { type: r.querySelector('.c-type').value, area: r.querySelector('.c-area').value, text: r.querySelector('.c-text').value,
          highlight: r.querySelector('.c-highlight').checked };
      }).filter(function (c) { return c.text.trim() !== ''; });
    }
    if (editing) body.id = editing;
    return body;
  }

  function render(items) {
    var tbody = $('items');
    tbody.textContent = '';
    if (!items.length) {
      tbody.appendChild(P.el('tr', {}, [P.el('td', { colspan: '5', class: 'muted', text: 'Nothing published yet.' })]));
      return;
    }
    items.forEach(function (it) {
      var label = it.kind === 'release' && it.version ? 'v' + it.version + ' · ' + it.title : it.title;
      tbody.appendChild(P.el('tr', { 'data-id': String(it.id) }, [
        P.el('td', { text: new Date(it.publishedAt).toLocaleString() }),
        P.el('td', { text: it.kind + (it.priority && it.priority !== 'normal' ? ' · ' + it.priority : '') + (it.pinned ? ' · pinned' : '') }),
        P.el('td', { text: label }),
        P.el('td', { text: it.platforms || 'all' }),
        P.el('td', {}, [P.el('button', { type: 'button', class: 'edit', text: 'Edit', onclick: function () { fill(it); $('f-title').focus(); } }),
          P.el('button', { type: 'button', class: 'delete', text: 'Delete', onclick: function () { list.remove(it, 'Delete "' + it.title + '"? Nobody will see it any more.', 'Deleted "' + it.title + '".'); } })]),
      ]));
    });
  }

  var list = P.listPage({ tools: tools, status: status, listPath: '/api/admin/announcements', listKey: 'items',
    deletePath: '/api/announcements/delete', render: render, onRemoved: function (it) { if (editing === it.id) fill(null); } });

  $('f-kind').addEventListener('change', syncKind);
  $('add-change').addEventListener('click', function () { changeRow(); });
  $('cancel-edit').addEventListener('click', function () { fill(null); });
  $('item-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var body = readForm();
    var was = editing;
    $('save').disabled = true;
    P.api('POST', was ? '/api/announcements/update' : '/api/announcements', body)
      .then(function () {
        fill(null);
        P.say(status, was ? 'Saved.' : 'Published: every window shows it now.', 'done');
        return list.load();
      })
      .catch(list.failed)
      .then(function () { $('save').disabled = false; });
  });

  if (!P.hasToken) {
    P.say(status, 'Open this page from ZorvChat (What\'s New → Manage), so that it knows who you are.', 'error');
    return;
  }
  fill(null);
  changeRow();
  P.say(status, 'Loading…');
  list.load().then(function () { P.say(status, ''); }).catch(list.failed);
})();
