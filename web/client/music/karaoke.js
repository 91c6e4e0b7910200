// The karaoke window: a personal player tied to a room. It searches karaoke songs on its own
// connection, keeps a local queue, plays songs in a frame of the server's players' page (with
// the player's own controls), and opens songs that refuse embedding in a separate YouTube watch
// window, which gets no host functions and no event bus. Nothing here is shared with the room:
// the others hear the user's microphone.
import { S } from '../state.js';
import { hostBridge, hostWindowFactory, currentHostWindow } from '../host.js';
import { injectStyle, el } from '../helpers.js';
import { setupPinButton, popoutLabel, HostWindow } from '../windows/index.js';
import * as P from './player.js';

export const isKaraokeWindow = () => !!(S.isPopout && S.windowParams && S.windowParams.popout === 'karaoke');
const ID_RE = /^[A-Za-z0-9_-]{11}$/;
const ALIVE_WAIT_MS = 30000;

const k = {
  code: '', queue: [], playing: null, stop: null, search: null, results: [], hasMore: false, nextOffset: 0,
  watchLabel: null, tab: 'search', playlists: null,
};
const $ = (id) => document.getElementById(id);
const labelPart = (code) => popoutLabel('karaoke', code).slice('karaoke-'.length);
const thumbOf = (id) => 'https://i.ytimg.com/vi/' + encodeURIComponent(id) + '/mqdefault.jpg';
const roomName = () => {
  const ch = (S.channels || []).find((c) => c && c.code === k.code);
  return ch ? ch.name || '' : '';
};
const quietly = (p) => Promise.resolve(p).catch(() => {});

const CSS = `
body.karaoke-popout{margin:0;overflow:hidden}
#karaoke-popout-view{position:fixed;inset:0;display:flex;flex-direction:column;background:var(--card,#1e1f24);color:var(--text,#e8e8ea);font-size:13px}
.kp-head{display:flex;align-items:center;gap:6px;padding:6px 8px;border-bottom:1px solid var(--border,#333)}
.kp-head .kp-title{font-weight:700}.kp-head input{flex:1;min-width:0;background:rgba(127,127,127,.12);border:1px solid var(--border,#333);color:inherit;border-radius:5px;padding:4px 8px}
#karaoke-popout-view button{background:rgba(127,127,127,.18);border:0;color:inherit;border-radius:5px;padding:3px 8px;cursor:pointer}
.kp-player{display:flex;flex-direction:column;gap:4px;padding:6px 8px}.kp-player[hidden]{display:none}
.kp-stage{height:260px;background:#000;border-radius:6px;overflow:hidden}.kp-stage iframe{width:100%;height:100%;border:0}
#karaoke-popout-view.expanded .kp-stage{height:calc(100vh - 200px)}
.kp-now{display:flex;align-items:center;gap:6px}.kp-now .kp-now-title{flex:1;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;font-weight:600}
.kp-yt{display:flex;flex-direction:column;align-items:center;justify-content:center;height:100%;color:#fff;gap:6px;text-align:center}
.kp-tabs{display:flex;gap:4px;padding:4px 8px}.kp-tabs button.active{background:var(--accent,#e74c3c);color:#fff}
.kp-badge{margin-left:4px;background:var(--accent,#e74c3c);color:#fff;border-radius:8px;padding:0 5px;font-size:10px}
.kp-list{flex:1;overflow:auto;padding:0 6px}
.kp-row{display:flex;align-items:center;gap:8px;padding:4px;border-radius:5px;cursor:pointer}.kp-row:hover{background:rgba(127,127,127,.14)}
.kp-row img{width:48px;height:27px;object-fit:cover;border-radius:3px}.kp-row .kp-text{flex:1;min-width:0}
.kp-row .kp-t{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}.kp-row .kp-c{font-size:11px;opacity:.6}
.kp-chip{font-size:10px;background:#c4302b;color:#fff;border-radius:4px;padding:0 4px}
.kp-empty{padding:10px;opacity:.6}.kp-foot{padding:6px 8px}.kp-foot[hidden]{display:none}
.kp-grip{position:fixed;z-index:10}.kp-grip[data-dir=n]{top:0;left:6px;right:6px;height:4px;cursor:ns-resize}
.kp-grip[data-dir=s]{bottom:0;left:6px;right:6px;height:4px;cursor:ns-resize}.kp-grip[data-dir=e]{right:0;top:6px;bottom:6px;width:4px;cursor:ew-resize}
.kp-grip[data-dir=w]{left:0;top:6px;bottom:6px;width:4px;cursor:ew-resize}.kp-grip[data-dir=ne]{right:0;top:0;width:8px;height:8px;cursor:nesw-resize}
.kp-grip[data-dir=nw]{left:0;top:0;width:8px;height:8px;cursor:nwse-resize}.kp-grip[data-dir=sw]{left:0;bottom:0;width:8px;height:8px;cursor:nesw-resize}
.kp-grip[data-dir=se]{right:0;bottom:0;width:10px;height:10px;cursor:nwse-resize}
`;

