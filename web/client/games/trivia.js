// The trivia panel: setup, the running game with its countdown and scoreboard, the controller's
// own question batches, and the game's lines in the room's chat. Questions, answers, hints and
// scores are the server's; the panel shows the events and sends the controls.
import { el, injectStyle } from '../helpers.js';
import { showDialog } from '../dialogs.js';
import { api } from '../http.js';
import { callHook } from '../hooks.js';
import { openGameWindow } from '../windows/index.js';
import * as R from './rules.js';
import { emitGameEvent, inGameWindow, closeGameWindow, closeThisGameWindow, toolButton, hasHostWindows } from './relay.js';
import { canControlRoomGames, gameLineNodes } from './access.js';
import { gamePanelHead, mountGamePanel } from './frame.js';

const T = {}; // room code -> { panel, state, active, timer, view, selected }
const room = (code) => T[code] || (T[code] = { panel: null, state: null, active: false, timer: null, selected: null });

function styles() {
  injectStyle('trivia-styles', `
.trivia-panel{position:absolute;width:460px;height:560px;display:flex;flex-direction:column;background:var(--bg-secondary,#1e1f22);color:var(--text,#eee);border:1px solid var(--border,#444);border-radius:10px;box-shadow:0 10px 30px rgba(0,0,0,.45);overflow:hidden;font-size:13px}
#game-popout-view .trivia-panel{position:static;width:100%;height:100vh;border:0;border-radius:0}
.trivia-head{display:flex;align-items:center;gap:8px;padding:8px 10px;border-bottom:1px solid var(--border,#333);cursor:move;user-select:none}
.trivia-title{font-weight:600;flex:1}
.trivia-badge{font-size:11px;padding:1px 8px;border-radius:10px;background:rgba(127,127,127,.25)}
.trivia-badge.active{background:#2e7d32;color:#fff}.trivia-badge.paused{background:#b26a00;color:#fff}
.trivia-body{flex:1;overflow:auto;padding:10px}
.trivia-chips{display:flex;flex-wrap:wrap;gap:6px;margin:6px 0 10px}
.trivia-chip{border:1px solid var(--border,#555);background:none;color:inherit;border-radius:12px;padding:2px 10px;cursor:pointer}
.trivia-chip.on{background:#5865f2;border-color:#5865f2;color:#fff}
.trivia-note{opacity:.75;font-size:12px;margin:3px 0}
.trivia-btn{background:#5865f2;color:#fff;border:0;border-radius:6px;padding:6px 12px;cursor:pointer;margin:4px 4px 0 0}
.trivia-btn.secondary{background:rgba(127,127,127,.3);color:inherit}.trivia-btn:disabled{opacity:.5;cursor:default}
.trivia-progress{height:4px;background:rgba(127,127,127,.25);border-radius:2px;margin-bottom:10px}
.trivia-progress>div{height:100%;background:#5865f2;border-radius:2px}
.trivia-card{background:rgba(127,127,127,.12);border-radius:8px;padding:10px;margin-bottom:10px}
.trivia-meta{display:flex;justify-content:space-between;opacity:.8;font-size:12px}
.trivia-question{font-size:15px;margin:8px 0}
.trivia-timer.trivia-timer-urgent{color:#e74c3c;font-weight:600}
.trivia-score-row{display:flex;gap:8px;padding:3px 0}.trivia-score-row.first{font-weight:600}
.trivia-score-row .pts{margin-left:auto}
.trivia-batch{display:flex;align-items:center;gap:6px;padding:4px 0}.trivia-batch.off{opacity:.5}
.trivia-batch .name{flex:1}
.trivia-error{color:#e74c3c}.trivia-ok{color:#2ecc71}
.trivia-announcement-msg{padding:6px 10px;margin:4px 8px;border-radius:6px;background:rgba(88,101,242,.12);border-left:3px solid #5865f2}
.trivia-announcement-msg.win{border-left-color:#2ecc71}.trivia-announcement-msg.gameover{border-left-color:#f1c40f}
`);
}

