// The studio page: signed in by the ticket of its address, it shows the voice recording plan.
(function () {
  'use strict';
  var P = window.StaffPage;
  var status = document.getElementById('status');
  var tools = document.getElementById('tools');
  function put(id, text) { document.getElementById(id).textContent = text; }
  function clip(seconds) {
    var s = Number(seconds);
    if (!s) return '—';
    if (s < 60) return s + ' s';
    return Math.floor(s / 60) + ' min' + (s % 60 ? ' ' + (s % 60) + ' s' : '');
  }
  if (!P.hasToken) {
    P.say(status, 'Open this page from ZorvChat (Studio on the home screen), so that it knows who you are.', 'error');
    return;
  }
  P.say(status, 'Loading…');
  P.api('GET', '/api/studio/me').then(function (a) {
    var plan = a.plan;
    if (!a.access) {
      P.say(status, 'The studio comes with a Voice plan. Get one in Services ▸ Voice.', 'error');
      return;
    }
    put('plan-tier', plan ? plan.tier : 'Staff access');
    put('plan-until', plan && plan.expires_at ? new Date(plan.expires_at).toLocaleDateString() : '—');
    put('plan-clip', clip(plan && plan.voiceRecordSeconds));
    put('plan-max', plan ? String(plan.voiceRecordMax || 10) : '—');
    tools.hidden = false;
    P.say(status, '');
  }).catch(function (err) {
    if (!P.refused(err, tools, status)) P.say(status, err.message || 'Could not reach the server.', 'error');
  });
})();
