// Uploads (the pending-file bars, upload and send), the picture lightbox and the picture menu,
// and the host object the GIF scripts use.
import { S, getToken } from '../state.js';
import { callHook, hasHook } from '../hooks.js';
import { apiUrl, escapeHtml, getMaxFloatModalZ, injectStyle, openExternal, resolveUrl } from '../helpers.js';
import { invokeHost, hostBridge } from '../host.js';
import { showToast } from '../notifications.js';
import { clearRoomModalReply } from '../messages/index.js';
import { api, fetchBlob } from '../http.js';
import { openServerPage } from '../server-pages.js';
import { openServicesWindow } from '../windows/index.js';
import * as R from './rules.js';

const $ = (id) => document.getElementById(id);

function stateOf(kind, code) {
  const map = kind === 'dm' ? (S.dmModalStates = S.dmModalStates || {}) : (S.roomModalStates = S.roomModalStates || {});
  if (!map[code]) map[code] = { pendingFile: null };
  return map[code];
}

function channelOf(code) {
  return (S.channels || []).find((c) => c && c.code === code) || null;
}

function emitSend(payload) {
  if (S.socket) S.socket.emit('send-message', payload);
}

// ---- upload and send ----

async function postFile(file, name) {
  const form = new FormData();
  if (name) form.append('file', file, name);
  else form.append('file', file);
  const res = await api('/api/upload-file', { method: 'POST', form });
  if (res.status === 0) return { error: 'Upload failed.' };
  const data = res.body;
  if (!res.ok || data.error || !data.url) return { error: data.error || 'Upload failed' };
  return { answer: data };
}

async function encryptedDmPicture(file, code) {
  const fail = (text) => {
    showToast(text, 'error');
    return null;
  };
  if (!hasHook('encryptDmBytes') || callHook('e2eReady', code) === false) return fail('Encryption isn\'t ready yet — file not sent.');
  if (callHook('e2ePartnerKey', code) === null) return fail('Couldn\'t fetch encryption key — file not sent.');
  if (!/^image\//.test(file.type || '')) {
    return fail('Encrypted file attachments aren\'t supported yet in DMs — only images can be sent here.');
  }
  try {
    const bytes = await callHook('encryptDmBytes', new Uint8Array(await file.arrayBuffer()), code);
    const blob = new Blob([bytes], { type: 'application/octet-stream' });
    const up = await postFile(blob, 'e2e-image.enc');
    if (up.error) return fail(up.error === 'Upload failed.' ? 'Upload failed' : up.error);
    const text = 'e2e-img:' + (file.type || 'image/png') + ':' + up.answer.url;
    const envelope = await callHook('encryptDmContent', text, code);
    if (typeof envelope !== 'string' || !envelope) throw new Error('no envelope');
    emitSend({ code, content: envelope, encrypted: true });
    return envelope;
  } catch {
    return fail('Encryption failed — file not sent.');
  }
}

export async function uploadAndSendFile(file, code, kind) {
  if (!file) return null;
  const isDm = kind ? kind === 'dm' : !!(channelOf(code) && channelOf(code).is_dm);
  const mb = R.uploadLimitMb(S.serverSettings);
  if (R.tooLarge(file.size, mb)) {
    showToast('File too large (max ' + mb + 'MB)', 'error');
    return null;
  }
  if (isDm && S.user && S.user.differentCountryLogin) return encryptedDmPicture(file, code);
  const up = await postFile(file);
  if (up.error) {
    showToast(up.error, 'error');
    return null;
  }
  const content = R.uploadContent(up.answer);
  emitSend({ code, content });
  if (isDm) {
    const u = S.user || {};
    callHook('dmAppendLocalEcho', code, {
      id: 'sent-file-' + Date.now(), user_id: u.id, username: u.displayName || u.username, content,
      created_at: new Date().toISOString(), role: u.role,
    });
  }
  return content;
}

// ---- pending-file bars ----

function roomBar(code) {
  let bar = $('room-float-file-queue-bar-' + code);
  if (bar) return bar;
  const root = S.roomModals && S.roomModals[code];
  const composer = root && (root.querySelector('#room-float-composer-' + code) || root.querySelector('.room-float-composer'));
  if (!composer) return null;
  bar = document.createElement('div');
  bar.className = 'room-float-file-queue-bar';
  bar.id = 'room-float-file-queue-bar-' + code;
  bar.style.display = 'none';
  composer.parentNode.insertBefore(bar, composer);
  return bar;
}