export function setTriviaStatusBadge(code, status) {
  const t = room(code);
  const badge = t.panel && t.panel.querySelector('.trivia-badge');
  if (!badge) return;
  badge.textContent = R.statusText(status);
  badge.className = 'trivia-badge' + (status === 'active' || status === 'paused' ? ' ' + status : '');
}

function stopTimer(t) {
  if (t.timer) clearInterval(t.timer);
  t.timer = null;
}

function button(label, onclick, extra = {}) {
  return el('button', { type: 'button', class: 'trivia-btn' + (extra.secondary ? ' secondary' : ''), title: extra.title, onclick }, label);
}

function body(code) {
  const t = room(code);
  const b = t.panel && t.panel.querySelector('.trivia-body');
  if (b) b.replaceChildren();
  return b;
}

// --- setup --------------------------------------------------------------------------------------

function showSetup(code) {
  const t = room(code);
  stopTimer(t);
  t.view = 'setup';
  const b = body(code);
  if (!b) return;
  if (!t.selected) t.selected = new Set(R.TRIVIA_CATEGORIES.map(([v]) => v));
  const chips = el('div', { class: 'trivia-chips' });
  const drawChips = () => {
    chips.replaceChildren(...R.TRIVIA_CATEGORIES.map(([value, label]) => el('button', {
      type: 'button', class: 'trivia-chip' + (t.selected.has(value) ? ' on' : ''), 'data-category': value,
      onclick: () => {
        t.selected = R.toggleCategory(t.selected, value);
        drawChips();
      },
    }, label)));
  };
  drawChips();
  const count = el('input', { type: 'number', min: '0', value: '10', title: '0 = endless', class: 'trivia-count' });
  const start = button('Start Trivia', () => {
    start.disabled = true;
    start.textContent = 'Loading questions…';
    emitGameEvent(code, 'trivia-start', { code, categories: [...t.selected], questionCount: R.questionCount(count.value) });
  });
  start.classList.add('trivia-start');
  b.append(el('div', { class: 'trivia-section' }, 'Categories'), chips,
    el('div', { class: 'trivia-section' }, 'Settings'),
    el('label', {}, 'Questions ', count),
    el('div', { class: 'trivia-note' }, '♾ Set Questions to 0 for endless — questions repeat once all have been asked'),
    el('div', { class: 'trivia-note' }, '⏱ 2 minutes per question · Hint after 1 min · Type answers in chat'),
    el('div', { class: 'trivia-note' }, '🏅 Scores are saved for this room and carry over to the next game'));
  if (canControlRoomGames(code)) {
    b.append(button('Reset Room Scores', async () => {
      const yes = await showDialog({ title: 'Reset Trivia Scores', text: "Reset every player's saved trivia score in this room? This cannot be undone.",
        okLabel: 'Reset', danger: true });
      if (yes) emitGameEvent(code, 'trivia-reset-scores', { code });
    }, { secondary: true, title: "Clear every player's saved trivia score in this room" }));
  }
  b.append(el('div', {}, start));
}

function startButton(code) {
  const t = room(code);
  return t.panel && t.panel.querySelector('.trivia-start');
}

// --- the running game ---------------------------------------------------------------------------

function scoreboard(scores) {
  const rows = R.scoreRows(scores);
  const box = el('div', { class: 'trivia-scores' }, el('div', { class: 'trivia-section' }, 'Scoreboard'));
  if (!rows.length) box.append(el('div', { class: 'trivia-note' }, 'No scores yet'));
  rows.forEach((r, i) => box.append(el('div', { class: 'trivia-score-row' + (i === 0 ? ' first' : '') },
    el('span', {}, r.rank), el('span', {}, r.username), el('span', { class: 'pts' }, R.pointsText(r.score)))));
  return box;
}

