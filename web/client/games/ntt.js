// The Name That Tune panel: setup with song search and genres, the ready view, the running game
// with its scoreboard and controls, the locked view, the game master's approval of answers, and
// the game's lines in the room's chat. Rounds, answers and scores are the server's.
import { S } from '../state.js';
import { el, injectStyle } from '../helpers.js';
import { showDialog } from '../dialogs.js';
import { callHook } from '../hooks.js';
import { isAdmin } from '../permissions.js';
import { openGameWindow } from '../windows/index.js';
import * as R from './rules.js';
import {
  emitGameEvent, inGameWindow, closeGameWindow, closeThisGameWindow, toolButton, hasHostWindows,
  setSearchRouting, searchRoutingOf, forwardSearchResults,
} from './relay.js';
import { canControlRoomGames, colorOfMember, gameLineNodes } from './access.js';
import { gamePanelHead, mountGamePanel } from './frame.js';

const N = {}; // room code -> the room's game as this window knows it
const room = (code) => N[code] || (N[code] = {
  panel: null, state: null, active: false, master: null, genres: new Set(), view: null,
  approveTimer: null, selectedSong: null, preQueue: [],
});
const LOCKED_TITLE = 'NTT game in progress — only the Game Master, kapitan, or moderators can access controls';

function styles() {
  injectStyle('ntt-styles', `
.ntt-panel{position:fixed;width:460px;height:560px;min-width:380px;min-height:400px;display:flex;flex-direction:column;background:var(--bg-secondary,#1e1f22);color:var(--text,#eee);border:1px solid var(--border,#444);border-radius:10px;box-shadow:0 10px 30px rgba(0,0,0,.45);overflow:hidden;font-size:13px}
#game-popout-view .ntt-panel{position:static;width:100%;height:100vh;border:0;border-radius:0}
.ntt-head{display:flex;align-items:center;gap:8px;padding:8px 10px;border-bottom:1px solid var(--border,#333);cursor:move;user-select:none}
.ntt-title{font-weight:600;flex:1}
.ntt-badge{font-size:11px;padding:1px 8px;border-radius:10px;background:rgba(127,127,127,.25)}
.ntt-badge.live{background:#2e7d32;color:#fff}.ntt-badge.paused{background:#b26a00;color:#fff}
.ntt-view{flex:1;overflow:auto;padding:10px}
.ntt-chips{display:flex;flex-wrap:wrap;gap:6px;margin:6px 0}
.ntt-chip{border:1px solid var(--border,#555);background:none;color:inherit;border-radius:12px;padding:2px 10px;cursor:pointer}
.ntt-chip.on{background:#1db954;border-color:#1db954;color:#fff}
.ntt-note{opacity:.75;font-size:12px;margin:3px 0}
.ntt-btn{background:#1db954;color:#fff;border:0;border-radius:6px;padding:5px 10px;cursor:pointer;margin:3px 3px 0 0}
.ntt-btn.secondary{background:rgba(127,127,127,.3);color:inherit}.ntt-btn:disabled{opacity:.5;cursor:default}
.ntt-search{display:flex;gap:6px}.ntt-search input{flex:1}
.ntt-result{display:flex;align-items:center;gap:8px;padding:4px 0;cursor:pointer}
.ntt-thumb{position:relative;width:64px;height:36px;background:#333;border-radius:4px;flex:none;overflow:hidden}
.ntt-thumb img{width:100%;height:100%;object-fit:cover}.ntt-thumb span{position:absolute;inset:0;display:flex;align-items:center;justify-content:center}
.ntt-result .info{flex:1;min-width:0}.ntt-result .t{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.ntt-card{background:rgba(127,127,127,.12);border-radius:8px;padding:10px;margin-bottom:10px}
.ntt-score-row{display:flex;gap:8px;padding:3px 0}.ntt-score-row .pts{margin-left:auto}
.ntt-score-row.gold .rank{color:#f1c40f}.ntt-score-row.silver .rank{color:#bdc3c7}.ntt-score-row.bronze .rank{color:#cd7f32}
.ntt-queue-row{display:flex;gap:6px;align-items:center}.ntt-queue-row .t{flex:1}
.ntt-grip{position:absolute;right:0;bottom:0;width:14px;height:14px;cursor:nwse-resize}
.ntt-announcement-msg{padding:6px 10px;margin:4px 8px;border-radius:6px;background:rgba(29,185,84,.12);border-left:3px solid #1db954}
.ntt-announcement-msg.gameover{border-left-color:#f1c40f}.ntt-announcement-msg.ended{border-left-color:#888}
.ntt-announcement-msg.hint .ntt-hint-label{font-weight:600;margin-right:6px}
.ntt-approve-btn{margin-left:6px;border:0;border-radius:4px;background:#1db954;color:#fff;cursor:pointer;font-size:11px}
`);
}

