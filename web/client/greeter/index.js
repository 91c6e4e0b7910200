// The room greeter (its dialog and the greeter card), the room windows' keyboard shortcuts and
// the "Keyboard Shortcuts" window.
import { S } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { escapeHtml, getMaxFloatModalZ, injectStyle, nameColorOf, validHexColor, safeMediaUrl } from '../helpers.js';
import { showToast } from '../notifications.js';
import { renderEmojiInText } from '../messages/index.js';
import { api } from '../http.js';
import * as G from './segments.js';

const $ = (id) => document.getElementById(id);

export const SWATCHES = ['#e74c3c', '#e67e22', '#f1c40f', '#2ecc71', '#1abc9c', '#3498db', '#9b59b6', '#ecf0f1'];
const PLACEHOLDER = '{{username}}';

function channelOf(code) {
  return (S.channels || []).find((c) => c && c.code === code) || null;
}

function holdsPermission(name) {
  if (hasHook('hasPermission')) return !!callHook('hasPermission', name);
  const list = (S.user && S.user.permissions) || [];
  return Array.isArray(list) && list.some((p) => p === name || (p && p.name === name));
}

export function maySetGreeter(ch) {
  if (!ch || !S.user) return false;
  return !!S.user.isAdmin || Number(ch.created_by) === Number(S.user.id) || holdsPermission('create_channel');
}

// ---- the greeter card -------------------------------------------------------------------

function segmentHtml(s) {
  const css = G.segmentStyle(s);
  const text = renderEmojiInText(escapeHtml(String((s && s.text) || '')).replace(/\n/g, '<br>'));
  return css ? `<span style="${css}">${text}</span>` : `<span>${text}</span>`;
}

function cardElement(segmentsHtml, image, meta = {}) {
  const el = document.createElement('div');
  el.className = 'system-message greeter-announcement';
  if (meta.id !== undefined) el.dataset.msgId = String(meta.id);
  if (meta.userId !== undefined) el.dataset.userId = String(meta.userId);
  if (meta.timestamp !== undefined) el.dataset.timestamp = String(meta.timestamp);
  const src = image ? safeMediaUrl(image) : null;
  el.innerHTML = '<div class="greeter-head"><span class="greeter-icon">👋</span><span class="greeter-tag">Greeter</span></div>' +
    '<div class="greeter-text">' + segmentsHtml + '</div>' +
    (src ? `<img class="greeter-image" loading="lazy" src="${escapeHtml(src)}" alt="">` : '');
  const img = el.querySelector('.greeter-image');
  if (img) img.addEventListener('click', () => callHook('openLightbox', img.src));
  return el;
}

// The card of a greeter message, shown as it arrived: the server filled in the names.
export function createGreeterAnnouncement(message) {
  const m = message || {};
  const segs = Array.isArray(m.greeter_segments) ? m.greeter_segments : [];
  const t = Date.parse(m.created_at);
  return cardElement(segs.map(segmentHtml).join(''), m.greeter_image, {
    id: m.id ?? '', userId: m.user_id ?? '', timestamp: Number.isFinite(t) ? t : 0,
  });
}

// ---- the greeter dialog -----------------------------------------------------------------

let dialog = null;

function closeGreeter() {
  if (dialog) dialog.close();
  dialog = null;
}