const GRIPS = { n: 'North', s: 'South', e: 'East', w: 'West', ne: 'NorthEast', nw: 'NorthWest', sw: 'SouthWest', se: 'SouthEast' };

export function renderKaraokePopout() {
  k.code = (S.windowParams && S.windowParams.code) || '';
  if (!k.code || $('karaoke-popout-view')) return;
  injectStyle('zc-karaoke-css', CSS);
  document.body.classList.add('karaoke-popout');
  const name = roomName();
  document.title = 'Karaoke' + (name ? ' — ' + name : '');
  const input = el('input', { id: 'karaoke-search-input', type: 'search', maxlength: '200', placeholder: 'Search songs…' });
  const pin = el('button', { type: 'button', id: 'karaoke-popout-pin', title: 'Pin on top', text: '📌' });
  const expand = el('button', { type: 'button', id: 'karaoke-popout-expand', title: 'Expand player', text: '⤢', onclick: toggleExpand });
  const close = el('button', { type: 'button', id: 'karaoke-popout-close', title: 'Close', text: '✕', onclick: closeKaraoke });
  const root = el('div', { id: 'karaoke-popout-view' },
    el('div', { class: 'kp-head', 'data-drag-region': '' }, el('span', { class: 'kp-title', text: 'Karaoke' }), input,
      el('button', { type: 'button', id: 'karaoke-search-btn', title: 'Search', text: '🔍', onclick: () => searchFromField() }), pin, expand, close),
    el('div', { class: 'kp-player', id: 'karaoke-player', hidden: true },
      el('div', { class: 'kp-stage', id: 'karaoke-stage' }),
      el('div', { class: 'kp-now' }, el('span', { text: 'NOW PLAYING' }), el('span', { class: 'kp-now-title', id: 'karaoke-now-title', text: 'Now Playing' }),
        el('button', { type: 'button', id: 'karaoke-requeue', title: 'Add the current song to the end of the queue', text: 'Queue', onclick: karaokeRequeue }),
        el('button', { type: 'button', id: 'karaoke-next', title: 'Play next in queue', text: 'Next', onclick: karaokeNext }))),
    el('div', { class: 'kp-tabs', id: 'karaoke-tabs' },
      el('button', { type: 'button', id: 'karaoke-tab-search', class: 'active', text: 'Search', onclick: () => setTab('search') }),
      el('button', { type: 'button', id: 'karaoke-tab-queue', onclick: () => setTab('queue') }, 'Queue',
        el('span', { class: 'kp-badge', id: 'karaoke-queue-count', hidden: true }))),
    el('div', { class: 'kp-list', id: 'karaoke-results' }, el('div', { class: 'kp-empty', text: 'Loading suggestions…' })),
    el('div', { class: 'kp-list', id: 'karaoke-queue', hidden: true }),
    el('div', { class: 'kp-foot', id: 'karaoke-foot', hidden: true },
      el('button', { type: 'button', id: 'karaoke-more', text: 'Load more results', onclick: () => karaokeSearch(k.search.query, k.nextOffset) })));
  for (const [dir, direction] of Object.entries(GRIPS)) {
    root.appendChild(el('div', {
      class: 'kp-grip', 'data-dir': dir,
      onpointerdown: (e) => {
        if (e.button !== 0) return;
        const w = currentHostWindow();
        if (w && typeof w.startResizeDragging === 'function') quietly(w.startResizeDragging(direction));
      },
    }));
  }
  document.body.appendChild(root);
  try {
    setupPinButton(pin);
  } catch {
    /* pinning is the host's */
  }
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') searchFromField();
  });
  window.addEventListener('beforeunload', () => closeWatchWindows(k.code));
  const lib = window.ZCKaraokePlaylists;
  if (lib && typeof lib.mount === 'function') {
    k.playlists = lib.mount({
      overlay: root, code: k.code, apiBase: S.apiBase, token: () => sessionToken(),
      getCurrent: () => k.playing, getUpNext: () => k.queue.slice(), addToQueue: karaokeEnqueue, playNow: karaokePlay,
    });
  }
  renderQueue();
  setTimeout(() => {
    input.focus();
    karaokeSearch('popular karaoke songs', 0);
  }, 60);
  S.popoutRendered = true;
}

