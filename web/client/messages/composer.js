// The composer of room and DM windows: mounting, keys, paste, sending, reply and whisper
// bars, and the inline edit of one's own messages.
import { S } from '../state.js';
import { escapeHtml } from '../helpers.js';
import { callHook, hasHook } from '../hooks.js';
import { showToast } from '../notifications.js';
import { emitWithAck } from '../connection.js';
import { ackResult, REQUEST_FAILED } from '../ack.js';
import {
  createRichComposer, getTaggedText, taggedTextToHtml, richToolbarHtml, sanitizePastedHtml, trimPastedHtml, editorIsEmpty,
} from './editor.js';
import { api } from '../http.js';
import { renderMessageContent } from './text.js';
import { isEnvelope } from './elements.js';

const TYPING_GAP_MS = 2000;
const FORMAT_TAGS_RE = /\[\/?(b|i|u|color|size|font)(=[^\]\n]*)?\]/gi;

function editors(kind) {
  const key = kind === 'dm' ? 'dmEditors' : 'roomEditors';
  if (!S[key]) S[key] = {};
  return S[key];
}

function roomState(code) {
  if (!S.roomModalStates[code]) S.roomModalStates[code] = { channelCode: code, replyingTo: null, whisperTarget: null };
  return S.roomModalStates[code];
}

function dmState(code) {
  if (!S.dmModalStates[code]) S.dmModalStates[code] = { channelCode: code, pendingFile: null };
  return S.dmModalStates[code];
}

function emit(event, payload) {
  const socket = S.socket;
  if (socket && typeof socket.emit === 'function') socket.emit(event, payload);
}

// Sends a message the server may refuse (too fast, text turned off, not a friend...). The
// composer is cleared at once so that typing goes on; a refusal puts the text back and says
// why in this window. No answer (a queued send while offline) is no refusal.
function sendRefusable(event, payload, onRefused) {
  const socket = S.socket;
  if (!socket || typeof socket.emit !== 'function') return;
  socket.emit(event, payload, (answer) => {
    const r = ackResult(answer);
    if (r.success === false) onRefused(r.error || REQUEST_FAILED);
  });
}

// Puts refused text back: into an empty composer as it was, else in front of what was typed since.
function restoreText(comp, text) {
  const ed = comp.editor;
  if (!ed || !ed.isConnected) return;
  const html = taggedTextToHtml(text);
  ed.innerHTML = editorIsEmpty(ed) ? html : html + '<br>' + ed.innerHTML;
  ed.classList.toggle('is-empty', editorIsEmpty(ed));
  if (document.activeElement === ed) placeCaretAtEnd(ed);
}

function byId(root, id) {
  return (root && root.querySelector && root.querySelector('#' + CSS.escape(id))) || document.getElementById(id);
}

function composerOf(kind, code) {
  return editors(kind)[code] || null;
}

// Untagged text wins when it is a command, so a formatted "/play" still reaches the player.
export function commandText(tagged) {
  const plain = tagged.replace(FORMAT_TAGS_RE, '');
  return plain.trim().startsWith('/') ? plain.trim() : tagged;
}

function hasAnnouncementRight() {
  const u = S.user;
  if (!u) return false;
  if (u.isAdmin) return true;
  const p = u.permissions;
  if (Array.isArray(p)) return p.includes('announcement');
  return !!(p && typeof p === 'object' && p.announcement);
}

// The announcement body of a "/post …" or "!…" text, keeping formatting tags that stood before the command.
export function announcementMessage(plain, tagged) {
  if (!(/^\/post\s/.test(plain) || (plain.startsWith('!') && plain.length > 1))) return null;
  const m = /^((?:\[(?:b|i|u|color=[^\]\n]*|size=[^\]\n]*|font=[^\]\n]*)\])*)(\/post\s|!)([\s\S]*)$/i.exec(tagged);
  if (m) return (m[1] + m[3]).trim();
  return plain.replace(/^\/post\s|^!/, '').trim();
}

