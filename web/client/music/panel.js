// The music window: a pop-out per room with the "Room" tab (the room's shared music, steered
// through the room window over the host's event bus) and the "DJ" tab (a private booth that
// plays here only). It holds no room: what it knows of the room's music comes from
// "music-panel-state", and its searches come back as "music-panel-results".
import { S, getToken } from '../state.js';
import { hostEvents } from '../host.js';
import { emitWithAck } from '../connection.js';
import { injectStyle, el, hex6Color } from '../helpers.js';
import { showToast } from '../notifications.js';
import { setupPinButton } from '../windows/index.js';
import * as R from './rules.js';
import * as P from './player.js';

export const isMusicWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'music');

const view = {
  code: '',
  tab: null,
  mirror: { active: null, playing: false, queue: [], volume: R.DEFAULT_VOLUME },
  dj: R.newDjState(),
  prefs: R.newDjPrefs(),
  lastDjStatus: null,
  searching: null,        // {query, offset} while a search waits
  results: [],
  query: '',
  label: 'Trending now',
  playlists: null,
  queueSig: '',
  byeSent: false,
};

const $ = (id) => document.getElementById(id);
const roomName = () => {
  const ch = (S.channels || []).find((c) => c && c.code === view.code);
  return ch ? ch.name || '' : '';
};
const isDjView = () => currentTab() === 'dj' && view.prefs.djMode;
const currentTab = () => view.tab || (view.prefs.djMode ? 'dj' : 'room');
const mayManageQueue = () => R.mayManageQueue(S.user);

function act(action, data = {}) {
  const bus = hostEvents();
  if (!bus || typeof bus.emit !== 'function') return;
  try {
    Promise.resolve(bus.emit('music-panel-action', { code: view.code, action, data })).catch(() => {});
  } catch {
    /* no bus */
  }
}

const CSS = `
body.music-popout{margin:0;overflow:hidden}
#music-popout-view{position:fixed;inset:0;display:flex;flex-direction:column;background:var(--card,#1e1f24);color:var(--text,#e8e8ea);font-size:13px}
.mp-head{display:flex;align-items:center;gap:6px;padding:8px 10px;border-bottom:1px solid var(--border,#333)}
.mp-head .mp-title{font-weight:700}.mp-head .mp-room{flex:1;opacity:.6;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.mp-head button,.mp-tabs button,.mp-controls button,.mp-search button,.mp-row button{background:rgba(127,127,127,.18);border:0;color:inherit;border-radius:5px;padding:3px 8px;cursor:pointer}
.mp-tabs{display:flex;gap:4px;padding:6px 10px}.mp-tabs button.active{background:var(--accent,#e74c3c);color:#fff}
.mp-hero{display:flex;gap:10px;align-items:center;padding:6px 10px}
.mp-vinyl{width:56px;height:56px;border-radius:50%;background:#111 center/cover;flex:none;box-shadow:0 0 0 6px #222 inset}
.mp-hero.playing .mp-vinyl{animation:mpSpin 4s linear infinite}@keyframes mpSpin{to{transform:rotate(360deg)}}
.mp-eyebrow{font-size:10px;letter-spacing:.08em;opacity:.6}.mp-now{font-weight:700}.mp-sub{font-size:11px;opacity:.7}
.mp-controls{display:flex;gap:6px;padding:4px 10px}.mp-controls button:disabled{opacity:.4}
.mp-controls button.muted{background:var(--danger,#e74c3c);color:#fff}
.mp-section{padding:4px 10px;font-size:11px;text-transform:uppercase;opacity:.7;display:flex;gap:6px;align-items:center}
.mp-section .mp-count{flex:1}
.mp-upnext{max-height:28%;overflow:auto;padding:0 6px}
.mp-row{display:flex;align-items:center;gap:8px;padding:3px 4px;border-radius:5px}
.mp-row.playable{cursor:pointer}.mp-row.playable:hover{background:rgba(127,127,127,.14)}
.mp-row .mp-pos{width:18px;text-align:right;opacity:.6}.mp-row .mp-text{flex:1;min-width:0}
.mp-row .mp-t{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}.mp-row .mp-c{font-size:11px;opacity:.6}
.mp-empty{padding:8px;opacity:.6;font-size:12px}
.mp-search{display:flex;gap:4px;padding:6px 10px}.mp-search input{flex:1;min-width:0;background:rgba(127,127,127,.12);border:1px solid var(--border,#333);color:inherit;border-radius:5px;padding:4px 8px}
.mp-results{flex:1;overflow:auto;padding:0 6px 8px}
.mp-flash{position:absolute;left:10px;right:10px;bottom:10px;padding:6px 10px;border-radius:6px;background:#2d3436;color:#fff;font-size:12px}
.mp-dj-frame{position:fixed;left:0;bottom:0;width:200px;height:200px;opacity:0;pointer-events:none;z-index:-1;border:0}
`;