function button(label, onclick, extra = {}) {
  return el('button', { type: 'button', class: 'ntt-btn' + (extra.secondary ? ' secondary' : '') + (extra.cls ? ' ' + extra.cls : ''),
    title: extra.title, onclick }, label);
}

// Who may steer: room-game controllers, a window that already holds the record, the game master.
export function canControlNtt(code) {
  const n = N[code];
  return canControlRoomGames(code) || !!(n && n.state) || !!(n && n.master !== null && S.user && Number(n.master) === Number(S.user.id));
}

export const nttGameActive = (code) => !!(N[code] && N[code].active);
export const nttActive = (code) => (nttGameActive(code) ? { channelCode: code, active: true, gameMasterId: N[code].master } : null);

export function setNttStatus(code, status) {
  const badge = N[code] && N[code].panel && N[code].panel.querySelector('.ntt-badge');
  if (!badge) return;
  badge.textContent = status;
  badge.className = 'ntt-badge' + (status === 'Live' ? ' live' : status === 'Paused' ? ' paused' : '');
}

function showView(code, name) {
  const n = room(code);
  n.view = name;
  if (!n.panel) return null;
  let view = null;
  for (const v of n.panel.querySelectorAll('.ntt-view')) {
    const on = v.dataset.view === name;
    v.style.display = on ? '' : 'none';
    if (on) view = v;
  }
  return view;
}

// --- genres and search ------------------------------------------------------------------------

function genreChips(code, onToggle) {
  const n = room(code);
  const box = el('div', { class: 'ntt-chips' });
  const draw = () => box.replaceChildren(...R.NTT_GENRES.map(([value, label]) => el('button', {
    type: 'button', class: 'ntt-chip' + (n.genres.has(value) ? ' on' : ''), 'data-genre': value,
    onclick: () => {
      if (n.genres.has(value)) n.genres.delete(value);
      else n.genres.add(value);
      draw();
      onToggle();
    },
  }, label)));
  draw();
  box.redraw = draw;
  return box;
}

const sendGenres = (code) => emitGameEvent(code, 'ntt-set-genres', { code, genres: [...room(code).genres] });

export function nttSearch(code, query, offset = 0, mode = 'ntt') {
  const q = String(query || '').trim();
  if (!q) return;
  setSearchRouting(code, { query: q, offset, [mode]: true });
  const n = room(code);
  const status = n.panel && n.panel.querySelector('.ntt-view[data-view="' + (mode === 'nttGame' ? 'search' : 'setup') + '"] .ntt-status');
  if (status && offset === 0) {
    status.textContent = 'Searching…';
    const list = status.parentNode.querySelector('.ntt-results');
    if (list) list.replaceChildren();
  }
  emitGameEvent(code, 'music-search', { query: q, offset, code });
}
export const nttGameSearch = (code, query, offset = 0) => nttSearch(code, query, offset, 'nttGame');

function queuedFeedback(btn) {
  btn.textContent = '✓ Queued';
  btn.disabled = true;
  setTimeout(() => {
    btn.textContent = '+ Queue';
    btn.disabled = false;
  }, 1500);
}

function songOf(r) {
  return { videoId: String(r.videoId || ''), title: String(r.title || ''), thumbnail: String(r.thumbnail || ''), channel: String(r.channel || '') };
}

