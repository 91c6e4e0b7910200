// The services manager: staff add, change and retire the plans of the service catalogue. The
// server checks every right and every value and tells open shops; this page shows its answers.
(function () {
  'use strict';
  var P = window.StaffPage;
  var $ = function (id) { return document.getElementById(id); };
  var status = $('status');
  var tools = $('tools');
  var LABELS = { user: '👤 User', room: '🏠 Room', crown: '👑 Crown', badge: '🏅 Badge', id: '🪪 ID', highlight: '✨ Highlight',
    voicerec: '🎙️ Voice', soundfx: '🎚️ Sound FX', gif: '🎞️ GIF', icon: '🖼️ Icons' };
  var PERKS = {
    user: { numbers: ['roomOwnerLimit', 'nicknameCharLimit'], flags: ['featureYtmusic', 'featureKaraoke', 'featureScreenshare', 'featureImage'] },
    room: { numbers: ['maxUsers', 'roomNameCharLimit'], flags: ['featureGame', 'canRename'] },
    voicerec: { numbers: ['voiceRecordSeconds', 'voiceRecordMax'], flags: [] },
  };
  var catalog = {};
  var categories = [];
  var shown = 'user';
  var editing = null;

  var isHex = function (c) { return /^#([0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(c); };

  function showPerks(category) {
    document.querySelectorAll('.perks').forEach(function (box) { box.hidden = box.id !== 'perks-' + category; });
  }

  function fill(t) {
    editing = t ? { category: shown, id: t.id } : null;
    $('form-title').textContent = t ? 'Edit "' + t.name + '"' : 'Add a plan';
    $('save').textContent = t ? 'Save changes' : 'Add plan';
    $('cancel-edit').hidden = !t;
    $('t-category').value = shown;
    $('t-category').disabled = !!t;
    $('t-id').value = t ? t.id : '';
    $('t-id').disabled = !!t;
    $('t-name').value = (t && t.name) || '';
    $('t-description').value = (t && t.description) || '';
    $('t-features').value = t && Array.isArray(t.features) ? t.features.join('\n') : '';
    $('t-cost').value = t ? String(t.cost_zc) : '';
    $('t-color').value = (t && t.color) || '';
    $('t-badge').value = (t && t.badge) || '';
    $('t-sort').value = '';
    $('t-active').checked = t ? t.active !== false : true;
    var perks = PERKS[shown];
    if (perks) {
      perks.numbers.forEach(function (k) { $('p-' + k).value = t && t[k] !== undefined && t[k] !== null ? String(t[k]) : ''; });
      perks.flags.forEach(function (k) { $('p-' + k).checked = !!(t && t[k]); });
    }
    showPerks(shown);
  }

  // The form as the server takes it; a check that fails says why and sends nothing.
  function readForm() {
    var category = editing ? editing.category : $('t-category').value;
    var cost = $('t-cost').value.trim();
    var colour = $('t-color').value.trim();
    if (!/^\d+$/.test(cost) || Number(cost) < 1) return { error: 'The price must be a whole number of coins, 1 or more.' };
    if (!isHex(colour)) return { error: 'The colour must be a hex colour such as #3B82F6.' };
    var body = {
      name: $('t-name').value.trim(), description: $('t-description').value.trim(),
      features: $('t-features').value.split('\n').map(function (l) { return l.trim(); }).filter(Boolean),
      cost_zc: Number(cost), color: colour, badge: $('t-badge').value.trim(), active: $('t-active').checked,
    };
    if ($('t-sort').value.trim() !== '') body.sort = Number($('t-sort').value);
    var perks = PERKS[category];
    if (perks) {
      body.perks = {};
      perks.numbers.forEach(function (k) {
        var v = $('p-' + k).value.trim();
        if (v !== '') body.perks[k] = Number(v);
        else if (k === 'maxUsers') body.perks[k] = null;
      });
      perks.flags.forEach(function (k) { body.perks[k] = $('p-' + k).checked; });
    }
    if (!editing) {
      body.category = category;
      body.id = $('t-id').value.trim();
    }
    return { body: body, category: category };
  }

  function drawTabs() {
    var box = $('tabs');
    box.textContent = '';
    categories.forEach(function (c) {
      box.appendChild(P.el('button', { type: 'button', role: 'tab', 'data-category': c, 'aria-selected': String(c === shown),
        text: (LABELS[c] || c) + ' (' + (catalog[c] || []).length + ')',
        onclick: function () { shown = c; drawTabs(); drawTiers(); fill(null); } }));
    });
  }

  function change(t, patch, done) {
    return P.api('PUT', '/api/admin/services/' + encodeURIComponent(shown) + '/' + encodeURIComponent(t.id), patch)
      .then(function () { P.say(status, done, 'done'); return load(); })
      .catch(failed);
  }

  function drawTiers() {
    var tbody = $('tiers');
    tbody.textContent = '';
    var list = catalog[shown] || [];
    if (!list.length) {
      tbody.appendChild(P.el('tr', {}, [P.el('td', { colspan: '6', class: 'muted', text: 'No plans in this category yet.' })]));
      return;
    }
    list.forEach(function (t) {
      var swatch = P.el('span', { class: 'swatch' });
      if (isHex(t.color)) swatch.style.background = t.color;
      var retired = t.active === false;
      tbody.appendChild(P.el('tr', { 'data-id': t.id, class: retired ? 'retired' : '' }, [
        P.el('td', {}, [swatch, document.createTextNode(' ' + (t.badge && t.badge.charAt(0) !== '/' ? t.badge : ''))]),
        P.el('td', { text: t.name }),
        P.el('td', { text: t.id }),
        P.el('td', { class: 'price', text: Number(t.cost_zc).toLocaleString('en-PH') + ' ZC' }),
        P.el('td', { class: 'state', text: retired ? 'retired' : 'on sale' }),
        P.el('td', {}, [
          P.el('button', { type: 'button', class: 'edit', text: 'Edit', onclick: function () { fill(t); $('t-name').focus(); } }),
          P.el('button', { type: 'button', class: 'retire', text: retired ? 'Put on sale' : 'Retire', onclick: function () {
            if (!retired && !window.confirm('Retire "' + t.name + '"? It leaves the shop; plans already bought keep running.')) return;
            change(t, { active: retired }, retired ? '"' + t.name + '" is on sale again.' : 'Retired "' + t.name + '".');
          } }),
        ]),
      ]));
    });
  }

  function failed(err) {
    if (!P.refused(err, tools, status)) P.say(status, err.message || 'Could not reach the server.', 'error');
  }

  function load() {
    return P.api('GET', '/api/admin/services').then(function (a) {
      catalog = a.catalog || {};
      categories = Array.isArray(a.categories) ? a.categories : [];
      if (categories.indexOf(shown) < 0) shown = categories[0];
      var select = $('t-category');
      if (!select.options.length) {
        categories.forEach(function (c) { select.appendChild(P.el('option', { value: c, text: LABELS[c] || c })); });
      }
      tools.hidden = false;
      drawTabs();
      drawTiers();
    });
  }

  $('t-category').addEventListener('change', function () { showPerks($('t-category').value); });
  $('cancel-edit').addEventListener('click', function () { fill(null); });
  $('tier-form').addEventListener('submit', function (e) {
    e.preventDefault();
    var form = readForm();
    if (form.error) return P.say(status, form.error, 'error');
    var was = editing;
    $('save').disabled = true;
    var sent = was
      ? P.api('PUT', '/api/admin/services/' + encodeURIComponent(was.category) + '/' + encodeURIComponent(was.id), form.body)
      : P.api('POST', '/api/admin/services', form.body);
    return sent.then(function () {
      shown = form.category;
      P.say(status, was ? 'Saved: open shops show it now.' : 'Added: open shops show it now.', 'done');
      return load().then(function () { fill(null); });
    }).catch(failed).then(function () { $('save').disabled = false; });
  });

  if (!P.hasToken) {
    P.say(status, 'Open this page from ZorvChat (Settings → Services → Manage Service Items), so that it knows who you are.', 'error');
    return;
  }
  P.say(status, 'Loading…');
  load().then(function () { fill(null); P.say(status, ''); }).catch(failed);
})();