export function openRoomGreeter(code) {
  if (dialog) {
    closeGreeter();
    return;
  }
  const ch = channelOf(code);
  if (!ch || !maySetGreeter(ch)) return;
  installStyles();
  const cfg = G.parseGreeterConfig(ch.greeter_config);
  const overlay = document.createElement('div');
  overlay.id = 'greeter-modal';
  overlay.className = 'greeter-modal';
  overlay.style.zIndex = String(getMaxFloatModalZ() + 1);
  overlay.innerHTML = `<div class="greeter-box" role="dialog">
  <div class="greeter-box-head"><span>🎉 Room Greeter</span><button type="button" class="greeter-close" title="Close">✕</button></div>
  <label class="greeter-enable"><input type="checkbox" id="greeter-enabled"> Enable auto-greeter</label>
  <div class="greeter-hint">Sent to everyone in the room when someone joins. Select any letter, word, or phrase below and use the toolbar to color it, bold it, italicize it, or underline it — mix as many styles as you like in one message. Use <code>{{username}}</code> anywhere to insert the joining user's name.</div>
  <div class="greeter-toolbar">
    <button type="button" class="greeter-fmt" data-cmd="bold" title="Bold"><b>B</b></button>
    <button type="button" class="greeter-fmt" data-cmd="italic" title="Italic"><i>I</i></button>
    <button type="button" class="greeter-fmt" data-cmd="underline" title="Underline"><u>U</u></button>
    ${SWATCHES.map((c) => `<button type="button" class="greeter-swatch" data-color="${c}" title="${c}" style="background:${c}"></button>`).join('')}
    <button type="button" class="greeter-swatch greeter-default-color" data-color="" title="Default color">⊘</button>
    <input type="color" class="greeter-custom-color" title="Custom color" value="#4f8cff">
  </div>
  <div class="greeter-editor" id="greeter-editor" contenteditable="true" data-placeholder="Type your greeter message — select text and use the toolbar above to style it…"></div>
  <div class="greeter-row">
    <button type="button" class="greeter-insert-name">👤 Insert Name</button>
    <button type="button" class="greeter-emoji-btn">😀 Emoji</button>
    <span class="greeter-counter" id="greeter-counter">0/500</span>
  </div>
  <div class="greeter-emoji-picker" id="greeter-emoji-picker" style="display:none"></div>
  <div class="greeter-picture">
    <label class="greeter-attach">📎 Attach Image / GIF<input type="file" id="greeter-file" accept="image/jpeg,image/png,image/gif" hidden></label>
    <span class="greeter-picture-hint">PNG, JPEG or GIF</span>
    <div class="greeter-picture-preview" id="greeter-picture-preview" style="display:none"><img alt=""><button type="button" class="greeter-remove-image">Remove</button></div>
    <div class="greeter-status" id="greeter-status"></div>
  </div>
  <button type="button" class="greeter-preview-btn">Preview</button>
  <div class="greeter-preview" id="greeter-preview" style="display:none"></div>
  <div class="greeter-actions"><button type="button" class="greeter-cancel">Cancel</button><button type="button" class="greeter-save">Save</button></div>
</div>`;
  document.body.appendChild(overlay);
  const q = (sel) => overlay.querySelector(sel);
  const editor = q('#greeter-editor');
  const state = { segments: [], image: cfg.image_url };
  let savedRange = null;

  editor.innerHTML = cfg.segments.map((s) => {
    const css = G.segmentStyle(s);
    const text = escapeHtml(s.text).replace(/\n/g, '<br>');
    return css ? `<span style="${css}">${text}</span>` : text;
  }).join('');
  q('#greeter-enabled').checked = !!Number(ch.greeter_enabled) || ch.greeter_enabled === true;

  const reread = () => {
    state.segments = G.readSegments(editor);
    const n = G.segmentsLength(state.segments);
    const counter = q('#greeter-counter');
    counter.textContent = n + '/500';
    counter.classList.toggle('over-limit', n > 500);
    refreshActive();
  };
  const remember = () => {
    const sel = window.getSelection();
    if (sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).commonAncestorContainer)) savedRange = sel.getRangeAt(0).cloneRange();
  };
  const restore = () => {
    editor.focus();
    if (!savedRange) return;
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(savedRange);
  };
  const refreshActive = () => {
    const sel = window.getSelection();
    const inside = sel && sel.rangeCount && editor.contains(sel.getRangeAt(0).commonAncestorContainer);
    for (const b of overlay.querySelectorAll('.greeter-fmt')) {
      let on = false;
      try {
        on = !!inside && document.queryCommandState(b.dataset.cmd);
      } catch {
        on = false;
      }
      b.classList.toggle('active', on);
    }
  };
  const applyColour = (colour) => {
    restore();
    if (colour) {
      document.execCommand('styleWithCSS', false, true);
      document.execCommand('foreColor', false, colour);
    } else {
      clearColour(editor);
    }
    remember();
    reread();
  };

  for (const ev of ['keyup', 'mouseup', 'focus']) editor.addEventListener(ev, remember);
  editor.addEventListener('input', reread);
  document.addEventListener('selectionchange', refreshActive);
  for (const b of overlay.querySelectorAll('.greeter-fmt, .greeter-swatch, .greeter-insert-name')) {
    b.addEventListener('mousedown', (e) => e.preventDefault());
  }
  for (const b of overlay.querySelectorAll('.greeter-fmt')) {
    b.addEventListener('click', () => {
      restore();
      document.execCommand('styleWithCSS', false, true);
      document.execCommand(b.dataset.cmd);
      remember();
      reread();
    });
  }
  for (const b of overlay.querySelectorAll('.greeter-swatch')) b.addEventListener('click', () => applyColour(b.dataset.color));
  q('.greeter-custom-color').addEventListener('input', (e) => {
    if (validHexColor(e.target.value)) applyColour(e.target.value.toLowerCase());
  });
  q('.greeter-insert-name').addEventListener('click', () => {
    restore();
    document.execCommand('insertText', false, PLACEHOLDER);
    remember();
    reread();
  });
  q('.greeter-emoji-btn').addEventListener('click', () => {
    const picker = q('#greeter-emoji-picker');
    if (hasHook('toggleRoomEmojiPicker')) callHook('toggleRoomEmojiPicker', code, picker, editor);
    else callHook('toggleEmojiPicker', 'room', code, picker, editor);
  });

  const showPicture = () => {
    const box = q('#greeter-picture-preview');
    const src = state.image ? safeMediaUrl(state.image) : null;
    box.style.display = src ? '' : 'none';
    if (src) box.querySelector('img').src = src;
  };
  showPicture();
  q('#greeter-file').addEventListener('change', async (e) => {
    const file = e.target.files && e.target.files[0];
    e.target.value = '';
    if (!file) return;
    const status = q('#greeter-status');
    status.textContent = 'Uploading…';
    const form = new FormData();
    form.append('image', file);
    const { ok, body } = await api('/api/upload', { method: 'POST', form });
    if (!ok || !body || body.error || typeof body.url !== 'string') {
      status.textContent = (body && typeof body.error === 'string' && body.error) || 'Upload failed';
      return;
    }
    state.image = body.url;
    status.textContent = '';
    showPicture();
  });
  q('.greeter-remove-image').addEventListener('click', () => {
    state.image = null;
    showPicture();
  });

  q('.greeter-preview-btn').addEventListener('click', () => {
    reread();
    const box = q('#greeter-preview');
    box.style.display = '';
    box.innerHTML = '';
    if (!state.segments.length && !state.image) {
      box.textContent = 'Nothing yet — type a message below or attach an image.';
      return;
    }
    box.appendChild(previewCard(state.segments, state.image));
  });

  const close = () => {
    document.removeEventListener('selectionchange', refreshActive);
    overlay.remove();
    if (dialog && dialog.overlay === overlay) dialog = null;
  };
  q('.greeter-close').addEventListener('click', close);
  q('.greeter-cancel').addEventListener('click', close);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  q('.greeter-save').addEventListener('click', () => {
    reread();
    if (S.socket) {
      S.socket.emit('update-channel-greeter-settings', {
        channelId: ch.id,
        greeter_enabled: q('#greeter-enabled').checked,
        // Blank runs are dropped, but not line breaks between styled runs.
        greeter_config: { segments: state.segments.filter((s) => s.text.trim() !== '' || s.text.includes('\n')), image_url: state.image || null },
      }, (answer) => {
        if (answer && answer.success === false) showToast(answer.error || 'The greeter could not be saved.', 'error');
      });
    }
    close();
  });
  dialog = { overlay, close };
  reread();
  editor.focus();
}

