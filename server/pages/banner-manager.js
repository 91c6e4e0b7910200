// The room banner manager: add, edit, hide and remove the banners of the room browser. The
// server checks every right and every field; its answers are shown as they come.
(function () {
  'use strict';
  var P = window.StaffPage;
  var $ = function (id) { return document.getElementById(id); };
  var status = $('status');
  var tools = $('tools');
  var editing = null;

  function localTime(iso) {
    if (!iso) return '';
    var ms = Date.parse(iso);
    if (!Number.isFinite(ms)) return '';
    return new Date(ms - new Date(ms).getTimezoneOffset() * 60000).toISOString().slice(0, 16);
  }
  var isoOf = function (v) { return v ? new Date(v).toISOString().replace(/\.\d{3}Z$/, 'Z') : null; };

  function fill(b) {
    editing = b ? b.id : null;
    $('form-title').textContent = b ? 'Edit "' + b.title + '"' : 'Add a banner';
    $('save').textContent = b ? 'Save changes' : 'Add banner';
    $('cancel-edit').hidden = !b;
    $('b-title').value = (b && b.title) || '';
    $('b-subtitle').value = (b && b.subtitle) || '';
    $('b-short').value = b && b.subtitleShort !== b.subtitle ? b.subtitleShort || '' : '';
    $('b-badge').value = (b && b.badge) || '';
    $('b-icon').value = (b && b.icon) || '';
    $('b-theme').value = (b && b.theme) || 'studio';
    $('b-action').value = (b && b.action) || 'none';
    $('b-url').value = (b && b.url) || '';
    $('b-cta').value = (b && b.ctaLabel) || '';
    $('b-starts').value = localTime(b && b.startsAt);
    $('b-ends').value = localTime(b && b.endsAt);
    $('b-eq').checked = !!(b && b.eq);
    $('b-hidden').checked = !!(b && b.hidden);
  }

  function readForm() {
    var out = {
      title: $('b-title').value, subtitle: $('b-subtitle').value, subtitleShort: $('b-short').value, badge: $('b-badge').value,
      icon: $('b-icon').value, theme: $('b-theme').value, action: $('b-action').value, url: $('b-url').value.trim(),
      ctaLabel: $('b-cta').value, startsAt: isoOf($('b-starts').value), endsAt: isoOf($('b-ends').value),
      eq: $('b-eq').checked, hidden: $('b-hidden').checked,
    };
    if (editing) out.id = editing;
    return out;
  }

  function save(body, done) {
    return P.api('POST', '/api/admin/room-banners', body).then(function () {
      P.say(status, done, 'done');
      return list.load();
    });
  }

  function render(banners) {
    var tbody = $('banners');
    tbody.textContent = '';
    if (!banners.length) {
      tbody.appendChild(P.el('tr', {}, [P.el('td', { colspan: '4', class: 'muted', text: 'No banners yet.' })]));
      return;
    }
    banners.forEach(function (b) {
      var when = (b.startsAt ? 'from ' + new Date(b.startsAt).toLocaleString() + ' ' : '') + (b.endsAt ? 'until ' + new Date(b.endsAt).toLocaleString() : '');
      tbody.appendChild(P.el('tr', { 'data-id': String(b.id) }, [
        P.el('td', { text: b.title }),
        P.el('td', { text: b.action + (b.action === 'url' ? ' ' + b.url : '') }),
        P.el('td', { text: b.hidden ? 'hidden' : when || 'always' }),
        P.el('td', {}, [
          P.el('button', { type: 'button', class: 'edit', text: 'Edit', onclick: function () { fill(b); $('b-title').focus(); } }),
          P.el('button', { type: 'button', class: 'toggle', text: b.hidden ? 'Show' : 'Hide', onclick: function () {
            var copy = Object.assign({}, b, { hidden: !b.hidden });
            save(copy, b.hidden ? 'Shown again.' : 'Hidden.').catch(list.failed);
          } }),
          P.el('button', { type: 'button', class: 'delete', text: 'Remove', onclick: function () { list.remove(b, 'Remove the banner "' + b.title + '"?', 'Removed "' + b.title + '".'); } }),
        ]),
      ]));
    });
  }

  var list = P.listPage({ tools: tools, status: status, listPath: '/api/admin/room-banners', listKey: 'banners',
    deletePath: '/api/admin/room-banners/delete', render: render, onRemoved: function (b) { if (editing === b.id) fill(null); } });

  $('cancel-edit').addEventListener('click', function () { fill(null); });
  $('banner-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var was = editing;
    $('save').disabled = true;
    save(readForm(), was ? 'Saved.' : 'Added: the room browser shows it now.')
      .then(function () { fill(null); })
      .catch(list.failed)
      .then(function () { $('save').disabled = false; });
  });

  if (!P.hasToken) {
    P.say(status, 'Open this page from ZorvChat (Rooms → Manage banners), so that it knows who you are.', 'error');
    return;
  }
  fill(null);
  P.say(status, 'Loading…');
  list.load().then(function () { P.say(status, ''); }).catch(list.failed);
})();