function dmBar(code) {
  const bar = $('dm-float-file-queue-bar-' + code);
  if (bar) return bar;
  const root = S.dmModals && S.dmModals[code];
  return root ? root.querySelector('.dm-float-file-queue-bar') : null;
}

export function renderPendingBar(code, kind = 'room') {
  const bar = kind === 'dm' ? dmBar(code) : roomBar(code);
  if (!bar) return;
  const file = stateOf(kind, code).pendingFile;
  bar.textContent = '';
  if (!file) {
    bar.style.display = 'none';
    return;
  }
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'dm-float-file-remove';
  remove.title = 'Remove';
  remove.textContent = '×';
  remove.addEventListener('click', () => {
    stateOf(kind, code).pendingFile = null;
    renderPendingBar(code, kind);
  });
  if (/^image\//.test(file.type || '')) {
    const img = document.createElement('img');
    img.className = 'dm-float-file-thumb';
    img.title = 'Click to preview';
    img.alt = file.name || '';
    const url = URL.createObjectURL(file);
    img.addEventListener('load', () => URL.revokeObjectURL(url), { once: true });
    img.addEventListener('error', () => URL.revokeObjectURL(url), { once: true });
    img.src = url;
    img.addEventListener('click', () => {
      const view = URL.createObjectURL(file);
      openLightbox(view);
      setTimeout(() => URL.revokeObjectURL(view), 5000);
    });
    bar.append(img, remove);
  } else {
    const chip = document.createElement('span');
    chip.className = 'dm-float-file-chip';
    const name = document.createElement('span');
    name.className = 'dm-float-file-name';
    name.textContent = file.name || 'file';
    chip.append('📎 ', name, remove);
    bar.append(chip);
  }
  bar.style.display = '';
}

function focusComposer(kind, code) {
  const ed = (kind === 'dm' ? S.dmEditors : S.roomEditors) || {};
  const c = ed[code];
  const el = c && (c.editor || c);
  if (el && typeof el.focus === 'function') el.focus();
}

function dmAttachmentsOff() {
  if (S.serverSettings && S.serverSettings.dm_attachments_enabled === 'false') {
    showToast('Attachments are disabled in DMs', 'warning');
    return true;
  }
  return false;
}

export function setRoomPendingFile(file, code) {
  stateOf('room', code).pendingFile = file || null;
  renderPendingBar(code, 'room');
  focusComposer('room', code);
}

export function setDmPendingFile(file, code) {
  if (file && dmAttachmentsOff()) return;
  stateOf('dm', code).pendingFile = file || null;
  renderPendingBar(code, 'dm');
  focusComposer('dm', code);
}

// ---- lightbox ----

const lb = { scale: 1, url: null, reduced: null, keys: false };

function lightboxEl() {
  let box = $('image-lightbox');
  if (box) return box;
  box = document.createElement('div');
  box.id = 'image-lightbox';
  box.className = 'image-lightbox';
  box.setAttribute('role', 'dialog');
  box.setAttribute('aria-label', 'Image viewer');
  box.style.display = 'none';
  box.innerHTML =
    '<div class="lightbox-toolbar">' +
    '<button type="button" id="lightbox-zoom-out" title="Zoom out (−)">−</button>' +
    '<span id="lightbox-zoom-level">100%</span>' +
    '<button type="button" id="lightbox-zoom-in" title="Zoom in (+)">+</button>' +
    '<button type="button" id="lightbox-zoom-reset" title="Fit to screen (0)">⤢</button>' +
    '<button type="button" id="lightbox-close-btn" title="Close (Esc)">×</button></div>' +
    '<div id="lightbox-canvas" class="lightbox-canvas"><img id="lightbox-img" alt="" draggable="false"></div>';
  document.body.appendChild(box);
  return box;
}

function wireLightbox() {
  const box = lightboxEl();
  if (box.dataset.wired) return;
  box.dataset.wired = '1';
  $('lightbox-zoom-out').addEventListener('click', () => setLightboxZoom(lb.scale - 0.25));
  $('lightbox-zoom-in').addEventListener('click', () => setLightboxZoom(lb.scale + 0.25));
  $('lightbox-zoom-reset').addEventListener('click', () => setLightboxZoom(1));
  $('lightbox-close-btn').addEventListener('click', () => closeLightbox());
  box.addEventListener('click', (e) => {
    if (e.target === box) closeLightbox();
  });
  document.addEventListener('keydown', (e) => {
    if (!lightboxShown()) return;
    let handled = true;
    if (e.key === 'Escape') closeLightbox();
    else if (e.key === '+' || e.key === '=') setLightboxZoom(lb.scale + 0.25);
    else if (e.key === '-') setLightboxZoom(lb.scale - 0.25);
    else if (e.key === '0') setLightboxZoom(1);
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }, true);
}