// "Default color": drops the inline colour of every element the selection touches.
function clearColour(editor) {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount) return;
  const range = sel.getRangeAt(0);
  for (const el of editor.querySelectorAll('[style], font[color]')) {
    if (!range.intersectsNode(el)) continue;
    if (el.tagName === 'FONT') el.removeAttribute('color');
    if (el.style && el.style.color) {
      el.style.color = '';
      if (!el.getAttribute('style')) el.removeAttribute('style');
    }
  }
}

// The preview shows the joining user as the signed-in user, in their name colour.
function previewCard(segments, image) {
  const u = S.user || {};
  const name = u.displayName || u.display_name || u.username || 'User';
  const colour = validHexColor(nameColorOf(u)) ? nameColorOf(u) : '';
  const html = segments.map((s) => {
    const parts = String(s.text).split(PLACEHOLDER);
    const css = G.segmentStyle(s);
    const nameCss = G.segmentStyle({ ...s, color: colour || s.color });
    const inner = parts.map((p) => renderEmojiInText(escapeHtml(p).replace(/\n/g, '<br>')))
      .join(`<span class="greeter-name"${nameCss ? ` style="${nameCss}"` : ''}>${escapeHtml(name)}</span>`);
    return css ? `<span style="${css}">${inner}</span>` : `<span>${inner}</span>`;
  }).join('');
  return cardElement(html, image);
}

function onGreeterSettings(p) {
  if (!p || p.channelId === undefined) return;
  const ch = (S.channels || []).find((c) => c && Number(c.id) === Number(p.channelId));
  if (!ch) return;
  ch.greeter_enabled = p.greeter_enabled;
  ch.greeter_config = p.greeter_config && typeof p.greeter_config === 'object' ? JSON.stringify(p.greeter_config)
    : (typeof p.greeter_config === 'string' ? p.greeter_config : null);
}