function resultRow(code, r, i, game) {
  const song = songOf(r);
  const thumb = el('div', { class: 'ntt-thumb' });
  if (/^https:\/\//.test(song.thumbnail)) thumb.append(el('img', { src: song.thumbnail, alt: '' }));
  thumb.append(el('span', {}, '▶'));
  const pick = () => {
    if (game) {
      emitGameEvent(code, 'ntt-play-song', { code, ...song });
      showRunning(code);
    } else {
      room(code).selectedSong = song;
      showReady(code);
    }
  };
  const queue = button('+ Queue', (e) => {
    e.stopPropagation();
    if (game) {
      emitGameEvent(code, 'ntt-queue-song', { code, ...song });
    } else {
      const n = room(code);
      if (n.preQueue.length >= 50) return;
      n.preQueue.push(song);
      drawPreQueue(code);
    }
    queuedFeedback(queue);
  }, { secondary: true, title: 'Add to queue', cls: 'ntt-queue-btn' });
  const main = game
    ? button('Play', (e) => { e.stopPropagation(); pick(); }, { title: 'Play this song now', cls: 'ntt-play-btn' })
    : button('Select', (e) => { e.stopPropagation(); pick(); }, { title: 'Select this song as the first song', cls: 'ntt-select-btn' });
  return el('div', { class: 'ntt-result', 'data-video-id': song.videoId, onclick: pick }, thumb,
    el('div', { class: 'info' }, el('div', { class: 't' }, song.title || 'Result ' + (i + 1)), el('div', { class: 'ntt-note' }, song.channel)),
    main, queue);
}

export function renderNttSearchResults(code, p) {
  const route = searchRoutingOf(code);
  if (!route || !p) return false;
  const game = !!route.nttGame;
  const n = room(code);
  const view = n.panel && n.panel.querySelector('.ntt-view[data-view="' + (game ? 'search' : 'setup') + '"]');
  if (!view) return false;
  const status = view.querySelector('.ntt-status');
  const list = view.querySelector('.ntt-results');
  const more = view.querySelector('.ntt-more');
  const offset = Number(p.offset) || 0;
  const all = Array.isArray(p.results) ? p.results.filter((r) => r && typeof r === 'object') : [];
  const fit = all.filter((r) => !R.isUnfitNttResult(r));
  if (offset === 0) list.replaceChildren();
  status.textContent = '';
  if (!fit.length && offset === 0) {
    list.append(el('div', { class: 'ntt-note' }, 'No results found'), el('div', { class: 'ntt-note' }, 'Try a different search term'));
  }
  const start = list.querySelectorAll('.ntt-result').length;
  fit.forEach((r, i) => list.append(resultRow(code, r, start + i, game)));
  more.style.display = all.length >= 5 ? '' : 'none';
  more.onclick = () => nttSearch(code, route.query, offset + all.length, game ? 'nttGame' : 'ntt');
  return true;
}

// Search results of the room: to the game window when it asked, else to this window's panel.
export function routeGameSearch(code, p) {
  if (forwardSearchResults(p)) return true;
  return !!(N[code] && N[code].panel) && renderNttSearchResults(code, p);
}

function searchBox(code, mode) {
  const input = el('input', { type: 'text', maxlength: '200', class: 'ntt-search-input',
    placeholder: mode === 'nttGame' ? 'Search for a song to play next…' : 'Search for a song or genre…' });
  const go = () => nttSearch(code, input.value, 0, mode);
  input.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter') go();
  });
  input.addEventListener('keyup', (e) => e.stopPropagation());
  input.addEventListener('keypress', (e) => e.stopPropagation());
  return el('div', { class: 'ntt-search' }, input, button('Search', go, { cls: 'ntt-search-btn' }));
}

// --- setup and ready ----------------------------------------------------------------------------

function drawPreQueue(code) {
  const n = room(code);
  const box = n.panel && n.panel.querySelector('.ntt-prequeue');
  if (!box) return;
  box.replaceChildren();
  if (!n.preQueue.length) return;
  const continuous = el('input', { type: 'checkbox' });
  const limit = el('input', { type: 'checkbox' });
  const win = el('input', { type: 'number', min: '0', max: '999', value: '0' });
  box.append(el('div', { class: 'ntt-queue-head' }, el('b', {}, 'Queue (' + n.preQueue.length + ')'),
    button('Clear', () => { n.preQueue = []; drawPreQueue(code); }, { secondary: true })),
  ...n.preQueue.map((s, i) => el('div', { class: 'ntt-queue-row' }, el('span', { class: 't' }, s.title || 'Unknown'),
    button('×', () => { n.preQueue.splice(i, 1); drawPreQueue(code); }, { secondary: true, title: 'Remove' }))),
  el('div', {}, el('label', {}, continuous, ' Continuous'), ' ', el('label', {}, limit, ' 1-Min Limit'), ' ',
    el('label', {}, 'Win Score: ', win), button('Start NTT', () => {
      const [first, ...rest] = n.preQueue;
      startGame(code, first, { continuous: continuous.checked, timeLimitEnabled: limit.checked, winScore: R.winScoreOf(win.value) }, rest);
    }, { cls: 'ntt-start-queue' })));
}

