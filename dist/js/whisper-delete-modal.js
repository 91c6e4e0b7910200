// The whisper deletion dialog: window.showWhisperDeleteModal({isOwn, preview, partnerName})
// answers a promise of true (delete) or false.
(function () {
  'use strict';
  if (typeof window.showWhisperDeleteModal === 'function') return;

  var STYLE = '' +
    '.wdm-overlay{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5);opacity:0;transition:opacity .18s ease}' +
    '.wdm-overlay.wdm-open{opacity:1}' +
    '.wdm-card{background:var(--card,#1e1f24);color:var(--text,#e8e8ea);border-radius:12px;padding:20px 22px;width:340px;max-width:calc(100vw - 32px);box-shadow:0 12px 40px rgba(0,0,0,.45);text-align:center}' +
    '.wdm-icon{font-size:30px}.wdm-title{font-weight:700;font-size:16px;margin:6px 0}' +
    '.wdm-text{font-size:13px;color:var(--text-muted,#bbb);margin:0 0 10px}' +
    '.wdm-quote{font-size:13px;font-style:italic;border-left:3px solid var(--border,#555);padding:4px 8px;margin:0 0 12px;text-align:left;max-height:80px;overflow:hidden;word-break:break-word}' +
    '.wdm-buttons{display:flex;gap:8px;justify-content:center}' +
    '.wdm-buttons button{border:0;border-radius:6px;padding:7px 14px;cursor:pointer;background:rgba(127,127,127,.25);color:inherit}' +
    '.wdm-buttons .wdm-delete{background:#e74c3c;color:#fff}';

  var open = null;

  var esc = window.ZorvChecks.escapeHtml;

  function topZ() {
    var max = 10000000;
    var els = document.querySelectorAll('.room-float-modal, .dm-float-modal, .modal-overlay, #room-msg-ctx');
    for (var i = 0; i < els.length; i++) {
      var z = parseInt(getComputedStyle(els[i]).zIndex, 10);
      if (isFinite(z) && z > max) max = z;
    }
    return max;
  }

  window.showWhisperDeleteModal = function (opts) {
    if (open) return open.promise;
    opts = opts || {};
    if (!document.getElementById('wdm-styles')) {
      var st = document.createElement('style');
      st.id = 'wdm-styles';
      st.textContent = STYLE;
      document.head.appendChild(st);
    }
    var partner = opts.partnerName ? '<b>' + esc(opts.partnerName) + '</b>' : '';
    var text = opts.isOwn
      ? 'This removes the whisper for you' + (partner ? ' and ' + partner : ' and the recipient') + '. This can’t be undone.'
      : 'This removes the whisper from your chat only' + (partner ? ' — ' + partner + ' will still see it' : '') + '.';
    var preview = String(opts.preview || '').trim();
    var overlay = document.createElement('div');
    overlay.className = 'wdm-overlay';
    overlay.style.zIndex = String(topZ() + 1000);
    overlay.innerHTML = '<div class="wdm-card" role="alertdialog" aria-modal="true" aria-labelledby="wdm-title" aria-describedby="wdm-text">' +
      '<div class="wdm-icon" aria-hidden="true">🗑️</div><div class="wdm-title" id="wdm-title">Delete whisper?</div>' +
      '<p class="wdm-text" id="wdm-text">' + text + '</p>' +
      (preview ? '<div class="wdm-quote">' + esc(preview) + '</div>' : '') +
      '<div class="wdm-buttons"><button type="button" class="wdm-cancel">Cancel</button>' +
      '<button type="button" class="wdm-delete">' + (opts.isOwn ? 'Delete for both' : 'Delete for me') + '</button></div></div>';
    var card = overlay.firstChild;
    var cancel = overlay.querySelector('.wdm-cancel');
    var del = overlay.querySelector('.wdm-delete');
    var before = document.activeElement;
    var resolveFn;
    var promise = new Promise(function (r) { resolveFn = r; });
    open = { promise: promise };

    function finish(answer) {
      document.removeEventListener('keydown', onKey, true);
      open = null;
      overlay.classList.remove('wdm-open');
      setTimeout(function () { overlay.remove(); }, 180);
      if (before && typeof before.focus === 'function') before.focus();
      resolveFn(answer);
    }
    function onKey(e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        finish(false);
      } else if (e.key === 'Tab') {
        e.preventDefault();
        (document.activeElement === cancel ? del : cancel).focus();
      }
    }
    cancel.addEventListener('click', function () { finish(false); });
    del.addEventListener('click', function () { finish(true); });
    overlay.addEventListener('mousedown', function (e) {
      if (!card.contains(e.target)) finish(false);
    });
    document.addEventListener('keydown', onKey, true);
    document.body.appendChild(overlay);
    requestAnimationFrame(function () { overlay.classList.add('wdm-open'); });
    cancel.focus();
    return promise;
  };
})();