// The window's content, drawn once at start.
export function renderMusicPopout() {
  view.code = (S.windowParams && S.windowParams.code) || '';
  if (!view.code) return;
  injectStyle('zc-music-popout-css', CSS);
  document.body.classList.add('music-popout');
  const name = roomName();
  document.title = 'Music' + (name ? ' — ' + name : '');
  let root = $('music-popout-view');
  if (!root) {
    root = el('div', { id: 'music-popout-view' });
    document.body.appendChild(root);
  }
  root.textContent = '';
  const close = el('button', { type: 'button', id: 'music-popout-close', title: 'Close', text: '✕', onclick: closeWindow });
  const pin = el('button', { type: 'button', id: 'music-popout-pin', title: 'Pin on top', text: '📌' });
  root.append(
    el('div', { class: 'mp-head', 'data-drag-region': '' }, el('span', { text: '🎵' }), el('span', { class: 'mp-title', text: 'Music' }),
      el('span', { class: 'mp-room', id: 'mp-room', text: name }), pin, close),
    el('div', { class: 'mp-tabs' },
      el('button', { type: 'button', id: 'mp-tab-dj', text: 'DJ', onclick: () => setTab('dj') }),
      el('button', { type: 'button', id: 'mp-tab-room', text: 'Room', onclick: () => setTab('room') })),
    el('div', { class: 'mp-hero', id: 'mp-hero' }, el('div', { class: 'mp-vinyl', id: 'mp-vinyl' }),
      el('div', {}, el('div', { class: 'mp-eyebrow', id: 'mp-eyebrow' }), el('div', { class: 'mp-now', id: 'mp-now' }),
        el('div', { class: 'mp-sub', id: 'mp-sub' }))),
    el('div', { class: 'mp-controls', id: 'mp-controls' }),
    el('div', { class: 'mp-section', id: 'mp-upnext-head' }, el('span', { text: 'Up next' }), el('span', { class: 'mp-count', id: 'mp-upnext-count' })),
    el('div', { class: 'mp-upnext', id: 'mp-upnext' }),
    el('div', { class: 'mp-search' },
      el('input', { id: 'mp-search-input', type: 'search', maxlength: '200', placeholder: 'Find a song, artist, vibe…' }),
      el('button', { type: 'button', id: 'mp-search-clear', title: 'Clear', text: '✕', style: 'display:none', onclick: clearSearch }),
      el('button', { type: 'button', id: 'mp-search-go', title: 'Search', text: 'Go', onclick: () => startSearch() })),
    el('div', { class: 'mp-section' }, el('span', { id: 'mp-results-label', text: 'Trending now' }), el('span', { class: 'mp-count', id: 'mp-results-count' })),
    el('div', { class: 'mp-results', id: 'mp-results' }));
  try {
    setupPinButton(pin);
  } catch {
    /* pinning is the host's */
  }
  const input = $('mp-search-input');
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') startSearch();
  });
  input.addEventListener('input', () => {
    if (!input.value) clearSearch();
  });
  window.addEventListener('beforeunload', sayBye);
  const b = hostEvents();
  if (b && typeof b.listen === 'function') {
    Promise.resolve(b.listen('music-panel-state', onPanelState)).catch(() => {});
    Promise.resolve(b.listen('music-panel-results', onPanelResults)).catch(() => {});
  }
  const hello = () => {
    view.lastDjStatus = null;
    act('hello');
    sendDjStatus();
  };
  hello();
  setTimeout(hello, 300);
  setTimeout(hello, 900);
  mountPlaylists();
  renderMusicPanel();
  setTimeout(loadTrendingMusic, 400);
  setTimeout(() => input.focus(), 60);
  S.popoutRendered = true;
}

