// The report dialog of users, rooms and issues, with up to three screenshots.
import { S } from '../state.js';
import { showToast } from '../notifications.js';
import { apiUrl, getMaxFloatModalZ, injectStyle, escapeHtml } from '../helpers.js';
import { api } from '../http.js';

export const MAX_SHOTS = 3;
export const MAX_SHOT_BYTES = 2 * 1024 * 1024;
const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];

export const REPORT_CATEGORIES = {
  user: [['harassment', 'Harassment or bullying'], ['spam', 'Spam'], ['inappropriate', 'Inappropriate content'],
    ['impersonation', 'Impersonation'], ['other', 'Other']],
  room: [['inappropriate', 'Inappropriate name / topic / content'], ['spam', 'Spam or scam room'],
    ['harassment', 'Harassment hub'], ['other', 'Other']],
  issue: [['bug', 'Bug / technical issue'], ['inappropriate', 'Inappropriate content'],
    ['harassment', 'Harassment or abuse'], ['other', 'Other']],
};

// What to do with one picked or pasted file, given how many are done or under way.
export function screenshotVerdict(file, count) {
  if (count >= MAX_SHOTS) return { stop: true, error: 'Up to ' + MAX_SHOTS + ' screenshots' };
  if (!file || !IMAGE_TYPES.includes(file.type)) return { error: 'Only images allowed (png, jpg, gif, webp)' };
  if (file.size > MAX_SHOT_BYTES) return { error: 'Screenshot too large (max 2 MB)' };
  return { ok: true };
}

let current = null;

function styles() {
  injectStyle('report-dialog-styles', `
#report-dialog{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:rgba(0,0,0,.5)}
#report-dialog .report-card{background:var(--bg-secondary,#2b2d31);color:var(--text-primary,#eee);border-radius:8px;padding:16px;width:min(420px,92vw);display:flex;flex-direction:column;gap:8px}
#report-dialog .report-title{font-weight:600;font-size:15px}
#report-dialog textarea{resize:vertical}
#report-dialog .report-shots{display:flex;gap:6px;flex-wrap:wrap}
#report-dialog .report-shot{position:relative;width:64px;height:64px}
#report-dialog .report-shot img{width:64px;height:64px;object-fit:cover;border-radius:4px}
#report-dialog .report-shot button{position:absolute;top:-6px;right:-6px;padding:0 5px}
#report-dialog .report-hint{font-size:12px;opacity:.7}
#report-dialog .report-buttons{display:flex;justify-content:flex-end;gap:8px}`);
}

export function closeReportDialog() {
  if (!current) return;
  current.closed = true;
  current.el.remove();
  current = null;
}