// ---- keyboard shortcuts -------------------------------------------------------------------

const SHORTCUTS = [
  ['Messaging', [['Enter', 'Send message'], ['Shift + Enter', 'New line'], ['Esc', 'Cancel reply, edit, or whisper']]],
  ['Voice', [['Ctrl + L', 'Lock / release the mic'], ['Ctrl + H', 'Raise / lower your hand'], ['Ctrl + Space', 'Snatch the mic'],
    ['Alt + R', 'Refresh voice (Option+R on Mac)']]],
  ['Moderation', [['Shift + Click user', "Disable / re-enable that user's camera"]]],
  ['Chat commands — type in the message box', [
    ['/brb', '"Be right back" — also sets you Away'],
    ['/afk', '"Away from keyboard" — also sets you Away'],
    ['/bbs', '"Be back soon" — also sets you Away'],
    ['/me', '/me waves — posts an action line'],
    ['/spoiler', '/spoiler text — hidden until clicked'],
    ['/tts', '/tts text — read aloud (mods only)'],
    ['/flip', 'Flip a coin'],
    ['/roll', 'Roll dice, e.g. /roll 2d6'],
    ['/hug', '/hug name — hug someone'],
    ['/wave', 'Wave to the room'],
    ['/shrug', 'Text emoticon — also /tableflip, /unflip, /lenny, /disapprove'],
    ['/help', 'List every command in chat'],
  ]],
];

export function showShortcutsWindow() {
  const open = $('room-shortcuts-modal');
  if (open) {
    open.remove();
    return;
  }
  installStyles();
  const overlay = document.createElement('div');
  overlay.id = 'room-shortcuts-modal';
  overlay.className = 'greeter-modal';
  overlay.style.zIndex = String(getMaxFloatModalZ() + 1000);
  const keys = (k) => k.split(' + ').map((part) => `<kbd>${escapeHtml(part)}</kbd>`).join('<span class="shortcut-plus">+</span>');
  overlay.innerHTML = `<div class="greeter-box shortcuts-box" role="dialog" aria-label="Keyboard Shortcuts">
  <div class="greeter-box-head"><span>Keyboard Shortcuts</span><button type="button" class="shortcuts-close" title="Close">✕</button></div>
  <div class="shortcuts-body">${SHORTCUTS.map(([group, rows]) => `<div class="shortcut-group"><div class="shortcut-group-label">${escapeHtml(group)}</div>` +
    rows.map(([k, d]) => `<div class="shortcut-row"><span class="shortcut-keys">${keys(k)}</span><span class="shortcut-desc">${escapeHtml(d)}</span></div>`).join('') +
    '</div>').join('')}</div>
  <div class="greeter-actions"><button type="button" class="shortcuts-ok">Got it</button></div></div>`;
  document.body.appendChild(overlay);
  const close = () => {
    overlay.remove();
    document.removeEventListener('keydown', onKey, true);
  };
  const onKey = (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
  document.addEventListener('keydown', onKey, true);
  overlay.querySelector('.shortcuts-close').addEventListener('click', close);
  overlay.querySelector('.shortcuts-ok').addEventListener('click', close);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) close();
  });
  overlay.querySelector('.shortcuts-ok').focus();
}

// The room the keys act on: this pop-out's room, else the page's active music room.
function shortcutRoom() {
  if (S.isPopout && S.windowParams && S.windowParams.popout === 'room' && S.windowParams.code) return S.windowParams.code;
  const active = callHook('activeMusicRoom');
  return typeof active === 'string' && active ? active : null;
}

function inVoice(code) {
  return callHook('getActiveVoice', code) || null;
}

let refreshing = false;

export function onShortcutKey(e) {
  const code = shortcutRoom();
  if (!code) return;
  const k = String(e.key || '').toLowerCase();
  if ((e.ctrlKey || e.metaKey) && !e.altKey && (k === 'l' || k === 'h')) {
    e.preventDefault();
    callHook(k === 'l' ? 'toggleMicLock' : 'toggleRaiseHand', code);
    return;
  }
  if (e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && e.code === 'Space' && !e.repeat) {
    if (!inVoice(code)) return;
    e.preventDefault();
    callHook('toggleSnatch', code);
    return;
  }
  if (e.altKey && e.code === 'KeyR' && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.repeat) {
    const v = inVoice(code);
    if (!v || refreshing || callHook('voiceRefreshing', code)) return;
    e.preventDefault();
    showToast('Refreshing voice…', 'info');
    refreshing = true;
    Promise.resolve(callHook('refreshVoice', code)).catch(() => {}).finally(() => {
      refreshing = false;
      callHook('renderVoicePanel', code);
    });
  }
}