function startGame(code, song, settings, queue) {
  const n = room(code);
  emitGameEvent(code, 'ntt-start', { code, ...song, ...settings, queue, genres: [...n.genres] });
  n.preQueue = [];
  drawPreQueue(code);
}

function renderSetup(code) {
  const view = room(code).panel.querySelector('.ntt-view[data-view="setup"]');
  const summary = el('div', { class: 'ntt-note ntt-genre-summary' });
  const status = el('div', { class: 'ntt-note ntt-status' }, 'Loading suggestions…');
  const list = el('div', { class: 'ntt-results' });
  const input = () => view.querySelector('.ntt-search-input');
  const n = room(code);
  const refresh = () => { summary.textContent = R.genreSummary(n.genres); };
  const chips = genreChips(code, () => {
    input().value = '';
    refresh();
    if (n.active) return sendGenres(code);
    if (!n.genres.size) {
      setSearchRouting(code, null);
      list.replaceChildren();
      status.textContent = 'Search for a song or pick one or more categories.';
      return;
    }
    nttSearch(code, R.genreQuery(n.genres));
  });
  chips.classList.add('ntt-setup-chips');
  refresh();
  view.replaceChildren(searchBox(code, 'ntt'), chips,
    el('div', {}, summary, button('Clear', () => {
      n.genres.clear();
      chips.redraw();
      refresh();
      if (n.active) sendGenres(code);
    }, { secondary: true })),
    status, list, button('Load more results', () => {}, { secondary: true, cls: 'ntt-more' }), el('div', { class: 'ntt-prequeue' }));
  view.querySelector('.ntt-more').style.display = 'none';
}

export function showSetup(code) {
  const view = showView(code, 'setup');
  if (!view) return;
  view.querySelector('.ntt-genre-summary').textContent = R.genreSummary(room(code).genres);
  const chips = view.querySelector('.ntt-setup-chips');
  if (chips && chips.redraw) chips.redraw();
  drawPreQueue(code);
}