// type "user", "room" or anything else (an issue); context {targetUserId, targetUsername, channelCode}.
export function openReportDialog(type, context = {}) {
  const wasOpen = !!current;
  closeReportDialog();
  if (wasOpen) return;
  styles();
  const kind = type === 'user' || type === 'room' ? type : 'issue';
  const ctx = context || {};
  const name = ctx.targetUsername ? String(ctx.targetUsername) : '';
  const title = kind === 'user' ? 'Report ' + (name || 'User') : kind === 'room' ? 'Report ' + (name ? '#' + name : 'Room') : 'Report an Issue';
  const placeholder = kind === 'user' ? 'What happened?' : kind === 'room' ? "What's wrong with this room?" : 'Describe the issue…';
  const el = document.createElement('div');
  el.id = 'report-dialog';
  el.style.zIndex = String(getMaxFloatModalZ() + 1);
  el.innerHTML = '<div class="report-card">' +
    '<div class="report-title">🚩 ' + escapeHtml(title) + '</div>' +
    (kind !== 'issue' && name ? '<div class="report-target">Reporting: <b>' + escapeHtml((kind === 'room' ? '#' : '') + name) + '</b></div>' : '') +
    '<label>Category<select class="report-category">' +
    REPORT_CATEGORIES[kind].map(([v, l]) => '<option value="' + v + '">' + escapeHtml(l) + '</option>').join('') + '</select></label>' +
    '<label>Details<textarea class="report-details" rows="4" maxlength="1000" placeholder="' + escapeHtml(placeholder) + '"></textarea></label>' +
    '<div>Screenshots (optional, up to ' + MAX_SHOTS + ')</div>' +
    '<div class="report-shots"></div>' +
    '<div><button type="button" class="report-add">📎 Add screenshot</button>' +
    '<input type="file" class="report-file" accept="image/png,image/jpeg,image/gif,image/webp" multiple style="display:none"></div>' +
    '<div class="report-hint">You can also paste a screenshot (Ctrl+V).</div>' +
    '<div class="report-buttons"><button type="button" class="report-cancel">Cancel</button>' +
    '<button type="button" class="primary danger report-submit">Submit Report</button></div></div>';
  document.body.appendChild(el);
  const state = { el, closed: false, urls: [], uploading: 0 };
  current = state;
  const q = (s) => el.querySelector(s);
  const details = q('.report-details');
  const submit = q('.report-submit');
  const add = q('.report-add');
  const shots = q('.report-shots');

  const refresh = () => {
    const busy = state.uploading > 0;
    submit.disabled = busy;
    submit.textContent = busy ? 'Uploading…' : 'Submit Report';
    add.style.display = state.urls.length + state.uploading >= MAX_SHOTS ? 'none' : '';
  };
  const drawShots = () => {
    shots.innerHTML = '';
    state.urls.forEach((url, i) => {
      const box = document.createElement('div');
      box.className = 'report-shot';
      const img = document.createElement('img');
      img.src = apiUrl(url);
      const rm = document.createElement('button');
      rm.type = 'button';
      rm.textContent = '×';
      rm.title = 'Remove';
      rm.addEventListener('click', () => {
        state.urls.splice(i, 1);
        drawShots();
        refresh();
      });
      box.append(img, rm);
      shots.appendChild(box);
    });
  };
  const upload = async (file) => {
    state.uploading++;
    refresh();
    showToast('Uploading…', 'info');
    let error = null;
    let url = null;
    try {
      const form = new FormData();
      form.append('image', file);
      const { ok, body } = await api('/api/upload-report-evidence', { method: 'POST', form });
      if (!ok || typeof body.url !== 'string') error = body.error || 'Upload failed';
      else url = body.url;
    } catch {
      error = 'Upload failed';
    }
    if (state.closed) return;
    state.uploading--;
    if (error) showToast(error, 'error');
    else if (url.startsWith('/uploads/')) state.urls.push(url);
    drawShots();
    refresh();
  };
  const takeFiles = (files) => {
    for (const f of files) {
      const v = screenshotVerdict(f, state.urls.length + state.uploading);
      if (v.error) showToast(v.error, 'error');
      if (v.stop) break;
      if (v.ok) upload(f);
    }
  };

  add.addEventListener('click', () => q('.report-file').click());
  q('.report-file').addEventListener('change', (e) => {
    takeFiles(Array.from(e.target.files || []));
    e.target.value = '';
  });
  el.addEventListener('paste', (e) => {
    const files = Array.from((e.clipboardData && e.clipboardData.files) || []).filter((f) => f.type.startsWith('image/'));
    if (files.length) {
      e.preventDefault();
      takeFiles(files);
    }
  });
  q('.report-cancel').addEventListener('click', closeReportDialog);
  el.addEventListener('mousedown', (e) => {
    if (e.target === el) closeReportDialog();
  });
  details.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeReportDialog();
  });
  submit.addEventListener('click', () => {
    if (state.uploading > 0) return;
    const reason = details.value.trim();
    if (!reason) {
      details.focus();
      return;
    }
    const payload = { type: kind, category: q('.report-category').value || 'other', reason };
    if (kind === 'user' && ctx.targetUserId !== undefined) payload.targetUserId = Number(ctx.targetUserId);
    if (ctx.channelCode) payload.channelCode = ctx.channelCode;
    if (state.urls.length) payload.evidence = state.urls.slice();
    if (S.socket && S.socket.connected) S.socket.emit('submit-report', payload);
    closeReportDialog();
  });
  refresh();
  details.focus();
  return el;
}