function sayBye() {
  if (view.byeSent) return;
  view.byeSent = true;
  resetDjPlayer();
  act('bye');
}

function closeWindow() {
  sayBye();
  const w = S.currentWindow;
  if (w && typeof w.close === 'function') Promise.resolve(w.close()).catch(() => window.close());
  else window.close();
}

function setTab(tab) {
  view.tab = tab;
  view.prefs.djMode = tab === 'dj';
  act('tab', { dj: tab === 'dj' });
  view.queueSig = '';
  renderMusicPanel();
  if (view.playlists) view.playlists.refresh();
}

function onPanelState(msg) {
  const p = msg && msg.payload;
  if (!p || p.code !== view.code) return;
  if (p.djCommand === 'djNext') djNextTrack();
  else if (p.djCommand === 'djStop') resetDjPlayer();
  view.mirror = {
    active: p.active && typeof p.active === 'object' ? p.active : null,
    playing: !!p.playing,
    queue: Array.isArray(p.queue) ? p.queue : [],
    volume: Number.isFinite(Number(p.volume)) ? Number(p.volume) : view.mirror.volume,
  };
  renderMusicPanel();
}

const thumbOf = (id) => (id ? 'https://i.ytimg.com/vi/' + encodeURIComponent(id) + '/hqdefault.jpg' : '');

function controlButton(label, title, onclick, { disabled = false, cls = '' } = {}) {
  return el('button', { type: 'button', title, 'aria-label': title, text: label, onclick, disabled, class: cls });
}

// Everything the window shows, from the mirror of the room and the booth.
export function renderMusicPanel() {
  if (!$('music-popout-view')) return;
  const dj = isDjView();
  $('mp-tab-dj').classList.toggle('active', currentTab() === 'dj');
  $('mp-tab-room').classList.toggle('active', currentTab() === 'room');
  const name = roomName();
  if (name) $('mp-room').textContent = name;
  const controls = $('mp-controls');
  controls.textContent = '';
  let title;
  let sub;
  let videoId = '';
  let playing;
  if (dj) {
    const cur = view.dj.current;
    $('mp-eyebrow').textContent = 'DJ MODE — LOCAL';
    title = cur ? cur.title || '—' : '';
    sub = cur ? (view.dj.history.length ? view.dj.history.length + ' played' : 'Playing locally') : '';
    videoId = cur ? cur.videoId : '';
    playing = view.dj.isPlaying;
    controls.append(
      controlButton('⏮', 'Previous', djPreviousTrack, { disabled: !view.dj.history.length }),
      controlButton(view.dj.isPlaying ? '⏸' : '▶', view.dj.isPlaying ? 'Pause' : 'Play', djToggle),
      controlButton('⏭', 'Next', djNextTrack),
      controlButton('■', 'Stop DJ', resetDjPlayer));
  } else {
    const a = view.mirror.active;
    $('mp-eyebrow').textContent = 'NOW PLAYING';
    title = a ? a.title || '—' : '';
    sub = a && a.username ? 'shared by ' + a.username : '';
    videoId = a ? R.videoIdOf(a.url) : '';
    playing = !!a && view.mirror.playing;
    const muted = view.mirror.volume === 0;
    controls.append(controlButton(muted ? '🔇' : '🔊', muted ? 'Unmute music' : 'Mute music', () => act('mute'), { cls: muted ? 'muted' : '' }));
    if (view.mirror.queue.length) controls.append(controlButton('⏭', 'Skip to next', () => act('skip')));
    controls.append(controlButton('■', 'Stop music', () => act('stop')));
  }
  if (!title) {
    title = 'Nothing playing yet';
    sub = dj ? (view.dj.lastError ? '⚠️ ' + view.dj.lastError : 'Your private DJ booth — only you hear it 🎧') : 'Queue a song for the whole room 🎉';
  }
  $('mp-now').textContent = title;
  $('mp-sub').textContent = sub;
  $('mp-hero').classList.toggle('playing', !!playing);
  $('mp-vinyl').style.backgroundImage = videoId ? 'url("' + thumbOf(videoId) + '")' : '';
  renderUpNext(dj);
  refreshAddButtons();
  sendDjStatus();
}