export function runTriviaTimer(code) {
  const t = room(code);
  stopTimer(t);
  const out = t.panel && t.panel.querySelector('.trivia-timer');
  if (!out) return;
  const st = t.state || {};
  const tick = () => {
    const c = R.countdown(st.roundEnd, st.paused, Date.now());
    out.textContent = '⏱ ' + c.text;
    out.classList.toggle('trivia-timer-urgent', c.urgent && c.text !== '—');
    if (c.done || c.text === '—') stopTimer(t);
  };
  tick();
  if (!st.paused && st.roundEnd) t.timer = setInterval(tick, 500);
}

export function renderTriviaGamePanel(code) {
  const t = room(code);
  const st = t.state || {};
  t.view = 'game';
  const b = body(code);
  if (!b) return;
  const q = st.currentQuestion;
  b.append(el('div', { class: 'trivia-progress' }, el('div', { style: 'width:' + R.progressPercent(q) + '%' })));
  const card = el('div', { class: 'trivia-card' },
    el('div', { class: 'trivia-meta' }, el('span', {}, q ? R.categoryLabel(q.category) : ''),
      el('span', {}, q ? (q.questionIndex + 1) + ' / ' + (q.infinite ? '∞' : q.totalQuestions) : '')),
    el('div', { class: 'trivia-question' }, q && q.question ? String(q.question) : 'Waiting for question…'));
  if (q && q.hint) card.append(el('div', { class: 'trivia-hint' }, el('b', {}, 'Hint: '), String(q.hint)));
  card.append(el('div', {}, el('span', { class: 'trivia-timer' }, '⏱ 120s'),
    st.paused ? el('span', { class: 'trivia-badge paused' }, 'Paused') : null));
  b.append(card, scoreboard(st.scores));
  if (canControlRoomGames(code)) {
    b.append(el('div', { class: 'trivia-controls' },
      button(st.paused ? 'Resume' : 'Pause', () => emitGameEvent(code, st.paused ? 'trivia-resume' : 'trivia-pause', { code })),
      button('Skip', () => emitGameEvent(code, 'trivia-skip', { code }), { secondary: true, title: 'Skip question' }),
      button('End Game', async () => {
        const yes = await showDialog({ title: 'End Trivia', text: 'End the current trivia game?', okLabel: 'End', danger: true });
        if (yes) emitGameEvent(code, 'trivia-end', { code });
      }, { secondary: true })));
  }
  runTriviaTimer(code);
}

// --- the controller's batches -------------------------------------------------------------------

export async function loadTriviaBatches(code) {
  const t = room(code);
  const list = t.panel && t.panel.querySelector('.trivia-batches');
  if (!list) return;
  list.replaceChildren(el('div', { class: 'trivia-note' }, 'Loading…'));
  const res = await api('/api/rooms/' + encodeURIComponent(code) + '/trivia/batches');
  if (res.status === 0) {
    list.replaceChildren(el('div', { class: 'trivia-error' }, 'Failed to load batches'));
    return;
  }
  const batches = res.ok && Array.isArray(res.body.batches) ? res.body.batches : [];
  if (!batches.length) {
    list.replaceChildren(el('div', { class: 'trivia-note' }, 'No custom batches yet. Upload one below to get started.'));
    return;
  }
  const note = el('div', { class: 'trivia-note' }, 'Checked batches are played when ', el('b', {}, 'My Trivia'), ' is selected.');
  const error = el('div', { class: 'trivia-error' });
  list.replaceChildren(note, ...batches.map((bt) => batchRow(code, bt, error)), error);
}