let sessionToken = () => '';
export function setTokenReader(fn) {
  sessionToken = fn;
}

function setTab(tab) {
  k.tab = tab;
  $('karaoke-tab-search').classList.toggle('active', tab === 'search');
  $('karaoke-tab-queue').classList.toggle('active', tab === 'queue');
  $('karaoke-results').hidden = tab !== 'search';
  $('karaoke-queue').hidden = tab !== 'queue';
  $('karaoke-foot').hidden = !(tab === 'search' && k.search && k.hasMore && k.results.length);
  if (k.playlists && typeof k.playlists.tabChanged === 'function') k.playlists.tabChanged(tab);
}

function searchFromField() {
  const q = $('karaoke-search-input').value.trim();
  if (!q) return;
  setTab('search');
  karaokeSearch(q, 0);
}

export function karaokeSearch(query, offset) {
  k.search = { query, offset, karaoke: true };
  if (!offset) {
    const box = $('karaoke-results');
    box.textContent = '';
    box.appendChild(el('div', { class: 'kp-empty', text: 'Searching…' }));
    $('karaoke-foot').hidden = true;
  }
  k.unsent = !(S.socket && S.socket.connected);
  if (!k.unsent) S.socket.emit('karaoke-search', { query, offset, code: k.code, includeBlocked: true });
}

// A search typed before the window's connection was up goes out once it is.
export function karaokeConnected() {
  if (!isKaraokeWindow() || !k.unsent || !k.search) return;
  karaokeSearch(k.search.query, k.search.offset);
}

const songOf = (r) => ({
  videoId: r.videoId, title: String(r.title || ''), thumbnail: typeof r.thumbnail === 'string' ? r.thumbnail : '',
  channel: String(r.channel || ''), embeddable: r.embeddable !== false,
});

export function onKaraokeResults(p) {
  if (!p || p.code !== k.code || !$('karaoke-results') || !k.search) return;
  const offset = Number(p.offset) || 0;
  const songs = (Array.isArray(p.results) ? p.results : []).filter((r) => r && ID_RE.test(r.videoId || '')).map(songOf);
  const box = $('karaoke-results');
  if (!offset) {
    box.textContent = '';
    k.results = [];
  }
  k.results = k.results.concat(songs);
  k.hasMore = !!p.hasMore;
  k.nextOffset = Number.isFinite(Number(p.nextOffset)) ? Number(p.nextOffset) : offset + songs.length;
  if (!k.results.length) {
    box.append(el('div', { class: 'kp-empty', text: 'No results found' }), el('div', { class: 'kp-empty', text: 'Try a different search term' }));
    $('karaoke-foot').hidden = true;
    return;
  }
  songs.forEach((s, i) => box.appendChild(resultRow(s, offset + i)));
  $('karaoke-foot').hidden = !(k.hasMore && k.tab === 'search');
  if (k.playlists && typeof k.playlists.refresh === 'function') k.playlists.refresh();
}

function thumb(s) {
  return /^https:\/\//.test(s.thumbnail || '') ? el('img', { src: s.thumbnail, alt: '' }) : el('span', { text: '🎵' });
}