function renderUpNext(dj) {
  const list = dj ? view.dj.queue : view.mirror.queue;
  $('mp-upnext-count').textContent = list.length ? String(list.length) : '';
  const sig = JSON.stringify([dj, mayManageQueue(), list.map((e) => [e.id, e.videoId, e.title])]);
  if (sig === view.queueSig) return;
  view.queueSig = sig;
  const box = $('mp-upnext');
  box.textContent = '';
  if (!list.length) {
    const empty = el('div', { class: 'mp-empty' });
    if (dj) empty.append('Nothing queued — hit ', el('b', { text: '+' }), ' on a song');
    else empty.textContent = 'The room queue is empty';
    box.appendChild(empty);
    return;
  }
  list.forEach((e, i) => {
    const who = el('div', { class: 'mp-c', text: dj ? e.channel || '' : e.username || '' });
    const color = !dj && hex6Color(e.subColor);
    if (color) who.style.color = color;
    const row = el('div', { class: 'mp-row', 'data-index': String(i) }, el('span', { class: 'mp-pos', text: String(i + 1) }),
      el('div', { class: 'mp-text' }, el('div', { class: 'mp-t', text: e.title || 'Untitled' }), who));
    const playable = dj || (mayManageQueue() && e.id !== undefined && e.id !== null);
    if (playable) {
      row.classList.add('playable');
      row.title = 'Play now';
      row.tabIndex = 0;
      const play = () => (dj ? djJumpTo(i) : act('jump', { entryId: e.id }));
      row.addEventListener('click', play);
      row.addEventListener('keydown', (k) => {
        if (k.key === 'Enter' || k.key === ' ') {
          k.preventDefault();
          play();
        }
      });
    }
    if (dj) {
      row.appendChild(el('button', {
        type: 'button', title: 'Remove from queue', text: '×',
        onclick: (ev) => {
          ev.stopPropagation();
          view.dj.queue.splice(i, 1);
          renderMusicPanel();
        },
      }));
    }
    box.appendChild(row);
  });
}

// Search through the room window; results come back over the bus.

function startSearch(offset = 0) {
  const q = $('mp-search-input').value.trim();
  if (!q) return;
  if (view.playlists) view.playlists.close();
  view.query = q;
  $('mp-search-clear').style.display = '';
  if (!offset) {
    $('mp-results-label').textContent = 'Results';
    $('mp-results').textContent = '';
    $('mp-results').appendChild(el('div', { class: 'mp-empty', text: 'Searching…' }));
  }
  view.searching = { query: q, offset };
  act('search', { query: q, offset });
}

function clearSearch() {
  $('mp-search-input').value = '';
  $('mp-search-clear').style.display = 'none';
  act('exitSearch');
  loadTrendingMusic();
}

export function loadTrendingMusic() {
  if ($('mp-search-input').value || (view.playlists && view.playlists.isOpen && view.playlists.isOpen())) return;
  $('mp-results-label').textContent = 'Trending now';
  $('mp-results').textContent = '';
  $('mp-results').appendChild(el('div', { class: 'mp-empty', text: 'Loading…' }));
  view.query = 'top hits';
  view.searching = { query: 'top hits', offset: 0 };
  act('search', { query: 'top hits', offset: 0 });
}

function onPanelResults(msg) {
  const p = msg && msg.payload;
  if (!p || p.code !== view.code || !view.searching) return;
  if (view.playlists && view.playlists.isOpen && view.playlists.isOpen()) return;
  const offset = Number(p.offset) || 0;
  view.searching = null;
  const results = Array.isArray(p.results) ? p.results.filter((r) => r && typeof r.videoId === 'string') : [];
  view.results = offset ? view.results.concat(results) : results;
  const box = $('mp-results');
  if (!offset) box.textContent = '';
  const more = box.querySelector('.mp-more');
  if (more) more.remove();
  if (!view.results.length) {
    box.appendChild(el('div', { class: 'mp-empty', text: 'No results for “' + (p.query || view.query) + '”' }));
    return;
  }
  for (const r of results) box.appendChild(resultRow(r));
  $('mp-results-count').textContent = String(view.results.length);
  if (results.length >= 5) {
    const next = offset + results.length;
    box.appendChild(el('button', {
      type: 'button', class: 'mp-more', text: 'Load more',
      onclick: (e) => {
        e.target.textContent = 'Loading…';
        view.searching = { query: view.query, offset: next };
        act('search', { query: view.query, offset: next });
      },
    }));
  }
  if (view.playlists) view.playlists.refresh();
}