function lightboxShown() {
  const box = $('image-lightbox');
  return !!box && box.style.display !== 'none';
}

function releaseReduced() {
  if (lb.reduced) URL.revokeObjectURL(lb.reduced);
  lb.reduced = null;
}

export function setLightboxZoom(scale) {
  lb.scale = R.clampZoom(scale);
  const img = $('lightbox-img');
  if (img) img.style.transform = 'scale(' + lb.scale + ')';
  const level = $('lightbox-zoom-level');
  if (level) level.textContent = Math.round(lb.scale * 100) + '%';
}

async function reduceLarge(url, img) {
  if (R.isGifUrl(url) || typeof createImageBitmap !== 'function') return;
  try {
    await img.decode();
  } catch {
    return;
  }
  if (lb.url !== url) return;
  const size = R.reducedSize(img.naturalWidth, img.naturalHeight);
  if (!size) return;
  try {
    const bitmap = await createImageBitmap(await fetchBlob(url, { credentials: 'omit' }), {
      resizeWidth: size.width, resizeHeight: size.height, resizeQuality: 'high',
    });
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    const blob = await new Promise((ok) => canvas.toBlob(ok, 'image/jpeg', 0.9));
    if (!blob || lb.url !== url || !lightboxShown()) return;
    releaseReduced();
    lb.reduced = URL.createObjectURL(blob);
    img.src = lb.reduced;
  } catch { /* keep the picture as first loaded */ }
}

export function openLightbox(url) {
  if (!url) return;
  wireLightbox();
  releaseReduced();
  lb.url = url;
  const box = lightboxEl();
  const img = $('lightbox-img');
  img.decoding = 'async';
  img.src = url;
  setLightboxZoom(1);
  box.style.zIndex = String(getMaxFloatModalZ() + 200);
  box.style.display = 'flex';
  reduceLarge(url, img);
}

export function closeLightbox() {
  const box = $('image-lightbox');
  if (!box) return;
  box.style.display = 'none';
  const img = $('lightbox-img');
  if (img) img.removeAttribute('src');
  lb.url = null;
  releaseReduced();
}

// ---- picture menu ----

let menuOutside = null;

export function closeImageContextMenu() {
  const m = $('image-context-menu');
  if (m) m.remove();
  if (menuOutside) document.removeEventListener('pointerdown', menuOutside, true);
  menuOutside = null;
}

async function saveImage(url) {
  if (hostBridge() && /^https?:\/\//i.test(url)) {
    showToast('Saving image…', 'info');
    const r = await invokeHost('save_image_to_downloads', { url });
    if (r.ok) showToast('Image saved to your Downloads folder.', 'success');
    else showToast('Could not save image: ' + ((r.error && (r.error.message || String(r.error))) || 'unknown error'), 'error');
    return;
  }
  const a = document.createElement('a');
  a.href = url;
  a.download = R.downloadName(url);
  document.body.appendChild(a);
  a.click();
  a.remove();
}

async function copyImage(url) {
  try {
    const blob = await fetchBlob(url);
    await navigator.clipboard.write([new ClipboardItem({ [blob.type]: blob })]);
    showToast('Image copied.', 'success');
  } catch {
    showToast('Could not copy image.', 'error');
  }
}

export function openImageContextMenu(event, url) {
  closeImageContextMenu();
  if (event && event.preventDefault) event.preventDefault();
  const full = resolveUrl(url) || url;
  const m = document.createElement('div');
  m.id = 'image-context-menu';
  m.className = 'image-context-menu';
  m.setAttribute('role', 'menu');
  m.style.cssText = 'position:fixed;min-width:170px;z-index:' + (getMaxFloatModalZ() + 300);
  const items = [
    ['💾 Save Image', () => saveImage(full)],
    ['📋 Copy Image', () => copyImage(full)],
    ['🔗 Open in New Tab', () => window.open(full, '_blank', 'noopener,noreferrer')],
  ];
  for (const [label, act] of items) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'image-context-item';
    b.setAttribute('role', 'menuitem');
    b.textContent = label;
    b.addEventListener('click', () => {
      closeImageContextMenu();
      act();
    });
    m.appendChild(b);
  }
  document.body.appendChild(m);
  const x = (event && event.clientX) || 0;
  const y = (event && event.clientY) || 0;
  const w = m.offsetWidth;
  const h = m.offsetHeight;
  m.style.left = Math.max(8, Math.min(x, window.innerWidth - w - 8)) + 'px';
  m.style.top = Math.max(8, Math.min(y, window.innerHeight - h - 8)) + 'px';
  setTimeout(() => {
    if (!$('image-context-menu') || $('image-context-menu') !== m) return;
    menuOutside = (e) => {
      if (!m.contains(e.target)) closeImageContextMenu();
    };
    document.addEventListener('pointerdown', menuOutside, true);
    m.dataset.armed = '1';
  }, 10);
  return true;
}