const BANNER_TYPES = new Set(['image/jpeg', 'image/png', 'image/webp', 'image/gif']);

async function uploadBanner(file) {
  const form = new FormData();
  form.append('image', file);
  const res = await api('/api/upload', { method: 'POST', form });
  if (!res.ok || !res.body.url) throw new Error('upload failed');
  return res.body.url;
}

export async function sendRoomMessage(code) {
  const comp = composerOf('room', code);
  if (!comp) return;
  const st = roomState(code);
  let text = comp.getTaggedText().trim();
  const file = st.pendingFile || null;
  if (!text && !file) return;
  text = commandText(text);
  const play = /^\/play(?:\s+([\s\S]*))?$/i.exec(text);
  if (play) {
    callHook('musicPlayQuery', code, (play[1] || '').trim());
    comp.clearKeepingStyle();
    return;
  }
  if (text && !st.whisperTarget && hasAnnouncementRight()) {
    const plain = comp.editor.innerText.replace(/\u200B/g, '').trim();
    const message = announcementMessage(plain, text);
    if (message !== null) {
      let bannerUrl = null;
      if (file) {
        if (!BANNER_TYPES.has(file.type)) return;
        try {
          bannerUrl = await uploadBanner(file);
        } catch {
          return;
        }
        st.pendingFile = null;
        callHook('pendingFileChanged', code);
      }
      const ans = await emitWithAck('post-announcement', { message, bannerUrl });
      if (ans && ans.success) showToast('Announcement posted', 'success');
      else showToast('Failed to post announcement: ' + ((ans && ans.error) || 'unknown error'), 'error');
      comp.clearKeepingStyle();
      comp.editor.focus();
      return;
    }
  }
  if (text) {
    const whisper = st.whisperTarget;
    const reply = st.replyingTo;
    // The reply or whisper comes back with the text, unless another one started meanwhile.
    const refused = (error) => {
      restoreText(comp, text);
      if (whisper && !st.whisperTarget && !st.replyingTo) startWhisper(code, whisper.id, whisper.username);
      if (reply && !st.whisperTarget && !st.replyingTo) startReply(code, reply.id, reply.username, reply.preview);
      showToast(error, 'error', code);
    };
    if (whisper) {
      sendRefusable('whisper-message', { code, targetUserId: whisper.id, content: text }, refused);
      cancelWhisper(code);
    } else {
      const payload = { code, content: text };
      if (reply && reply.id !== undefined) payload.replyTo = reply.id;
      const custom = comp.send;
      if (typeof custom === 'function') custom(payload);
      else sendRefusable('send-message', payload, refused);
      clearRoomModalReply(code);
    }
    comp.clearKeepingStyle();
  }
  if (file) {
    st.pendingFile = null;
    callHook('pendingFileChanged', code);
    callHook('uploadAndSendFile', 'room', code, file);
  }
  comp.editor.focus();
}

// Without the encryption feature DMs go as typed; with it, anything but a text answer is a
// failure, so a broken encryption step never sends an empty or plain message by accident.
async function encryptForDm(content, code) {
  if (!hasHook('encryptDmContent')) return content;
  const out = await callHook('encryptDmContent', content, code);
  if (typeof out !== 'string' || !out) throw new Error('encryption is not ready');
  return out;
}

export async function sendDmMessage(code) {
  const comp = composerOf('dm', code);
  if (!comp) return;
  if (callHook('dmLocked', code) === true) return;
  const st = dmState(code);
  let text = comp.getTaggedText().trim();
  const file = st.pendingFile || null;
  if (!text && !file) return;
  text = commandText(text);
  if (text) {
    let content;
    try {
      content = await encryptForDm(text, code);
    } catch (err) {
      showToast('Encryption failed — message not sent: ' + ((err && err.message) || err), 'error');
      return;
    }
    const payload = { code, content };
    const echoId = 'sending-' + Date.now();
    const refused = (error) => {
      callHook('dmDropLocalEcho', code, echoId);
      restoreText(comp, text);
      showToast(error, 'error', code);
    };
    if (typeof comp.send === 'function') comp.send(payload);
    else sendRefusable('send-message', payload, refused);
    const u = S.user || {};
    callHook('dmAppendLocalEcho', code, {
      id: echoId, user_id: u.id, username: u.displayName || u.username, content: text,
      created_at: new Date().toISOString(), role: u.role,
    });
    comp.clearKeepingStyle();
  }
  if (file) {
    st.pendingFile = null;
    callHook('pendingFileChanged', code);
    callHook('uploadAndSendFile', 'dm', code, file);
  }
  comp.editor.focus();
}