function isAdded(videoId) {
  if (isDjView()) {
    const cur = view.dj.current;
    return !!cur && (cur.videoId === videoId || cur.originalId === videoId) || view.dj.queue.some((t) => t.videoId === videoId);
  }
  const a = view.mirror.active;
  return (a && R.videoIdOf(a.url) === videoId) || view.mirror.queue.some((e) => R.videoIdOf(e.url || '') === videoId);
}

function resultRow(r) {
  const add = el('button', { type: 'button', class: 'mp-add' });
  const row = el('div', { class: 'mp-row mp-result', 'data-video-id': r.videoId },
    el('span', { text: '🎵' }),
    el('div', { class: 'mp-text' }, el('div', { class: 'mp-t', text: r.title || 'Untitled' }), el('div', { class: 'mp-c', text: r.channel || '' })),
    add);
  row.__track = r;
  const doAdd = () => {
    if (add.disabled) return;
    if (isDjView()) djAddTrack({ videoId: r.videoId, title: r.title || '', channel: r.channel || '' });
    else act('add', { videoId: r.videoId, title: r.title || '' });
    markAdded(add);
  };
  add.addEventListener('click', doAdd);
  row.querySelector('.mp-t').addEventListener('dblclick', doAdd);
  setAddButton(add, r.videoId);
  return row;
}

function markAdded(btn) {
  btn.disabled = true;
  btn.title = 'Added';
  btn.textContent = '✓';
}

function setAddButton(btn, videoId) {
  if (isAdded(videoId)) return markAdded(btn);
  btn.disabled = false;
  btn.textContent = '+';
  btn.title = isDjView() ? 'Add to DJ queue' : 'Add to room queue';
  return undefined;
}

function refreshAddButtons() {
  for (const row of document.querySelectorAll('#mp-results .mp-result')) {
    const btn = row.querySelector('.mp-add');
    if (btn) setAddButton(btn, row.getAttribute('data-video-id'));
  }
}

// The DJ booth: a hidden frame of the server's players' page plays it here only.

function sendDjStatus() {
  const active = !!view.dj.current;
  if (view.lastDjStatus === active) return;
  view.lastDjStatus = active;
  act('djstatus', { active });
}

function ensureDjPlayer(then) {
  const dj = view.dj;
  if (dj.player) return then(dj.player);
  const origin = P.serverOrigin(S.apiBase);
  const handlers = {
    ready: (pl) => {
      dj.player = pl;
      then(pl);
    },
    state: onDjState,
    error: onDjError,
  };
  const useEmbed = () => {
    const box = el('div', { class: 'mp-dj-frame', id: 'room-dj-embed-' + view.code });
    document.body.appendChild(box);
    dj.player = P.directEmbed({ container: box, videoId: dj.current ? dj.current.videoId : '', muted: false, on: { state: onDjState, error: onDjError } });
    dj.player.frameBox = box;
  };
  if (!origin) return useEmbed();
  const frame = el('iframe', { id: 'room-dj-iframe-' + view.code, class: 'mp-dj-frame', tabindex: '-1', 'aria-hidden': 'true', allow: 'autoplay; encrypted-media' });
  document.body.appendChild(frame);
  P.startFramePlayer({
    origin, path: '/dj-player.html', frame, on: handlers,
    giveUp: () => {
      console.warn('[DJ] ' + origin + '/dj-player.html did not answer — falling back to the in-window player');
      frame.remove();
      if (dj.current) useEmbed();
    },
  });
  return undefined;
}

function playCurrent() {
  const dj = view.dj;
  if (!dj.current) return;
  ensureDjPlayer((pl) => pl.load(dj.current.videoId));
  renderMusicPanel();
}

export function djAddTrack(track) {
  if (R.djAdd(view.dj, view.prefs, track) === 'play') playCurrent();
  renderMusicPanel();
}

