// The reports of members for staff: the open ones with what each carries, dismissed or resolved
// here. The server checks who may see and review them.
(function () {
  'use strict';
  var P = window.StaffPage;
  var $ = function (id) { return document.getElementById(id); };
  var status = $('status');
  var tools = $('tools');
  var CATEGORIES = { harassment: 'Harassment', spam: 'Spam', inappropriate: 'Inappropriate content', impersonation: 'Impersonation', bug: 'Bug', other: 'Other' };
  var STATUS = { open: 'Open', reviewed: 'Reviewed', resolved: 'Resolved' };
  var OUTCOME = { dismiss: 'dismissed', resolved: 'resolved' };

  function target(r) {
    if (r.type === 'user') return 'User: ' + (r.target_user_name || 'Deleted user');
    if (r.type === 'room') return 'Room: #' + (r.target_channel_name || r.channel_code || 'Deleted room');
    return 'App issue' + (r.channel_code ? ' (in #' + (r.target_channel_name || r.channel_code) + ')' : '');
  }

  // Evidence is only ever this server's own report screenshots.
  var isEvidence = function (u) { return typeof u === 'string' && /^\/uploads\/report-[0-9a-f]{32}\.(png|jpg|gif|webp)$/.test(u); };

  function close(r, action) {
    var asked = action === 'dismiss' ? 'Dismiss report #' + r.id + '? Nothing needs to be done about it.' : 'Mark report #' + r.id + ' as resolved?';
    if (!window.confirm(asked)) return;
    P.api('POST', '/api/admin/reports/' + encodeURIComponent(r.id) + '/close', { action: action })
      .then(function () {
        P.say(status, 'Report #' + r.id + (action === 'dismiss' ? ' dismissed.' : ' resolved.') + ' The reporter was told.', 'done');
        return load();
      })
      .catch(failed);
  }

  function render(list, open) {
    var box = $('reports');
    box.textContent = '';
    $('open-count').textContent = open + ' open';
    if (!list.length) {
      box.appendChild(P.el('p', { class: 'muted', text: $('show-all').checked ? 'No reports yet.' : 'No open reports. 🎉' }));
      return;
    }
    list.forEach(function (r) {
      var evidence = (Array.isArray(r.evidence) ? r.evidence : []).filter(isEvidence).map(function (u) {
        return P.el('a', { href: u, target: '_blank', rel: 'noopener' }, [P.el('img', { src: u, alt: 'Screenshot' })]);
      });
      var actions = r.status === 'open' ? [
        P.el('button', { type: 'button', class: 'dismiss', text: 'Dismiss', onclick: function () { close(r, 'dismiss'); } }),
        document.createTextNode(' '),
        P.el('button', { type: 'button', class: 'resolve', text: 'Resolve', onclick: function () { close(r, 'resolve'); } }),
      ] : [P.el('span', { class: 'muted', text: (STATUS[r.status] || r.status) + (r.action_taken ? ' · ' + (OUTCOME[r.action_taken] || r.action_taken) : '') })];
      box.appendChild(P.el('div', { class: 'report', 'data-id': String(r.id) }, [
        P.el('h2', { text: '#' + r.id + ' · ' + (CATEGORIES[r.category] || r.category) + ' · ' + target(r) }),
        P.el('div', { class: 'meta', text: 'From ' + (r.reporter_name || 'a deleted user') + ' · ' + new Date(r.created_at).toLocaleString() +
          ' · ' + (STATUS[r.status] || r.status) }),
        P.el('p', { class: 'reason', text: r.reason }),
        evidence.length ? P.el('div', { class: 'evidence' }, evidence) : null,
        P.el('div', {}, actions),
      ]));
    });
  }

  function failed(err) {
    if (!P.refused(err, tools, status)) P.say(status, err.message || 'Could not reach the server.', 'error');
  }

  function load() {
    return P.api('GET', '/api/admin/reports?status=' + ($('show-all').checked ? 'all' : 'open')).then(function (a) {
      tools.hidden = false;
      render(Array.isArray(a.reports) ? a.reports : [], Number(a.open) || 0);
    });
  }

  $('show-all').addEventListener('change', function () { load().catch(failed); });

  if (!P.hasToken) {
    P.say(status, 'Open this page from ZorvChat (Settings → Audit Logs → Open Reports), so that it knows who you are.', 'error');
    return;
  }
  P.say(status, 'Loading…');
  load().then(function () { P.say(status, ''); }).catch(failed);
})();