function resultRow(s, index) {
  const row = el('div', { class: 'kp-row kp-result', 'data-video-id': s.videoId }, thumb(s),
    el('div', { class: 'kp-text' }, el('div', { class: 'kp-t', text: s.title || 'Result ' + (index + 1) }), el('div', { class: 'kp-c', text: s.channel })));
  row.__song = s;
  if (!s.embeddable) {
    row.appendChild(el('span', { class: 'kp-chip', title: 'The uploader only allows playback on YouTube — opens in a YouTube window', text: '▶ YouTube' }));
  }
  row.append(
    el('button', {
      type: 'button', class: 'kp-queue', title: 'Add to queue', text: 'Queue',
      onclick: (e) => {
        e.stopPropagation();
        karaokeEnqueue(s);
      },
    }),
    el('button', {
      type: 'button', class: 'kp-play', title: s.embeddable ? 'Play now' : 'Play on YouTube (opens a YouTube window)', text: 'Play',
      onclick: (e) => {
        e.stopPropagation();
        karaokePlay(s);
      },
    }));
  row.addEventListener('click', () => karaokePlay(s));
  return row;
}

export function karaokePlay(song) {
  if (!song || !ID_RE.test(song.videoId || '')) return;
  if (k.stop) k.stop();
  k.stop = null;
  const title = song.title || 'Now Playing';
  $('karaoke-now-title').textContent = title;
  $('karaoke-now-title').title = title;
  const stage = $('karaoke-stage');
  stage.textContent = '';
  if (song.embeddable !== false) {
    closeWatchWindows(k.code);
    startFrame(stage, song.videoId);
  } else {
    stage.appendChild(el('div', { class: 'kp-yt' }, el('div', { text: '▶' }), el('div', { text: 'Playing in the YouTube window' }),
      el('div', { text: 'This uploader only allows playback on YouTube itself.' }),
      el('button', { type: 'button', id: 'karaoke-show-yt', text: 'Show YouTube window', onclick: () => openYoutubeWatchWindow(song, true) })));
    openYoutubeWatchWindow(song, false);
  }
  $('karaoke-player').hidden = false;
  k.playing = { videoId: song.videoId, title: song.title, channel: song.channel, embeddable: song.embeddable !== false };
  renderQueue();
}

function startFrame(stage, videoId) {
  const origin = P.serverOrigin(S.apiBase);
  const direct = () => {
    const pl = P.directEmbed({ container: stage, videoId, muted: false, controls: true });
    k.stop = () => pl.destroy();
  };
  if (!origin) return direct();
  const frame = el('iframe', { id: 'karaoke-frame', allow: 'autoplay; fullscreen; encrypted-media; picture-in-picture', allowfullscreen: true });
  stage.appendChild(frame);
  const pl = P.startFramePlayer({
    origin, path: '/dj-player.html?controls=1&v=' + encodeURIComponent(videoId), frame, aliveWaitMs: ALIVE_WAIT_MS,
    on: { state: (s) => { if (s === 0 && k.queue.length) karaokeNext(); } },
    giveUp: (reason) => {
      console.warn('[karaoke] ' + origin + '/dj-player.html ' + reason + ' — using the direct embed');
      if (!frame.isConnected) return;
      frame.remove();
      direct();
    },
  });
  k.stop = () => pl.destroy();
  return undefined;
}

// The watch window of a song that plays only on YouTube itself: a decorated window of the
// video's page, with no host functions.
async function openYoutubeWatchWindow(song, reuse) {
  if (!hostBridge() || !hostWindowFactory() || !ID_RE.test(song.videoId || '')) return;
  if (reuse && k.watchLabel) {
    const w = await Promise.resolve(hostWindowFactory().getByLabel(k.watchLabel)).catch(() => null);
    if (w) {
      await quietly(w.unminimize());
      await quietly(w.show());
      await quietly(w.setFocus());
      return;
    }
  }
  closeWatchWindows(k.code);
  const label = 'ytwatch-' + labelPart(k.code) + '-' + Date.now().toString(36);
  const sw = (window.screen && window.screen.availWidth) || 1280;
  const sh = (window.screen && window.screen.availHeight) || 800;
  try {
    const win = HostWindow(label, {
      url: 'https://www.youtube.com/watch?v=' + song.videoId, title: 'YouTube — ' + (song.title || 'Karaoke'),
      width: Math.min(1024, sw - 40), height: Math.min(640, sh - 40), minWidth: 480, minHeight: 320, center: true, focus: true,
      decorations: true, resizable: true,
    });
    k.watchLabel = label;
    await (win.created || win);
  } catch (err) {
    console.error('YouTube window failed to open', err);
  }
}

