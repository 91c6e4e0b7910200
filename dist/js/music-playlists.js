// Saved music playlists in the music window: save the queue or one song, list, open, play,
// rename, reorder and delete playlists through the server's /api/music/playlists. A whole-list
// save carries the version it was made from; when another window changed the playlist first,
// the server refuses it (409) with the playlist as it is, and the change is made again on that.
(function () {
  'use strict';
  var LIMIT = 500;
  var mounted = null;

  var ID_RE = /^[A-Za-z0-9_-]{11}$/;
  function videoIdOf(t) {
    if (!t) return '';
    if (typeof t.videoId === 'string' && ID_RE.test(t.videoId)) return t.videoId;
    var m = /(?:youtu\.be\/|[?&]v=|\/embed\/|\/shorts\/|\/live\/)([A-Za-z0-9_-]{11})(?![A-Za-z0-9_-])/.exec(String(t.url || ''));
    return m ? m[1] : '';
  }
  function toTrack(e) {
    if (!e) return null;
    var url = typeof e.url === 'string' && e.url ? e.url : (videoIdOf(e) ? 'https://www.youtube.com/watch?v=' + videoIdOf(e) : '');
    if (!/^https?:\/\//i.test(url)) return null;
    var title = String(e.title || '').trim();
    return { url: url, title: title || 'Untitled track', artist: String(e.artist || e.channel || '').trim() };
  }
  // Helpers of both playlist scripts (the karaoke script, loaded after this one, uses them too).
  function plural(n, noun) { return n + ' ' + noun + (n === 1 ? '' : 's'); }
  function relTime(iso) {
    var t = Date.parse(iso);
    var d = Date.now() - t;
    if (!isFinite(t) || d < 0) return '';
    if (d < 60000) return 'just now';
    if (d < 3600000) return Math.floor(d / 60000) + 'm ago';
    if (d < 86400000) return Math.floor(d / 3600000) + 'h ago';
    if (d < 30 * 86400000) return Math.floor(d / 86400000) + 'd ago';
    return new Date(t).toLocaleDateString();
  }
  // `base`, else `base` + " 2", " 3", … (up to `last`), unlike every name taken, ignoring case.
  function uniqueName(base, names, last) {
    var taken = {};
    names.forEach(function (n) { taken[String(n).toLowerCase()] = true; });
    if (!taken[base.toLowerCase()]) return base;
    for (var i = 2; !last || i <= last; i++) if (!taken[(base + ' ' + i).toLowerCase()]) return base + ' ' + i;
    return base;
  }
  function h(tag, props) {
    var e = document.createElement(tag);
    Object.keys(props || {}).forEach(function (k) {
      var v = props[k];
      if (k === 'text') e.textContent = v;
      else if (k === 'class') e.className = v;
      else if (k.slice(0, 2) === 'on') e.addEventListener(k.slice(2), v);
      else if (v !== undefined && v !== null && v !== false) e.setAttribute(k, v === true ? '' : v);
    });
    for (var i = 2; i < arguments.length; i++) {
      var c = arguments[i];
      if (c) e.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
    }
    return e;
  }
  // Requests to one playlist route with the session's bearer token; a refusal rejects with the
  // answer's error text, its status and its body.
  function client(base, token) {
    return function request(method, path, body) {
      return fetch(base + path, {
        method: method,
        headers: { Authorization: 'Bearer ' + (typeof token === 'function' ? token() : token), 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      }).then(function (r) {
        return r.json().catch(function () { return {}; }).then(function (j) {
          if (r.ok) return j;
          var err = new Error(j && j.error ? j.error : 'Request failed (' + r.status + ')');
          err.status = r.status;
          err.body = j;
          throw err;
        });
      });
    };
  }
  // Messages at the bottom of `container`: 2400 ms, errors 3600 ms.
  function flasher(container, cls) {
    var timer = null;
    return function flash(text, type) {
      var old = container.querySelector('.' + cls);
      if (old) old.remove();
      clearTimeout(timer);
      var f = h('div', { class: cls + (type === 'error' ? ' error' : ''), role: 'status', text: text });
      container.appendChild(f);
      timer = setTimeout(function () { f.remove(); }, type === 'error' ? 3600 : 2400);
    };
  }
  // A whole-list save over the version it was read at; on 409 `redo` makes the same change on
  // the playlist the server answered with, and it is saved once more.
  function saveWhole(request, p, tracks, redo) {
    return request('PUT', '/' + p.id, { tracks: tracks, version: p.version }).catch(function (err) {
      if (err.status !== 409 || !err.body || !err.body.playlist || !redo) throw err;
      var fresh = err.body.playlist;
      return request('PUT', '/' + p.id, { tracks: redo(fresh.tracks || []), version: fresh.version });
    });
  }
  var CSS = '.mpl-sheet{position:absolute;left:8px;right:8px;bottom:8px;background:var(--card,#1e1f24);border:1px solid var(--border,#333);' +
    'border-radius:8px;padding:10px;box-shadow:0 8px 30px rgba(0,0,0,.5);z-index:5;max-height:70%;overflow:auto}' +
    '.mpl-sheet h4{margin:0 0 6px}.mpl-sheet input{width:100%;box-sizing:border-box;margin:4px 0;padding:4px 6px;background:rgba(127,127,127,.12);' +
    'border:1px solid var(--border,#333);color:inherit;border-radius:5px}.mpl-bar{display:flex;gap:6px;align-items:center;padding:4px}' +
    '.mpl-bar .mpl-grow{flex:1}.mpl-row{display:flex;align-items:center;gap:8px;padding:4px;border-radius:5px;cursor:pointer}' +
    '.mpl-row:hover{background:rgba(127,127,127,.14)}.mpl-row .mpl-text{flex:1;min-width:0}.mpl-grip{cursor:grab;opacity:.6}' +
    '.mpl-row.dragging{opacity:.5}.mpl-flash{position:absolute;left:10px;right:10px;bottom:10px;padding:6px 10px;border-radius:6px;' +
    'background:#2d3436;color:#fff;font-size:12px;z-index:6}.mpl-flash.error{background:#c0392b}.mpl-sheet button,.mpl-bar button,.mpl-row button' +
    '{background:rgba(127,127,127,.18);border:0;color:inherit;border-radius:5px;padding:3px 8px;cursor:pointer}.mp-head-btn.lit{background:var(--accent,#e74c3c);color:#fff}';

  function mount(opts) {
    if (mounted) return mounted.handle;
    if (!document.getElementById('mpl-style')) document.head.appendChild(h('style', { id: 'mpl-style', text: CSS }));
    var panel = opts.panel;
    var base = String(opts.apiBase || '').replace(/\/+$/, '') + '/api/music/playlists';
    var isDJ = function () { return typeof opts.isDJ === 'function' ? !!opts.isDJ() : !!opts.isDJ; };
    var state = { open: false, detail: null, list: null, prevLabel: '' };
    var results = panel.querySelector('#mp-results');
    var label = panel.querySelector('#mp-results-label');
    var count = panel.querySelector('#mp-results-count');

    var request = client(base, opts.token);
    var flash = flasher(panel, 'mpl-flash');
    function fail(err) { flash(err && err.message ? err.message : 'Request failed', 'error'); }
    function closeSheet() {
      var s = panel.querySelector('.mpl-sheet');
      if (s) s.remove();
    }
    function sheet(title) {
      closeSheet();
      var s = h('div', { class: 'mpl-sheet', role: 'dialog' }, h('h4', { text: title }));
      s.addEventListener('keydown', function (e) {
        e.stopPropagation();
        if (e.key === 'Escape') closeSheet();
      });
      panel.appendChild(s);
      return s;
    }
    function loadList() {
      return request('GET', '').then(function (j) {
        state.list = Array.isArray(j.playlists) ? j.playlists : [];
        return state.list;
      });
    }
    function showView() {
      if (!state.open) {
        state.prevLabel = label.textContent;
        state.open = true;
      }
      label.textContent = 'Playlists';
      count.textContent = '';
      lit(true);
      results.textContent = '';
    }
    function close() {
      if (!state.open) return;
      state.open = false;
      state.detail = null;
      closeSheet();
      lit(false);
      label.textContent = state.prevLabel || 'Trending now';
      if (typeof opts.restore === 'function') opts.restore();
    }
    function lit(on) {
      var b = panel.querySelector('#mpl-open');
      if (b) b.classList.toggle('lit', on);
    }

    function playTracks(tracks, mode, name) {
      if (!tracks.length) return flash('That playlist is empty');
      var n = opts.play(tracks, mode, name);
      if (isDJ() && !n) return flash('DJ mode plays YouTube tracks only — none in this playlist');
      if (isDJ() && mode === 'queue') return flash('Added ' + n + ' to Up next');
      if (isDJ()) return flash('Playing “' + name + '” · ' + plural(n, 'track'));
      return flash('Adding ' + n + ' to the room queue');
    }
    function playAll(p, mode) {
      request('GET', '/' + p.id).then(function (j) { playTracks(j.playlist.tracks || [], mode, p.name); }, fail);
    }

    function renderList() {
      showView();
      state.detail = null;
      var bar = h('div', { class: 'mpl-bar' }, h('span', { class: 'mpl-grow', id: 'mpl-count', text: 'Your playlists' }),
        h('button', { type: 'button', text: 'New', onclick: newSheet }),
        h('button', { type: 'button', title: 'Back to songs', text: '✕', onclick: close }));
      results.appendChild(bar);
      loadList().then(function (list) {
        if (!state.open || state.detail) return;
        bar.querySelector('#mpl-count').textContent = plural(list.length, 'playlist');
        if (!list.length) {
          results.appendChild(h('div', { class: 'mp-empty' }, 'No playlists yet.'));
          var hint = h('div', { class: 'mp-empty' }, 'Hit ', h('b', { text: 'Save' }), ' on Up next to keep this queue, or the bookmark on any song.');
          results.appendChild(hint);
          return;
        }
        list.forEach(function (p) {
          var play = h('button', {
            type: 'button', class: 'mpl-play', text: '▶', title: isDJ() ? 'Play now' : 'Add all to the room queue', disabled: !p.count,
            onclick: function (e) { e.stopPropagation(); playAll(p, 'play'); },
          });
          var row = h('div', { class: 'mpl-row mpl-playlist', tabindex: '0', 'data-id': String(p.id) }, h('span', { text: '🎵' }),
            h('div', { class: 'mpl-text' }, h('div', { class: 'mpl-name', text: p.name }),
              h('div', { class: 'mp-c', text: plural(p.count, 'track') + ' · ' + relTime(p.updatedAt) })), play);
          row.addEventListener('click', function () { openDetail(p.id); });
          row.addEventListener('keydown', function (e) { if (e.key === 'Enter') openDetail(p.id); });
          results.appendChild(row);
        });
      }, fail);
    }

    // The whole list saved over the version it was read at. When another window changed it
    // first, `redo` makes the same change on the playlist as it is now and saves once more.
    function openDetail(id) {
      return request('GET', '/' + id).then(function (j) { renderDetail(j.playlist); }, fail);
    }

    function renderDetail(p) {
      showView();
      state.detail = p;
      var tracks = p.tracks || [];
      var name = h('span', { class: 'mpl-grow mpl-name', title: 'Rename', text: p.name, onclick: function () { renameSheet(p); } });
      results.appendChild(h('div', { class: 'mpl-bar' },
        h('button', { type: 'button', title: 'All playlists', text: '‹', onclick: renderList }), name,
        h('span', { class: 'mp-c', text: plural(tracks.length, 'track') })));
      var buttons = h('div', { class: 'mpl-bar' },
        h('button', { type: 'button', text: isDJ() ? 'Play' : 'Add to room', onclick: function () { playTracks(tracks, 'play', p.name); } }));
      if (tracks.length >= 2) {
        buttons.appendChild(h('button', {
          type: 'button', text: 'Shuffle',
          onclick: function () {
            var copy = tracks.slice();
            for (var i = copy.length - 1; i > 0; i--) {
              var k = Math.floor(Math.random() * (i + 1));
              var t = copy[i]; copy[i] = copy[k]; copy[k] = t;
            }
            playTracks(copy, 'play', p.name);
          },
        }));
      }
      if (isDJ()) buttons.appendChild(h('button', { type: 'button', text: 'Up next', onclick: function () { playTracks(tracks, 'queue', p.name); } }));
      buttons.appendChild(h('button', {
        type: 'button', text: 'Add queue',
        onclick: function () {
          var q = queueTracks();
          if (!q.length) return flash('The queue is empty');
          return request('PUT', '/' + p.id, { append: q }).then(function (j) { reportAppend(j, q.length, p.name); renderDetail(j.playlist); }, fail);
        },
      }));
      buttons.appendChild(h('button', { type: 'button', title: 'Delete playlist', text: '🗑', onclick: function () { deleteSheet(p); } }));
      results.appendChild(buttons);
      if (!tracks.length) {
        results.appendChild(h('div', { class: 'mp-empty' }, 'This playlist is empty.'));
        results.appendChild(h('div', { class: 'mp-empty' }, 'Use the bookmark on a song, or ', h('b', { text: 'Add queue' }), '.'));
        return;
      }
      var list = h('div', { class: 'mpl-tracks' });
      tracks.forEach(function (t, i) {
        var grip = h('span', { class: 'mpl-grip', title: 'Drag to reorder', text: '⋮⋮' });
        var row = h('div', { class: 'mpl-row mpl-track', 'data-index': String(i) }, grip, h('span', { class: 'mp-pos', text: String(i + 1) }),
          h('div', { class: 'mpl-text' }, h('div', { class: 'mpl-title', text: t.title }), h('div', { class: 'mp-c', text: t.artist || '' })),
          h('button', {
            type: 'button', text: '▶', title: isDJ() ? 'Play from here' : 'Add to the room queue',
            onclick: function () { playTracks(isDJ() ? tracks.slice(i) : [t], isDJ() ? 'play' : 'queue', p.name); },
          }),
          h('button', {
            type: 'button', class: 'mpl-remove', text: '×', title: 'Remove from playlist',
            onclick: function () {
              var same = function (x) { return x.url === t.url && x.title === t.title; };
              var without = function (list) {
                var k = list.findIndex(same);
                return k < 0 ? list : list.slice(0, k).concat(list.slice(k + 1));
              };
              saveWhole(request, p, without(tracks), without).then(function (j) { renderDetail(j.playlist); }, fail);
            },
          }));
        dragRow(grip, row, list, p);
        list.appendChild(row);
      });
      results.appendChild(list);
    }

    function dragRow(grip, row, list, p) {
      grip.addEventListener('pointerdown', function (e) {
        if (e.button !== 0) return;
        var startY = e.clientY;
        var moved = false;
        grip.setPointerCapture(e.pointerId);
        var onMove = function (m) {
          if (!moved && Math.abs(m.clientY - startY) < 3) return;
          moved = true;
          row.classList.add('dragging');
          var rows = Array.prototype.slice.call(list.children).filter(function (r) { return r !== row; });
          var before = rows.find(function (r) { var b = r.getBoundingClientRect(); return b.top + b.height / 2 > m.clientY; });
          list.insertBefore(row, before || null);
        };
        var onUp = function () {
          grip.removeEventListener('pointermove', onMove);
          grip.removeEventListener('pointerup', onUp);
          row.classList.remove('dragging');
          if (!moved) return;
          var order = Array.prototype.map.call(list.children, function (r) { return Number(r.getAttribute('data-index')); });
          if (order.every(function (v, i) { return v === i; })) return;
          var tracks = order.map(function (i) { return p.tracks[i]; });
          saveWhole(request, p, tracks, null).then(function (j) { renderDetail(j.playlist); }, function (err) {
            if (err.status === 409 && err.body && err.body.playlist) {
              flash(err.message, 'error');
              renderDetail(err.body.playlist);
            } else fail(err);
          });
        };
        grip.addEventListener('pointermove', onMove);
        grip.addEventListener('pointerup', onUp);
      });
    }

    function queueTracks() {
      var q = typeof opts.getQueue === 'function' ? opts.getQueue() || [] : [];
      return q.map(toTrack).filter(Boolean);
    }

    function reportAppend(j, sent, name) {
      var skipped = Number(j.skipped) || 0;
      flash('Added ' + (sent - skipped) + ' to “' + name + '”' + (skipped ? ' · ' + skipped + ' skipped — a playlist holds up to ' + LIMIT : ''));
    }

    function saveTracks(tracks, title) {
      var list = (tracks || []).map(toTrack).filter(Boolean);
      if (!list.length) return flash('Nothing to save yet — queue some songs first');
      var s = sheet(title || 'Save to playlist');
      s.appendChild(h('div', { class: 'mp-c', text: plural(list.length, 'track') }));
      var input = h('input', { maxlength: '80', placeholder: 'New playlist name', class: 'mpl-name-input' });
      s.appendChild(input);
      s.appendChild(h('button', {
        type: 'button', class: 'mpl-save', text: 'Save',
        onclick: function () {
          var name = input.value.trim() || input.placeholder;
          request('POST', '', { name: name, tracks: list.slice(0, LIMIT) }).then(function (j) {
            closeSheet();
            flash('Saved “' + j.playlist.name + '” · ' + plural(j.playlist.count, 'track'));
            if (state.open) renderList();
          }, fail);
        },
      }));
      loadList().then(function (playlists) {
        input.value = uniqueName(String((typeof opts.defaultName === 'function' ? opts.defaultName() : opts.defaultName) || 'My playlist').slice(0, 70),
          playlists.map(function (p) { return p.name; }), 998);
        s.appendChild(h('div', { class: 'mp-c', text: list.length > 1 ? 'Or update a playlist' : 'Or add to a playlist' }));
        if (!playlists.length) s.appendChild(h('div', { class: 'mp-empty', text: 'No playlists yet — name one above.' }));
        playlists.forEach(function (p) {
          var row = h('div', { class: 'mpl-bar' }, h('span', { class: 'mpl-grow', text: p.name }),
            h('button', {
              type: 'button', text: 'Add', class: 'mpl-add',
              onclick: function () {
                request('PUT', '/' + p.id, { append: list }).then(function (j) { closeSheet(); reportAppend(j, list.length, p.name); }, fail);
              },
            }));
          if (list.length > 1 && p.count > 0) {
            var armed = false;
            var replace = h('button', { type: 'button', title: 'Replace its tracks with these', text: 'Replace' });
            replace.addEventListener('click', function () {
              if (!armed) {
                armed = true;
                replace.textContent = 'Replace ' + p.count + '?';
                return;
              }
              request('PUT', '/' + p.id, { tracks: list.slice(0, LIMIT), version: p.version }).then(function (j) {
                closeSheet();
                flash('Replaced “' + p.name + '” · ' + plural(j.playlist.count, 'track'));
              }, fail);
            });
            row.appendChild(replace);
          }
          s.appendChild(row);
        });
      }, fail);
      setTimeout(function () { input.focus(); }, 30);
      return undefined;
    }

    function newSheet() {
      var s = sheet('New playlist');
      var input = h('input', { maxlength: '80', placeholder: 'Playlist name' });
      s.appendChild(input);
      input.value = uniqueName('My playlist', (state.list || []).map(function (p) { return p.name; }), 998);
      s.appendChild(h('div', { class: 'mpl-bar' }, h('button', { type: 'button', text: 'Cancel', onclick: closeSheet }),
        h('button', {
          type: 'button', text: 'Create',
          onclick: function () {
            var name = input.value.trim();
            if (!name) return;
            request('POST', '', { name: name, tracks: [] }).then(function (j) {
              closeSheet();
              flash('Created “' + j.playlist.name + '”');
              renderDetail(j.playlist);
            }, fail);
          },
        })));
    }

    function renameSheet(p) {
      var s = sheet('Rename playlist');
      var input = h('input', { maxlength: '80', value: p.name });
      s.appendChild(input);
      s.appendChild(h('div', { class: 'mpl-bar' }, h('button', { type: 'button', text: 'Cancel', onclick: closeSheet }),
        h('button', {
          type: 'button', text: 'Rename',
          onclick: function () {
            var name = input.value.trim();
            if (!name || name === p.name) return closeSheet();
            return request('PUT', '/' + p.id, { name: name }).then(function (j) { closeSheet(); renderDetail(j.playlist); }, fail);
          },
        })));
    }

    function deleteSheet(p) {
      var s = sheet('Delete playlist');
      var text = h('div', {}, 'Delete ', h('b', { text: p.name }), ' and its ' + plural((p.tracks || []).length, 'track') + "? This can't be undone.");
      s.appendChild(text);
      s.appendChild(h('div', { class: 'mpl-bar' }, h('button', { type: 'button', text: 'Cancel', onclick: closeSheet }),
        h('button', {
          type: 'button', text: 'Delete',
          onclick: function () {
            request('DELETE', '/' + p.id).then(function () {
              closeSheet();
              flash('Deleted “' + p.name + '”');
              renderList();
            }, fail);
          },
        })));
    }

    // The two buttons of "Up next" and the bookmark of each search result.
    var head = panel.querySelector('#mp-upnext-head');
    if (head) {
      head.appendChild(h('button', {
        type: 'button', id: 'mpl-save', class: 'mp-head-btn', title: 'Save Up next (with the current song) as a playlist', text: 'Save',
        onclick: function () { saveTracks(queueTracks(), 'Save queue'); },
      }));
      head.appendChild(h('button', {
        type: 'button', id: 'mpl-open', class: 'mp-head-btn', title: 'Your playlists', text: 'Playlists',
        onclick: function () { if (state.open) close(); else renderList(); },
      }));
    }
    function addBookmarks() {
      Array.prototype.forEach.call(panel.querySelectorAll('#mp-results .mp-result'), function (row) {
        if (row.querySelector('.mpl-mark')) return;
        var add = row.querySelector('.mp-add');
        var mark = h('button', {
          type: 'button', class: 'mpl-mark', title: 'Save to a playlist', text: '🔖',
          onclick: function () {
            var r = row.__track || {};
            saveTracks([{ videoId: r.videoId, title: r.title, artist: r.channel }], 'Save song');
          },
        });
        row.insertBefore(mark, add || null);
      });
    }
    var search = panel.querySelector('#mp-search-input');
    if (search) {
      search.addEventListener('input', close);
      search.addEventListener('keydown', function (e) { if (e.key === 'Enter') close(); });
    }
    panel.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeSheet(); });

    var handle = {
      open: renderList,
      close: close,
      isOpen: function () { return state.open; },
      refresh: function () {
        addBookmarks();
        if (state.open && state.detail) renderDetail(state.detail);
      },
      saveTracks: saveTracks,
    };
    mounted = { handle: handle };
    return handle;
  }

  window.ZCMusicPlaylists = {
    mount: mount, videoIdOf: videoIdOf, toTrack: toTrack,
    kit: { h: h, plural: plural, relTime: relTime, uniqueName: uniqueName, client: client, flasher: flasher, saveWhole: saveWhole },
  };
})();