// ---- styles -------------------------------------------------------------------------------

function installStyles() {
  injectStyle('greeter-styles', `
.greeter-modal{position:fixed;inset:0;background:rgba(0,0,0,.45);display:flex;align-items:center;justify-content:center}
.greeter-box{width:min(520px,94vw);max-height:92vh;overflow:auto;background:var(--bg-secondary,#1f2430);color:var(--text-primary,#eee);border-radius:12px;padding:14px 16px;box-shadow:0 12px 40px rgba(0,0,0,.5);font-size:13px}
.greeter-box-head{display:flex;justify-content:space-between;align-items:center;font-size:15px;font-weight:700;margin-bottom:10px}
.greeter-box-head button{background:none;border:0;color:inherit;cursor:pointer;font-size:15px}
.greeter-hint{opacity:.75;margin:8px 0}
.greeter-toolbar{display:flex;flex-wrap:wrap;gap:4px;align-items:center;margin-bottom:6px}
.greeter-fmt{min-width:28px;height:26px;border:1px solid rgba(255,255,255,.15);border-radius:5px;background:transparent;color:inherit;cursor:pointer}
.greeter-fmt.active{background:#4f8cff;color:#fff}
.greeter-swatch{width:20px;height:20px;border-radius:50%;border:1px solid rgba(255,255,255,.3);cursor:pointer;padding:0;background:transparent;color:inherit;font-size:11px}
.greeter-custom-color{width:26px;height:22px;border:0;padding:0;background:none}
.greeter-editor{min-height:70px;max-height:160px;overflow:auto;border:1px solid rgba(255,255,255,.15);border-radius:8px;padding:8px;outline:none;white-space:pre-wrap}
.greeter-editor:empty:before{content:attr(data-placeholder);opacity:.5}
.greeter-row{display:flex;gap:6px;align-items:center;margin:6px 0}
.greeter-row button,.greeter-preview-btn,.greeter-actions button,.greeter-remove-image{border:0;border-radius:6px;padding:5px 10px;cursor:pointer;background:rgba(255,255,255,.1);color:inherit}
.greeter-counter{margin-left:auto;opacity:.75}.greeter-counter.over-limit{color:#e74c3c;opacity:1;font-weight:700}
.greeter-attach{cursor:pointer;color:#4f8cff}
.greeter-picture-hint{opacity:.6;margin-left:6px}
.greeter-picture-preview img{max-width:160px;max-height:90px;border-radius:6px;display:block;margin:6px 0}
.greeter-preview{margin:8px 0}
.greeter-actions{display:flex;justify-content:flex-end;gap:8px;margin-top:10px}
.greeter-save,.shortcuts-ok{background:#4f8cff !important;color:#fff !important}
.greeter-announcement{margin:8px 10px;padding:10px 12px;border-radius:10px;background:rgba(79,140,255,.12);border:1px solid rgba(79,140,255,.3)}
.greeter-head{display:flex;gap:6px;align-items:center;font-size:11px;text-transform:uppercase;opacity:.8;margin-bottom:4px}
.greeter-image{max-width:100%;max-height:220px;border-radius:8px;margin-top:6px;cursor:zoom-in;display:block}
.shortcuts-box{width:min(480px,94vw);display:flex;flex-direction:column;overflow:hidden}
.shortcuts-body{overflow:auto;flex:1;min-height:0}
.shortcut-group{margin-bottom:10px}.shortcut-group-label{font-weight:700;margin-bottom:4px;opacity:.85}
.shortcut-row{display:flex;gap:10px;align-items:center;padding:3px 0}
.shortcut-keys{min-width:150px;display:flex;gap:3px;align-items:center}
.shortcut-row kbd{background:rgba(255,255,255,.1);border:1px solid rgba(255,255,255,.2);border-bottom-width:2px;border-radius:4px;padding:1px 6px;font:12px monospace}
.shortcut-desc{opacity:.85}`);
}

// ---- registration ---------------------------------------------------------------------------

export function install(core) {
  core.hooks({
    openRoomGreeter,
    showShortcutsWindow,
    createGreeterAnnouncement,
    greeterCardElement: (message) => createGreeterAnnouncement(message),
  });
  core.events({ 'channel-greeter-settings-updated': onGreeterSettings });
  document.addEventListener('keydown', onShortcutKey);
  Object.assign(window, { openRoomGreeter, showShortcutsWindow, createGreeterAnnouncement, readGreeterSegments: G.readSegments });
}
