// Karaoke playlists in the karaoke window: the user's saved songs, kept on the server under
// /api/karaoke/playlists and usable in every room. A whole-list save carries the version it was
// made from; when another window changed the playlist first (409), the same change is made again
// on the playlist as it is now.
(function () {
  'use strict';
  var LIMIT = 200;
  var ID_RE = /^[A-Za-z0-9_-]{11}$/;
  var mounted = null;

  var kit = window.ZCMusicPlaylists.kit;
  var h = kit.h;
  var plural = kit.plural;
  var relTime = kit.relTime;
  function songOf(s) {
    if (!s || !ID_RE.test(s.videoId || '')) return null;
    return { videoId: s.videoId, title: String(s.title || '').trim() || 'Untitled song', channel: String(s.channel || '').trim(), embeddable: s.embeddable !== false };
  }
  var CSS = '.kpl-panel{flex:1;overflow:auto;padding:0 6px}.kpl-panel[hidden]{display:none}.kpl-bar{display:flex;gap:6px;align-items:center;padding:4px}' +
    '.kpl-bar .kpl-grow{flex:1}.kpl-row{display:flex;align-items:center;gap:8px;padding:4px;border-radius:5px;cursor:pointer}' +
    '.kpl-row:hover{background:rgba(127,127,127,.14)}.kpl-row .kpl-text{flex:1;min-width:0}.kpl-empty{padding:10px;opacity:.6}' +
    '.kpl-sheet{position:absolute;left:8px;right:8px;bottom:8px;background:var(--card,#1e1f24);border:1px solid var(--border,#333);border-radius:8px;' +
    'padding:10px;box-shadow:0 8px 30px rgba(0,0,0,.5);z-index:20;max-height:70%;overflow:auto}.kpl-sheet input{width:100%;box-sizing:border-box;margin:4px 0;' +
    'padding:4px 6px;background:rgba(127,127,127,.12);border:1px solid var(--border,#333);color:inherit;border-radius:5px}' +
    '.kpl-flash{position:absolute;left:10px;right:10px;bottom:10px;padding:6px 10px;border-radius:6px;background:#2d3436;color:#fff;font-size:12px;z-index:21}' +
    '.kpl-flash.error{background:#c0392b}';

  function mount(opts) {
    if (mounted) return mounted;
    if (!document.getElementById('kpl-style')) document.head.appendChild(h('style', { id: 'kpl-style', text: CSS }));
    var view = opts.overlay;
    var base = String(opts.apiBase || '').replace(/\/+$/, '') + '/api/karaoke/playlists';
    var state = { list: [], detail: null };

    var request = kit.client(base, opts.token);
    var flash = kit.flasher(view, 'kpl-flash');
    function fail(err) { flash((err && err.message) || 'Something went wrong', 'error'); }
    function closeSheet() {
      var s = view.querySelector('.kpl-sheet');
      if (s) s.remove();
    }
    function sheet(title, sub) {
      closeSheet();
      var s = h('div', { class: 'kpl-sheet', role: 'dialog' }, h('h4', { text: title }), sub ? h('div', { class: 'kp-c', text: sub }) : null);
      s.addEventListener('keydown', function (e) {
        e.stopPropagation();
        if (e.key === 'Escape') closeSheet();
      });
      view.appendChild(s);
      return s;
    }
    var isQueued = function (s) {
      var cur = opts.getCurrent();
      return (cur && cur.videoId === s.videoId) || opts.getUpNext().some(function (q) { return q.videoId === s.videoId; });
    };

    // The Playlists tab and its panel.
    var tabs = view.querySelector('#karaoke-tabs');
    var panel = h('div', { class: 'kpl-panel', id: 'karaoke-playlists', hidden: true });
    var results = view.querySelector('#karaoke-results');
    results.parentNode.insertBefore(panel, results.nextSibling);
    var tab = h('button', { type: 'button', id: 'karaoke-tab-playlists', text: 'Playlists', onclick: open });
    tabs.appendChild(tab);
    var queueBox = view.querySelector('#karaoke-queue');
    var queueBar = h('div', { class: 'kpl-bar', id: 'kpl-queue-bar' },
      h('button', { type: 'button', id: 'kpl-add-queue', title: 'Add Now Playing + Up Next to a new or existing playlist', text: 'Add to Playlist',
        onclick: function () {
          var cur = opts.getCurrent();
          saveSheet([cur].concat(opts.getUpNext()).map(songOf).filter(Boolean));
        } }),
      h('button', { type: 'button', title: 'Your karaoke playlists (work in every room)', text: 'Playlists', onclick: open }));

    function showPanel(on) {
      panel.hidden = !on;
      tab.classList.toggle('active', on);
      if (on) {
        results.hidden = true;
        queueBox.hidden = true;
        view.querySelector('#karaoke-foot').hidden = true;
        view.querySelector('#karaoke-tab-search').classList.remove('active');
        view.querySelector('#karaoke-tab-queue').classList.remove('active');
      }
    }
    function open() {
      showPanel(true);
      renderList();
    }

    function playlist(songs, name, playFirst) {
      if (!songs.length) return flash('That playlist is empty');
      var rest = songs;
      if (playFirst) {
        opts.playNow(songs[0]);
        rest = songs.slice(1);
      }
      var added = 0;
      rest.forEach(function (s) {
        if (!isQueued(s)) {
          opts.addToQueue(s);
          added++;
        }
      });
      if (playFirst) return flash('Playing “' + songs[0].title + '”' + (added ? ' · ' + plural(added, 'song') + ' queued' : ''));
      return flash(added ? 'Added ' + added + ' to the queue' : 'Already in the queue');
    }

    function renderList() {
      state.detail = null;
      panel.textContent = '';
      panel.appendChild(h('div', { class: 'kpl-bar' }, h('span', { class: 'kpl-grow', text: 'Your playlists' }),
        h('button', { type: 'button', text: 'New', onclick: function () { saveSheet([]); } })));
      request('GET', '').then(function (j) {
        state.list = j.playlists || [];
        if (state.detail) return;
        if (!state.list.length) {
          panel.append(h('div', { class: 'kpl-empty', text: 'No playlists yet' }),
            h('div', { class: 'kpl-empty', text: 'Tap “Add to Playlist” on any song or on the Queue tab to start one. Playlists are yours and work in every room.' }));
          return;
        }
        state.list.forEach(function (p) {
          var row = h('div', { class: 'kpl-row kpl-playlist', 'data-id': String(p.id) }, h('span', { text: '🎤' }),
            h('div', { class: 'kpl-text' }, h('div', { class: 'kpl-name', text: p.name }),
              h('div', { class: 'kp-c', text: plural(p.count, 'song') + ' · ' + relTime(p.updatedAt) })),
            h('button', { type: 'button', title: 'Play now (rest goes to the queue)', text: '▶', onclick: function (e) { e.stopPropagation(); withSongs(p, true); } }),
            h('button', { type: 'button', title: 'Add all to the queue', text: '+', onclick: function (e) { e.stopPropagation(); withSongs(p, false); } }));
          row.addEventListener('click', function () { openDetail(p.id); });
          panel.appendChild(row);
        });
      }, fail);
    }
    function withSongs(p, playFirst) {
      request('GET', '/' + p.id).then(function (j) { playlist(j.playlist.tracks || [], p.name, playFirst); }, fail);
    }
    function openDetail(id) {
      request('GET', '/' + id).then(function (j) { renderDetail(j.playlist); }, fail);
    }
    function renderDetail(p) {
      state.detail = p;
      panel.textContent = '';
      var songs = p.tracks || [];
      panel.appendChild(h('div', { class: 'kpl-bar' },
        h('button', { type: 'button', title: 'All playlists', text: '‹', onclick: renderList }), h('span', { class: 'kpl-grow kpl-name', text: p.name }),
        h('button', { type: 'button', text: 'Play', onclick: function () { playlist(songs, p.name, true); } }),
        h('button', { type: 'button', text: 'Queue all', onclick: function () { playlist(songs, p.name, false); } }),
        h('button', { type: 'button', text: 'Rename', onclick: function () { renameSheet(p); } }),
        h('button', { type: 'button', title: 'Delete playlist', text: '🗑', onclick: function () { deleteSheet(p); } })));
      if (!songs.length) {
        panel.append(h('div', { class: 'kpl-empty', text: 'This playlist is empty' }),
          h('div', { class: 'kpl-empty', text: 'Tap “Add to Playlist” on a search result or queued song to add it here.' }));
        return;
      }
      songs.forEach(function (s, i) {
        var row = h('div', { class: 'kpl-row kpl-song', title: 'Click to play now' }, h('span', { text: String(i + 1) }),
          h('div', { class: 'kpl-text' }, h('div', { class: 'kpl-title', text: s.title }), h('div', { class: 'kp-c', text: s.channel })),
          h('button', { type: 'button', title: 'Add to queue', text: '+', onclick: function (e) { e.stopPropagation(); opts.addToQueue(s); } }),
          h('button', {
            type: 'button', class: 'kpl-remove', title: 'Remove from playlist', text: '×',
            onclick: function (e) {
              e.stopPropagation();
              var without = function (list) { return list.filter(function (x) { return x.videoId !== s.videoId; }); };
              kit.saveWhole(request, p, without(songs), without).then(function (j) {
                flash('Removed “' + s.title + '”');
                renderDetail(j.playlist);
              }, fail);
            },
          }));
        row.addEventListener('click', function () {
          opts.playNow(s);
          flash('Playing “' + s.title + '”');
        });
        panel.appendChild(row);
      });
    }

    function saveSheet(songs) {
      var one = songs.length === 1;
      var title = one ? 'Add to Playlist' : songs.length ? 'Add Queue to Playlist' : 'New playlist';
      var s = sheet(title, one ? songs[0].title : songs.length ? plural(songs.length, 'song') : '');
      var input = h('input', { maxlength: '80', placeholder: 'Playlist name', class: 'kpl-name-input' });
      s.append(h('div', { class: 'kp-c', text: 'New playlist' }), input, h('button', {
        type: 'button', class: 'kpl-create', text: 'Create',
        onclick: function () {
          var name = input.value.trim();
          if (!name) return;
          request('POST', '', { name: name, tracks: songs.slice(0, LIMIT) }).then(function (j) {
            closeSheet();
            flash('Created “' + j.playlist.name + '” with ' + plural(j.playlist.count, 'song'));
            if (!panel.hidden) renderList();
          }, fail);
        },
      }));
      request('GET', '').then(function (j) {
        var list = j.playlists || [];
        input.value = kit.uniqueName('My karaoke', list.map(function (p) { return p.name; }));
        if (!songs.length) return;
        s.appendChild(h('div', { class: 'kp-c', text: 'Or add to a playlist' }));
        if (!list.length) s.appendChild(h('div', { class: 'kpl-empty', text: 'No playlists yet, name one above.' }));
        list.forEach(function (p) {
          var row = h('div', { class: 'kpl-bar' }, h('span', { class: 'kpl-grow', text: p.name }), h('button', {
            type: 'button', class: 'kpl-add', text: 'Add',
            onclick: function () {
              request('PUT', '/' + p.id, { append: songs }).then(function (a) {
                closeSheet();
                if (a.added > 0) flash('Added ' + a.added + ' to “' + p.name + '”');
                else if (a.playlist.count >= LIMIT) flash('“' + p.name + '” is full (' + LIMIT + ' songs)');
                else flash('Already in “' + p.name + '”');
              }, fail);
            },
          }));
          if (songs.length > 1 && p.count > 0) {
            var armed = false;
            var replace = h('button', { type: 'button', title: 'Replace its songs with these', text: 'Replace' });
            replace.addEventListener('click', function () {
              if (!armed) {
                armed = true;
                replace.textContent = 'Replace ' + p.count + '?';
                return;
              }
              request('PUT', '/' + p.id, { tracks: songs, version: p.version }).then(function (a) {
                closeSheet();
                flash('Replaced “' + p.name + '” · ' + plural(a.playlist.count, 'song'));
              }, fail);
            });
            row.appendChild(replace);
          }
          s.appendChild(row);
        });
      }, fail);
    }
    function saveSongs(songs) {
      var valid = songs.map(songOf).filter(Boolean);
      if (!valid.length) return flash('Nothing to save yet, queue some songs first');
      return saveSheet(valid);
    }

    function renameSheet(p) {
      var s = sheet('Rename playlist');
      var input = h('input', { maxlength: '80', value: p.name });
      s.append(input, h('button', {
        type: 'button', text: 'Rename',
        onclick: function () {
          var name = input.value.trim();
          if (!name || name === p.name) return closeSheet();
          return request('PUT', '/' + p.id, { name: name }).then(function (j) {
            closeSheet();
            flash('Renamed to “' + j.playlist.name + '”');
            renderDetail(j.playlist);
          }, fail);
        },
      }));
    }
    function deleteSheet(p) {
      var s = sheet('Delete playlist');
      s.append(h('div', {}, 'Delete ', h('b', { text: p.name }), ' (' + plural((p.tracks || []).length, 'song') + ')? This can’t be undone.'),
        h('button', { type: 'button', text: 'Cancel', onclick: closeSheet }),
        h('button', {
          type: 'button', text: 'Delete',
          onclick: function () {
            request('DELETE', '/' + p.id).then(function () {
              closeSheet();
              flash('Deleted “' + p.name + '”');
              renderList();
            }, fail);
          },
        }));
    }

    // "Add to Playlist" on every search result and queued song, kept up to date.
    function refresh() {
      if (!queueBox.querySelector('#kpl-queue-bar')) queueBox.insertBefore(queueBar, queueBox.firstChild);
      Array.prototype.forEach.call(view.querySelectorAll('.kp-result, .kp-queued'), function (row) {
        if (row.querySelector('.kpl-mark') || !row.__song) return;
        row.insertBefore(h('button', {
          type: 'button', class: 'kpl-mark', title: 'Add to Playlist', text: '🔖',
          onclick: function (e) { e.stopPropagation(); saveSongs([row.__song]); },
        }), row.querySelector('button'));
      });
    }
    view.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeSheet(); });

    mounted = {
      flash: flash,
      open: open,
      refresh: refresh,
      tabChanged: function () { showPanel(false); closeSheet(); },
    };
    refresh();
    return mounted;
  }

  window.ZCKaraokePlaylists = { mount: mount };
})();