export function startReply(code, messageId, username, previewText) {
  const st = roomState(code);
  const root = S.roomModals[code];
  const bar = byId(root, 'room-float-reply-bar-' + code);
  const name = byId(root, 'room-float-reply-name-' + code);
  const prev = byId(root, 'room-float-reply-preview-' + code);
  st.replyingTo = { id: messageId, username, preview: previewText };
  let p = String(previewText || '');
  if (p.length > 60) p = p.slice(0, 60) + '…';
  if (name) name.textContent = username || '';
  if (prev) prev.textContent = p;
  if (bar) bar.style.display = '';
  if (st.whisperTarget) cancelWhisper(code);
  const comp = composerOf('room', code);
  if (comp) comp.editor.focus();
}

export function clearRoomModalReply(code) {
  const st = roomState(code);
  st.replyingTo = null;
  const bar = byId(S.roomModals[code], 'room-float-reply-bar-' + code);
  if (bar) bar.style.display = 'none';
}

export function startWhisper(code, userId, username) {
  const st = roomState(code);
  st.whisperTarget = { id: userId, username };
  const root = S.roomModals[code];
  const bar = byId(root, 'room-float-whisper-bar-' + code);
  const name = byId(root, 'room-float-whisper-name-' + code);
  if (name) name.textContent = username || '';
  if (bar) bar.style.display = '';
  if (st.replyingTo) clearRoomModalReply(code);
  const comp = composerOf('room', code);
  if (comp) {
    comp.editor.setAttribute('data-placeholder', 'Whisper to ' + (username || '') + '…');
    comp.editor.focus();
  }
}

export function cancelWhisper(code) {
  const st = roomState(code);
  st.whisperTarget = null;
  const bar = byId(S.roomModals[code], 'room-float-whisper-bar-' + code);
  if (bar) bar.style.display = 'none';
  const comp = composerOf('room', code);
  if (comp) comp.editor.setAttribute('data-placeholder', 'Message…');
}

function insertText(text) {
  document.execCommand('insertText', false, text);
}