function batchRow(code, bt, error) {
  const enabled = bt.enabled !== false;
  const row = el('div', { class: 'trivia-batch' + (enabled ? '' : ' off'), 'data-batch': String(bt.id) });
  const box = el('input', { type: 'checkbox', title: 'Play this batch', checked: enabled });
  box.addEventListener('change', async () => {
    box.disabled = true;
    const want = box.checked;
    const res = await api('/api/rooms/' + encodeURIComponent(code) + '/trivia/batches/' + encodeURIComponent(bt.id),
      { method: 'PATCH', json: { enabled: want } });
    box.disabled = false;
    if (!res.ok) {
      box.checked = !want;
      error.textContent = (res.body && res.body.error) || 'Failed to update batch';
      return;
    }
    row.classList.toggle('off', !want);
  });
  const created = bt.createdAt ? new Date(bt.createdAt) : null;
  const when = created && !Number.isNaN(created.getTime()) ? ' · ' + created.toLocaleDateString() : '';
  row.append(box, el('span', { class: 'name' }, String(bt.name || '')),
    el('span', { class: 'trivia-note' }, R.questionsText(Number(bt.questionCount) || 0) + when),
    el('button', { type: 'button', class: 'trivia-btn secondary', title: 'Delete batch', onclick: async () => {
      const yes = await showDialog({ title: 'Delete Batch', text: 'Delete this trivia batch and all its questions? This cannot be undone.',
        okLabel: 'Delete', danger: true });
      if (!yes) return;
      const res = await api('/api/rooms/' + encodeURIComponent(code) + '/trivia/batches/' + encodeURIComponent(bt.id), { method: 'DELETE' });
      if (res.ok) loadTriviaBatches(code);
      else error.textContent = (res.body && res.body.error) || 'Failed to update batch';
    } }, '🗑'));
  return row;
}