function showReady(code) {
  const n = room(code);
  const view = showView(code, 'ready');
  if (!view) return;
  const s = n.selectedSong || {};
  const continuous = el('input', { type: 'checkbox', class: 'ntt-ready-continuous' });
  const limit = el('input', { type: 'checkbox', class: 'ntt-ready-limit' });
  const win = el('input', { type: 'number', min: '0', max: '999', value: '0', class: 'ntt-ready-win' });
  const thumb = el('div', { class: 'ntt-thumb' });
  if (/^https:\/\//.test(String(s.thumbnail || ''))) thumb.append(el('img', { src: s.thumbnail, alt: '' }));
  view.replaceChildren(el('div', { class: 'ntt-card' }, thumb, el('div', { class: 'ntt-ready-title' }, s.title || 'Unknown Song'),
    el('div', { class: 'ntt-note' }, s.channel || '')),
  el('b', {}, 'Game Settings'),
  el('div', {}, el('label', {}, continuous, ' Continuous Random Playback')),
  el('div', {}, el('label', {}, limit, ' 1-Minute Time Limit')),
  el('div', {}, el('label', {}, 'Win Score: ', win), el('span', { class: 'ntt-note' }, ' 0 = unlimited')),
  el('div', {}, button('Back', () => showSetup(code), { secondary: true }),
    button('Start NTT', () => startGame(code, s, { continuous: continuous.checked, timeLimitEnabled: limit.checked,
      winScore: R.winScoreOf(win.value) }, n.preQueue.slice()), { cls: 'ntt-start' })));
}

// --- the running game ---------------------------------------------------------------------------

export function renderNttScoreboard(code) {
  const n = room(code);
  const box = n.panel && n.panel.querySelector('.ntt-scoreboard');
  if (!box) return;
  const rows = R.scoreRows(n.state && n.state.scores);
  box.replaceChildren(el('b', {}, 'Scoreboard'));
  if (!rows.length) box.append(el('div', { class: 'ntt-note' }, 'No scores yet. First correct guess wins the round!'));
  rows.forEach((r, i) => {
    const m = colorOfMember(code, r.id);
    const name = el('span', { class: 'name' }, r.username);
    if (m) name.style.color = m.color;
    box.append(el('div', { class: 'ntt-score-row' + (['gold', 'silver', 'bronze'][i] ? ' ' + ['gold', 'silver', 'bronze'][i] : '') },
      el('span', { class: 'rank' }, r.rank), name, el('span', { class: 'pts' }, R.pointsText(r.score))));
  });
}

export function renderNttGamePanel(code) {
  const n = room(code);
  const view = n.panel && n.panel.querySelector('.ntt-view[data-view="running"]');
  if (!view) return;
  const st = n.state || {};
  const song = st.currentSong || null;
  const thumb = el('div', { class: 'ntt-thumb' });
  if (song && /^https:\/\//.test(String(song.thumbnail || ''))) thumb.append(el('img', { src: song.thumbnail, alt: '' }));
  const summary = el('span', { class: 'ntt-note' }, R.runningGenreSummary(n.genres));
  const chips = genreChips(code, () => {
    summary.textContent = R.runningGenreSummary(n.genres);
    if (n.active) sendGenres(code);
  });
  const queue = Array.isArray(st.queue) ? st.queue : [];
  const continuous = el('input', { type: 'checkbox', class: 'ntt-continuous', checked: !!st.continuous });
  continuous.addEventListener('change', () => emitGameEvent(code, 'ntt-toggle-continuous', { code, continuous: continuous.checked }));
  const limit = el('input', { type: 'checkbox', class: 'ntt-limit', checked: !!st.timeLimitEnabled });
  limit.addEventListener('change', () => emitGameEvent(code, 'ntt-toggle-time-limit', { code, timeLimitEnabled: limit.checked }));
  const win = el('input', { type: 'number', min: '0', max: '999', value: String(Number(st.winScore) || 0), title: '0 = unlimited' });
  view.replaceChildren(
    el('div', { class: 'ntt-card' }, el('b', {}, 'Answer'), thumb,
      el('div', { class: 'ntt-answer' }, (song && song.title) || '—'), el('div', { class: 'ntt-note' }, (song && song.channel) || ''),
      st.paused ? el('span', { class: 'ntt-badge paused' }, 'Paused') : null),
    el('details', { class: 'ntt-categories' }, el('summary', {}, 'Categories ', summary), chips,
      el('div', { class: 'ntt-note' }, 'Autoplay takes turns between the selected categories. Changes apply from the next auto-picked song.')),
    el('div', { class: 'ntt-scoreboard' }),
    queue.length ? el('div', { class: 'ntt-upnext' }, el('b', {}, 'Up Next (' + queue.length + ')'),
      ...queue.map((s, i) => el('div', { class: 'ntt-queue-row' }, el('span', { class: 't' }, (s && s.title) || 'Unknown'),
        button('×', () => emitGameEvent(code, 'ntt-dequeue-song', { code, index: i }), { secondary: true, title: 'Remove from queue' })))) : null,
    el('div', { class: 'ntt-controls' },
      button(st.paused ? 'Resume' : 'Pause', () => emitGameEvent(code, st.paused ? 'ntt-resume' : 'ntt-pause', { code }), { cls: 'ntt-pause' }),
      button('Skip', () => emitGameEvent(code, 'ntt-skip', { code }), { secondary: true, title: 'Skip current song', cls: 'ntt-skip' }),
      button('End NTT', async () => {
        if (await showDialog({ title: 'End NTT', text: 'End the NTT game?', okLabel: 'End', danger: true })) emitGameEvent(code, 'ntt-end', { code });
      }, { secondary: true, cls: 'ntt-end' }),
      button('Song', () => showSearch(code), { secondary: true, cls: 'ntt-song' })),
    el('div', { class: 'ntt-settings' },
      el('label', { title: 'Auto-play random songs after each round' }, continuous, ' Continuous'), ' ',
      el('label', { title: 'Skip to next song after 1 minute if no one guesses correctly' }, limit, ' 1-Min Limit'), ' ',
      el('label', {}, 'Win Score: ', win), button('Set', () => emitGameEvent(code, 'ntt-set-win-score', { code, winScore: R.winScoreOf(win.value) }), { secondary: true }),
      button('↺ Reset', async () => {
        if (await showDialog({ title: 'Reset Scores', text: 'Reset all scores?', okLabel: 'Reset', danger: true })) emitGameEvent(code, 'ntt-reset-scores', { code });
      }, { secondary: true })));
  renderNttScoreboard(code);
}

function showRunning(code) {
  showView(code, 'running');
  renderNttGamePanel(code);
}

function showSearch(code) {
  const view = showView(code, 'search');
  if (!view) return;
  view.replaceChildren(button('Back', () => showRunning(code), { secondary: true }), searchBox(code, 'nttGame'),
    el('div', { class: 'ntt-note ntt-status' }, 'Search for a song to play next.'), el('div', { class: 'ntt-results' }),
    button('Load more results', () => {}, { secondary: true, cls: 'ntt-more' }));
  view.querySelector('.ntt-more').style.display = 'none';
  const input = view.querySelector('.ntt-search-input');
  if (input) input.focus();
}

function showLocked(code) {
  const view = showView(code, 'locked');
  if (view) {
    view.replaceChildren(el('div', { class: 'ntt-card ntt-locked' }, el('b', {}, 'NTT Game in Progress'),
      el('div', {}, 'A game is currently running.'), el('div', { class: 'ntt-note' }, 'Only the Game Master, kapitan, or moderators can control it.')));
  }
}

// --- the panel ----------------------------------------------------------------------------------

export function openNttPanel(code) {
  const n = room(code);
  if (n.panel) return n.panel;
  styles();
  const { head, close } = gamePanelHead('ntt', 'Name That Tune', [el('span', { class: 'ntt-badge' }, 'Idle')], () => closeNttPanel(code));
  const views = ['setup', 'ready', 'running', 'search', 'locked'].map((v) => el('div', { class: 'ntt-view', 'data-view': v, style: 'display:none' }));
  const panel = el('div', { class: 'ntt-panel', id: 'ntt-panel-' + code }, head, ...views);
  n.panel = panel;
  mountGamePanel(code, panel, head, close, { gripClass: 'ntt-grip' });
  renderSetup(code);
  if (n.state && n.state.active) {
    setNttStatus(code, n.state.paused ? 'Paused' : 'Live');
    showRunning(code);
  } else {
    showSetup(code);
    panel.querySelector('.ntt-status').textContent = '';
    const input = panel.querySelector('.ntt-search-input');
    if (input) input.focus();
  }
  emitGameEvent(code, 'ntt-get-state', { code });
  if (n.active && !(n.state && n.state.active)) showLocked(code);
  return panel;
}

export function closeNttPanel(code) {
  if (inGameWindow()) {
    closeThisGameWindow();
    return;
  }
  closeGameWindow('ntt', code);
  const n = room(code);
  if (n.panel) n.panel.remove();
  n.panel = null;
  const b = toolButton('ntt', code);
  if (b) b.classList.remove('active');
  setSearchRouting(code, null);
}

export function toggleNttPanel(code) {
  const n = room(code);
  if (n.active && !canControlNtt(code)) return;
  if (hasHostWindows() && !inGameWindow()) {
    openGameWindow('ntt', code);
    return;
  }
  if (n.panel) closeNttPanel(code);
  else openNttPanel(code);
}

// --- approve mode -------------------------------------------------------------------------------

const mayApprove = (code) => !!(N[code] && N[code].active && S.user && (isAdmin(S.user) || N[code].state));
const messageList = (code) => document.getElementById('room-float-messages-' + code);

function addApproveButton(code, row) {
  if (!row.classList || !row.classList.contains('message') || row.querySelector('.ntt-approve-btn')) return;
  const id = Number(row.dataset.userId);
  if (!id) return;
  const author = row.querySelector('.message-author');
  const name = author ? author.textContent : '';
  const btn = el('button', { type: 'button', class: 'ntt-approve-btn', title: 'Mark as correct answer (NTT)', onclick: async (e) => {
    e.stopPropagation();
    const yes = await showDialog({ title: 'Award Point', okLabel: 'Award',
      text: 'Award a point to ' + (name || 'this player') + '?\n\nThis will mark their message as the correct NTT answer for the current round.' });
    if (yes) emitGameEvent(code, 'ntt-manual-approve', { code, userId: id, username: name });
  } }, '✓');
  (row.querySelector('.message-header') || row).appendChild(btn);
}

export function enableNttApproveMode(code) {
  const n = room(code);
  if (n.approveTimer) clearTimeout(n.approveTimer);
  n.approveTimer = setTimeout(() => {
    n.approveTimer = null;
    const list = messageList(code);
    if (!list || !mayApprove(code)) return;
    list.classList.add('ntt-gm-active');
    for (const row of list.children) addApproveButton(code, row);
    if (!n.observer && typeof MutationObserver !== 'undefined') {
      n.observer = new MutationObserver((changes) => {
        for (const c of changes) for (const node of c.addedNodes) if (node.nodeType === 1) addApproveButton(code, node);
      });
      n.observer.observe(list, { childList: true });
    }
  }, 80);
}

export function disableNttApproveMode(code) {
  const n = N[code];
  if (!n) return;
  if (n.approveTimer) clearTimeout(n.approveTimer);
  n.approveTimer = null;
  if (n.observer) n.observer.disconnect();
  n.observer = null;
  const list = messageList(code);
  if (!list) return;
  list.classList.remove('ntt-gm-active');
  for (const b of list.querySelectorAll('.ntt-approve-btn')) b.remove();
}

const approveMode = (code, on) => (on && !inGameWindow() ? enableNttApproveMode(code) : disableNttApproveMode(code));

// --- events -------------------------------------------------------------------------------------

// The room window's music bar and tool buttons while a game runs.
function roomEffects(code, active) {
  if (inGameWindow()) return;
  callHook('refreshMusicBar', code);
  const music = document.getElementById('room-float-music-btn-' + code);
  if (music) music.disabled = active;
  const ntt = toolButton('ntt', code);
  if (!ntt) return;
  const locked = active && !canControlNtt(code);
  ntt.disabled = locked;
  if (locked) ntt.title = LOCKED_TITLE;
  else if (ntt.title === LOCKED_TITLE) ntt.title = 'Name That Tune';
}

export const nttEvents = {
  'ntt-state': (p) => {
    if (!p || typeof p.channelCode !== 'string') return;
    const code = p.channelCode;
    const n = room(code);
    n.state = p;
    if (p.active && Array.isArray(p.genres)) n.genres = new Set(p.genres.filter((g) => typeof g === 'string'));
    approveMode(code, !!p.active);
    if (!n.panel) return;
    if (p.active) {
      setNttStatus(code, p.paused ? 'Paused' : 'Live');
      if (n.view !== 'search') showRunning(code);
    } else {
      setNttStatus(code, 'Idle');
      if (n.view === 'running' || n.view === 'locked' || n.view === 'search') showSetup(code);
    }
  },
  'ntt-active': (p) => {
    if (!p || typeof p.channelCode !== 'string') return;
    const code = p.channelCode;
    const n = room(code);
    n.active = !!p.active;
    n.master = n.active && p.gameMasterId !== undefined && p.gameMasterId !== null ? Number(p.gameMasterId) : null;
    if (!n.active && n.state) n.state = { ...n.state, active: false };
    roomEffects(code, n.active);
    approveMode(code, n.active);
    if (!n.panel) return;
    if (n.active && !(n.state && n.state.active)) {
      if (canControlNtt(code)) {
        showLocked(code);
        if (canControlRoomGames(code)) emitGameEvent(code, 'ntt-get-state', { code });
      } else {
        closeNttPanel(code);
      }
    } else if (!n.active) {
      setNttStatus(code, 'Idle');
      showSetup(code);
    }
  },
  'ntt-round-win': (p) => {
    if (!p || typeof p.channelCode !== 'string') return;
    const n = room(p.channelCode);
    if (n.state) n.state = { ...n.state, scores: p.scores };
    if (!n.panel) return;
    renderNttScoreboard(p.channelCode);
    if (!p.continuous) showSetup(p.channelCode);
  },
};

// A game line in the room's chat, built as text: names are matched on the raw text.
export function appendNttAnnouncement(code, text, type, winnerId, colors) {
  const line = el('div', { class: R.nttLineClass(type) });
  if (type === 'hint') {
    const h = R.hintParts(text);
    if (h.label) line.append(el('span', { class: 'ntt-hint-label' }, h.label));
    line.append(el('span', { class: 'ntt-hint-text' }, h.text));
  } else {
    line.append(...gameLineNodes(code, text, winnerId, colors));
  }
  callHook('appendRoomLine', code, line);
}

export function dropNtt(code) {
  const n = N[code];
  if (!n) return;
  disableNttApproveMode(code);
  if (n.panel) n.panel.remove();
  delete N[code];
}