export function handleComposerPaste(event, code, kind = 'room') {
  const cd = event.clipboardData;
  if (!cd) return;
  const editor = event.currentTarget && event.currentTarget.nodeType === 1 ? event.currentTarget : event.target;
  const files = Array.from(cd.files || []).filter((f) => f && /^image\//.test(f.type));
  if (files.length) {
    event.preventDefault();
    if (kind === 'dm' && S.serverSettings && S.serverSettings.dm_attachments_enabled === 'false') {
      showToast('Attachments are disabled in DMs', 'warning');
      return;
    }
    const file = files.find((f) => f.type === 'image/gif') || files[0];
    const st = kind === 'dm' ? dmState(code) : roomState(code);
    st.pendingFile = file;
    callHook('pendingFileChanged', code, kind);
    return;
  }
  const html = cd.getData('text/html');
  if (html) {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    const img = doc.querySelector('img');
    const isEmoji = img && (img.classList.contains('custom-emoji') || img.classList.contains('yahoo-emoji'));
    const src = img ? img.getAttribute('src') || '' : '';
    if (img && !isEmoji && /\.gif(\?\S*)?$/i.test(src)) {
      event.preventDefault();
      insertText(src);
      if (editor) editor.dispatchEvent(new Event('input', { bubbles: true }));
      return;
    }
    const clean = trimPastedHtml(sanitizePastedHtml(html, S.apiBase || location.origin));
    event.preventDefault();
    if (clean.replace(/<br>/g, '').trim()) {
      document.execCommand('insertHTML', false, clean);
      if (editor) editor.dispatchEvent(new Event('input', { bubbles: true }));
      return;
    }
  }
  event.preventDefault();
  const text = cd.getData('text/plain');
  if (text) insertText(text);
  if (editor) editor.dispatchEvent(new Event('input', { bubbles: true }));
}

// Copy inside a message list: emoji pictures as their codes, buttons and scripts left out.
export function copyMessageSelection(event, list) {
  const sel = window.getSelection();
  if (!sel || sel.isCollapsed || !sel.rangeCount) return;
  const range = sel.getRangeAt(0);
  if (!list || !list.contains(range.commonAncestorContainer)) return;
  const frag = range.cloneContents();
  let text = '';
  const ENDS = new Set(['DIV', 'P', 'LI', 'TR', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6']);
  const walk = (node) => {
    for (const c of node.childNodes) {
      if (c.nodeType === 3) text += c.data;
      else if (c.nodeType === 1) {
        const tag = c.tagName;
        if (tag === 'BR') text += '\n';
        else if (tag === 'IMG') {
          if (c.classList.contains('custom-emoji') || c.classList.contains('yahoo-emoji')) {
            const t = c.getAttribute('title') || '';
            const a = c.getAttribute('alt') || '';
            text += /^[:=].+[:=]$/.test(t) ? t : /^[:=].+[:=]$/.test(a) ? a : ':' + (t || a) + ':';
          }
        } else if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'BUTTON') {
          /* left out */
        } else {
          walk(c);
          if (ENDS.has(tag)) text += '\n';
        }
      }
    }
  };
  walk(frag);
  text = text.replace(/\n{3,}/g, '\n\n').trim();
  if (!text) return;
  const holder = document.createElement('div');
  holder.appendChild(frag);
  const html = trimPastedHtml(sanitizePastedHtml(holder.innerHTML, S.apiBase || location.origin));
  event.clipboardData.setData('text/plain', text);
  event.clipboardData.setData('text/html', html);
  event.preventDefault();
}

function suggestionsOpen(kind, code) {
  const el = document.getElementById((kind === 'dm' ? 'dm-float-emoji-ac-' : 'room-float-emoji-ac-') + code);
  return !!(el && el.style.display !== 'none' && el.childElementCount > 0 && el.offsetParent !== null);
}

function hideSuggestions(kind, code) {
  const el = document.getElementById((kind === 'dm' ? 'dm-float-emoji-ac-' : 'room-float-emoji-ac-') + code);
  if (el) el.style.display = 'none';
}

function onComposerKey(e, kind, code) {
  if (e.isComposing) return;
  if (e.key === 'Enter' && !e.shiftKey) {
    e.preventDefault();
    if (suggestionsOpen(kind, code)) {
      callHook('acceptEmojiSuggestion', kind, code, null);
      return;
    }
    hideSuggestions(kind, code);
    if (kind === 'dm') sendDmMessage(code);
    else sendRoomMessage(code);
    return;
  }
  if (e.key === 'Enter' && e.shiftKey) {
    e.preventDefault();
    document.execCommand('insertLineBreak');
    return;
  }
  if (e.key === 'ArrowUp' && !e.shiftKey && !e.altKey && !e.ctrlKey && !e.metaKey && !suggestionsOpen(kind, code)
      && editorIsEmpty(e.currentTarget) && editLastOwnMessage(kind, code)) {
    e.preventDefault();
    return;
  }
  if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && suggestionsOpen(kind, code)) {
    e.preventDefault();
    callHook('moveEmojiSuggestion', kind, code, e.key === 'ArrowDown' ? 1 : -1);
    return;
  }
  if (e.key === 'Escape') {
    // The nearest thing open goes first: the picker, then the suggestions.
    if (callHook('closeEmojiPicker', kind, code) === true) {
      e.preventDefault();
      return;
    }
    if (suggestionsOpen(kind, code)) {
      hideSuggestions(kind, code);
      e.preventDefault();
      if (kind === 'dm') e.stopPropagation();
      return;
    }
    if (kind === 'room') {
      const st = roomState(code);
      if (st.replyingTo) clearRoomModalReply(code);
      else if (st.whisperTarget) cancelWhisper(code);
    }
  }
}

// Up in an empty composer edits the user's newest message that the server has stored.
function editLastOwnMessage(kind, code) {
  const me = S.user && S.user.id;
  if (me === undefined || me === null) return false;
  if (kind === 'dm') {
    const list = document.getElementById('dm-float-messages-' + code);
    const own = list ? Array.from(list.querySelectorAll('.dm-float-msg-wrap-own:not(.dm-float-msg-wrap-buzz)')) : [];
    const el = own.reverse().find((n) => isServerId(n.dataset.msgId));
    return !!(el && editDmMessage(el.dataset.msgId, code, el));
  }
  const list = document.getElementById('room-float-messages-' + code);
  const own = list ? Array.from(list.querySelectorAll('.message:not(.whisper-message):not(.user-blocked-hidden)')) : [];
  const el = own.reverse().find((n) => String(n.dataset.userId) === String(me) && isServerId(n.dataset.msgId));
  return !!(el && editRoomMessage(code, el.dataset.msgId));
}

const lastTyping = {};

function onComposerInput(editor, kind, code) {
  editor.classList.toggle('is-empty', editorIsEmpty(editor));
  callHook('updateEmojiAutocomplete', kind, code, editor);
  if (kind !== 'room') return;
  const now = Date.now();
  if (S.socket && S.socket.connected && (!lastTyping[code] || now - lastTyping[code] >= TYPING_GAP_MS)) {
    lastTyping[code] = now;
    emit('typing', { code });
  }
}

function ensureChild(container, tag, id, className, html = '') {
  let el = byId(container, id);
  if (!el) {
    el = document.createElement(tag);
    el.id = id;
    el.className = className;
    el.innerHTML = html;
    container.appendChild(el);
  }
  return el;
}

// Builds (or adopts, when the window's markup has them) the composer elements inside
// container, and registers the editor under its code. Answers the editor object.
export function mountComposer(container, { kind = 'room', code = '', send = null, disabled = false } = {}) {
  const k = kind === 'dm' ? 'dm' : 'room';
  const prefix = k === 'dm' ? 'dm-float-' : 'room-float-';
  const old = composerOf(k, code);
  if (old) old.destroy();
  if (k === 'room') {
    ensureChild(container, 'div', 'room-float-reply-bar-' + code, 'room-float-reply-bar',
      'Replying to <span id="room-float-reply-name-' + escapeHtml(code) + '" class="room-float-reply-name"></span> ' +
      '<span id="room-float-reply-preview-' + escapeHtml(code) + '" class="room-float-reply-preview"></span>' +
      '<button type="button" id="room-float-reply-cancel-' + escapeHtml(code) + '" class="room-float-reply-cancel" title="Cancel">×</button>')
      .style.display = 'none';
    ensureChild(container, 'div', 'room-float-whisper-bar-' + code, 'room-float-whisper-bar',
      '🤫 Whispering to <span id="room-float-whisper-name-' + escapeHtml(code) + '" class="room-float-whisper-name"></span>' +
      '<button type="button" id="room-float-whisper-cancel-' + escapeHtml(code) + '" class="room-float-whisper-cancel" title="Cancel">×</button>')
      .style.display = 'none';
  }
  ensureChild(container, 'div', prefix + 'emoji-ac-' + code, 'emoji-ac').style.display = 'none';
  const toolbar = ensureChild(container, 'div', prefix + 'fmt-toolbar-' + code, 'fmt-toolbar', richToolbarHtml());
  if (!toolbar.querySelector('.fmt-btn')) toolbar.innerHTML = richToolbarHtml();
  const row = byId(container, prefix + 'input-' + code) ? null : ensureChild(container, 'div', prefix + 'input-row-' + code, 'composer-row');
  const editor = ensureChild(row || container, 'div', prefix + 'input-' + code, 'rt-editor');
  editor.classList.add('rt-editor');
  editor.setAttribute('data-placeholder', 'Message…');
  editor.setAttribute('role', 'textbox');
  editor.setAttribute('aria-multiline', 'true');
  const sendBtn = ensureChild(row || container, 'button', prefix + 'send-btn-' + code, 'composer-send-btn', 'Send');
  sendBtn.type = 'button';

  const comp = createRichComposer(toolbar, editor, code);
  comp.kind = k;
  comp.send = typeof send === 'function' ? send : null;
  const setDisabled = (off) => {
    editor.contentEditable = off ? 'false' : 'true';
    editor.classList.toggle('rt-editor-disabled', !!off);
  };
  setDisabled(disabled);
  comp.setDisabled = setDisabled;
  const onKey = (e) => onComposerKey(e, k, code);
  const onInput = () => onComposerInput(editor, k, code);
  const onPaste = (e) => handleComposerPaste(e, code, k);
  const onSend = () => (k === 'dm' ? sendDmMessage(code) : sendRoomMessage(code));
  editor.addEventListener('keydown', onKey);
  editor.addEventListener('input', onInput);
  editor.addEventListener('paste', onPaste);
  sendBtn.addEventListener('click', onSend);
  const replyCancel = k === 'room' ? byId(container, 'room-float-reply-cancel-' + code) : null;
  const whisperCancel = k === 'room' ? byId(container, 'room-float-whisper-cancel-' + code) : null;
  const onReplyCancel = () => clearRoomModalReply(code);
  const onWhisperCancel = () => cancelWhisper(code);
  if (replyCancel) replyCancel.addEventListener('click', onReplyCancel);
  if (whisperCancel) whisperCancel.addEventListener('click', onWhisperCancel);
  const baseDestroy = comp.destroy;
  // A window mounted again over the same elements must not keep the old listeners (one Enter, one send).
  comp.destroy = () => {
    baseDestroy();
    editor.removeEventListener('keydown', onKey);
    editor.removeEventListener('input', onInput);
    editor.removeEventListener('paste', onPaste);
    sendBtn.removeEventListener('click', onSend);
    if (replyCancel) replyCancel.removeEventListener('click', onReplyCancel);
    if (whisperCancel) whisperCancel.removeEventListener('click', onWhisperCancel);
    if (editors(k)[code] === comp) delete editors(k)[code];
  };
  editors(k)[code] = comp;
  // A window that opens after the default text style was chosen starts with it.
  const stored = callHook('storedRoomTextDefaults');
  if (stored && typeof stored === 'object') comp.applyDefault(stored);
  callHook('composerMounted', k, code, container, comp);
  return comp;
}

// The default text style reaches every composer of the page, rooms and DMs alike.
export function applyRoomTextDefaults(style) {
  if (!style || typeof style !== 'object') return;
  for (const comp of [...Object.values(editors('room')), ...Object.values(editors('dm'))]) comp.applyDefault(style);
}

// The base style of a room's composer, or null when the room has none.
export function roomComposerFormat(code) {
  const comp = composerOf('room', code);
  return comp ? comp.getFormat() : null;
}

function placeCaretAtEnd(el) {
  const r = document.createRange();
  r.selectNodeContents(el);
  r.collapse(false);
  const sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
}

function beginInlineEdit(el, box, raw, opts) {
  const editingClass = opts.kind === 'dm' ? 'dm-editing' : 'room-editing';
  if (el.classList.contains(editingClass)) return null;
  el.classList.add(editingClass);
  const oldHtml = box.innerHTML;
  box.innerHTML = '<div class="fmt-toolbar inline-edit-toolbar">' + richToolbarHtml() + '</div>' +
    '<div class="' + (opts.kind === 'dm' ? 'rt-editor dm-edit-textarea' : 'rt-editor room-float-inline-edit') +
    '" contenteditable="true"></div><div class="inline-edit-actions"><button type="button" class="inline-edit-save">Save</button>' +
    '<button type="button" class="inline-edit-cancel">Cancel</button>' +
    (opts.kind === 'dm' ? '' : '<span class="inline-edit-hint">Esc to cancel · Enter to save</span>') + '</div>';
  const editor = box.querySelector('.rt-editor');
  editor.innerHTML = taggedTextToHtml(raw);
  const comp = createRichComposer(box.querySelector('.inline-edit-toolbar'), editor, opts.code);
  const finish = () => {
    comp.destroy();
    el.classList.remove(editingClass);
  };
  const cancel = () => {
    finish();
    box.innerHTML = oldHtml;
  };
  const save = async () => {
    const text = getTaggedText(editor).trim();
    if (!text || text === raw) {
      cancel();
      return;
    }
    const ok = await opts.save(text);
    if (ok === false) return;
    finish();
    box.innerHTML = (opts.prefixHtml || '') + renderMessageContent(ok && typeof ok === 'object' && ok.shown !== undefined ? ok.shown : text) +
      ' <span class="' + (opts.kind === 'dm' ? 'dm-edited-tag' : 'edited-tag') + '"' + (opts.kind === 'dm' ? '' : ' title="Edited"') +
      '>(edited)</span>';
  };
  editor.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      save();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancel();
    }
  });
  box.querySelector('.inline-edit-save').addEventListener('click', save);
  box.querySelector('.inline-edit-cancel').addEventListener('click', cancel);
  editor.focus();
  placeCaretAtEnd(editor);
  return { editor, save, cancel };
}