function djNextTrack() {
  const next = R.djNext(view.dj);
  if (next) playCurrent();
  else if (view.dj.player) view.dj.player.stop();
  view.dj.isPlaying = !!next && view.dj.isPlaying;
  renderMusicPanel();
}

function djPreviousTrack() {
  if (R.djPrevious(view.dj) === 'restart') {
    if (view.dj.player) view.dj.player.seek(0);
  } else {
    playCurrent();
  }
  renderMusicPanel();
}

function djJumpTo(i) {
  if (R.djJump(view.dj, i)) playCurrent();
  renderMusicPanel();
}

function djToggle() {
  const pl = view.dj.player;
  if (!pl) return playCurrent();
  if (view.dj.isPlaying) pl.pause();
  else pl.play();
  return undefined;
}

export function resetDjPlayer() {
  const dj = view.dj;
  if (dj.player) {
    try {
      dj.player.destroy();
      if (dj.player.frame) dj.player.frame.remove();
      if (dj.player.frameBox) dj.player.frameBox.remove();
    } catch {
      /* already gone */
    }
  }
  const frame = $('room-dj-iframe-' + view.code);
  if (frame) frame.remove();
  Object.assign(dj, { player: null, queue: [], history: [], current: null, isPlaying: false });
  renderMusicPanel();
}

function onDjState(state) {
  const dj = view.dj;
  if (state === 5 && dj.current && dj.player) dj.player.play();
  else if (state === 1) {
    dj.isPlaying = true;
    dj.lastError = '';
  } else if (state === 2) dj.isPlaying = false;
  else if (state === 0) return djNextTrack();
  renderMusicPanel();
  return undefined;
}

function onDjError(code) {
  const dj = view.dj;
  const cur = dj.current;
  if (!cur) return;
  if (R.EMBED_REFUSED.has(code) && cur.replacement !== 'exhausted') {
    if (cur.replacement === 'loading') return;
    if (!Array.isArray(cur.replacement)) {
      cur.replacement = 'loading';
      emitWithAck('dj-alternatives', { title: cur.title, artist: cur.channel || '', exclude: cur.originalId || cur.videoId }, 9000)
        .then((a) => (a && a.success && Array.isArray(a.results) ? a.results.map((x) => x && x.videoId).filter(Boolean) : []), () => [])
        .then((ids) => {
          if (dj.current !== cur) return;
          cur.replacement = ids;
          onDjError(code);
        });
      return;
    }
    const id = cur.replacement.shift();
    if (id) {
      if (!cur.originalId) cur.originalId = cur.videoId;
      cur.videoId = id;
      dj.player.load(id);
      return;
    }
    cur.replacement = 'exhausted';
  }
  const text = R.djErrorText(code, cur.title);
  console.warn('[DJ] ' + text);
  dj.lastError = text;
  showToast(text, 'info');
  djNextTrack();
}

// Playlists: the component of js/music-playlists.js, given what this window knows.

function mountPlaylists() {
  const lib = window.ZCMusicPlaylists;
  if (!lib || typeof lib.mount !== 'function') return;
  view.playlists = lib.mount({
    panel: $('music-popout-view'),
    code: view.code,
    apiBase: S.apiBase,
    // Read at each request: a rename replaces the session's token.
    token: () => getToken(),
    isDJ: () => isDjView(),
    // The room's name may arrive after the window is drawn.
    defaultName: () => (roomName() ? roomName() + ' mix' : ''),
    restore: loadTrendingMusic,
    getQueue: () => {
      if (isDjView()) {
        const d = view.dj;
        return [d.current, ...d.queue].filter(Boolean).map((t) => ({ videoId: t.originalId || t.videoId, title: t.title, artist: t.channel }));
      }
      const m = view.mirror;
      return [m.active, ...m.queue].filter(Boolean).map((e) => ({ url: e.url, title: e.title }));
    },
    play: (tracks, mode, playlistName) => {
      if (isDjView()) {
        const r = R.djPlaylist(view.dj, tracks, mode);
        if (r.starts) playCurrent();
        renderMusicPanel();
        return r.count;
      }
      const list = (tracks || []).map((t) => ({ url: t.url, title: t.title }));
      act('addTracks', { name: playlistName || '', tracks: list });
      return list.length;
    },
  });
}