export function closeWatchWindows(code) {
  const HW = hostWindowFactory();
  if (!HW || typeof HW.getAll !== 'function') return;
  const prefix = 'ytwatch-' + labelPart(code) + '-';
  Promise.resolve(HW.getAll()).then((all) => {
    for (const w of all || []) if (w && typeof w.label === 'string' && w.label.startsWith(prefix)) quietly(w.close());
  }, () => {});
  if (code === k.code) k.watchLabel = null;
}

export function karaokeEnqueue(song) {
  if (!song || !ID_RE.test(song.videoId || '')) return;
  k.queue.push(songOf(song));
  renderQueue();
}

export function karaokeNext() {
  const next = k.queue.shift();
  if (next) karaokePlay(next);
  renderQueue();
}

function karaokeRequeue() {
  const cur = k.playing;
  if (!cur) return;
  const btn = $('karaoke-requeue');
  const queued = k.queue.some((s) => s.videoId === cur.videoId);
  if (!queued) karaokeEnqueue({ ...cur, thumbnail: thumbOf(cur.videoId) });
  if (k.playlists && typeof k.playlists.flash === 'function') k.playlists.flash(queued ? 'Already in the queue' : 'Added to the end of the queue');
  btn.textContent = queued ? 'Queued' : 'Added';
  setTimeout(() => {
    btn.textContent = 'Queue';
  }, 1500);
}

function renderQueue() {
  const count = $('karaoke-queue-count');
  if (!count) return;
  count.textContent = String(k.queue.length);
  count.hidden = !k.queue.length;
  const next = $('karaoke-next');
  next.style.display = k.playing && k.queue.length ? '' : 'none';
  next.title = k.queue.length ? 'Play next: ' + (k.queue[0].title || 'song') : 'Play next in queue';
  const box = $('karaoke-queue');
  box.textContent = '';
  if (!k.playing && !k.queue.length) {
    box.append(el('div', { class: 'kp-empty', text: 'Queue is empty' }), el('div', { class: 'kp-empty', text: 'Add songs from search using the Queue button' }));
    return;
  }
  if (k.playing) {
    box.appendChild(el('div', { class: 'kp-row kp-now-row' }, el('span', { text: '▮▮▮' }),
      el('div', { class: 'kp-text' }, el('div', { class: 'kp-t', text: k.playing.title || 'Unknown' })),
      el('button', { type: 'button', title: 'Add to the end of the queue', text: '↻', onclick: karaokeRequeue })));
  }
  box.appendChild(el('div', { class: 'kp-c', text: k.playing ? 'Up Next' : 'Queue' }));
  k.queue.forEach((s, i) => {
    const row = el('div', { class: 'kp-row kp-queued', title: 'Click to play now', 'data-video-id': s.videoId },
      el('span', { text: String(i + 1) }), thumb(s),
      el('div', { class: 'kp-text' }, el('div', { class: 'kp-t', text: s.title || 'Unknown' }), el('div', { class: 'kp-c', text: s.channel })),
      el('button', { type: 'button', title: 'Play now', text: '▶' }),
      el('button', {
        type: 'button', title: 'Remove from queue', text: '×',
        onclick: (e) => {
          e.stopPropagation();
          k.queue.splice(i, 1);
          renderQueue();
        },
      }));
    row.__song = s;
    row.addEventListener('click', () => {
      k.queue.splice(i, 1);
      karaokePlay(s);
    });
    box.appendChild(row);
  });
  if (k.playlists && typeof k.playlists.refresh === 'function') k.playlists.refresh();
}

function toggleExpand() {
  const w = currentHostWindow();
  const view = $('karaoke-popout-view');
  const on = !view.classList.contains('expanded');
  view.classList.toggle('expanded', on);
  $('karaoke-popout-expand').title = on ? 'Restore size' : 'Expand player';
  if (w && typeof w.toggleMaximize === 'function') quietly(w.toggleMaximize());
}

function closeKaraoke() {
  closeWatchWindows(k.code);
  if (k.stop) k.stop();
  const w = currentHostWindow();
  if (w && typeof w.close === 'function') quietly(w.close());
  else window.close();
}
