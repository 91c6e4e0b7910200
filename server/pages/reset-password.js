// The link in the reset mail carries its token in the fragment, so it never reaches logs. Opened
// without one, the page takes a username and a recovery code instead.
(function () {
  'use strict';
  var token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  var form = document.getElementById('reset-form');
  var status = document.getElementById('status');
  var username = document.getElementById('recovery-username');
  var code = document.getElementById('recovery-code');
  function say(text, kind) {
    status.textContent = text;
    status.className = kind || '';
  }
  if (token) {
    history.replaceState(null, '', location.pathname);
  } else {
    document.getElementById('recovery-fields').hidden = false;
    username.required = true;
    code.required = true;
  }
  form.addEventListener('submit', function (e) {
    e.preventDefault();
    var pw1 = document.getElementById('pw1').value;
    var pw2 = document.getElementById('pw2').value;
    if (pw1 !== pw2) return say('The two passwords differ.', 'error');
    var body = token
      ? { token: token, password: pw1 }
      : { username: username.value.trim(), recoveryCode: code.value.trim(), password: pw1 };
    var button = document.getElementById('reset-submit');
    button.disabled = true;
    say('Saving…');
    fetch('/api/auth/reset-password', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
      .then(function (res) {
        return res.json().catch(function () { return {}; }).then(function (answer) {
          if (!res.ok || answer.error) throw new Error(answer.error || 'The server answered ' + res.status + '.');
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