export function editRoomMessage(code, messageId) {
  const root = S.roomModals[code] || document;
  const key = String(messageId).replace(/["\\]/g, '');
  const el = root.querySelector('.message[data-msg-id="' + key + '"]');
  if (!el) return null;
  const box = el.querySelector('.message-content');
  if (!box) return null;
  const raw = el.dataset.rawContent || '';
  return beginInlineEdit(el, box, raw, {
    kind: 'room',
    code,
    save: (text) => {
      emit('edit-message', { code, messageId: Number.isFinite(Number(messageId)) ? Number(messageId) : messageId, content: text });
      el.dataset.rawContent = text;
      return true;
    },
  });
}

function isServerId(id) {
  return /^\d+$/.test(String(id));
}

export function editDmMessage(messageId, code, element) {
  const el = element || document.querySelector('.dm-float-msg-wrap[data-msg-id="' + String(messageId).replace(/["\\]/g, '') + '"]');
  if (!el) return null;
  if (!isServerId(el.dataset.msgId)) {
    showToast('Message is still sending — try again in a moment.', 'error');
    return null;
  }
  const box = el.querySelector('.dm-float-msg-content');
  if (!box) return null;
  let raw = box.dataset.rawContent || el.dataset.rawContent || '';
  if (isEnvelope(raw)) {
    const shown = box.cloneNode(true);
    for (const x of shown.querySelectorAll('.dm-float-grouped-time, .dm-edited-tag')) x.remove();
    raw = shown.textContent.trim();
  }
  const grouped = box.querySelector('.dm-float-grouped-time');
  const edit = beginInlineEdit(el, box, raw, {
    kind: 'dm',
    code,
    prefixHtml: grouped ? grouped.outerHTML : '',
    save: async (text) => {
      if (!isServerId(el.dataset.msgId)) {
        showToast('Message is still sending — try again in a moment.', 'error');
        return false;
      }
      let content;
      try {
        content = await encryptForDm(text, code);
      } catch (err) {
        showToast('Encryption failed — edit not sent: ' + ((err && err.message) || err), 'error');
        return false;
      }
      emit('edit-message', { messageId: Number(el.dataset.msgId), content, code });
      box.dataset.rawContent = text;
      el.dataset.rawContent = text;
      return { shown: text };
    },
  });
  return edit;
}
