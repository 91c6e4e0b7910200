// The link in the reset mail carries its token in the fragment, so it never reaches logs.
(function () {
  'use strict';
  var token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  var form = document.getElementById('reset-form');
  var status = document.getElementById('status');
  function say(text, kind) {
    status.textContent = text;
    status.className = kind || '';
  }
  if (!token) {
    form.hidden = true;
    say('This reset link is incomplete. Ask for a new one from the sign-in screen.', 'error');
    return;
  }
  history.replaceState(null, '', location.pathname);
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var pw1 = document.getElementById('pw1').value;
    var pw2 = document.getElementById('pw2').value;
    if (pw1 !== pw2) return say('The two passwords differ.', 'error');
    var button = document.getElementById('reset-submit');
    button.disabled = true;
    say('Saving…');
    fetch('/api/auth/reset-password', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: token, password: pw1 }),
    })
      .then(function (res) {
        return res.json().catch(function () { return {}; }).then(function (body) {
          if (!res.ok || body.error) throw new Error(body.error || 'The server answered ' + res.status + '.');
        });
      })
      .then(function () {
        form.hidden = true;
        say('Your password is set. Sign in with it in ZorvChat.', 'done');
      })
      .catch(function (err) {
        button.disabled = false;
        say(err.message || 'Could not reach the server.', 'error');
      });
  });
})();