function downloadTemplate() {
  const url = URL.createObjectURL(new Blob([R.TRIVIA_TEMPLATE], { type: 'text/csv' }));
  const a = el('a', { href: url, download: 'trivia-template.csv' });
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function showManage(code) {
  const t = room(code);
  stopTimer(t);
  t.view = 'manage';
  const b = body(code);
  if (!b) return;
  const name = el('input', { type: 'text', maxlength: '80', placeholder: 'Batch name (e.g. Movie Night Round 1)', class: 'trivia-batch-name' });
  const file = el('input', { type: 'file', accept: '.csv,.txt', class: 'trivia-file', style: 'display:none' });
  const choose = el('button', { type: 'button', class: 'trivia-btn secondary', onclick: () => file.click() }, 'Choose a .csv or .txt file…');
  const upload = button('Upload Batch', async () => {
    const f = file.files && file.files[0];
    if (!f) return;
    upload.disabled = true;
    upload.textContent = 'Uploading…';
    const form = new FormData();
    form.append('file', f);
    if (name.value.trim()) form.append('name', name.value.trim());
    const res = await api('/api/rooms/' + encodeURIComponent(code) + '/trivia/batches', { method: 'POST', form });
    if (res.status === 0) {
      result.className = 'trivia-error';
      result.textContent = 'Upload failed';
    } else if (!res.ok) {
      result.className = 'trivia-error';
      result.textContent = (res.body && res.body.error) || 'Upload failed';
    } else {
      result.className = 'trivia-ok';
      result.textContent = R.uploadResultText(res.body.inserted, res.body.errors);
      name.value = '';
      file.value = '';
      choose.textContent = 'Choose a .csv or .txt file…';
      loadTriviaBatches(code);
    }
    upload.textContent = 'Upload Batch';
    upload.disabled = !(file.files && file.files[0]);
  });
  upload.classList.add('trivia-upload');
  upload.disabled = true;
  file.addEventListener('change', () => {
    const f = file.files && file.files[0];
    choose.textContent = f ? f.name : 'Choose a .csv or .txt file…';
    upload.disabled = !f;
  });
  const result = el('div', { class: 'trivia-result' });
  const back = button('← Back', () => showSetup(code), { secondary: true });
  back.classList.add('trivia-back');
  b.append(back,
    el('div', { class: 'trivia-section' }, 'My Trivia Batches'), el('div', { class: 'trivia-batches' }),
    el('div', { class: 'trivia-section' }, 'Upload New Batch'),
    el('div', { class: 'trivia-note' }, '.csv or .txt file, columns: ', el('code', {}, 'question, answers, hint, category'),
      '. Separate multiple accepted answers with ', el('code', {}, ';'), '.'),
    el('a', { href: '#', class: 'trivia-template', onclick: (e) => {
      e.preventDefault();
      downloadTemplate();
    } }, 'Download template'),
    name, file, choose, upload, result);
  loadTriviaBatches(code);
}

// --- the panel ----------------------------------------------------------------------------------

export function openTriviaPanel(code) {
  const t = room(code);
  if (t.panel) return t.panel;
  styles();
  const manage = canControlRoomGames(code) && el('button', { type: 'button', class: 'trivia-btn secondary trivia-manage',
    title: 'Manage my trivia questions', onclick: () => showManage(code) }, 'Manage');
  const { head, close } = gamePanelHead('trivia', 'Trivia Bot', [manage, el('span', { class: 'trivia-badge' }, 'Idle')],
    () => closeTriviaPanel(code));
  const panel = el('div', { class: 'trivia-panel', id: 'trivia-panel-' + code }, head, el('div', { class: 'trivia-body' }));
  t.panel = panel;
  mountGamePanel(code, panel, head, close);
  showSetup(code);
  emitGameEvent(code, 'trivia-get-state', { code });
  return panel;
}

export function closeTriviaPanel(code) {
  if (inGameWindow()) {
    closeThisGameWindow();
    return;
  }
  closeGameWindow('trivia', code);
  const t = room(code);
  stopTimer(t);
  if (t.panel) t.panel.remove();
  t.panel = null;
  const b = toolButton('trivia', code);
  if (b) b.classList.remove('active');
}

export function toggleTriviaPanel(code) {
  if (hasHostWindows() && !inGameWindow()) {
    openGameWindow('trivia', code);
    return;
  }
  if (room(code).panel) closeTriviaPanel(code);
  else openTriviaPanel(code);
}

// --- events -------------------------------------------------------------------------------------

function applyState(p) {
  const t = room(p.channelCode);
  t.state = p;
  if (!t.panel) return;
  if (p.active) {
    setTriviaStatusBadge(p.channelCode, p.paused ? 'paused' : 'active');
    if (t.view !== 'manage' || !t.active) renderTriviaGamePanel(p.channelCode);
  } else {
    setTriviaStatusBadge(p.channelCode, 'idle');
    if (t.view !== 'manage') showSetup(p.channelCode);
    const s = startButton(p.channelCode);
    if (s) {
      s.disabled = false;
      s.textContent = 'Start Trivia';
    }
  }
}

export const triviaEvents = {
  'trivia-state': (p) => {
    if (p && typeof p.channelCode === 'string') applyState(p);
  },
  'trivia-active': (p) => {
    if (!p || typeof p.channelCode !== 'string') return;
    const t = room(p.channelCode);
    t.active = !!p.active;
    const b = toolButton('trivia', p.channelCode);
    if (b) b.classList.toggle('trivia-game-on', t.active);
    if (t.active && t.panel && !(t.state && t.state.active) && canControlRoomGames(p.channelCode)) {
      emitGameEvent(p.channelCode, 'trivia-get-state', { code: p.channelCode });
    }
  },
  'trivia-loading': (p) => {
    const s = p && startButton(p.channelCode);
    if (s) {
      s.disabled = true;
      s.textContent = 'Loading questions…';
    }
  },
  'trivia-load-error': (p) => {
    const s = p && startButton(p.channelCode);
    if (s) {
      s.disabled = false;
      s.textContent = 'Start Trivia';
    }
  },
  'room-trivia-batches-updated': (p) => {
    if (p && typeof p.channelCode === 'string' && room(p.channelCode).view === 'manage') loadTriviaBatches(p.channelCode);
  },
};

export const triviaActive = (code) => (T[code] && T[code].active ? { channelCode: code, active: true } : null);

// A game line in the room's chat.
export function appendTriviaAnnouncement(code, text, type, winnerId, colors) {
  const line = el('div', { class: 'trivia-announcement-msg' + (['gameover', 'started', 'question', 'win'].includes(type) ? ' ' + type : '') });
  line.append(...gameLineNodes(code, text, winnerId, colors));
  callHook('appendRoomLine', code, line);
}

export function dropTrivia(code) {
  const t = T[code];
  if (!t) return;
  stopTimer(t);
  if (t.panel) t.panel.remove();
  delete T[code];
}