// ---- the GIF scripts' host ----

function sendRoomUrl(code, url) {
  const payload = { code, content: url };
  const st = S.roomModalStates && S.roomModalStates[code];
  if (st && st.replyingTo && st.replyingTo.id !== undefined) payload.replyTo = st.replyingTo.id;
  emitSend(payload);
  if (payload.replyTo !== undefined) clearRoomModalReply(code);
}

const UPLOADS_CSS = `
.room-float-file-queue-bar,.dm-float-file-queue-bar{display:flex;align-items:center;gap:6px;padding:4px 10px}
.dm-float-file-thumb{max-height:48px;max-width:80px;border-radius:4px;cursor:zoom-in}
.dm-float-file-chip{display:inline-flex;align-items:center;gap:4px;padding:2px 8px;border-radius:12px;background:rgba(127,127,127,.2)}
.dm-float-file-remove{border:0;background:none;cursor:pointer;font-size:15px;line-height:1}
.image-lightbox{position:fixed;inset:0;background:rgba(0,0,0,.85);flex-direction:column;align-items:center;justify-content:center}
.lightbox-toolbar{position:absolute;top:10px;right:10px;display:flex;gap:6px;align-items:center;color:#fff}
.lightbox-toolbar button{min-width:30px;height:30px;border:0;border-radius:6px;background:rgba(255,255,255,.15);color:#fff;cursor:pointer}
.lightbox-canvas{max-width:92vw;max-height:88vh;overflow:auto;display:flex;align-items:center;justify-content:center}
#lightbox-img{max-width:92vw;max-height:88vh;transform-origin:center;user-select:none}
.image-context-menu{display:flex;flex-direction:column;background:#2b2d31;color:#eee;border-radius:6px;padding:4px;box-shadow:0 4px 16px rgba(0,0,0,.4)}
.image-context-item{background:none;border:0;color:inherit;text-align:left;padding:6px 10px;cursor:pointer;border-radius:4px}
.image-context-item:hover{background:rgba(255,255,255,.1)}
`;

const globals = {
  uploadAndSendFile: (file, code) => uploadAndSendFile(file, code),
  setRoomPendingFile, setDmPendingFile, openLightbox, closeLightbox, setLightboxZoom,
  openImageContextMenu, closeImageContextMenu,
};

const hooks = {
  uploadAndSendFile: (kind, code, file) => uploadAndSendFile(file, code, kind),
  pendingFileChanged: (code, given) => {
    // Some callers leave the kind out; a DM code never names a room window.
    const kind = given || (S.dmModals && S.dmModals[code] && !(S.roomModals && S.roomModals[code]) ? 'dm' : 'room');
    if (kind === 'dm' && stateOf('dm', code).pendingFile && dmAttachmentsOff()) {
      stateOf('dm', code).pendingFile = null;
    }
    renderPendingBar(code, kind);
    focusComposer(kind, code);
  },
  setRoomPendingFile, setDmPendingFile,
  openLightbox, closeLightbox, setLightboxZoom,
  showImageMenu: (event, url) => openImageContextMenu(event, url),
  openImageContextMenu, closeImageContextMenu,
};

export function install(core) {
  core.hooks(hooks);
  Object.assign(window, globals);
  injectStyle('zc-uploads-style', UPLOADS_CSS);
  window.__gifHost = {
    api: (path) => apiUrl(path),
    token: () => getToken() || '',
    socket: () => S.socket || null,
    // The services window on its GIF tab (in a plain browser, the page's own services dialog).
    openServices: () => {
      if (!hasHook('showServicesModal')) return false;
      openServicesWindow('', 'gif');
      return true;
    },
    openExternal: (url) => openExternal(url),
    openServerPage: (path) => openServerPage(path),
    sendRoom: (code, url) => sendRoomUrl(code, url),
    escapeHtml,
    showToast,
    showDialog: (...a) => (window.showDialog ? window.showDialog(...a) : Promise.resolve(window.confirm(a[0] && a[0].text))),
  };
}
